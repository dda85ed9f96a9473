/* Exceptions entered in the context, and the system instructions that involve privilege, the
   time base or the caches. */

#include "Source/Core/GuestFloat/GuestMSR.h"
#include "module/StaticRecompHelpers.h"

/* Carries out the instructions that change the machine state in the context. Both raise functions
   record their exception in raised_exceptions and then go through enter_exception, which saves the
   old state and moves pc to the vector. Cache operations and untranslated instructions are handed
   to the runtime's callbacks. */
#define MSR_PR 0x4000u

static void enter_exception(struct CPUState* ctx, uint32_t srr1_extra, uint32_t vector, uint32_t pc)
{
  /* SRR1, the new MSR and the vector are all derived from the old MSR, so it is read once before
     ctx->msr is replaced. */
  const uint32_t msr = ctx->msr;
  ctx->srr0 = pc;
  ctx->srr1 = guest_exception_srr1(msr) | srr1_extra;
  ctx->msr = guest_exception_msr(msr);
  ctx->pc = guest_exception_vector(msr, vector);
}

void ppc_raise_program_exception(struct CPUState* ctx, uint32_t reason, uint32_t pc)
{
  ctx->raised_exceptions |= STATICRECOMP_RAISED_PROGRAM;
  ctx->program_reason |= reason;
  enter_exception(ctx, reason, 0x700u, pc);
}

bool ppc_raise_fp_unavailable(struct CPUState* ctx, uint32_t pc)
{
  ctx->raised_exceptions |= STATICRECOMP_RAISED_FP_UNAVAILABLE;
  enter_exception(ctx, 0, 0x800u, pc);
  return false;
}

/* The low two bits compare unsigned: with to = 0x01, a = -1 and b = 1 the trap is taken, since
   0xFFFFFFFF > 1. */
bool ppc_trap_test(uint8_t to, int32_t a, int32_t b)
{
  return ((to & 0x10) && a < b) || ((to & 0x08) && a > b) || ((to & 0x04) && a == b) ||
         ((to & 0x02) && (uint32_t)a < (uint32_t)b) || ((to & 0x01) && (uint32_t)a > (uint32_t)b);
}

void ppc_rfi(struct CPUState* ctx, uint32_t pc)
{
  if ((ctx->msr & MSR_PR) != 0)
  {
    ppc_raise_program_exception(ctx, PPC_PROGRAM_PRIVILEGED, pc);
    return;
  }
  ctx->msr = guest_rfi_msr(ctx->msr, ctx->srr1);
  /* The low two bits are dropped: 0x80003106 returns to 0x80003104. */
  ctx->pc = ctx->srr0 & 0xFFFFFFFCu;
}

void ppc_sync(void)
{
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

uint32_t ppc_mftb(struct CPUState* ctx, uint16_t spr, uint32_t pc)
{
  if (spr == 268)
    return (uint32_t)ctx->tb;
  if (spr == 269)
    return (uint32_t)(ctx->tb >> 32);
  ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, pc);
  return 0;
}

void ppc_cache_op(struct CPUState* ctx, uint8_t kind, uint32_t ea, uint32_t pc)
{
  if (kind == STATICRECOMP_CACHE_DCBI && (ctx->msr & MSR_PR) != 0)
  {
    ppc_raise_program_exception(ctx, PPC_PROGRAM_PRIVILEGED, pc);
    return;
  }
  /* Without a callback the operation does nothing. */
  if (ctx->cache_op_fn != NULL)
    ctx->cache_op_fn(ctx, kind, ea, pc);
}

void ppc_untranslated_instruction(struct CPUState* ctx, uint32_t word, uint32_t address)
{
  if (ctx->interpret_fn != NULL)
  {
    ctx->interpret_fn(ctx, word, address);
    return;
  }
  ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, address);
}
