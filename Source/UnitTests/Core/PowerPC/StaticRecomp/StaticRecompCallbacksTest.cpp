#include <gtest/gtest.h>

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
