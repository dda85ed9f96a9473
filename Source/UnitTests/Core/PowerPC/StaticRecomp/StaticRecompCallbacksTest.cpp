#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/CoreTiming.h"
#include "PPCDecode/Gekko.h"
#include "TestSupport/PowerPC/StaticRecompFixture.h"

using StaticRecompCallbacksTest = StaticRecompCallbackFixture;

// The register rules themselves are checked for both cores in SystemRegisterPathsTest.
TEST_F(StaticRecompCallbacksTest, SpecialRegisterNumbersBeyondTheFileAreIllegal)
{
  CPUState& ctx = Ctx();
  ctx.msr = 0x00009032;
  EXPECT_EQ(ctx.mfspr_fn(&ctx, 1024, TestModule::kBegin + 8), 0u);
  EXPECT_EQ(ctx.srr0, TestModule::kBegin + 8);
  EXPECT_EQ(ctx.srr1, 0x00009032u | 0x80000);
  EXPECT_EQ(ctx.pc, 0x700u);
  EXPECT_EQ(ctx.raised_exceptions, STATICRECOMP_RAISED_PROGRAM);
  EXPECT_EQ(ctx.program_reason, 0x80000u);
}

TEST_F(StaticRecompCallbacksTest, HandedBackInstructionsRunOnTheContext)
{
  CPUState& ctx = Ctx();
  // icbi without data-cache emulation: 4 cycles, no interpreter step.
  const s32 downcount = m_ppc.cycles_left;
  ctx.gpr[4] = TestModule::kBegin;
  ctx.interpret_fn(&ctx, 0x7C0027AC, TestModule::kBegin + 0x10);
  EXPECT_EQ(ctx.pc, TestModule::kBegin + 0x14);
  EXPECT_EQ(m_ppc.cycles_left, downcount - 4);
  EXPECT_EQ(m_core->GetHookFallbackInstructions(), 1u);

  // Anything else is one interpreter step on the state copied from the context.
  WriteWord(TestModule::kBegin + 0x20, 0x38630001);
  ctx.gpr[3] = 41;
  ctx.interpret_fn(&ctx, 0x38630001, TestModule::kBegin + 0x20);
  EXPECT_EQ(ctx.gpr[3], 42u);
  EXPECT_EQ(ctx.pc, TestModule::kBegin + 0x24);
  EXPECT_EQ(m_core->GetHookFallbackInstructions(), 2u);
}

namespace
{
// Every special register the context carries as a plain word, with the field that holds it.
struct CarriedRegister
{
  const char* name;
  u32 spr;
  u32& (*field)(CPUState& ctx);
};

template <u32 i> u32& Gqr(CPUState& ctx)
{
  return ctx.gqr[i];
}

const CarriedRegister kCarriedRegisters[] = {
    {"LR", SPR_LR, [](CPUState& ctx) -> u32& { return ctx.lr; }},
    {"CTR", SPR_CTR, [](CPUState& ctx) -> u32& { return ctx.ctr; }},
    {"DSISR", SPR_DSISR, [](CPUState& ctx) -> u32& { return ctx.dsisr; }},
    {"DAR", SPR_DAR, [](CPUState& ctx) -> u32& { return ctx.dar; }},
    {"SRR0", SPR_SRR0, [](CPUState& ctx) -> u32& { return ctx.srr0; }},
    {"SRR1", SPR_SRR1, [](CPUState& ctx) -> u32& { return ctx.srr1; }},
    {"EAR", SPR_EAR, [](CPUState& ctx) -> u32& { return ctx.ear; }},
    {"HID2", SPR_HID2, [](CPUState& ctx) -> u32& { return ctx.hid2; }},
    {"GQR0", SPR_GQR0 + 0, &Gqr<0>},
    {"GQR1", SPR_GQR0 + 1, &Gqr<1>},
    {"GQR2", SPR_GQR0 + 2, &Gqr<2>},
    {"GQR3", SPR_GQR0 + 3, &Gqr<3>},
    {"GQR4", SPR_GQR0 + 4, &Gqr<4>},
    {"GQR5", SPR_GQR0 + 5, &Gqr<5>},
    {"GQR6", SPR_GQR0 + 6, &Gqr<6>},
    {"GQR7", SPR_GQR0 + 7, &Gqr<7>},
};
} // namespace

// Each register alone non-zero, so that one landing in another's field shows. The values keep
// HID2's read-only and zero bits clear, so that its write rule stores them unchanged.
TEST_F(StaticRecompCallbacksTest, EveryCarriedRegisterReachesTheContextAndComesBack)
{
  CPUState& ctx = Ctx();
  for (const CarriedRegister& reg : kCarriedRegisters)
  {
    SCOPED_TRACE(reg.name);
    for (const CarriedRegister& other : kCarriedRegisters)
      m_ppc.spr[other.spr] = 0;
    m_ppc.spr[reg.spr] = 0x10200000;
    m_core->SyncContextFromState();
    EXPECT_EQ(reg.field(ctx), 0x10200000u);

    reg.field(ctx) = 0x30400000;
    m_core->SyncStateFromContext();
    EXPECT_EQ(m_ppc.spr[reg.spr], 0x30400000u);

    // The callbacks work on the context's copy; the state's is stale while native code runs.
    m_core->SyncContextFromState();
    m_ppc.spr[reg.spr] = 0xDEADBEEF;
    EXPECT_EQ(ctx.mfspr_fn(&ctx, static_cast<u16>(reg.spr), TestModule::kBegin), 0x30400000u);
    ctx.mtspr_fn(&ctx, static_cast<u16>(reg.spr), 0x70800000, TestModule::kBegin);
    EXPECT_EQ(reg.field(ctx), 0x70800000u);
    EXPECT_EQ(ctx.raised_exceptions, 0u);
  }
}

// The module's time base and the timers' agree across a time-base read or write made in the
// middle of a dispatch: the cycles run before it count, and a write restarts both.
TEST_F(StaticRecompCallbacksTest, TimeBaseCallbacksSeeTheDispatchsCyclesAndResyncTheContext)
{
  CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
  timing.Advance();
  timing.SetFakeTBStartValue(1000);
  timing.SetFakeTBStartTicks(static_cast<u64>(timing.GetTicks()));
  m_core->SyncContextFromState();
  CPUState& ctx = Ctx();
  ASSERT_EQ(ctx.tb, 1000u);

  const s32 downcount = m_ppc.cycles_left;
  ctx.cycle_counter = -125;
  EXPECT_EQ(ctx.mfspr_fn(&ctx, SPR_TL, TestModule::kBegin), 1010u);
  EXPECT_EQ(ctx.tb, 1010u);
  EXPECT_EQ(m_core->GetTimeBaseRemainder(), 5u);
  EXPECT_EQ(ctx.cycle_counter, 0);
  EXPECT_EQ(m_ppc.cycles_left, downcount - 125);

  ctx.cycle_counter = -7;
  ctx.mtspr_fn(&ctx, SPR_TU_W, 0, TestModule::kBegin);
  ctx.mtspr_fn(&ctx, SPR_TL_W, 5000, TestModule::kBegin);
  EXPECT_EQ(ctx.tb, 5000u);
  EXPECT_EQ(m_core->GetTimeBaseRemainder(), 0u);
  ctx.cycle_counter = -36;
  EXPECT_EQ(ctx.mfspr_fn(&ctx, SPR_TL, TestModule::kBegin), 5003u);
  EXPECT_EQ(ctx.mfspr_fn(&ctx, SPR_TU, TestModule::kBegin), 0u);
  EXPECT_EQ(ctx.tb, 5003u);
}
