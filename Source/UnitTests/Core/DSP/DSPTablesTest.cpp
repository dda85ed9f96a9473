/*
 * Checks the DSP's instruction and register tables from both ends. One test runs all 65536
 * instruction words through the direct search and the prebuilt lookup and demands that they agree;
 * the others pin names, branch flags and register labels for chosen values. The lookup tables are
 * shared static state, so the fixture builds them once before the first test runs.
 */
#include "Core/DSP/DSPTables.h"

#include <string>

#include <gtest/gtest.h>

namespace
{
class DSPTablesTest : public testing::Test
{
protected:
  static void SetUpTestSuite() { DSP::BuildOpcodeLookupTables(); }
};

TEST_F(DSPTablesTest, EveryWordFindsOneTemplateOrTheFallback)
{
  ASSERT_EQ(DSP::GetMainOpcodes().size(), 230u);
  ASSERT_EQ(DSP::GetExtOpcodes().size(), 25u);
  int matched = 0;
  int fallback = 0;
  // The counter is wider than the word: a u16 would wrap from 0xFFFF to 0 and the loop would never
  // end.
  for (u32 w = 0; w < 0x10000; ++w)
  {
    const u16 word = static_cast<u16>(w);
    int rows = 0;
    for (const DSP::OpcodeTemplate& t : DSP::GetMainOpcodes())
      rows += (word & t.mask) == t.opcode;
    // With at most one matching row, the order of the table cannot change how a word decodes.
    ASSERT_LE(rows, 1) << std::hex << w;

    const DSP::OpcodeTemplate* found = DSP::FindOpcode(word);
    const DSP::OpcodeTemplate* looked_up = DSP::LookupOpcode(word);
    ASSERT_NE(looked_up, nullptr);
    if (found != nullptr)
    {
      ++matched;
      ASSERT_EQ(looked_up, found) << std::hex << w;
    }
    else
    {
      ++fallback;
      ASSERT_EQ(looked_up, &DSP::GetFallbackOpcode()) << std::hex << w;
    }
  }
  EXPECT_EQ(matched, 64321);
  // 64321 + 1215 = 65536, so each word is counted once. A new template that claims free words
  // moves them from the second count to the first.
  EXPECT_EQ(fallback, 1215);

  for (u32 b = 0; b < 0x100; ++b)
  {
    // Unlike the main table, the extension table must cover all 256 byte values itself, so a null
    // here is a failure.
    ASSERT_NE(DSP::FindExtOpcode(static_cast<u16>(b)), nullptr) << b;
    EXPECT_EQ(DSP::LookupExtOpcode(static_cast<u8>(b)), DSP::FindExtOpcode(static_cast<u16>(b)));
  }
}

TEST_F(DSPTablesTest, WordsResolveToTheirInstructions)
{
  struct Case
  {
    u16 word;
    const char* name;
  };
  for (const Case& c :
       {Case{0x02DF, "RET"}, Case{0x02D4, "RETNZ"}, Case{0x02E0, "CW"}, Case{0x4C35, "ADD"},
        Case{0x0021, "HALT"}, Case{0x170F, "JMPR"}, Case{0x1714, "CALLRNZ"}, Case{0x029F, "JMP"},
        Case{0x0298, "JMPX8"}, Case{0xFE00, "MOVPZ"}, Case{0x0000, "NOP"}})
  {
    EXPECT_STREQ(DSP::LookupOpcode(c.word)->name, c.name) << std::hex << c.word;
  }
  struct ExtCase
  {
    u8 byte;
    const char* name;
  };
  for (const ExtCase& c : {ExtCase{0x35, "SN"}, ExtCase{0x31, "S"}, ExtCase{0xC3, "LDAX"},
                           ExtCase{0xC0, "LD"}, ExtCase{0xCF, "LDAXNM"}, ExtCase{0x00, "XXX"}})
  {
    // The byte is widened to int because a u8 would be streamed as a character, even after
    // std::hex.
    EXPECT_STREQ(DSP::LookupExtOpcode(c.byte)->name, c.name) << std::hex << int{c.byte};
  }
}

TEST_F(DSPTablesTest, ConditionFamiliesCarryTheirFlags)
{
  struct Case
  {
    u16 word;
    bool uncond;
    // Not simply the opposite of uncond: 0x02BF sets both and 0x1704 sets neither.
    bool reads_pc;
    u8 size;
  };
  // The last member of each family always branches; a relative jump never reads the pc.
  for (const Case& c :
       {Case{0x02D4, false, true, 1}, Case{0x02DF, true, false, 1}, Case{0x02FF, true, false, 1},
        Case{0x02B5, false, true, 2}, Case{0x02BF, true, true, 2}, Case{0x027F, true, true, 1},
        Case{0x1704, false, false, 1}, Case{0x170F, true, false, 1}, Case{0x1714, false, true, 1},
        Case{0x171F, true, true, 1}})
  {
    const DSP::OpcodeTemplate* t = DSP::LookupOpcode(c.word);
    EXPECT_TRUE(t->branch) << t->name;
    EXPECT_EQ(t->uncond_branch, c.uncond) << t->name;
    EXPECT_EQ(t->reads_pc, c.reads_pc) << t->name;
    EXPECT_EQ(t->size, c.size) << t->name;
  }
  const DSP::OpcodeTemplate& cw = DSP::GetFallbackOpcode();
  // A zero mask tests no bits, so the fallback's only parameter covers the whole word with mask
  // 0xFFFF.
  EXPECT_EQ(cw.mask, 0);
  EXPECT_EQ(cw.size, 1);
  ASSERT_EQ(cw.param_count, 1);
  EXPECT_EQ(cw.params[0].size, 2);
  EXPECT_EQ(cw.params[0].mask, 0xFFFF);
}

TEST_F(DSPTablesTest, NamesOfRegistersAndHardwareRegisters)
{
  EXPECT_STREQ(DSP::GetRegisterName(0x13), "SR");
  EXPECT_STREQ(DSP::GetRegisterName(0x15), "PROD.M1");
  EXPECT_STREQ(DSP::GetRegisterName(0x23), "AX1");
  EXPECT_STREQ(DSP::GetRegisterDescription(0x0E), "Loop addr stack");
  EXPECT_EQ(DSP::GetRegisterName(0x24), nullptr);
  EXPECT_EQ(DSP::GetRegisterName(-1), nullptr);

  EXPECT_EQ(DSP::GetHardwareRegisterLabel(0xFFDD), "ACDSAMP");
  EXPECT_EQ(DSP::GetHardwareRegisterLabel(0xFFAF), "COEF_A2_7");
  // An address without a label yields its own lower-case hex text, whereas the description of the
  // same address is null.
  EXPECT_EQ(DSP::GetHardwareRegisterLabel(0xFFB0), "0xffb0");
  EXPECT_EQ(DSP::GetHardwareRegisterLabel(0x1234), "0x1234");
  EXPECT_STREQ(DSP::GetHardwareRegisterDescription(0xFFFB), "DSP IRQ Request");
  EXPECT_EQ(DSP::GetHardwareRegisterDescription(0xFFB0), nullptr);
  u16 address = 0;
  EXPECT_TRUE(DSP::FindHardwareRegister("cmbl", &address));
  EXPECT_EQ(address, 0xFFFF);
  // The whole name has to match; the first letters of a label are not enough.
  EXPECT_FALSE(DSP::FindHardwareRegister("CMB", &address));
}
} // namespace
