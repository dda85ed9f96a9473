#pragma once

/* Small pieces that the generated chunk functions are written with: condition-register and XER
   updates, the system-call entry that blocks perform inline, and bit copies between register
   patterns and doubles. The module's helpers do the rest. C and C++. */

#include "Source/Core/GuestFloat/GuestMSR.h"
#include "Source/Core/PPCDecode/GekkoBits.h"
#include "module/StaticRecompHelpers.h"
#include "module/StaticRecompMemory.h"

/* Every word of a chunk's part is an entry of its dispatch table, so every instruction begins a
   block that the dispatch can reach: no value crosses from one instruction's code to the next,
   and the compiler's global redundancy, range and points-to passes find nothing to gain there
   while they take half of a part's compile time. The passes within an instruction's code stay.
   A loop kernel's body beside its entry-tested one, which runs only when that test fails, is
   compiled the same way. Compilers without per-function options compile parts as the rest. */
#if defined(__GNUC__) && !defined(__clang__)
#define RECOMP_PART_CODE                                                                           \
  __attribute__((optimize("no-tree-fre", "no-tree-pre", "no-code-hoisting", "no-gcse",             \
                          "no-tree-vrp", "no-tree-dominator-opts", "no-tree-pta", "no-ipa-cp",     \
                          "no-schedule-insns2")))
#else
#define RECOMP_PART_CODE
#endif

#define RECOMP_BUDGET_LIMIT (-4096)
#define RECOMP_MSR_PR 0x4000u
#define RECOMP_MSR_FP 0x2000u
#define RECOMP_HID2_PSE GEKKO_HID2_PSE

/* Condition-register and XER updates work on the register values themselves, so that chunk
   code (registers in the context) and loop kernels (registers in locals) share them. */

/* LT, GT or EQ of a signed comparison, with XER[SO], as a 4-bit field value. */
static inline uint32_t recomp_cmp_signed(uint32_t xer, int32_t a, int32_t b)
{
  return (a < b ? 8u : a > b ? 4u : 2u) | (xer >> 31);
}

static inline uint32_t recomp_cmp_unsigned(uint32_t xer, uint32_t a, uint32_t b)
{
  return (a < b ? 8u : a > b ? 4u : 2u) | (xer >> 31);
}

static inline void recomp_set_crf(uint32_t* cr, uint32_t field, uint32_t value)
{
  const uint32_t shift = 28 - 4 * field;
  *cr = (*cr & ~(0xFu << shift)) | (value << shift);
}

/* The record forms: CR0 from the result compared with zero as a signed word. */
static inline void recomp_cr0(uint32_t* cr, uint32_t xer, uint32_t value)
{
  recomp_set_crf(cr, 0, recomp_cmp_signed(xer, (int32_t)value, 0));
}

/* The floating-point record forms: CR1 = FPSCR FX, FEX, VX, OX. */
static inline void recomp_cr1(uint32_t* cr, uint32_t fpscr)
{
  *cr = (*cr & ~0x0F000000u) | ((fpscr >> 28) << 24);
}

static inline uint32_t recomp_ca(uint32_t xer)
{
  return (xer >> 29) & 1u;
}

static inline void recomp_set_ca(uint32_t* xer, uint32_t carry)
{
  *xer = (*xer & ~0x20000000u) | ((carry & 1u) << 29);
}

/* OV from overflow; a set OV also sets the sticky SO. */
static inline void recomp_set_ov(uint32_t* xer, int overflow)
{
  if (overflow)
    *xer |= 0xC0000000u;
  else
    *xer &= ~0x40000000u;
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

static inline void recomp_system_call(struct CPUState* ctx, uint32_t pc)
{
  const uint32_t msr = ctx->msr;
  ctx->srr0 = pc + 4;
  ctx->srr1 = guest_exception_srr1(msr);
  ctx->raised_exceptions |= STATICRECOMP_RAISED_SYSCALL;
  ctx->msr = guest_exception_msr(msr);
  ctx->pc = guest_exception_vector(msr, 0xC00u);
}

/* The guest floating-point library's bit copies, under the names generated code calls. */
#define recomp_f64(bits) guest_fp_f64(bits)
#define recomp_bits(value) guest_fp_bits(value)
