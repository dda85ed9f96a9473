/*
 * Runs single instructions and short hand-encoded programs through the interpreter and checks
 * registers, pc, cycle counts and the exceptions raised. Most tests use the fixture's Execute for
 * one word, or Code followed by Step for several, with the code at kCodeAddress. The last two
 * drive RunSlice and SingleStep instead, to check how cycles are charged to the slice and to the
 * global timer.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

using namespace Asm;

namespace
{
constexpr u32 kProgramVector = 0x700;

using InterpreterTest = InterpreterFixture;
} // namespace

// The zero word costs no cycles and leaves registers alone, but pc still moves, so the addi after
// it runs on the next step.
TEST_F(InterpreterTest, ZeroWordExecutesNothingAndMovesOn)
{
  m_ppc.gpr[3] = 7;
  Code({0, D(14, 3, 3, 1)}); // 0; addi r3, r3, 1
  EXPECT_EQ(Step(), 0u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
  EXPECT_EQ(m_ppc.gpr[3], 7u);
  Step();
  EXPECT_EQ(m_ppc.gpr[3], 8u);
}

TEST_F(InterpreterTest, CyclesComeFromTheOpcodeInformation)
{
  struct Case
  {
    u32 word;
    u32 cycles;
  };
  // Gives divw a divisor other than zero.
  m_ppc.gpr[4] = 1;
  const Case cases[] = {
      {XO(3, 4, 4, 491, 0, 0), 40}, // divw
      {D(7, 3, 4, 5), 3},           // mulli
      {X(31, 3, 4, 4, 266), 1},     // add
      {MTSPR(SPR_CTR, 4), 2},       // mtspr
  };
  for (const Case& c : cases)
    EXPECT_EQ(Execute(c.word), c.cycles) << std::hex << c.word;
}

// Every paired-single instruction here needs PSE. The D-form psq_l needs LSQE as well, while the
// indexed psq_lx does not.
TEST_F(InterpreterTest, PairedSingleLegalityFollowsHID2)
{
  struct Case
  {
    u32 hid2;
    u32 word;
    bool illegal;
  };
  const u32 psq_l = D(56, 1, 3, 0);
  const u32 psq_lx = X(4, 1, 3, 4, 6);
  const u32 ps_mr = X(4, 1, 0, 2, 72);
  const Case cases[] = {
      {0, ps_mr, true},           {0, psq_lx, true},         {HID2::PSE, psq_l, true},
      {HID2::PSE, psq_lx, false}, {HID2::PSE, ps_mr, false}, {HID2::PSE | HID2::LSQE, psq_l, false},
  };
  for (const Case& c : cases)
  {
    // An illegal case enters the exception vector, which changes the MSR, so each case starts from
    // a fresh one.
    ResetMSR();
    m_ppc.gpr[3] = kDataAddress;
    m_ppc.spr[SPR_HID2] = c.hid2;
    Execute(c.word);
    if (c.illegal)
    {
      EXPECT_EQ(m_ppc.pc, kProgramVector) << std::hex << c.word;
      // The mask isolates the cause bits of a program exception; 0x80000 is the
      // illegal-instruction cause.
      EXPECT_EQ(m_ppc.spr[SPR_SRR1] & 0x1F0000, 0x80000u) << std::hex << c.word;
    }
    else
    {
      EXPECT_EQ(m_ppc.pc, kCodeAddress + 4) << std::hex << c.word;
    }
  }
}

TEST_F(InterpreterTest, FloatingPointUnavailableBeforeAnyAccess)
{
  // The bits of 1.0f, so a load that went ahead would leave f1 nonzero.
  WriteWord(kDataAddress, 0x3F800000);
  m_ppc.gpr[3] = kDataAddress;
  m_ppc.msr &= ~MSR::FP;
  Execute(D(48, 1, 3, 0)); // lfs f1, 0(r3)
  EXPECT_EQ(m_ppc.pc, 0x800u);
  EXPECT_EQ(m_ppc.ps[1].first, 0u);

  // Taking the exception cleared translation, so it is switched back on, with FP still off, to
  // show that an integer load is unaffected.
  m_ppc.msr = MSR::IR | MSR::DR;
  m_power_pc.MSRUpdated();
  Execute(D(32, 4, 3, 0)); // lwz r4, 0(r3)
  EXPECT_EQ(m_ppc.gpr[4], 0x3F800000u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
}

TEST_F(InterpreterTest, UndefinedInstructionIsReportedAndSkipped)
{
  LogCapture log;
  m_ppc.gpr[5] = 0x12345678;
  Code({D(14, 3, 0, 9), 0x00000123, D(14, 4, 0, 1)}); // li r3, 9; undefined; li r4, 1
  Step();
  EXPECT_EQ(Step(), 0u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 8);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  Step();
  EXPECT_EQ(m_ppc.gpr[4], 1u);
  EXPECT_TRUE(m_alerts.Saw("IntCPU: Unknown instruction 00000123 at PC = 80003104"));
  // The last PC is that of the li before the undefined word, and r4 is still zero because the
  // second li has not run.
  EXPECT_TRUE(log.Contains("Last PC = 80003100 : li"));
  EXPECT_TRUE(log.Contains("r4: 0x00000000 r5: 0x12345678"));
}

TEST_F(InterpreterTest, PrivilegedInstructionInUserModeRaisesProgramException)
{
  m_ppc.gpr[3] = 0xCAFE;
  EnterUserMode();
  Execute(X(31, 3, 0, 0, 83)); // mfmsr r3
  EXPECT_EQ(m_ppc.gpr[3], 0xCAFEu);
  EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program,
            PowerPC::ExceptionBit::Program);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x40000u);
  // Execute only marks the exception as pending; this call delivers it and moves pc to the vector.
  m_power_pc.CheckExceptions();
  EXPECT_EQ(m_ppc.pc, kProgramVector);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress + 4);
}

TEST_F(InterpreterTest, DataStorageFaultLeavesTargetsAndIsDelivered)
{
  // Set before Initialize so that the system starts with the option on.
  Config::SetCurrent(Config::MAIN_MMU, true);
  m_system.Initialize();
  m_ppc.spr[SPR_SDR] = 0x00F00000; // an empty page table
  m_system.GetMMU().SDRUpdated();
  m_ppc.gpr[3] = 0x90000000; // no BAT maps it
  m_ppc.gpr[4] = 0x5555;
  Execute(D(33, 4, 3, 8)); // lwzu r4, 8(r3)
  // The update form must leave both the target and the base register alone when the access faults.
  // DAR still gets the full address, 0x90000000 + 8.
  EXPECT_EQ(m_ppc.gpr[4], 0x5555u);
  EXPECT_EQ(m_ppc.gpr[3], 0x90000000u);
  EXPECT_EQ(m_ppc.pc, 0x300u);
  EXPECT_EQ(m_ppc.spr[SPR_DAR], 0x90000008u);
}

TEST_F(InterpreterTest, HandlerLookupFollowsTheSubTables)
{
  EXPECT_EQ(Interpreter::GetInterpreterOp(X(31, 3, 4, 5, 266)), &Interpreter::addx);
  // Adding 512 sets the OE bit, which must not change the handler.
  EXPECT_EQ(Interpreter::GetInterpreterOp(X(31, 3, 4, 5, 266 + 512)), &Interpreter::addx);
  EXPECT_EQ(Interpreter::GetInterpreterOp(D(14, 3, 4, 1)), &Interpreter::addi);
  EXPECT_EQ(Interpreter::GetInterpreterOp(SPR(371, 3, 268)), &Interpreter::mfspr);
  EXPECT_EQ(Interpreter::GetInterpreterOp(0), &Interpreter::unknown_instruction);
}

TEST_F(InterpreterTest, EveryKindHasItsHandler)
{
  for (u32 index = 6; index < PPCTables::kNumOpInfos; ++index)
  {
    const OpInfo& info = PPCTables::GetOpInfoByIndex(index);
    const OpEncoding& encoding = PPCTables::GetEncodingByIndex(index);
    // Primary-form entries have no extended opcode, so their word is the primary opcode alone.
    const u32 word = (encoding.primary << 26) |
                     (encoding.form == OpEncoding::Form::Primary ? 0 : encoding.xo << 1);
    EXPECT_NE(Interpreter::GetInterpreterOp(word), &Interpreter::unknown_instruction)
        << info.opname;
  }
}

TEST_F(InterpreterTest, SliceRunsWholeBlocksAndChargesTheOverrun)
{
  // 20 x addi r3, r3, 1, then a branch to itself that ends every later block.
  for (u32 i = 0; i < 20; ++i)
    WriteWord(kCodeAddress + i * 4, D(14, 3, 3, 1));
  WriteWord(kCodeAddress + 80, 0x48000000);
  // Drops cached lines so that the words just written are the ones fetched.
  m_ppc.instruction_cache.Reset(m_system.GetJitInterface());
  m_ppc.pc = kCodeAddress;
  m_ppc.gpr[3] = 0;
  m_ppc.cycles_left = 10;
  EXPECT_TRUE(m_interpreter.RunSlice(false));
  EXPECT_EQ(m_ppc.gpr[3], 20u);
  // The block is not cut when the budget of 10 runs out: 20 addi and the branch cost 21 cycles,
  // leaving -11.
  EXPECT_EQ(m_ppc.cycles_left, 10 - 21);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 80);
}

TEST_F(InterpreterTest, SingleStepChargesExactlyOneCycleAtTheNextAdvance)
{
  Code({D(14, 3, 3, 1), D(14, 3, 3, 1)}); // addi r3, r3, 1 (twice)
  CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
  m_interpreter.SingleStep();
  // The baseline is read after the first step because a step's cycle reaches the timer only at the
  // next advance.
  const s64 after_first = timing.GetGlobalTimer();
  m_interpreter.SingleStep();
  EXPECT_EQ(timing.GetGlobalTimer(), after_first + 1);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 8);
}
