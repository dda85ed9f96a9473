/*
 * Checks quantized paired loads and stores against guest memory bytes. A test programs a GQR with
 * type and scale, places bytes at kAddress, runs the instruction, and then looks at the register
 * halves or reads the bytes back. The instructions use translated addresses, while the byte
 * helpers go straight to physical memory. Later tests cover address updates, the LSQE gate and
 * faults; they clear pending exceptions by hand between runs.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "TestSupport/PowerPC/FPInstructionFixture.h"

namespace
{
class QuantizeTest : public FPInstructionFixture
{
protected:
  // Effective address; the helpers mask it to physical 0x00001000.
  static constexpr u32 kAddress = 0x80001000;

  void SetUp() override
  {
    FPInstructionFixture::SetUp();
    MapKernelBATs();
    // DR sends the data accesses through translation, which the DSI test relies on as well.
    m_ppc.msr |= MSR::DR | MSR::IR;
    m_ppc.gpr[3] = kAddress;
  }

  // The load fields sit in the upper 16 bits and the store fields in the lower. Type 4 with scale
  // 63 for a load gives 0x3F040000. The whole register is assigned, so the other direction is
  // reset to type 0, scale 0.
  void SetGQR(u32 index, u32 type, u32 scale, bool load)
  {
    m_ppc.spr[SPR_GQR0 + index] = load ? (type << 16) | (scale << 24) : type | (scale << 8);
  }

  void WriteBytes(const std::vector<u8>& bytes)
  {
    for (size_t i = 0; i < bytes.size(); ++i)
      m_memory.Write_U8(bytes[i], (kAddress & 0x0FFFFFFF) + static_cast<u32>(i));
  }

  std::vector<u8> ReadBytes(size_t count)
  {
    std::vector<u8> bytes;
    for (size_t i = 0; i < count; ++i)
      bytes.push_back(m_memory.Read_U8((kAddress & 0x0FFFFFFF) + static_cast<u32>(i)));
    return bytes;
  }
};

struct LoadCase
{
  // The scale is a signed 6-bit number, and a load multiplies by 2^-scale: 63 means -1, so 0xFF
  // becomes 510.0, and 32 means -32, so 1 becomes 2^32. Type 0 ignores it. With w = 1 one value is
  // read and ps1 becomes 1.0.
  u32 type, scale, w;
  std::vector<u8> memory;
  double want0, want1;
};

TEST_F(QuantizeTest, LoadsEveryTypeAndScale)
{
  const std::vector<LoadCase> cases = {
      {0, 0, 0, {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00}, 1.0, -2.5},
      {0, 7, 1, {0x3F, 0x80, 0x00, 0x00}, 1.0, 1.0},
      {4, 1, 0, {0x80, 0x01}, 64.0, 0.5},
      {4, 63, 1, {0xFF}, 510.0, 1.0},
      {5, 0, 0, {0xFF, 0xFF, 0x00, 0x02}, 65535.0, 2.0},
      {5, 32, 1, {0x00, 0x01}, 4294967296.0, 1.0},
      {6, 0, 0, {0x80, 0x7F}, -128.0, 127.0},
      {6, 2, 1, {0xFE}, -0.5, 1.0},
      {7, 0, 0, {0x80, 0x00, 0x7F, 0xFF}, -32768.0, 32767.0},
      {7, 8, 1, {0xFF, 0x00}, -1.0, 1.0},
  };
  // Indexed by w, so the order of the two texts matters.
  const std::vector<u32> words = AssembleWords({"psq_l 1,0(3),0,5", "psq_l 1,0(3),1,5"});
  ASSERT_EQ(words.size(), 2u);
  for (const LoadCase& test : cases)
  {
    SCOPED_TRACE(fmt::format("type {} scale {} w {}", test.type, test.scale, test.w));
    SetGQR(5, test.type, test.scale, true);
    WriteBytes(test.memory);
    SetPair(1, 42.0, 42.0);
    Run(words[test.w]);
    EXPECT_EQ(m_ppc.PS0AsDouble(1), test.want0);
    EXPECT_EQ(m_ppc.PS1AsDouble(1), test.want1);
  }
}

struct StoreCase
{
  u32 type, scale, w;
  double ps0, ps1;
  // Just the bytes the store should write; the test pads the rest.
  std::vector<u8> want;
};

// A store multiplies by 2^scale, clamps, then truncates toward zero: 40000.0 at scale 1 is 80000
// and becomes 0xFFFF, while 9.0 at scale 63 is 4.5 and becomes 4. The NaN is stored as 0, and
// -2^-130, a denormal single, as negative zero.
TEST_F(QuantizeTest, StoresEveryTypeWithClamping)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<StoreCase> cases = {
      {0, 0, 0, 1.0, -2.5, {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00}},
      {0, 0, 1, -std::ldexp(1.0, -130), 0.0, {0x80, 0x00, 0x00, 0x00}},
      {4, 0, 0, 300.0, -1.0, {0xFF, 0x00}},
      {4, 63, 1, 9.0, 0.0, {0x04}},
      {5, 1, 0, 1000.0, 40000.0, {0x07, 0xD0, 0xFF, 0xFF}},
      {6, 0, 0, -200.0, 5.75, {0x80, 0x05}},
      {7, 0, 0, 70000.0, nan, {0x7F, 0xFF, 0x00, 0x00}},
      {7, 4, 1, -2.0, 0.0, {0xFF, 0xE0}},
  };
  const std::vector<u32> words = AssembleWords({"psq_st 1,0(3),0,6", "psq_st 1,0(3),1,6"});
  ASSERT_EQ(words.size(), 2u);
  for (const StoreCase& test : cases)
  {
    SCOPED_TRACE(fmt::format("type {} scale {} w {}", test.type, test.scale, test.w));
    SetGQR(6, test.type, test.scale, false);
    WriteBytes(std::vector<u8>(8, 0xAA));
    SetPair(1, test.ps0, test.ps1);
    Run(words[test.w]);
    std::vector<u8> want = test.want;
    // Bytes past the expected ones must still hold the 0xAA fill, which catches a store that is
    // too wide.
    want.resize(8, 0xAA);
    EXPECT_EQ(ReadBytes(8), want);
  }
}

TEST_F(QuantizeTest, UndefinedTypesAlertAndLeaveDefaults)
{
  const std::vector<u32> words = AssembleWords({"psq_l 1,0(3),0,2", "psq_st 1,0(3),0,2"});
  ASSERT_EQ(words.size(), 2u);
  SetGQR(2, 2, 0, true);
  // ORed in, because a second SetGQR would wipe the load type.
  m_ppc.spr[SPR_GQR0 + 2] |= 3; // store type 3
  WriteBytes(std::vector<u8>(8, 0x11));
  SetPair(1, 42.0, 42.0);
  Run(words[0]);
  EXPECT_TRUE(m_alerts.Saw("PS dequantize - unknown type to read"));
  EXPECT_EQ(m_ppc.PS0AsDouble(1), 0.0);
  EXPECT_EQ(m_ppc.PS1AsDouble(1), 0.0);
  // Otherwise the load's alert would satisfy the check on the store.
  m_alerts.clear();
  Run(words[1]);
  EXPECT_FALSE(m_alerts.texts().empty());
  EXPECT_EQ(ReadBytes(8), std::vector<u8>(8, 0x11));
}

// The steps form a chain: each uses the r4, r5 or f1 left by those before it.
TEST_F(QuantizeTest, AddressingFormsAndUpdates)
{
  const std::vector<u32> words = AssembleWords({
      "psq_lu 1,-8(4),1,0",
      "psq_lx 2,3,5,1,0",
      "psq_stux 1,4,5,1,0",
      "psq_stu 1,8(4),1,0",
  });
  ASSERT_EQ(words.size(), 4u);
  // Zero in both halves, so the stores below use type 0 too.
  SetGQR(0, 0, 0, true);
  WriteBytes({0x40, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00});

  m_ppc.gpr[4] = kAddress + 8;
  Run(words[0]);
  EXPECT_EQ(m_ppc.PS0AsDouble(1), 2.0);
  EXPECT_EQ(m_ppc.gpr[4], kAddress);

  m_ppc.gpr[5] = 4;
  Run(words[1]);
  EXPECT_EQ(m_ppc.PS0AsDouble(2), 1.0);
  EXPECT_EQ(m_ppc.PS1AsDouble(2), 1.0);

  // r4 + r5 = kAddress + 4, so the 2.0 loaded first overwrites the 1.0 there.
  Run(words[2]);
  EXPECT_EQ(m_ppc.gpr[4], kAddress + 4);
  EXPECT_EQ(ReadBytes(8), (std::vector<u8>{0x40, 0, 0, 0, 0x40, 0, 0, 0}));

  Run(words[3]);
  EXPECT_EQ(m_ppc.gpr[4], kAddress + 12);
}

TEST_F(QuantizeTest, DFormsNeedLSQEAndXFormsDoNot)
{
  const std::vector<u32> words = AssembleWords({"psq_l 1,0(3),1,0", "psq_lx 1,0,3,1,0"});
  ASSERT_EQ(words.size(), 2u);
  SetGQR(0, 0, 0, true);
  WriteBytes({0x3F, 0x80, 0x00, 0x00});
  m_ppc.spr[SPR_HID2] &= ~0x80000000u;
  SetPair(1, 42.0, 42.0);
  Run(words[0]);
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program, 0u);
  // The illegal-instruction cause bit alone, without the MSR's IR and DR bits.
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x80000u);
  EXPECT_EQ(m_ppc.PS0AsDouble(1), 42.0);

  m_ppc.pending_exceptions = 0;
  // RA is 0, which reads as zero rather than r0, so the address is r3.
  Run(words[1]);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  EXPECT_EQ(m_ppc.PS0AsDouble(1), 1.0);
}

TEST_F(QuantizeTest, DSILeavesRegistersUnchanged)
{
  const std::vector<u32> words = AssembleWords({"psq_lu 1,0(4),0,0", "psq_stu 1,0(4),0,0"});
  ASSERT_EQ(words.size(), 2u);
  SetGQR(0, 0, 0, true);
  m_ppc.gpr[4] = 0x40000000; // not mapped by any BAT or page
  SetPair(1, 42.0, 42.0);
  Run(words[0]);
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::DSI, 0u);
  EXPECT_EQ(m_ppc.PS0AsDouble(1), 42.0);
  EXPECT_EQ(m_ppc.gpr[4], 0x40000000u);
  // Cleared so that the next check sees the store's own DSI.
  m_ppc.pending_exceptions = 0;
  Run(words[1]);
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::DSI, 0u);
  EXPECT_EQ(m_ppc.gpr[4], 0x40000000u);
}
} // namespace
