// The cached interpreter: its callback lists, its code space and its exception paths.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Config/MainSettings.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/CachedInterpreter/CachedInterpreter.h"
#include "Core/PowerPC/CachedInterpreter/FreeCodeRanges.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
constexpr u32 kAddi = Asm::D(14, 3, 3, 1);
constexpr u32 kBlr = Asm::XL(20, 0, 16, 0);

class CachedInterpreterTest : public InterpreterFixture
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::CachedInterpreter};
  }

  void SetUp() override
  {
    InterpreterFixture::SetUp();
    m_jit = dynamic_cast<CachedInterpreter*>(m_system.GetJitInterface().GetJit());
    ASSERT_NE(m_jit, nullptr);
  }

  CachedBlock* CompileAt(u32 address, std::initializer_list<u32> words)
  {
    u32 at = address;
    for (u32 word : words)
    {
      WriteWord(at, word);
      at += 4;
    }
    // icbi of each written line; a whole-cache reset would drop the other blocks too.
    for (u32 line = address & ~31u; line < at; line += 32)
      m_power_pc.ScheduleCacheLineInvalidation(line);
    m_ppc.pc = address;
    m_jit->Jit(address);
    return m_jit->GetBlockCache()->GetBlockFromStartAddress(address, m_ppc.feature_flags);
  }

  std::string Print(const CachedBlock& block)
  {
    std::ostringstream out;
    m_jit->PrintMainCode(block, out);
    return out.str();
  }

  CachedInterpreter* m_jit = nullptr;
};
} // namespace

TEST_F(CachedInterpreterTest, PrivilegedInstructionStopsTheBlock)
{
  // In user mode mfmsr raises a program exception; addi r5 after it must not run.
  Code({Asm::X(31, 3, 0, 0, 83), Asm::D(14, 5, 5, 1), kBlr});
  EnterUserMode();
  m_power_pc.SingleStep();
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, 0x700u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1] & 0x40000, 0x40000u);
  EXPECT_EQ(m_ppc.gpr[5], 0u);
}

TEST_F(CachedInterpreterTest, BlockOfCallbacks)
{
  // A branch ends the block: its entry writes pc, then the block end.
  CachedBlock* block = CompileAt(kCodeAddress, {kAddi, Asm::D(32, 4, 5, 8), kBlr});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Print(*block),
            "Interpret<write_pc=false>(current_pc=0x80003100, inst=0x38630001)\n"
            "Interpret<write_pc=false>(current_pc=0x80003104, inst=0x80850008)\n"
            "Interpret<write_pc=true >(current_pc=0x80003108, inst=0x4e800020)\n"
            "EndBlock<profiled=false>(downcount=3, num_load_stores=1, num_fp_inst=0)\n");

  // Code that runs to the end of its mapping is a broken block: npc is the next address. An
  // instruction BAT maps 128 KiB at 0x90000000 onto physical 0.
  m_ppc.spr[SPR_IBAT2U] = 0x90000002;
  m_ppc.spr[SPR_IBAT2L] = 0x00000002;
  m_system.GetMMU().IBATUpdated();
  constexpr u32 kEnd = 0x9001FFF8;
  WriteWord(0x8001FFF8, kAddi);
  WriteWord(0x8001FFFC, kAddi);
  block = CompileAt(kEnd, {});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Print(*block),
            "Interpret<write_pc=false>(current_pc=0x9001fff8, inst=0x38630001)\n"
            "Interpret<write_pc=false>(current_pc=0x9001fffc, inst=0x38630001)\n"
            "WriteBrokenBlockNPC(current_pc=0x90020000)\n"
            "EndBlock<profiled=false>(downcount=2, num_load_stores=0, num_fp_inst=0)\n");
  std::ostringstream far;
  EXPECT_EQ(m_jit->PrintFarCode(*block, far), 0u);
  EXPECT_EQ(far.str(), "N/A\n");
}

TEST_F(CachedInterpreterTest, RunsBlocksWithTheirCycles)
{
  Code({kAddi, kAddi, 0x48000000}); // addi; addi; b .
  m_ppc.gpr[3] = 5;
  m_power_pc.SingleStep(); // compiles only
  EXPECT_EQ(m_ppc.gpr[3], 5u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress);
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.gpr[3], 7u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 8);
  // The next step runs the block holding only the branch.
  m_power_pc.SingleStep();
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 8);
  EXPECT_EQ(m_jit->GetBlockCache()->GetBlockCount(), 2u);
}

TEST_F(CachedInterpreterTest, FloatingPointUnavailableStopsBeforeTheInstruction)
{
  Code({kAddi, 0xFC22182A /* fadd f1,f2,f3 */, kBlr});
  m_ppc.msr &= ~MSR::FP;
  m_power_pc.MSRUpdated();
  m_power_pc.SingleStep();
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, 0x800u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress + 4);
  EXPECT_EQ(m_ppc.gpr[3], 1u);
}

class CachedInterpreterMMUTest : public CachedInterpreterTest
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.mmu = true, .core = PowerPC::CPUCore::CachedInterpreter};
  }
};

TEST_F(CachedInterpreterMMUTest, DataStorageExceptionStopsTheBlockAtItsLoad)
{
  // lwz r3,0(r4) from an unmapped address; addi r5 after it must not run.
  Code({Asm::D(32, 3, 4, 0), Asm::D(14, 5, 5, 1), kBlr});
  m_ppc.gpr[4] = 0x90000000;
  m_power_pc.SingleStep();
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, 0x300u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress);
  EXPECT_EQ(m_ppc.spr[SPR_DAR], 0x90000000u);
  EXPECT_EQ(m_ppc.gpr[5], 0u);
}

TEST_F(CachedInterpreterTest, FetchFailureRaisesISIAndCompilesNothing)
{
  m_ppc.pc = 0x90000000; // no BAT maps it
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, 0x400u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], 0x90000000u);
  EXPECT_EQ(m_jit->GetBlockCache()->GetBlockCount(), 0u);
}

TEST_F(CachedInterpreterTest, IdleLoopGetsAnIdleCheck)
{
  // lwz r3,0(r4); cmpwi r3,0; beq back to the start.
  CachedBlock* block = CompileAt(kCodeAddress, {Asm::D(32, 3, 4, 0), Asm::D(11, 0, 3, 0),
                                                Asm::B(12, 2, static_cast<u32>(-8), 0, 0)});
  ASSERT_NE(block, nullptr);
  EXPECT_NE(Print(*block).find("CheckIdle(idle_pc=0x80003100)\n"), std::string::npos);
}

// What the block just run tells of a halt: only a block that begins with a branch to itself is
// one; a loop that comes back to its own start is not, and a step that only compiled tells
// nothing.
TEST_F(CachedInterpreterTest, LastBlockTellsABranchToItself)
{
  using LastBlock = CachedInterpreter::LastBlock;
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    LastBlock after_run;
  };
  const Case cases[] = {
      {"branch to itself", {0x48000000}, LastBlock::BranchToSelf},
      {"loop back to its start", {kAddi, 0x4BFFFFFC}, LastBlock::Other},
      {"branch to itself after an instruction", {kAddi, 0x48000000}, LastBlock::Other},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    u32 at = kCodeAddress;
    for (u32 word : c.words)
    {
      WriteWord(at, word);
      at += 4;
    }
    m_jit->ClearCache();
    m_ppc.instruction_cache.Reset(m_system.GetJitInterface());
    m_ppc.pc = kCodeAddress;
    m_jit->ExecuteOneBlock();
    EXPECT_EQ(m_jit->ClassifyLastBlock(), LastBlock::Unknown);
    EXPECT_EQ(m_ppc.pc, kCodeAddress);
    m_jit->ExecuteOneBlock();
    EXPECT_EQ(m_jit->ClassifyLastBlock(), c.after_run);
  }
}

// The runner's loop over slices: a loop block that comes back to its start 50 times is no
// halt, and the branch to itself after it is one.
TEST_F(CachedInterpreterTest, SlicesRunALoopToItsHalt)
{
  // addi r3,r3,1; cmpwi r3,50; bne back to the start; b .
  Code({kAddi, Asm::D(11, 0, 3, 50), Asm::B(4, 2, static_cast<u32>(-8), 0, 0), 0x48000000});
  m_ppc.gpr[3] = 0;
  const GuestMachine::RunResult result = GuestMachine::RunSlicesUntilHalt(m_system, 1000);
  EXPECT_EQ(result.reason, GuestMachine::StopReason::Halted);
  EXPECT_EQ(m_ppc.gpr[3], 50u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 12);
}

// A second run on the same machine finds the block at the exception vector compiled by the
// first: the loop still stops where the exception arrives, and a budget stops it inside a slice.
TEST_F(CachedInterpreterTest, SlicesStopAtAVectorWhoseBlockIsCompiled)
{
  // addi r3,r3,1; sc; b .
  Code({kAddi, 0x44000002, 0x48000000});
  const u32 msr = m_ppc.msr;
  for (int run = 0; run < 2; ++run)
  {
    SCOPED_TRACE(run);
    m_ppc.pc = kCodeAddress;
    m_ppc.msr = msr;
    m_power_pc.MSRUpdated();
    const GuestMachine::RunResult result = GuestMachine::RunSlicesUntilHalt(m_system, 1000);
    EXPECT_EQ(result.reason, GuestMachine::StopReason::Exception);
    EXPECT_EQ(result.vector, 0xC00u);
    EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress + 8);
  }
  EXPECT_EQ(m_ppc.gpr[3], 2u);

  // addi; b -4: a loop of one block, 7 steps allowed, the first of which compiles it.
  Code({kAddi, 0x4BFFFFFC});
  m_ppc.gpr[3] = 0;
  m_ppc.msr = msr;
  m_power_pc.MSRUpdated();
  const GuestMachine::RunResult budget = GuestMachine::RunSlicesUntilHalt(m_system, 7);
  EXPECT_EQ(budget.reason, GuestMachine::StopReason::BudgetExhausted);
  EXPECT_EQ(m_ppc.gpr[3], 6u);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(CachedInterpreterTest, CodeSpaceIsReusedAfterErase)
{
  m_jit->ClearCache();
  auto stats = m_jit->GetCodeSpaceStats();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(std::get<0>(stats[0]), "free");
  EXPECT_EQ(std::get<1>(stats[0]), 134217728u);
  EXPECT_EQ(std::get<2>(stats[0]), 0.0);

  CachedBlock* first = CompileAt(kCodeAddress, {kAddi, kAddi, kBlr});
  const u8* begin = first->near_begin;
  const std::size_t size = static_cast<std::size_t>(first->near_end - first->near_begin);
  EXPECT_EQ(std::get<1>(m_jit->GetCodeSpaceStats()[0]), 134217728u - size);
  m_jit->EraseBlock(*first);
  EXPECT_EQ(std::get<1>(m_jit->GetCodeSpaceStats()[0]), 134217728u);

  CachedBlock* second = CompileAt(kCodeAddress + 0x100, {kAddi, kAddi, kBlr});
  EXPECT_EQ(second->near_begin, begin);

  // A stale entry into an erased block reaches the poison callback.
  const u8* stale = second->normalEntry;
  m_system.GetJitInterface().InvalidateICache(kCodeAddress + 0x100, 4, false);
  CachedBlock dead;
  dead.normalEntry = stale;
  dead.near_end = stale + 8;
  std::ostringstream out;
  EXPECT_EQ(m_jit->PrintMainCode(dead, out), 1u);
  EXPECT_EQ(out.str(), "PoisonCallback()\n");
  CachedInterpreter::AnyCallback callback;
  std::memcpy(&callback, stale, sizeof(callback));
  EXPECT_EQ(callback(m_ppc, stale + 8), 0);
  ASSERT_FALSE(m_alerts.texts().empty());
  EXPECT_TRUE(m_alerts.Saw("The Cached Interpreter reached a poisoned callback."));
}

TEST(FreeCodeRangesTest, InsertMergesAndEraseCuts)
{
  static u8 memory[0x100];
  u8* const m = memory;
  struct Step
  {
    bool insert;
    int first, last;
    std::vector<std::pair<int, int>> after;
  };
  const Step steps[] = {
      {true, 0x10, 0x20, {{0x10, 0x20}}},
      {true, 0x20, 0x30, {{0x10, 0x30}}},                // touching ranges merge
      {true, 0x40, 0x50, {{0x10, 0x30}, {0x40, 0x50}}},  // apart
      {true, 0x28, 0x48, {{0x10, 0x50}}},                // bridging
      {true, 0x30, 0x30, {{0x10, 0x50}}},                // empty: nothing
      {false, 0x18, 0x20, {{0x10, 0x18}, {0x20, 0x50}}}, // split
      {false, 0x10, 0x18, {{0x20, 0x50}}},               // whole range
      {false, 0x00, 0x28, {{0x28, 0x50}}},               // head cut
      {false, 0x40, 0x80, {{0x28, 0x40}}},               // tail cut
      {false, 0x30, 0x30, {{0x28, 0x40}}},
  };
  FreeCodeRanges ranges;
  for (const Step& step : steps)
  {
    if (step.insert)
      ranges.insert(m + step.first, m + step.last);
    else
      ranges.erase(m + step.first, m + step.last);
    std::vector<std::pair<int, int>> now;
    for (const auto& [first, last] : ranges)
      now.emplace_back(static_cast<int>(first - m), static_cast<int>(last - m));
    EXPECT_EQ(now, step.after) << (step.insert ? "insert " : "erase ") << step.first;
  }
  ranges.insert(m + 0x80, m + 0xC0);
  EXPECT_EQ(ranges.largest().first, m + 0x80);
  EXPECT_EQ(ranges.total_size(), 0x58u);
}

namespace
{
// Debug mode (and profiling) are read when the core's cache is cleared.
class CachedInterpreterDebugTest : public CachedInterpreterTest
{
protected:
  void EnableDebugging(bool profiling)
  {
    Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_ENABLE_PROFILING, profiling);
    m_jit->ClearCache();
  }
  void TearDown() override
  {
    m_power_pc.GetBreakPoints().Clear();
    CachedInterpreterTest::TearDown();
  }
};
} // namespace

TEST_F(CachedInterpreterDebugTest, BreakpointEntryStopsBeforeItsInstruction)
{
  EnableDebugging(false);
  m_power_pc.GetBreakPoints().Add(kCodeAddress + 4);
  CachedBlock* block = CompileAt(kCodeAddress, {kAddi, kAddi, kBlr});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Print(*block),
            "Interpret<write_pc=false>(current_pc=0x80003100, inst=0x38630001)\n"
            "CheckBreakpoint(current_pc=0x80003104, downcount=2)\n"
            "Interpret<write_pc=false>(current_pc=0x80003104, inst=0x38630001)\n"
            "Interpret<write_pc=true >(current_pc=0x80003108, inst=0x4e800020)\n"
            "EndBlock<profiled=false>(downcount=3, num_load_stores=0, num_fp_inst=0)\n");

  m_ppc.gpr[3] = 0;
  m_ppc.pc = kCodeAddress;
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
  EXPECT_EQ(m_ppc.gpr[3], 1u);
  // A block that starts at the breakpoint stops before running anything.
  m_power_pc.SingleStep();
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
  EXPECT_EQ(m_ppc.gpr[3], 1u);

  // Without debug mode the check is not compiled in.
  Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, false);
  m_jit->ClearCache();
  block = CompileAt(kCodeAddress, {kAddi, kAddi, kBlr});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Print(*block).find("CheckBreakpoint"), std::string::npos);
}

TEST_F(CachedInterpreterDebugTest, ProfiledBlocksCountTheirRunsAndCycles)
{
  EnableDebugging(true);
  // addi; addi; b back to the start.
  CachedBlock* block = CompileAt(kCodeAddress, {kAddi, kAddi, 0x4BFFFFF8});
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->profile_data, nullptr);
  const std::string text = Print(*block);
  EXPECT_TRUE(text.starts_with("StartProfiledBlock()\n")) << text;
  EXPECT_NE(text.find("EndBlock<profiled=true>(downcount=3, num_load_stores=0, num_fp_inst=0)"),
            std::string::npos)
      << text;

  m_ppc.gpr[3] = 0;
  m_ppc.pc = kCodeAddress;
  for (int i = 0; i < 5; ++i)
    m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.gpr[3], 10u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress);
  EXPECT_EQ(block->profile_data->runCount, 5u);
  EXPECT_EQ(block->profile_data->cycles, 15u);
}

TEST_F(CachedInterpreterTest, HLEHooksAreCalledFromTheBlock)
{
  // A replacing hook at the block start: the hook, then the block end, nothing else.
  HLE::Patch(m_system, kCodeAddress, "GeckoHandlerReturnTrampoline");
  CachedBlock* block = CompileAt(kCodeAddress, {kAddi, kAddi, kBlr});
  ASSERT_NE(block, nullptr);
  const std::string text = Print(*block);
  EXPECT_TRUE(text.starts_with("HLEFunction(current_pc=0x80003100, hook_index=21) "
                               "[\"GeckoHandlerReturnTrampoline\"]\n"
                               "EndBlock<profiled=false>("))
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;

  // The trampoline returns through the frame at r1.
  constexpr u32 frame = 0x80010000;
  WriteWord(frame + 8, 0x80020000);  // caller's r1
  WriteWord(frame + 12, 0x80003200); // where to continue
  WriteWord(frame + 16, 0x80003300); // caller's LR
  m_ppc.gpr[1] = frame;
  m_ppc.gpr[3] = 0;
  m_ppc.pc = kCodeAddress;
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.pc, 0x80003200u);
  EXPECT_EQ(m_ppc.gpr[1], 0x80020000u);
  EXPECT_EQ(m_ppc.spr[SPR_LR], 0x80003300u);
  EXPECT_EQ(m_ppc.gpr[3], 0u);

  // A hook on entry runs before the function's own first instruction.
  HLE::Patch(m_system, 0x80003400, "AppLoaderReport");
  block = CompileAt(0x80003400, {kAddi, kBlr});
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(Print(*block).starts_with(
      "HLEFunction(current_pc=0x80003400, hook_index=22) [\"AppLoaderReport\"]\n"
      "Interpret<write_pc=false>(current_pc=0x80003400, inst=0x38630001)\n"));
  m_ppc.pc = 0x80003400;
  m_ppc.spr[SPR_LR] = 0x80003500;
  m_power_pc.SingleStep();
  EXPECT_EQ(m_ppc.gpr[3], 1u);
  EXPECT_EQ(m_ppc.pc, 0x80003500u);
  HLE::ClearHookMap();
}
