#pragma once

/* Small pieces that the generated chunk functions are written with: condition-register and XER
   updates, the exception entries that blocks perform inline, and the hand-over of instructions
   the generator does not translate. C and C++. */

#include "module/StaticRecompMemory.h"

#ifdef __cplusplus
extern "C"
{
#endif

  /* Runs one instruction that the module does not translate: through the runtime's
     interpret_fn, or as an illegal-instruction program exception without one. */
  void ppc_untranslated_instruction(struct CPUState* ctx, uint32_t word, uint32_t pc);

#ifdef __cplusplus
}
#endif

#define RECOMP_BUDGET_LIMIT (-4096)
#define RECOMP_MSR_PR 0x4000u
#define RECOMP_MSR_FP 0x2000u
#define RECOMP_MSR_IP 0x40u
#define RECOMP_MSR_ILE 0x10000u
#define RECOMP_HID2_PSE 0x20000000u
#define RECOMP_PROGRAM_TRAP 0x20000u
#define RECOMP_PROGRAM_PRIVILEGED 0x40000u
#define RECOMP_PROGRAM_ILLEGAL 0x80000u

static inline uint32_t recomp_xer_so(const struct CPUState* ctx)
{
  return ctx->xer >> 31;
}

/* LT, GT or EQ of a signed comparison, with XER[SO], as a 4-bit field value. */
static inline uint32_t recomp_cmp_signed(const struct CPUState* ctx, int32_t a, int32_t b)
{
  return (a < b ? 8u : a > b ? 4u : 2u) | recomp_xer_so(ctx);
}

static inline uint32_t recomp_cmp_unsigned(const struct CPUState* ctx, uint32_t a, uint32_t b)
{
  return (a < b ? 8u : a > b ? 4u : 2u) | recomp_xer_so(ctx);
}

static inline void recomp_set_crf(struct CPUState* ctx, uint32_t field, uint32_t value)
{
  const uint32_t shift = 28 - 4 * field;
  ctx->cr = (ctx->cr & ~(0xFu << shift)) | (value << shift);
}

/* The record forms: CR0 from the result compared with zero as a signed word. */
static inline void recomp_cr0(struct CPUState* ctx, uint32_t value)
{
  recomp_set_crf(ctx, 0, recomp_cmp_signed(ctx, (int32_t)value, 0));
}

/* The floating-point record forms: CR1 from FPSCR[FX, FEX, VX, OX]. */
static inline void recomp_cr1(struct CPUState* ctx)
{
  recomp_set_crf(ctx, 1, ctx->fpscr >> 28);
}

static inline uint32_t recomp_ca(const struct CPUState* ctx)
{
  return (ctx->xer >> 29) & 1u;
}

static inline void recomp_set_ca(struct CPUState* ctx, uint32_t carry)
{
  ctx->xer = (ctx->xer & ~0x20000000u) | ((carry & 1u) << 29);
}

/* OV from overflow; a set OV also sets the sticky SO. */
static inline void recomp_set_ov(struct CPUState* ctx, int overflow)
{
  if (overflow)
    ctx->xer |= 0xC0000000u;
  else
    ctx->xer &= ~0x40000000u;
}

static inline int recomp_add_overflows(uint32_t a, uint32_t b, uint32_t result)
{
  return ((~(a ^ b) & (a ^ result)) & 0x80000000u) != 0;
}

static inline uint32_t recomp_rotl(uint32_t value, uint32_t shift)
{
  shift &= 31u;
  return shift == 0 ? value : (value << shift) | (value >> (32 - shift));
}

static inline int recomp_trap_test(uint32_t to, int32_t a, int32_t b)
{
  return ((to & 0x10u) && a < b) || ((to & 0x08u) && a > b) || ((to & 0x04u) && a == b) ||
         ((to & 0x02u) && (uint32_t)a < (uint32_t)b) || ((to & 0x01u) && (uint32_t)a > (uint32_t)b);
}

/* The MSR an exception enters with: interrupts, translation and problem state off, LE from ILE. */
static inline uint32_t recomp_entry_msr(uint32_t msr)
{
  return (msr & 0xFFFB10C8u) | ((msr & RECOMP_MSR_ILE) != 0 ? 1u : 0u);
}

static inline uint32_t recomp_vector(uint32_t msr, uint32_t offset)
{
  return (msr & RECOMP_MSR_IP) != 0 ? 0xFFF00000u | offset : offset;
}

static inline void recomp_raise_program(struct CPUState* ctx, uint32_t reason, uint32_t pc)
{
  const uint32_t msr = ctx->msr;
  ctx->srr0 = pc;
  ctx->srr1 = (msr & 0x87C0FFFFu) | reason;
  ctx->raised_exceptions |= STATICRECOMP_RAISED_PROGRAM;
  ctx->program_reason |= reason;
  ctx->msr = recomp_entry_msr(msr);
  ctx->pc = recomp_vector(msr, 0x700);
}

static inline void recomp_raise_fp_unavailable(struct CPUState* ctx, uint32_t pc)
{
  const uint32_t msr = ctx->msr;
  ctx->srr0 = pc;
  ctx->srr1 = msr & 0x87C0FFFFu;
  ctx->raised_exceptions |= STATICRECOMP_RAISED_FP_UNAVAILABLE;
  ctx->msr = recomp_entry_msr(msr);
  ctx->pc = recomp_vector(msr, 0x800);
}

static inline void recomp_system_call(struct CPUState* ctx, uint32_t pc)
{
  const uint32_t msr = ctx->msr;
  ctx->srr0 = pc + 4;
  ctx->srr1 = msr & 0x87C0FFFFu;
  ctx->raised_exceptions |= STATICRECOMP_RAISED_SYSCALL;
  ctx->msr = recomp_entry_msr(msr);
  ctx->pc = recomp_vector(msr, 0xC00);
}

static inline void recomp_rfi(struct CPUState* ctx, uint32_t pc)
{
  if ((ctx->msr & RECOMP_MSR_PR) != 0)
  {
    recomp_raise_program(ctx, RECOMP_PROGRAM_PRIVILEGED, pc);
    return;
  }
  ctx->msr = (ctx->msr & 0x783B0000u) | (ctx->srr1 & 0x87C0FFFFu);
  ctx->pc = ctx->srr0 & ~3u;
}

/* A cache-block instruction: dcbi is privileged; the runtime does the operation. */
static inline void recomp_cache_op(struct CPUState* ctx, uint8_t kind, uint32_t ea, uint32_t pc)
{
  if (kind == STATICRECOMP_CACHE_DCBI && (ctx->msr & RECOMP_MSR_PR) != 0)
  {
    recomp_raise_program(ctx, RECOMP_PROGRAM_PRIVILEGED, pc);
    return;
  }
  if (ctx->cache_op_fn != NULL)
    ctx->cache_op_fn(ctx, kind, ea, pc);
}

/* mftb: the two halves of the time base at the start of the dispatch. */
static inline uint32_t recomp_mftb(struct CPUState* ctx, uint32_t spr, uint32_t pc)
{
  if (spr == 268)
    return (uint32_t)ctx->tb;
  if (spr == 269)
    return (uint32_t)(ctx->tb >> 32);
  recomp_raise_program(ctx, RECOMP_PROGRAM_ILLEGAL, pc);
  return 0;
}
