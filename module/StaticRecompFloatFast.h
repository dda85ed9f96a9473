#pragma once

/* Inline fast paths of the floating-point helpers for code that keeps FPRs and FPSCR in locals.
   Each takes the FPSCR first and operands as register bit patterns and computes the ordinary
   case (finite operands, no exception raised) from values. It returns 1 after writing *fpscr and
   the results exactly as the helper would leave FPSCR and the destination for the same inputs in
   the same host rounding mode, FPRF aside, or 0 without writing anything: the caller then stores
   its locals and runs the helper. FPRF is the caller's to set, from the class of the result
   (recomp_fprf_settle), so that a run of operations classifies only the last result before
   FPSCR is read. The rules themselves (classification, rounding, FPSCR bits) are the guest
   floating-point library's inline functions, which the helpers call too. Always inlined, so a
   kernel's ordinary case makes no call. C and C++. */

#include <stdint.h>

#include "Source/Core/GuestFloat/GuestFloat.h"
#include "module/StaticRecompBlocks.h"
#include "module/StaticRecompHelpers.h"

/* What an FPRF class not yet written into FPSCR was taken from: nothing, a double result, or a
   single result widened to double (classified as the single: a single denormal is a normal
   double). */
enum
{
  RECOMP_FPRF_NONE = 0,
  RECOMP_FPRF_DOUBLE = 1,
  RECOMP_FPRF_SINGLE = 2,
};

/* FPSCR with FPRF set from a pending class of kind (RECOMP_FPRF_*) taken from bits. */
static RECOMP_ALWAYS_INLINE uint32_t recomp_fprf_settle(uint32_t fpscr, int kind, uint64_t bits)
{
  if (kind == RECOMP_FPRF_NONE)
    return fpscr;
  return (fpscr & ~PPC_FPSCR_FPRF) |
         (kind == RECOMP_FPRF_DOUBLE ? guest_fprf_double(bits) : guest_fprf_widened_single(bits));
}

enum
{
  RECOMP_FAST_ADD = GUEST_FP_ADD,
  RECOMP_FAST_SUB = GUEST_FP_SUB,
  RECOMP_FAST_MUL = GUEST_FP_MUL,
  RECOMP_FAST_DIV = GUEST_FP_DIV,
};

/* a op b in the host's rounding mode. */
static RECOMP_ALWAYS_INLINE double recomp_fast_operate(int op, double a, double b)
{
  switch (op)
  {
  case RECOMP_FAST_ADD:
    return a + b;
  case RECOMP_FAST_SUB:
    return a - b;
  case RECOMP_FAST_MUL:
    return a * b;
  default:
    return a / b;
  }
}

/* a op b with a finite result; 0 for an infinite or NaN result and for a divisor that is not
   a finite normal. An infinite or NaN operand (or single-precision multiplicand, which the
   largest doubles round up to infinity) gives an infinite or NaN sum, difference or product,
   so the result alone shows the operands finite; a quotient needs the divisor test too, as
   x / inf is zero, and then shows the dividend finite. */
static RECOMP_ALWAYS_INLINE int recomp_fast_arith_value(int op, int single, double va, double vb,
                                                        double* value)
{
  if (op == RECOMP_FAST_MUL && single)
    vb = guest_fp_f64(guest_fp_round_multiplicand(guest_fp_bits(vb)));
  /* Compared as values, a denormal divisor below 2^-1022 also where the host treats denormal
     operands as zero. */
  if (op == RECOMP_FAST_DIV && !(__builtin_fabs(vb) >= 0x1p-1022 && guest_fp_finite_value(vb)))
    return 0;
  const double r = recomp_fast_operate(op, va, vb);
  if (!guest_fp_finite_value(r))
    return 0;
  *value = r;
  return 1;
}

static RECOMP_ALWAYS_INLINE int recomp_fast_arith(int op, int single, uint64_t a, uint64_t b,
                                                  double* value)
{
  return recomp_fast_arith_value(op, single, guest_fp_f64(a), guest_fp_f64(b), value);
}

/* fadd, fsub, fmul, fdiv on values: the result (flushed in non-IEEE mode), FPRF that of a
   double; the single forms narrow it and *result is the value stored in both ps0 and ps1, FPRF
   that of a single. Multiplies clear FR and FI. Code that keeps FPRs as values calls this one:
   no operand or result passes through an integer register. */
static RECOMP_ALWAYS_INLINE int recomp_fast_scalar_value(uint32_t* fpscr, int op, int single,
                                                         double a, double b, double* result)
{
  double value;
  if (!recomp_fast_arith_value(op, single, a, b, &value))
    return 0;
  if (single)
    *result = (double)guest_fp_round_to_single(*fpscr, value);
  else
    *result = guest_fp_flush_double_value(*fpscr, value);
  if (op == RECOMP_FAST_MUL)
    *fpscr &= ~(PPC_FPSCR_FR | PPC_FPSCR_FI);
  return 1;
}

/* A double fadd, fsub, fmul or fdiv (single 0) of finite operands: its result is finite or an
   overflow to infinity, which the helper gives the same way, so only a divisor that is not a
   normal number (a zero among them) is left to the helper. */
static RECOMP_ALWAYS_INLINE int recomp_fast_finite_value(uint32_t* fpscr, int op, int single,
                                                         double a, double b, double* result)
{
  (void)single;
  if (op == RECOMP_FAST_DIV && !(__builtin_fabs(b) >= 0x1p-1022))
    return 0;
  *result = guest_fp_flush_double_value(*fpscr, recomp_fast_operate(op, a, b));
  if (op == RECOMP_FAST_MUL)
    *fpscr &= ~(PPC_FPSCR_FR | PPC_FPSCR_FI);
  return 1;
}

/* The same on register bit patterns. */
static RECOMP_ALWAYS_INLINE int recomp_fast_scalar(uint32_t* fpscr, int op, int single, uint64_t a,
                                                   uint64_t b, uint64_t* result)
{
  double value;
  if (!recomp_fast_scalar_value(fpscr, op, single, guest_fp_f64(a), guest_fp_f64(b), &value))
    return 0;
  *result = guest_fp_bits(value);
  return 1;
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fadd(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                 uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_ADD, 0, a, b, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fsub(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                 uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_SUB, 0, a, b, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fmul(uint32_t* fpscr, uint64_t a, uint64_t c,
                                                 uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_MUL, 0, a, c, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fdiv(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                 uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_DIV, 0, a, b, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fadds(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                  uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_ADD, 1, a, b, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fsubs(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                  uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_SUB, 1, a, b, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fmuls(uint32_t* fpscr, uint64_t a, uint64_t c,
                                                  uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_MUL, 1, a, c, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fdivs(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                  uint64_t* result)
{
  return recomp_fast_scalar(fpscr, RECOMP_FAST_DIV, 1, a, b, result);
}

/* frsp: XX, FI and FR report the narrowing; *result goes to ps0 and ps1, FPRF that of a
   single. */
static RECOMP_ALWAYS_INLINE int recomp_fast_frsp(uint32_t* fpscr, uint64_t b, uint64_t* result)
{
  const double vb = guest_fp_f64(b);
  if (!guest_fp_finite_value(vb))
    return 0;
  const float narrowed = guest_fp_round_to_single(*fpscr, vb);
  const double wide = (double)narrowed;
  const uint32_t f = wide != vb ? guest_fpscr_raise(*fpscr, GUEST_FPSCR_XX) : *fpscr;
  *fpscr = guest_fpscr_rounded(f, wide != vb, __builtin_fabs(vb) < __builtin_fabs(wide));
  *result = guest_fp_bits(wide);
  return 1;
}

/* a * c' + b' fused for a single result, c' the rounded multiplicand; 0 for an infinite or NaN
   sum (which any infinite or NaN operand or multiplicand gives), and for a sum lying exactly
   halfway between two singles, which the helper corrects against the exact value. */
static RECOMP_ALWAYS_INLINE int recomp_fast_fused_single(uint64_t a, uint64_t c, uint64_t b,
                                                         int negate_b, double* sum)
{
  const uint64_t rc = guest_fp_round_multiplicand(c);
  /* The addend's sign flipped on its pattern, where a NaN's sign matters to nothing after: a
     NaN operand gives a NaN sum, which fails. */
  const double r = __builtin_fma(guest_fp_f64(a), guest_fp_f64(rc),
                                 guest_fp_f64(negate_b ? b ^ GUEST_DOUBLE_SIGN : b));
  if (!guest_fp_finite_value(r) || guest_fp_single_halfway(guest_fp_bits(r)))
    return 0;
  *sum = r;
  return 1;
}

/* fmadd, fmsub (negate_b), fnmadd (negate_result), fnmsub (both), double or single: *result is
   what the generated code stores in ps0 (and ps1 for single) after ppc_fmadd_core; FPRF that of
   a double or single. An infinite or NaN operand gives an infinite or NaN sum. */
static RECOMP_ALWAYS_INLINE int recomp_fast_fmadd_value(uint32_t* fpscr, double a, double c,
                                                        double b, int single, int negate_b,
                                                        int negate_result, double* result)
{
  if (!single)
  {
    /* A negated addend is a multiply-subtract, the same operation. */
    const double r = __builtin_fma(a, c, negate_b ? -b : b);
    if (!guest_fp_finite_value(r))
      return 0;
    /* The sign flipped on the pattern: the compiler turns a negated fma into a negated
       multiply-subtract, which differs from it for zero sums and in the directed modes. */
    *result =
        negate_result
            ? guest_fp_f64(guest_fp_flush_double(*fpscr, guest_fp_bits(r) ^ GUEST_DOUBLE_SIGN))
            : guest_fp_flush_double_value(*fpscr, r);
    return 1;
  }
  double r;
  if (!recomp_fast_fused_single(guest_fp_bits(a), guest_fp_bits(c), guest_fp_bits(b), negate_b, &r))
    return 0;
  float narrowed = guest_fp_round_to_single(*fpscr, r);
  /* Negated after rounding, so the directed rounding modes round the positive form. */
  if (negate_result)
    narrowed = -narrowed;
  const double wide = (double)narrowed;
  /* fmadds reports in FI whether narrowing changed the fused result, and clears FR. */
  if (!negate_b && !negate_result)
    *fpscr = (wide != r ? *fpscr | PPC_FPSCR_FI : *fpscr & ~PPC_FPSCR_FI) & ~PPC_FPSCR_FR;
  *result = wide;
  return 1;
}

/* The same on register bit patterns. */
static RECOMP_ALWAYS_INLINE int recomp_fast_fmadd(uint32_t* fpscr, uint64_t a, uint64_t c,
                                                  uint64_t b, int single, int negate_b,
                                                  int negate_result, uint64_t* result)
{
  double value;
  if (!recomp_fast_fmadd_value(fpscr, guest_fp_f64(a), guest_fp_f64(c), guest_fp_f64(b), single,
                               negate_b, negate_result, &value))
    return 0;
  *result = guest_fp_bits(value);
  return 1;
}

/* fctiw (truncate 0, FPSCR rounding mode) and fctiwz (truncate 1) of a value that converts
   without saturating; *result is the pattern stored in ps0. */
static RECOMP_ALWAYS_INLINE int recomp_fast_fctiw_mode(uint32_t* fpscr, uint64_t b, int truncate,
                                                       uint64_t* result)
{
  /* Below 2^31 in magnitude truncation cannot saturate; below 2^30 no rounding mode can. */
  const uint64_t limit = truncate ? 0x41E0000000000000ull : 0x41D0000000000000ull;
  if ((b & ~GUEST_DOUBLE_SIGN) >= limit)
    return 0;
  const double x = guest_fp_f64(b);
  const double rounded = guest_fp_round_integral(truncate ? 1u : (*fpscr & PPC_FPSCR_RN), x);
  const uint32_t value = (uint32_t)(int32_t)rounded;
  const uint32_t f = rounded != x ? guest_fpscr_raise(*fpscr, GUEST_FPSCR_XX) : *fpscr;
  *fpscr = guest_fpscr_rounded(f, rounded != x, __builtin_fabs(rounded) > __builtin_fabs(x));
  *result = guest_fp_fctiw_pattern(value, (b & GUEST_DOUBLE_SIGN) != 0);
  return 1;
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fctiw(uint32_t* fpscr, uint64_t b, uint64_t* result)
{
  return recomp_fast_fctiw_mode(fpscr, b, 0, result);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_fctiwz(uint32_t* fpscr, uint64_t b, uint64_t* result)
{
  return recomp_fast_fctiw_mode(fpscr, b, 1, result);
}

/* fcmpu and fcmpo of two non-NaN values: sets FPCC; *field is the whole CR field value (8 less,
   4 greater, 2 equal), which ppc_fcmp stores without XER SO. */
static RECOMP_ALWAYS_INLINE int recomp_fast_fcmp(uint32_t* fpscr, uint64_t a, uint64_t b,
                                                 int ordered, uint32_t* field)
{
  (void)ordered; /* ordered and unordered compares differ only for NaNs */
  const uint32_t code = guest_fp_compare_code(guest_fp_f64(a), guest_fp_f64(b));
  if (code == 1u)
    return 0;
  *fpscr = (*fpscr & ~PPC_FPSCR_FPCC) | (code << GUEST_FPSCR_FPRF_SHIFT);
  *field = code;
  return 1;
}

/* Paired singles: both halves narrowed; FPRF that of the single in *r0 (ps_sum1: in *r1). */
static RECOMP_ALWAYS_INLINE int recomp_fast_pair(const uint32_t* fpscr, double v0, double v1,
                                                 uint64_t* r0, uint64_t* r1)
{
  const float s0 = guest_fp_round_to_single(*fpscr, v0);
  const float s1 = guest_fp_round_to_single(*fpscr, v1);
  *r0 = guest_fp_bits((double)s0);
  *r1 = guest_fp_bits((double)s1);
  return 1;
}

/* ps_add, ps_sub, ps_mul (c rounded as a multiplicand) and ps_div on each half; FR and FI
   stay. */
static RECOMP_ALWAYS_INLINE int recomp_fast_paired(uint32_t* fpscr, int op, uint64_t a0,
                                                   uint64_t a1, uint64_t b0, uint64_t b1,
                                                   uint64_t* r0, uint64_t* r1)
{
  double v0, v1;
  if (!recomp_fast_arith(op, 1, a0, b0, &v0) || !recomp_fast_arith(op, 1, a1, b1, &v1))
    return 0;
  return recomp_fast_pair(fpscr, v0, v1, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_add(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                   uint64_t b0, uint64_t b1, uint64_t* r0,
                                                   uint64_t* r1)
{
  return recomp_fast_paired(fpscr, RECOMP_FAST_ADD, a0, a1, b0, b1, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_sub(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                   uint64_t b0, uint64_t b1, uint64_t* r0,
                                                   uint64_t* r1)
{
  return recomp_fast_paired(fpscr, RECOMP_FAST_SUB, a0, a1, b0, b1, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_div(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                   uint64_t b0, uint64_t b1, uint64_t* r0,
                                                   uint64_t* r1)
{
  return recomp_fast_paired(fpscr, RECOMP_FAST_DIV, a0, a1, b0, b1, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_mul(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                   uint64_t c0, uint64_t c1, uint64_t* r0,
                                                   uint64_t* r1)
{
  return recomp_fast_paired(fpscr, RECOMP_FAST_MUL, a0, a1, c0, c1, r0, r1);
}

/* ps_muls0 and ps_muls1: c is the one half of c used for both products. */
static RECOMP_ALWAYS_INLINE int recomp_fast_ps_muls0(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                     uint64_t c0, uint64_t* r0, uint64_t* r1)
{
  return recomp_fast_ps_mul(fpscr, a0, a1, c0, c0, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_muls1(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                     uint64_t c1, uint64_t* r0, uint64_t* r1)
{
  return recomp_fast_ps_mul(fpscr, a0, a1, c1, c1, r0, r1);
}

/* ps_madd, ps_msub (negate_b), ps_nmadd (negate_result), ps_nmsub (both); FR and FI stay. */
static RECOMP_ALWAYS_INLINE int recomp_fast_ps_madd(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                    uint64_t c0, uint64_t c1, uint64_t b0,
                                                    uint64_t b1, int negate_b, int negate_result,
                                                    uint64_t* r0, uint64_t* r1)
{
  double v0, v1;
  if (!recomp_fast_fused_single(a0, c0, b0, negate_b, &v0) ||
      !recomp_fast_fused_single(a1, c1, b1, negate_b, &v1))
    return 0;
  float s0 = guest_fp_round_to_single(*fpscr, v0);
  float s1 = guest_fp_round_to_single(*fpscr, v1);
  if (negate_result)
  {
    s0 = -s0;
    s1 = -s1;
  }
  *r0 = guest_fp_bits((double)s0);
  *r1 = guest_fp_bits((double)s1);
  return 1;
}

/* ps_madds0 and ps_madds1: c is the one half of c used for both products. */
static RECOMP_ALWAYS_INLINE int recomp_fast_ps_madds0(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                      uint64_t c0, uint64_t b0, uint64_t b1,
                                                      uint64_t* r0, uint64_t* r1)
{
  return recomp_fast_ps_madd(fpscr, a0, a1, c0, c0, b0, b1, 0, 0, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_madds1(uint32_t* fpscr, uint64_t a0, uint64_t a1,
                                                      uint64_t c1, uint64_t b0, uint64_t b1,
                                                      uint64_t* r0, uint64_t* r1)
{
  return recomp_fast_ps_madd(fpscr, a0, a1, c1, c1, b0, b1, 0, 0, r0, r1);
}

/* ps_sum0: ps0 = a.ps0 + b.ps1, ps1 = c.ps1; ps_sum1: ps0 = c.ps0, ps1 = a.ps0 + b.ps1. c is the
   half of c that is copied. */
static RECOMP_ALWAYS_INLINE int recomp_fast_sum(uint32_t* fpscr, uint64_t a0, uint64_t c,
                                                uint64_t b1, int sum_in_ps1, uint64_t* r0,
                                                uint64_t* r1)
{
  double sum;
  if (!guest_fp_finite_value(guest_fp_f64(c)) ||
      !recomp_fast_arith(RECOMP_FAST_ADD, 0, a0, b1, &sum))
    return 0;
  const double copied = guest_fp_f64(c);
  return sum_in_ps1 ? recomp_fast_pair(fpscr, copied, sum, r0, r1)
                    : recomp_fast_pair(fpscr, sum, copied, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_sum0(uint32_t* fpscr, uint64_t a0, uint64_t c1,
                                                    uint64_t b1, uint64_t* r0, uint64_t* r1)
{
  return recomp_fast_sum(fpscr, a0, c1, b1, 0, r0, r1);
}

static RECOMP_ALWAYS_INLINE int recomp_fast_ps_sum1(uint32_t* fpscr, uint64_t a0, uint64_t c0,
                                                    uint64_t b1, uint64_t* r0, uint64_t* r1)
{
  return recomp_fast_sum(fpscr, a0, c0, b1, 1, r0, r1);
}
