#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/StaticRecompFixture.h"

namespace
{
constexpr u32 kLi3(u32 value)
{
  return 0x38600000 | (value & 0xFFFF);
}
constexpr u32 Branch(u32 from, u32 to)
{
  return 0x48000000 | ((to - from) & 0x03FFFFFC);
}
constexpr u32 kMtmsrR3 = 0x7C600124;
constexpr u32 kNop = 0x60000000;

class StaticRecompDispatchTest : public StaticRecompFixture
{
protected:
  TestModule m_module;
};
} // namespace

TEST_F(StaticRecompDispatchTest, EveryDispatchCostsAtLeastOneCycleAndFeedsTheTimeBase)
{
  StaticRecompCore* core = Start(m_module.Source());
  struct Seen
  {
    u64 tb;
    u64 remainder;
  };
  std::vector<Seen> seen;
  const s64 charges[] = {0, 25, -5};
  TestModule::body = [&](CPUState& ctx)
  {
    seen.push_back({ctx.tb, core->GetTimeBaseRemainder()});
    ctx.cycle_counter -= charges[seen.size() - 1];
    ctx.pc = TestModule::kBegin;
    if (seen.size() == 3)
      StopCPU();
  };
  m_ppc.pc = TestModule::kBegin;
  LogCapture log;
  RunCore(core);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(core->GetNativeDispatches(), 3u);
  // 0 and +5 left in the counter cost one cycle each.
  EXPECT_EQ(core->GetCycles(), 27u);
  EXPECT_GE(core->GetBursts(), 1u);
  EXPECT_EQ(seen[1].tb, seen[0].tb + (seen[0].remainder + 1) / 12);
  EXPECT_EQ(seen[1].remainder, (seen[0].remainder + 1) % 12);
  EXPECT_EQ(seen[2].tb, seen[1].tb + (seen[1].remainder + 25) / 12);
  EXPECT_EQ(seen[2].remainder, (seen[1].remainder + 25) % 12);
  EXPECT_TRUE(log.Contains("[staticrecomp] run: active=1 pc=80003100 dispatchable=1 lookup="));
}

TEST_F(StaticRecompDispatchTest, TraceFileHoldsTheHeaderAndARowBeforeDispatchZero)
{
  TestPeer::ScratchDir scratch;
  const std::string path = scratch.File("trace.csv");
  StaticRecompOptions options;
  options.trace_file = path;
  StaticRecompCore* core = Start(m_module.Source(), options);
  int dispatches = 0;
  TestModule::body = [&](CPUState& ctx)
  {
    ctx.cycle_counter -= 2;
    ctx.pc = TestModule::kBegin + 8;
    if (++dispatches == 3)
      StopCPU();
  };
  m_ppc.pc = TestModule::kBegin;
  RunCore(core);
  std::ifstream in(path);
  std::string header;
  std::string row;
  std::string extra;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_EQ(header, "dispatch,pc,lr,ctr,cr,timebase,ppc_downcount");
  EXPECT_EQ(row.rfind("0,80003100,", 0), 0u) << row;
  EXPECT_FALSE(std::getline(in, extra)) << extra;
}

TEST_F(StaticRecompDispatchTest, MtmsrBeforeThePCWithAPendingInterruptEndsTheBurstAndDeliversIt)
{
  for (const bool mtmsr : {true, false})
  {
    StaticRecompCore* core = Start(m_module.Source());
    WriteWord(TestModule::kBegin + 4, mtmsr ? kMtmsrR3 : kNop);
    int dispatches = 0;
    TestModule::body = [&](CPUState& ctx)
    {
      ++dispatches;
      ctx.msr |= MSR::EE;
      ctx.cycle_counter -= 2;
      ctx.pc = TestModule::kBegin + 8;
      m_ppc.pending_exceptions |= PowerPC::ExceptionBit::External;
      if (!mtmsr)
        StopCPU();
    };
    m_ppc.pc = TestModule::kBegin;
    // Guest code at the vector stops the run.
    WriteWord(0x500, Branch(0x500, kStopPC));
    s_stop_hook = [](CPUState&) {};
    RunCore(core);
    EXPECT_EQ(dispatches, 1) << mtmsr;
    if (mtmsr)
    {
      EXPECT_EQ(m_ppc.spr[SPR_SRR0], TestModule::kBegin + 8);
      EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::External, 0u);
    }
    else
    {
      EXPECT_EQ(m_ppc.pc, TestModule::kBegin + 8);
      EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::External, 0u);
    }
  }
}

TEST_F(StaticRecompDispatchTest, AHandledHookRunsNoNativeCode)
{
  StaticRecompCore* core = Start(m_module.Source());
  bool ran = false;
  TestModule::body = [&](CPUState&) { ran = true; };
  m_ppc.pc = kStopPC;
  RunCore(core);
  EXPECT_FALSE(ran);
  EXPECT_EQ(core->GetNativeDispatches(), 0u);
  EXPECT_EQ(core->GetBursts(), 0u);
}

// The fallback JIT runs what native code may not, and hands the hooked stop address back (also
// where its block would follow the branch to it) rather than running it.
TEST_F(StaticRecompDispatchTest, WithoutAModuleTheFallbackJitRunsTheGuestCode)
{
  StaticRecompCore* core = Start({});
  WriteWord(TestModule::kBegin, kLi3(5));
  WriteWord(TestModule::kBegin + 4, Branch(TestModule::kBegin + 4, kStopPC));
  m_ppc.pc = TestModule::kBegin;
  RunCore(core);
  EXPECT_EQ(m_ppc.gpr[3], 5u);
  EXPECT_EQ(m_ppc.pc, kStopPC);
  EXPECT_EQ(core->GetFallbackSteps(), 0u);
  EXPECT_EQ(core->GetNativeDispatches(), 0u);
  EXPECT_STREQ(core->GetBlockOwnerJit()->GetName(), "JIT64");
  EXPECT_EQ(core->GetBlockOwnerJit()->GetBlockCache()->GetBlockCount(), 1u);
}

TEST_F(StaticRecompDispatchTest, ACodeChangeFollowedByIcbiSendsTheChunkToTheFallbackJit)
{
  StaticRecompCore* core = Start(m_module.Source());
  WriteWord(TestModule::kBegin, kLi3(1));
  WriteWord(TestModule::kBegin + 4, Branch(TestModule::kBegin + 4, kStopPC));
  int dispatches = 0;
  TestModule::body = [&](CPUState& ctx)
  {
    ++dispatches;
    ctx.gpr[3] = 1;
    // The guest rewrites its own first instruction and invalidates the line.
    WriteWord(TestModule::kBegin, kLi3(2));
    ctx.cache_op_fn(&ctx, STATICRECOMP_CACHE_ICBI, TestModule::kBegin, TestModule::kBegin + 4);
    ctx.cycle_counter -= 2;
    ctx.pc = TestModule::kBegin;
  };
  m_ppc.pc = TestModule::kBegin;
  LogCapture log;
  RunCore(core);
  EXPECT_EQ(dispatches, 1);
  EXPECT_EQ(m_ppc.gpr[3], 2u);
  EXPECT_EQ(core->GetFallbackSteps(), 0u);
  EXPECT_EQ(core->GetBlockOwnerJit()->GetBlockCache()->GetBlockCount(), 1u);
  EXPECT_EQ(core->GetChunkStates()[0], 2);
  EXPECT_EQ(core->GetSmcFailedChunks(), 1u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("[staticrecomp] SMC: chunk [0x80003100,0x80004100) hash mismatch; "
                      "interpreter until next invalidation (1 failed)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("StaticRecomp: chunk [0x80003100,0x80004100) failed verification (guest "
                      "code differs from module); interpreter until next invalidation"),
            std::string::npos);
}

TEST_F(StaticRecompDispatchTest, ADispatchEndingAtTheIdleAddressEndsTheSlice)
{
  Config::SetCurrent(StaticRecomp::IDLE_PC, TestModule::kBegin + 0x40);
  StaticRecompCore* core = Start(m_module.Source());
  int dispatches = 0;
  s64 idle_before = 0;
  TestModule::body = [&](CPUState& ctx)
  {
    ++dispatches;
    ctx.cycle_counter -= 4;
    if (dispatches == 1)
    {
      idle_before = m_system.GetCoreTiming().GetIdleTicks();
      ctx.pc = TestModule::kBegin + 0x40;
      return;
    }
    // The slice ended at once: this dispatch starts a new one.
    EXPECT_GT(m_system.GetCoreTiming().GetIdleTicks(), idle_before);
    ctx.pc = kStopPC;
  };
  m_ppc.pc = TestModule::kBegin;
  RunCore(core);
  EXPECT_EQ(dispatches, 2);
  EXPECT_GE(core->GetBursts(), 2u);
}

TEST_F(StaticRecompDispatchTest, SamplingCountsEvery4096thDispatchSite)
{
  StaticRecompOptions options;
  options.dispatch_sampling = true;
  StaticRecompCore* core = Start(m_module.Source(), options);
  ASSERT_TRUE(core->IsDispatchSampling());
  u32 dispatches = 0;
  TestModule::body = [&](CPUState& ctx)
  {
    ctx.cycle_counter -= 1;
    // Dispatches 0 and 8192 start at kBegin, 4096 at kBegin + 4.
    ++dispatches;
    ctx.pc = dispatches == 8193
                 ? kStopPC
                 : (dispatches == 4096 ? TestModule::kBegin + 4 : TestModule::kBegin);
  };
  m_ppc.pc = TestModule::kBegin;
  LogCapture log;
  RunCore(core);
  m_machine.reset();
  const std::string text = log.Take();
  EXPECT_NE(text.find("[staticrecomp] dispatch-site pc=80003100 samples=2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[staticrecomp] dispatch-site pc=80003104 samples=1\n"), std::string::npos);
}

// The burst keeps the last verified chunk at hand between dispatches; a chunk that stops being
// verified while it is at hand must be looked up (and verified) again before the next dispatch.
TEST_F(StaticRecompDispatchTest, AChunkInvalidatedBetweenTwoDispatchesOfABurstIsCheckedAgain)
{
  struct Case
  {
    const char* name;
    // Run by the second dispatch, whose next pc lies in the same chunk as the first's.
    std::function<void(StaticRecompCore&, CPUState&)> invalidate;
    bool code_changed;
  };
  const Case cases[] = {
      {"the guest rewrites an instruction and invalidates its line",
       [this](StaticRecompCore&, CPUState& ctx)
       {
         WriteWord(TestModule::kBegin, kLi3(2));
         ctx.cache_op_fn(&ctx, STATICRECOMP_CACHE_ICBI, TestModule::kBegin, TestModule::kBegin + 8);
       },
       true},
      {"the code caches are cleared", [](StaticRecompCore& core, CPUState&) { core.ClearCache(); },
       false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    StaticRecompCore* core = Start(m_module.Source());
    WriteWord(TestModule::kBegin, kLi3(1));
    WriteWord(TestModule::kBegin + 4, Branch(TestModule::kBegin + 4, kStopPC));
    int dispatches = 0;
    u64 verifications = 0;
    TestModule::body = [&](CPUState& ctx)
    {
      ++dispatches;
      ctx.cycle_counter -= 2;
      ctx.gpr[3] = 1;
      if (dispatches > 3)
      {
        // Native code ran the changed chunk: stop here rather than loop.
        StopCPU();
        return;
      }
      if (dispatches == 1)
      {
        ctx.pc = TestModule::kBegin + 8;
        return;
      }
      if (dispatches == 2)
      {
        verifications = core->GetVerifications();
        c.invalidate(*core, ctx);
        ctx.pc = TestModule::kBegin;
        return;
      }
      ctx.pc = kStopPC;
    };
    m_ppc.pc = TestModule::kBegin;
    RunCore(core);
    if (c.code_changed)
    {
      // The changed chunk runs in the fallback JIT.
      EXPECT_EQ(core->GetBursts(), 1u);
      EXPECT_EQ(dispatches, 2);
      EXPECT_EQ(m_ppc.gpr[3], 2u);
      EXPECT_EQ(core->GetChunkStates()[0], 2);
    }
    else
    {
      // The burst ends at the chunk no longer verified, and the next one starts once it is.
      EXPECT_EQ(core->GetBursts(), 2u);
      EXPECT_EQ(dispatches, 3);
      EXPECT_EQ(core->GetVerifications(), verifications + 1);
      EXPECT_EQ(core->GetChunkStates()[0], 1);
    }
  }
}

// The copy into the context leaves the paired singles as the last burst left them while
// nothing but the scheduler ran since; whatever else writes them between two bursts must reach
// the next dispatch, both halves.
TEST_F(StaticRecompDispatchTest, PairedSinglesWrittenBetweenBurstsReachTheNextDispatch)
{
  // Outside the module: fmr f1,f2, which leaves f1's second half, then a branch back.
  constexpr u32 kGuest = 0x80002000;
  constexpr u32 kFmrF1F2 = 0xFC201090;
  constexpr u64 kModuleValue = 0x4000000000000000;  // 2.0, which the module leaves in f2
  constexpr u64 kWrittenValue = 0x4008000000000000; // 3.0, written into the state while stopped
  enum class Writer
  {
    FallbackJit,
    InterpreterRange,
    WhileStopped,
    // Within the next burst, before the dispatch reads f1.
    HandedToTheInterpreter,
  };
  struct Case
  {
    const char* name;
    Writer writer;
  };
  const Case cases[] = {
      {"the fallback JIT runs a move between the bursts", Writer::FallbackJit},
      {"the interpreter runs it in a fallback range", Writer::InterpreterRange},
      {"the state is written while the CPU is stopped (a savestate, the debugger)",
       Writer::WhileStopped},
      {"the module hands the move to the interpreter in the next burst",
       Writer::HandedToTheInterpreter},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    StaticRecompOptions options;
    if (c.writer == Writer::InterpreterRange)
      options.fallback_ranges = "80002000-80002100";
    StaticRecompCore* core = Start(m_module.Source(), options);
    WriteWord(kGuest, kFmrF1F2);
    WriteWord(kGuest + 4, Branch(kGuest + 4, TestModule::kBegin));
    // The word the module hands over, as the interpreter reads it from memory.
    WriteWord(TestModule::kBegin, kFmrF1F2);
    int dispatches = 0;
    std::pair<u64, u64> seen{};
    TestModule::body = [&](CPUState& ctx)
    {
      ++dispatches;
      ctx.cycle_counter -= 2;
      if (dispatches == 1)
      {
        ctx.ps0[1] = 0;
        ctx.ps1[1] = 0x1111;
        ctx.ps0[2] = kModuleValue;
        ctx.ps1[2] = 0x2222;
        if (c.writer == Writer::WhileStopped)
        {
          // The burst ends with the CPU stopped, its registers copied back.
          StopCPU();
          ctx.pc = TestModule::kBegin;
        }
        else if (c.writer == Writer::HandedToTheInterpreter)
        {
          // Past the slice: the next dispatch starts a burst of its own.
          ctx.cycle_counter -= 100000;
          ctx.pc = TestModule::kBegin;
        }
        else
        {
          ctx.pc = kGuest;
        }
        return;
      }
      if (c.writer == Writer::HandedToTheInterpreter)
        ctx.interpret_fn(&ctx, kFmrF1F2, TestModule::kBegin);
      seen = {ctx.ps0[1], ctx.ps1[1]};
      ctx.pc = kStopPC;
    };
    m_ppc.pc = TestModule::kBegin;
    RunCore(core);
    u64 expected = kModuleValue;
    if (c.writer == Writer::WhileStopped)
    {
      ASSERT_EQ(dispatches, 1);
      EXPECT_EQ(m_ppc.ps[2], (std::pair<u64, u64>{kModuleValue, 0x2222}));
      m_ppc.ps[1].first = kWrittenValue;
      expected = kWrittenValue;
      RunCore(core);
    }
    ASSERT_EQ(dispatches, 2);
    if (c.writer == Writer::HandedToTheInterpreter)
    {
      EXPECT_GE(core->GetBursts(), 2u);
    }
    EXPECT_EQ(seen, (std::pair<u64, u64>{expected, 0x1111}));
    EXPECT_EQ(m_ppc.ps[1], (std::pair<u64, u64>{expected, 0x1111}));
    if (c.writer == Writer::InterpreterRange)
    {
      EXPECT_EQ(core->GetFallbackSteps(), 2u);
    }
  }
}

// A scheduler event between two bursts reads the state: it sees the registers the module left,
// and what the next dispatch finds is what the module left too.
TEST_F(StaticRecompDispatchTest, AnEventBetweenBurstsSeesTheModulesPairedSingles)
{
  StaticRecompCore* core = Start(m_module.Source());
  CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
  std::pair<u64, u64> read{};
  CoreTiming::EventType* const reader =
      timing.RegisterEvent("StaticRecompTestReader", [&](u64, s64) { read = m_ppc.ps[6]; });
  int dispatches = 0;
  std::pair<u64, u64> seen{};
  TestModule::body = [&](CPUState& ctx)
  {
    ++dispatches;
    if (dispatches == 1)
    {
      ctx.ps0[6] = 0x3FF0000000000000;
      ctx.ps1[6] = 0x4000000000000000;
      timing.ScheduleEvent(10, reader);
      // Past the event: the slice ends and the scheduler runs it before the next burst.
      ctx.cycle_counter -= 5000;
      ctx.pc = TestModule::kBegin;
      return;
    }
    seen = {ctx.ps0[6], ctx.ps1[6]};
    ctx.cycle_counter -= 1;
    ctx.pc = kStopPC;
  };
  m_ppc.pc = TestModule::kBegin;
  RunCore(core);
  ASSERT_EQ(dispatches, 2);
  EXPECT_GE(core->GetBursts(), 2u);
  const std::pair<u64, u64> left{0x3FF0000000000000, 0x4000000000000000};
  EXPECT_EQ(read, left);
  EXPECT_EQ(seen, left);
}

// The chunk at hand is also judged free of host-function hooks under the hook map of the time
// (placing a hook also invalidates its line): a hook placed in it later must still stop the
// burst at its address.
TEST_F(StaticRecompDispatchTest, AHostFunctionHookedInTheChunkAtHandStillRunsAtItsAddress)
{
  constexpr u32 kHooked = TestModule::kBegin + 0x40;
  StaticRecompCore* core = Start(m_module.Source());
  int dispatches = 0;
  bool second_run = false;
  std::vector<u32> pcs;
  TestModule::body = [&](CPUState& ctx)
  {
    ++dispatches;
    pcs.push_back(ctx.pc);
    ctx.cycle_counter -= 2;
    // The in-front report reads a string at r3: an empty one.
    ctx.gpr[3] = 0x80006000;
    if (!second_run)
    {
      // Through the address before any hook is there, then stop with the chunk at hand.
      ctx.pc = dispatches == 1 ? kHooked : TestModule::kBegin;
      if (dispatches == 2)
        StopCPU();
      return;
    }
    ctx.pc = ctx.pc == TestModule::kBegin ? kHooked : kStopPC;
  };
  m_ppc.pc = TestModule::kBegin;
  RunCore(core);
  ASSERT_EQ(dispatches, 2);
  EXPECT_EQ(core->GetHLECalls(), 0u);

  HLE::Patch(m_system, kHooked, "AppLoaderReport");
  second_run = true;
  pcs.clear();
  m_ppc.pc = TestModule::kBegin;
  RunCore(core);
  HLE::ClearHookMap();
  EXPECT_EQ(core->GetHLECalls(), 1u);
  // The hook runs in front of the function, which then runs natively.
  EXPECT_EQ(pcs, (std::vector<u32>{TestModule::kBegin, kHooked}));
  EXPECT_GE(core->GetBursts(), 3u);
}
