#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/PowerPC/StaticRecompFixture.h"

namespace
{
class StaticRecompCallbacksTest : public StaticRecompFixture
{
protected:
  void SetUp() override
  {
    StaticRecompFixture::SetUp();
    m_core = Start({});
    m_core->SyncContextFromState();
  }

  CPUState& Ctx() { return m_core->GetContext(); }

  StaticRecompCore* m_core = nullptr;
};
} // namespace

TEST_F(StaticRecompCallbacksTest, SpecialRegisterWritesHaveTheirSideEffects)
{
  CPUState& ctx = Ctx();
  struct Case
  {
    const char* name;
    u16 spr;
    u32 before;
    u32 value;
    u32 stored;
    bool decrementer;
  };
  const Case cases[] = {
      {"DEC turning negative", SPR_DEC, 5, 0xFFFFFFFF, 0xFFFFFFFF, true},
      {"DEC staying negative", SPR_DEC, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFE, false},
      {"PVR is read-only", SPR_PVR, 0x00083214, 0x12345678, 0x00083214, false},
      {"HID1 keeps its top five bits", SPR_HID1, 0, 0xFFFFFFFF, 0xF8000000, false},
      {"a plain SPR", SPR_SPRG0, 0, 0xCAFEF00D, 0xCAFEF00D, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_ppc.spr[c.spr] = c.before;
    m_ppc.pending_exceptions = 0;
    ctx.mtspr_fn(&ctx, c.spr, c.value, TestModule::kBegin);
    if (c.spr != SPR_DEC)
    {
      EXPECT_EQ(m_ppc.spr[c.spr], c.stored);
    }
    EXPECT_EQ((m_ppc.pending_exceptions & PowerPC::ExceptionBit::Decrementer) != 0, c.decrementer);
  }

  // Thermal assist at a fixed 42 degrees.
  m_ppc.spr[SPR_THRM1] = (50u << 23) | 0x4 | 1;
  m_ppc.spr[SPR_THRM2] = (50u << 23) | 1;
  ctx.mtspr_fn(&ctx, SPR_THRM3, 1, 0);
  EXPECT_EQ(m_ppc.spr[SPR_THRM1] & 0xC0000000, 0xC0000000u);
  EXPECT_EQ(m_ppc.spr[SPR_THRM2] & 0xC0000000, 0x40000000u);
  ctx.mtspr_fn(&ctx, SPR_THRM3, 0, 0);
  EXPECT_EQ(m_ppc.spr[SPR_THRM1] & 0x40000000, 0u);
}

TEST_F(StaticRecompCallbacksTest, SpecialRegisterReadsAndTheIllegalRange)
{
  CPUState& ctx = Ctx();
  m_ppc.spr[SPR_PMC2] = 1234;
  m_ppc.spr[SPR_IABR] = 0x80003101;
  EXPECT_EQ(ctx.mfspr_fn(&ctx, SPR_UPMC2, 0), 1234u);
  EXPECT_EQ(ctx.mfspr_fn(&ctx, SPR_IABR, 0), 0x80003100u);

  ctx.msr = 0x00009032;
  EXPECT_EQ(ctx.mfspr_fn(&ctx, 1024, TestModule::kBegin + 8), 0u);
  EXPECT_EQ(ctx.srr0, TestModule::kBegin + 8);
  EXPECT_EQ(ctx.srr1, 0x00009032u | 0x80000);
  EXPECT_EQ(ctx.pc, 0x700u);
  EXPECT_EQ(ctx.raised_exceptions, STATICRECOMP_RAISED_PROGRAM);
  EXPECT_EQ(ctx.program_reason, 0x80000u);
}

TEST_F(StaticRecompCallbacksTest, LockedCacheDmaOfLengthZeroMoves128Lines)
{
  CPUState& ctx = Ctx();
  for (u32 i = 0; i < 4096; ++i)
    m_memory.GetRAM()[0x1000 + i] = static_cast<u8>(i * 7);
  m_ppc.spr[SPR_HID2] |= 0x10000000;
  ctx.mtspr_fn(&ctx, SPR_DMAU, 0x80001000, 0);
  ctx.mtspr_fn(&ctx, SPR_DMAL, 0xE0000000 | 0x10 | 0x2, 0);
  EXPECT_EQ(std::memcmp(m_memory.GetL1Cache(), m_memory.GetRAM() + 0x1000, 4096), 0);
  EXPECT_EQ(m_ppc.spr[SPR_DMAL] & 2, 0u);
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
