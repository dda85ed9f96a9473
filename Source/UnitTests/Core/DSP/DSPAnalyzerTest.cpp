/*
 * Checks the flags the analyzer puts on instruction addresses, and how data and instruction reads
 * behave across the memory map. The fixture starts a core on nearly empty ROM images; Place writes
 * opcodes into instruction memory, and a core Reset then analyzes them. Flags of code placed after
 * the last Reset are therefore out of date until the next one. Accesses outside the map are
 * checked by their results and by the text they log.
 */
#include "Core/DSP/DSPAnalyzer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"

namespace
{
class DSPAnalyzerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_alerts.AnswerQuestions(false);
    DSP::BuildOpcodeLookupTables();
    DSP::CoreInitOptions roms;
    // The one nonzero word in the ROM images, so a read of the coefficient memory can be told from
    // an unmapped read, which gives 0.
    roms.coef_contents[0] = 0xC0EF;
    ASSERT_TRUE(m_core.Initialize(std::move(roms)));
  }

  void Place(u16 address, const std::vector<u16>& words)
  {
    DSP::DSPState& s = m_core.GetDSPState();
    // Instruction memory is kept write-protected, so it is opened just for the copy. The words
    // must fit behind address, as no bounds are checked.
    s.iram->Protect(false);
    std::copy(words.begin(), words.end(), s.iram->Words() + address);
    s.iram->Protect(true);
  }

  AlertRecorder m_alerts;
  DSP::DSPCore m_core;
};

TEST_F(DSPAnalyzerTest, LoopsDataAccessesAndIdleLoopsAreFlagged)
{
  Place(0x0010, {0x1105, 0x0020, 0x0000}); // BLOOPI #5, 0x0020; NOP
  Place(0x0030, {0x1003});                 // LOOPI #3
  Place(0x0040, {0x2C10});                 // SRS
  Place(0x0100, {0x26FE, 0x02C0, 0x8000, 0x029C, 0x1234});
  LogCapture log({"DSPLLE"});
  m_core.Reset();
  const DSP::Analyzer& a = m_core.GetAnalyzer();
  // Flags combine: 0x01 marks the start of an instruction, 0x04 a loop's start and 0x08 its last
  // instruction, so 0x05 and 0x09 mark the two ends of the loop.
  EXPECT_EQ(a.Flags(0x0010), 0x05);
  EXPECT_EQ(a.Flags(0x0020), 0x09);
  EXPECT_EQ(a.Flags(0x0012), 0x01);
  EXPECT_EQ(a.Flags(0x0030), 0x05);
  EXPECT_EQ(a.Flags(0x0031), 0x09);
  // The data access flag 0x20 is on the instruction after the access at 0x0040, not on the access
  // itself.
  EXPECT_EQ(a.Flags(0x0041), 0x21);
  EXPECT_TRUE(a.IsIdleSkip(0x0100));
  // Only the first address of the idle sequence carries the mark.
  EXPECT_FALSE(a.IsIdleSkip(0x0101));
  // HALT fills the rest of IRAM; IROM is zero here.
  EXPECT_TRUE(a.IsStartOfInstruction(0x0FFF));
  EXPECT_TRUE(a.IsStartOfInstruction(0x8FFF));
  EXPECT_TRUE(log.Contains("Idle skip location found at 100 (sigNum:3)"));
}

TEST_F(DSPAnalyzerTest, ResetClearsEveryFlag)
{
  DSP::Analyzer analyzer;
  analyzer.Analyze(m_core.GetDSPState());
  EXPECT_TRUE(analyzer.IsStartOfInstruction(0x0000));
  analyzer.Reset();
  EXPECT_EQ(analyzer.Flags(0x0000), 0);
}

TEST_F(DSPAnalyzerTest, MemoryMapMirrorsAndErrors)
{
  DSP::DSPState& s = m_core.GetDSPState();
  LogCapture log({"DSPLLE"});
  EXPECT_EQ(s.ReadDataMemory(0x1800), 0xC0EF);
  EXPECT_EQ(s.ReadDataMemory(0x1000), 0xC0EF);
  EXPECT_EQ(s.ReadDataMemory(0x2000), 0);
  s.WriteDataMemory(0x1000, 0x1234);
  EXPECT_EQ(s.ReadDataMemory(0x1000), 0xC0EF);
  // The program counter is part of the logged line, which is why the expected messages begin with
  // 0042.
  s.pc = 0x0042;
  EXPECT_EQ(s.ReadInstructionMemory(0x9000), 0);
  s.WriteDataMemory(0x0FFF, 0xAAAA);
  EXPECT_EQ(s.ReadDataMemory(0x0FFF), 0xAAAA);
  s.WriteMailboxHigh(DSP::kDSPMailbox, 0x0ABC);
  EXPECT_EQ(s.ReadDataMemory(0xF0FC), 0x0ABC);
  EXPECT_EQ(s.ReadDataMemory(0xFFFC), 0x0ABC);
  // A named register stores quietly; an unnamed one is logged.
  s.WriteDataMemory(0xFFEF, 0x0001);
  EXPECT_EQ(s.ReadDataMemory(0xFFEF), 0x0001);
  s.WriteDataMemory(0xFF10, 0x0002);
  const std::string text = log.Take();
  for (const char* line :
       {"DSP ERROR: Read from UNKNOWN (2000) memory", "DSP ERROR: Write to UNKNOWN (1000) memory",
        "0042 DSP ERROR: Executing from invalid (9000) memory", "0042 MW ff10 (0002)"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("MW ffef"), std::string::npos);
}
} // namespace
