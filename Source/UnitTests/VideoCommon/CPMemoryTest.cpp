/*
 * Loads CP registers into a CPState and checks the stored fields, the warnings and the quirk
 * reports, then the text forms of the vertex format records. A table drives LoadCPReg with one
 * expected log fragment and quirk per sub-command, while direct calls cover masking of indices,
 * strides and array bases. Array bases are cut by the loader according to the console type, but
 * not when a CPState is built from a memory image.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Registers/CPMemory.h"

namespace
{
class CPMemoryTest : public VideoFixture
{
};

struct CPLoadCase
{
  u8 sub_cmd;
  u32 value;
  const char* log; // empty: no warning
  // Empty means that the command must report no quirk at all.
  std::optional<GameQuirk> quirk;
};
} // namespace

TEST_F(CPMemoryTest, LoadsLogAndReportAsTheRegisterMapGives)
{
  const CPLoadCase cases[] = {
      {0x20, 0, "", std::nullopt},
      {0x20, 1, "", GameQuirk::UsesCPPerfCommand},
      {0x05, 0, "", GameQuirk::UsesCPPerfCommand},
      {0x35, 0x12345678,
       "CP MATINDEX_A: an exact value of 30 was expected but instead a value of 35 was seen",
       GameQuirk::UsesMaybeInvalidCPCommand},
      {0x63, 0x1, "CP VCD_HI: an exact value of 60 was expected but instead a value of 63 was seen",
       GameQuirk::UsesMaybeInvalidCPCommand},
      {0x7A, 0xABCD, "CP_VAT_REG_A: Invalid VAT 10", GameQuirk::UsesMaybeInvalidCPCommand},
      {0x9F, 0x1, "CP_VAT_REG_C: Invalid VAT 15", GameQuirk::UsesMaybeInvalidCPCommand},
      {0xC0, 0xDEADBEEF, "Unknown CP register c0 set to deadbeef", GameQuirk::UsesUnknownCPCommand},
  };
  for (const CPLoadCase& c : cases)
  {
    SCOPED_TRACE(fmt::format("sub-command {:02x} value {:x}", c.sub_cmd, c.value));
    m_quirks.quirks.clear();
    CPState state;
    // The copy is compared further down to show that commands outside the stored registers leave
    // the state untouched.
    const CPState before = state;
    std::string log;
    {
      // The capture is closed at the end of this block, so the checks below work on the text taken
      // from it and their own output is not captured.
      LogCapture capture({"Video"});
      LoadCPReg(*m_console, state, c.sub_cmd, c.value);
      log = capture.Take();
    }
    if (*c.log)
    {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    else
    {
      EXPECT_EQ(log.find("CP"), std::string::npos) << log;
    }
    if (c.quirk)
    {
      // The whole list is compared, so a second or repeated report would fail as well.
      EXPECT_EQ(m_quirks.quirks, std::vector<GameQuirk>{*c.quirk});
    }
    else
    {
      EXPECT_TRUE(m_quirks.quirks.empty());
    }
    if (c.sub_cmd < 0x30 || c.sub_cmd >= 0xC0)
    {
      EXPECT_EQ(std::memcmp(&state, &before, sizeof(state)), 0);
    }
  }

  CPState state;
  // A sub-command with stray low bits is warned about but still stored: 0x35 reaches
  // matrix_index_a. For 0x7A the low three bits pick the entry, 10 & 7 = 2, and a stride keeps
  // only its low 8 bits, so 0x1234 becomes 0x34.
  LoadCPReg(*m_console, state, 0x35, 0x12345678);
  EXPECT_EQ(state.matrix_index_a, 0x12345678u);
  LoadCPReg(*m_console, state, 0x7A, 0xABCD);
  EXPECT_EQ(state.vtx_attr[2].g0.hex, 0xABCDu);
  LoadCPReg(*m_console, state, 0xB3, 0x1234);
  EXPECT_EQ(state.array_strides[3], 0x34u);
}

TEST_F(CPMemoryTest, ArrayBasesAreCutToTheConsolesAddressSpace)
{
  CPState state;
  m_console->wii_override = false;
  // The low four bits of the sub-command choose the array. The same all-ones value keeps 26 bits
  // on a GameCube and 29 bits on a Wii.
  LoadCPReg(*m_console, state, 0xA1, 0xFFFFFFFF);
  EXPECT_EQ(state.array_bases[1], 0x03FFFFFFu);
  m_console->wii_override = true;
  LoadCPReg(*m_console, state, 0xAF, 0xFFFFFFFF);
  EXPECT_EQ(state.array_bases[15], 0x1FFFFFFFu);

  // A FIFO log's memory image keeps all 32 bits.
  u32 image[256] = {};
  image[0xA2] = 0xFFFFFFFF;
  image[0x50] = 0x600;
  image[0x97] = 0x1234;
  const CPState from_image(image);
  EXPECT_EQ(from_image.array_bases[2], 0xFFFFFFFFu);
  EXPECT_EQ(from_image.vtx_desc.low.hex, 0x600u);
  EXPECT_EQ(from_image.vtx_attr[7].g2.hex, 0x1234u);
}

TEST(CPMemoryTextTest, EnumFormsAndRecordTexts)
{
  EXPECT_EQ(fmt::format("{}", ComponentFormat::Float), "Float (4)");
  EXPECT_EQ(fmt::format("{}", static_cast<ComponentFormat>(6)), "Invalid (6)");
  EXPECT_EQ(fmt::format("{:s}", static_cast<ComponentFormat>(6)), "0x6u /* Invalid */");
  EXPECT_EQ(fmt::format("{:s}", ComponentFormat::Short), "0x3u /* Short */");
  EXPECT_EQ(fmt::format("{:n}", VertexComponentFormat::Index8), "8-bit index");
  EXPECT_EQ(fmt::format("{:n}", static_cast<ColorFormat>(7)), "Invalid (7)");

  VAT::GroupA a;
  // Only the shift field is set, so the other fields print their zero forms. The scale shown is
  // 2^-31 = 4.656613e-10.
  a.hex = 31u << 4;
  const std::string text = FormatVATGroupA(a);
  EXPECT_NE(text.find("Position shift: 31 (4.656613e-10)"), std::string::npos) << text;
  EXPECT_NE(text.find("Position format: Unsigned Byte (0)"), std::string::npos);

  VtxDesc desc;
  // The position field is two bits wide from bit 9, and texture coordinate 7 sits at bit 14 of the
  // high half.
  desc.low.hex = 1 | (2u << 9);
  desc.high.hex = 3u << 14;
  const std::string desc_text = FormatVtxDesc(desc);
  EXPECT_NE(desc_text.find("Position and normal matrix index: Present\n"), std::string::npos);
  EXPECT_NE(desc_text.find("Position: 8-bit index (2)"), std::string::npos);
  EXPECT_NE(desc_text.find("Texture Coord 7: 16-bit index (3)"), std::string::npos);
}

TEST(CPMemoryTextTest, ElementSizes)
{
  AlertRecorder alerts;
  // Formats 5 to 7 are invalid as component formats but still count as 4 bytes without an alert.
  // Only a value above 7 raises one and gives 0.
  const u32 expected[] = {1, 1, 2, 2, 4, 4, 4, 4};
  for (u32 format = 0; format < 8; ++format)
    EXPECT_EQ(GetElementSize(format), expected[format]);
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_EQ(GetElementSize(9), 0u);
  EXPECT_TRUE(alerts.Saw("Unknown format 9"));
}
