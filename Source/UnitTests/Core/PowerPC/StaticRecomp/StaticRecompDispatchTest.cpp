#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/CoreTiming.h"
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
