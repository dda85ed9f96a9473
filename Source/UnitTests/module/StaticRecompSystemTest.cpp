// Exceptions entered in the context, the system-instruction helpers and the loop kernels.

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "TestSupport/Module/ModuleHost.h"
#include "module/StaticRecompHelpers.h"
#include "module/module_harness.h"

namespace
{
constexpr u32 kEE = 0x8000, kPR = 0x4000, kFP = 0x2000, kME = 0x1000, kIR = 0x20, kDR = 0x10,
              kRI = 0x2, kIP = 0x40;
} // namespace

// Checks the module's helper and the runtime's inline function against the same expected words,
// because either may enter the exception and the state must not depend on which did. In the last
// case 0x00010000 is copied down into bit 0 of the new MSR, while the srr1 mask drops it, leaving
// just the reason there.
TEST(StaticRecompSystemTest, ProgramExceptionsMatchTheRuntimesInlineForm)
{
  struct Case
  {
    u32 msr;
    u32 new_msr;
    u32 vector;
  };
  const Case cases[] = {
      {kEE | kPR | kFP | kME | kIR | kDR | kRI, kME, 0x700},
      {kEE | kPR | kFP | kME | kIR | kDR | kRI | kIP, kME | kIP, 0xFFF00700},
      {0x00010000, 0x00010001, 0x700},
  };
  for (const Case& c : cases)
  {
    CPUState module{};
    CPUState runtime{};
    module.msr = runtime.msr = c.msr;
    ppc_raise_program_exception(&module, PPC_PROGRAM_TRAP, 0x80003100);
    PowerPC::GenerateProgramExceptionInline(&runtime, PPC_PROGRAM_TRAP, 0x80003100);
    for (const CPUState* ctx : {&module, &runtime})
    {
      EXPECT_EQ(ctx->srr0, 0x80003100u);
      EXPECT_EQ(ctx->srr1, (c.msr & 0x87C0FFFF) | PPC_PROGRAM_TRAP);
      EXPECT_EQ(ctx->msr, c.new_msr);
      EXPECT_EQ(ctx->pc, c.vector);
      EXPECT_EQ(ctx->raised_exceptions, STATICRECOMP_RAISED_PROGRAM);
    }
  }

  // A second raise before the runtime clears the words ORs the reasons.
  CPUState ctx{};
  ppc_raise_program_exception(&ctx, PPC_PROGRAM_TRAP, 4);
  ppc_raise_program_exception(&ctx, PPC_PROGRAM_ILLEGAL, 8);
  EXPECT_EQ(ctx.program_reason, PPC_PROGRAM_TRAP | PPC_PROGRAM_ILLEGAL);
  // Reasons accumulate, but srr0 is overwritten and holds the address of the latest raise.
  EXPECT_EQ(ctx.srr0, 8u);

  CPUState fp{};
  fp.msr = kIP | kME;
  EXPECT_FALSE(ppc_raise_fp_unavailable(&fp, 0x80003104));
  EXPECT_EQ(fp.pc, 0xFFF00800u);
  EXPECT_EQ(fp.raised_exceptions, STATICRECOMP_RAISED_FP_UNAVAILABLE);
  EXPECT_EQ(fp.program_reason, 0u);
}

TEST(StaticRecompSystemTest, TrapsRfiTimeBaseAndCacheOperations)
{
  EXPECT_TRUE(ppc_trap_test(31, 5, 5));
  EXPECT_FALSE(ppc_trap_test(0, 1, 2));
  // Condition 2 compares unsigned, so 1 is below -1 taken as 0xFFFFFFFF; condition 0x10 below
  // compares signed, and 1 is not less than -1.
  EXPECT_TRUE(ppc_trap_test(2, 1, -1));
  EXPECT_FALSE(ppc_trap_test(0x10, 1, -1));

  CPUState ctx{};
  ctx.msr = 0x783B0000 | kME;
  ctx.srr1 = 0x87C0FFFF | 0x00040000;
  ctx.srr0 = 0x80003103;
  ppc_rfi(&ctx, 0);
  // The bits in 0x87C0FFFF come from srr1 and the others from the old MSR. Bit 0x00040000 is set
  // in srr1 but lies outside that mask, so it must not get through.
  EXPECT_EQ(ctx.msr, 0x783B0000u | 0x87C0FFFFu);
  EXPECT_EQ(ctx.msr & 0x00040000, 0u);
  // The two low bits of srr0 are dropped: 0x80003103 resumes at 0x80003100.
  EXPECT_EQ(ctx.pc, 0x80003100u);

  ctx = {};
  ctx.msr = kPR;
  ppc_rfi(&ctx, 0x80003200);
  EXPECT_EQ(ctx.pc, 0x700u);
  EXPECT_EQ(ctx.program_reason, PPC_PROGRAM_PRIVILEGED);

  ctx = {};
  ctx.tb = 0x0000001200000034;
  EXPECT_EQ(ppc_mftb(&ctx, 268, 0), 0x34u);
  EXPECT_EQ(ppc_mftb(&ctx, 269, 0), 0x12u);
  // 268 and 269 select the lower and upper word of the time base; another number returns 0 and
  // raises the illegal-instruction exception.
  EXPECT_EQ(ppc_mftb(&ctx, 22, 0x80003300), 0u);
  EXPECT_EQ(ctx.program_reason, PPC_PROGRAM_ILLEGAL);

  // A lambda used as a plain function pointer can't capture, so the count is static, and it is
  // reset for runs that repeat the test.
  static int s_calls = 0;
  s_calls = 0;
  ctx = {};
  ctx.cache_op_fn = [](CPUState*, u8, u32, u32) { ++s_calls; };
  ctx.msr = kPR;
  ppc_cache_op(&ctx, STATICRECOMP_CACHE_DCBI, 0x80001000, 0x80003000);
  EXPECT_EQ(s_calls, 0);
  EXPECT_EQ(ctx.program_reason, PPC_PROGRAM_PRIVILEGED);
  // User mode is still set here: these three reach the callback, while DCBI was stopped before it.
  for (const u8 kind : {STATICRECOMP_CACHE_DCBST, STATICRECOMP_CACHE_DCBF, STATICRECOMP_CACHE_ICBI})
    ppc_cache_op(&ctx, kind, 0x80001000, 0x80003000);
  EXPECT_EQ(s_calls, 3);

  // Without interpret_fn an untranslated instruction is illegal at its address.
  ctx = {};
  ppc_untranslated_instruction(&ctx, 0x7C7F42A6, 0x80003400);
  EXPECT_EQ(ctx.srr0, 0x80003400u);
  EXPECT_EQ(ctx.program_reason, PPC_PROGRAM_ILLEGAL);
}

TEST(StaticRecompSystemTest, CountUpKernelRunsWholeIterationsWithinTheBudget)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  struct Case
  {
    u32 r3, r0;
    s64 counter;
    u32 end_r3;
    u32 cr0;
    u32 pc;
    s64 end_counter;
  };
  constexpr u32 kHead = 0x80020d44, kExit = 0x80020d50;
  // Each pass costs 3 cycles and the loop leaves at the head once the counter is at or below
  // -4096. From -4000, 31 passes reach -4093, so a 32nd runs and ends at -4096. The compare comes
  // after the increment, so r3 = 20 with limit 10 still makes one pass and ends at 21.
  const Case cases[] = {
      {5, 10, -100, 10, 0x2, kExit, -115},
      {0, 100000, -4000, 32, 0x8, kHead, -4096},
      {0, 100000, -4001, 32, 0x8, kHead, -4097},
      {20, 10, 0, 21, 0x4, kExit, -3},
      {0x7FFFFFFF, 5, 0, 0x80000000, 0x8, kHead, -3},
  };
  for (const Case& c : cases)
  {
    CPUState ctx{};
    ctx.gpr[3] = c.r3;
    ctx.gpr[0] = c.r0;
    ctx.cycle_counter = c.counter;
    ctx.xer = 0x80000000; // SO is copied into CR0
    // The other seven CR fields start as all ones and must survive; the first case ends with
    // 0x3FFFFFFF.
    ctx.cr = 0x0FFFFFFF;
    // A run that wraps stops only at the budget; bound it by its first pass.
    if (c.r3 == 0x7FFFFFFF)
      ctx.cycle_counter = -4093;
    harness_loop_count_up(&ctx, kHead, kExit);
    if (c.r3 == 0x7FFFFFFF)
    {
      EXPECT_EQ(ctx.gpr[3], 0x80000000u);
      EXPECT_EQ(ctx.cr >> 28, 0x8u | 1);
      continue;
    }
    EXPECT_EQ(ctx.gpr[3], c.end_r3);
    EXPECT_EQ(ctx.cr, ((c.cr0 | 1) << 28) | 0x0FFFFFFF);
    EXPECT_EQ(ctx.pc, c.pc);
    EXPECT_EQ(ctx.cycle_counter, c.end_counter);
  }
}

TEST(StaticRecompSystemTest, HalfwordFillKernelStoresThroughTheMemoryPath)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  std::vector<u8> ram(0x10000);
  CPUState ctx{};
  ctx.ram_base = ram.data();
  ctx.ram_size = static_cast<u32>(ram.size());
  ctx.gpr[5] = 0;
  ctx.gpr[4] = 0xBEEF;
  ctx.gpr[26] = 0x80001000;
  ctx.reserve_valid = 1;
  // This address is the 13th halfword of the fill, which starts at 0x80001148, so the loop must
  // drop the reservation on its way.
  ctx.reserve_address = 0x80001160;
  harness_loop_halfword_fill(&ctx);
  EXPECT_EQ(ctx.gpr[5], 50u);
  EXPECT_EQ(ctx.gpr[0], 50u);
  // r3 keeps the byte offset of the last store, 2 * 49, while r5 has already moved on to 50.
  EXPECT_EQ(ctx.gpr[3], 98u);
  EXPECT_EQ(ctx.cr >> 28, 0x2u);
  // 50 passes of 7 cycles each.
  EXPECT_EQ(ctx.cycle_counter, -350);
  EXPECT_EQ(ctx.pc, 0x80057b38u);
  EXPECT_EQ(ctx.reserve_valid, 0);
  for (u32 i = 0; i < 50; ++i)
  {
    EXPECT_EQ(ram[0x1148 + 2 * i], 0xBE);
    EXPECT_EQ(ram[0x1149 + 2 * i], 0xEF);
  }
  // The first byte after the fill, 0x1148 + 100, stays untouched.
  EXPECT_EQ(ram[0x11AC], 0);
}
