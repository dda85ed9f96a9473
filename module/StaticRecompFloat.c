/* Floating-point and paired-single arithmetic, compare, conversion, estimates and the FPSCR
   summary on the context: the guest floating-point library's rules applied to the context's
   FPSCR and registers. The host's rounding mode and flush-to-zero setting are the ones the
   runtime derived from FPSCR before entering native code; nothing here changes them. */

#include "module/StaticRecompFloatFast.h"
#include "module/StaticRecompHelpers.h"

/* The registers hold 64-bit patterns, read here as a double; the mask keeps the index within 0 to
   31 whatever r holds. */
static inline double ps0(const struct CPUState* ctx, uint8_t r)
{
  return recomp_f64(ctx->ps0[r & 31]);
}

static inline double ps1(const struct CPUState* ctx, uint8_t r)
{
  return recomp_f64(ctx->ps1[r & 31]);
}

/* The environment is a detached copy of FPSCR. A guest rule changes only that copy, so the caller
   has to store env.fpscr back into the context or the status bits of the operation are lost. */
static inline GuestFPEnv env_of(const struct CPUState* ctx)
{
  const GuestFPEnv env = {ctx->fpscr, 0};
  return env;
}

void ppc_update_fpscr_summary(struct CPUState* ctx)
{
  ctx->fpscr = guest_fpscr_summary(ctx->fpscr);
}

void ppc_update_cr1(struct CPUState* ctx)
{
  /* The top four FPSCR bits replace CR field 1 and the other fields stay: FPSCR 0x90000000 gives
     9, placed as 0x09000000. */
  ctx->cr = (ctx->cr & ~0x0F000000u) | ((ctx->fpscr >> 28) << 24);
}

/* fadd, fsub, fmul, fdiv and their single forms on registers: the ordinary case (finite
   operands and result) first, as a loop kernel runs it inline, then the general rule. */
static RECOMP_ALWAYS_INLINE void arith(struct CPUState* ctx, GuestFPOp op, bool single, uint8_t d,
                                       uint8_t a, uint8_t b)
{
  double value;
  /* The fast path works on a local FPSCR, so when it declines, the context is still untouched and
     the general rule starts from the same state. */
  uint32_t fpscr = ctx->fpscr;
  if (recomp_fast_scalar_value(&fpscr, op, single, ps0(ctx, a), ps0(ctx, b), &value))
  {
    const uint64_t bits = recomp_bits(value);
    /* The fast path leaves FPRF stale; it is set here from the final result, classified as a
       single for the single forms because a single denormal looks normal once widened. */
    ctx->fpscr = recomp_fprf_settle(fpscr, single ? RECOMP_FPRF_SINGLE : RECOMP_FPRF_DOUBLE, bits);
    ctx->ps0[d & 31] = bits;
    if (single)
      ctx->ps1[d & 31] = bits;
    return;
  }
  GuestFPEnv env = env_of(ctx);
  const bool written = guest_fp_arith(&env, op, single, ps0(ctx, a), ps0(ctx, b), &value);
  /* FPSCR is stored before the write decision is tested: an operation that leaves register d alone
     still reports its status bits. */
  ctx->fpscr = env.fpscr;
  if (!written)
    return;
  ctx->ps0[d & 31] = recomp_bits(value);
  if (single)
    ctx->ps1[d & 31] = recomp_bits(value);
}

void ppc_fadd(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  arith(ctx, GUEST_FP_ADD, false, d, a, b);
}

void ppc_fsub(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  arith(ctx, GUEST_FP_SUB, false, d, a, b);
}

/* The second factor is register c, which travels in the b slot of arith. */
void ppc_fmul(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  arith(ctx, GUEST_FP_MUL, false, d, a, c);
}

/* Works on values and touches no FPR: the quotient and the exception go to the caller through out,
   while FPSCR is already updated on return. */
void ppc_fdiv_core(PpcFdivResult* out, struct CPUState* ctx, double a, double b)
{
  GuestFPEnv env = env_of(ctx);
  out->value = guest_fp_divide(&env, a, b, &out->exception);
  ctx->fpscr = env.fpscr;
}

void ppc_fdiv(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  arith(ctx, GUEST_FP_DIV, false, d, a, b);
}

void ppc_fadds(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  arith(ctx, GUEST_FP_ADD, true, d, a, b);
}

void ppc_fsubs(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  arith(ctx, GUEST_FP_SUB, true, d, a, b);
}

void ppc_fmuls(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  arith(ctx, GUEST_FP_MUL, true, d, a, c);
}

void ppc_fdivs(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  arith(ctx, GUEST_FP_DIV, true, d, a, b);
}

void ppc_frsp(struct CPUState* ctx, uint8_t d, uint8_t b)
{
  GuestFPEnv env = env_of(ctx);
  double value;
  const bool written = guest_fp_frsp(&env, ps0(ctx, b), &value);
  ctx->fpscr = env.fpscr;
  /* When the rule withholds the result, both halves of d keep their old contents; otherwise the
     narrowed value fills both. */
  if (!written)
    return;
  ctx->ps0[d & 31] = recomp_bits(value);
  ctx->ps1[d & 31] = recomp_bits(value);
}

/* Computes a * c + b with optional negations and leaves the register store to the caller, which
   does it only on true; FPSCR is updated in either case. With a = 2, c = 3, b = 1, negate_b gives
   5 and both flags together give -5. */
bool ppc_fmadd_core(struct CPUState* ctx, double a, double c, double b, bool single, bool negate_b,
                    bool negate_result, double* result)
{
  uint32_t fpscr = ctx->fpscr;
  if (recomp_fast_fmadd_value(&fpscr, a, c, b, single, negate_b, negate_result, result))
  {
    ctx->fpscr = recomp_fprf_settle(fpscr, single ? RECOMP_FPRF_SINGLE : RECOMP_FPRF_DOUBLE,
                                    recomp_bits(*result));
    return true;
  }
  GuestFPEnv env = env_of(ctx);
  const bool written = guest_fp_fused(&env, a, c, b, single, negate_b, negate_result, result);
  ctx->fpscr = env.fpscr;
  return written;
}

/* Paired singles: both halves always written. */
static void paired(struct CPUState* ctx, GuestFPOp op, uint8_t d, uint8_t a, uint8_t b, uint8_t c,
                   int c_half)
{
  /* The operands are copied out before anything is written, so d may name the same register as a,
     b or c. */
  const double va[2] = {ps0(ctx, a), ps1(ctx, a)};
  const double vb[2] = {ps0(ctx, b), ps1(ctx, b)};
  /* c_half: -1 each half its own, else the one half of c used for both. */
  const double vc[2] = {c_half == 1 ? ps1(ctx, c) : ps0(ctx, c),
                        c_half == 0 ? ps0(ctx, c) : ps1(ctx, c)};
  GuestFPEnv env = env_of(ctx);
  double result[2];
  guest_ps_arith(&env, op, va, vb, vc, result);
  ctx->fpscr = env.fpscr;
  ctx->ps0[d & 31] = recomp_bits(result[0]);
  ctx->ps1[d & 31] = recomp_bits(result[1]);
}

void ppc_ps_add(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  /* Addition has no c operand; the 0 merely fills the slot, and -1 keeps the halves separate. */
  paired(ctx, GUEST_FP_ADD, d, a, b, 0, -1);
}

void ppc_ps_sub(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  paired(ctx, GUEST_FP_SUB, d, a, b, 0, -1);
}

void ppc_ps_div(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  paired(ctx, GUEST_FP_DIV, d, a, b, 0, -1);
}

void ppc_ps_mul(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  /* A product takes its second factor from c, so here the filler 0 stands in the b slot. */
  paired(ctx, GUEST_FP_MUL, d, a, 0, c, -1);
}

void ppc_ps_muls0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  /* Both products use ps0 of c: a = (3, 4) and c = (2, 5) give (6, 8), where ppc_ps_muls1 gives
     (15, 20). */
  paired(ctx, GUEST_FP_MUL, d, a, 0, c, 0);
}

void ppc_ps_muls1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  paired(ctx, GUEST_FP_MUL, d, a, 0, c, 1);
}

void ppc_ps_madd(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b, bool negate_b,
                 bool negate_result)
{
  /* The two flags pick one of four operations. For a half with a = 2, c = 3, b = 1: MADD 7, MSUB
     5, NMADD -7, NMSUB -5. */
  const GuestFPOp op = negate_b ? (negate_result ? GUEST_FP_NMSUB : GUEST_FP_MSUB)
                                : (negate_result ? GUEST_FP_NMADD : GUEST_FP_MADD);
  /* paired takes b before c, the reverse of this function's own parameters; swapping them would
     multiply by the addend. */
  paired(ctx, op, d, a, b, c, -1);
}

void ppc_ps_madds0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  paired(ctx, GUEST_FP_MADD, d, a, b, c, 0);
}

void ppc_ps_madds1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  paired(ctx, GUEST_FP_MADD, d, a, b, c, 1);
}

/* Stores FPSCR and both halves unconditionally. Callers compute result completely first, so d may
   also be a source register. */
static void write_pair(struct CPUState* ctx, uint8_t d, const GuestFPEnv* env,
                       const double result[2])
{
  ctx->fpscr = env->fpscr;
  ctx->ps0[d & 31] = recomp_bits(result[0]);
  ctx->ps1[d & 31] = recomp_bits(result[1]);
}

void ppc_ps_sum0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  GuestFPEnv env = env_of(ctx);
  double result[2];
  /* The sum goes to ps0 and ps1 of c is carried into ps1: a = (1, 2), b = (10, 20), c = (5, 6)
     give (21, 6). */
  guest_ps_sum(&env, ps0(ctx, a), ps1(ctx, b), ps1(ctx, c), false, result);
  write_pair(ctx, d, &env, result);
}

void ppc_ps_sum1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  GuestFPEnv env = env_of(ctx);
  double result[2];
  /* Here ps0 of c is the carried half and the sum lands in ps1, so the same operands as in
     ppc_ps_sum0 give (5, 21). */
  guest_ps_sum(&env, ps0(ctx, a), ps1(ctx, b), ps0(ctx, c), true, result);
  write_pair(ctx, d, &env, result);
}

/* Unlike the scalar ppc_fres, the paired estimate has no write decision: both halves of d are
   replaced whatever the operands are. */
void ppc_ps_res(struct CPUState* ctx, uint8_t d, uint8_t b)
{
  GuestFPEnv env = env_of(ctx);
  const double vb[2] = {ps0(ctx, b), ps1(ctx, b)};
  double result[2];
  guest_ps_res(&env, vb, result);
  write_pair(ctx, d, &env, result);
}

void ppc_ps_rsqrte(struct CPUState* ctx, uint8_t d, uint8_t b)
{
  GuestFPEnv env = env_of(ctx);
  const double vb[2] = {ps0(ctx, b), ps1(ctx, b)};
  double result[2];
  guest_ps_rsqrte(&env, vb, result);
  write_pair(ctx, d, &env, result);
}

/* A rule of one operand with its write decision (fres, frsqrte). */
static bool unary(struct CPUState* ctx, bool (*rule)(GuestFPEnv*, double, double*), double x,
                  double* result)
{
  GuestFPEnv env = env_of(ctx);
  const bool written = rule(&env, x, result);
  /* The status bits are kept even when the rule returns false; the caller uses the returned flag
     to decide whether the destination register changes. */
  ctx->fpscr = env.fpscr;
  return written;
}

bool ppc_fres(struct CPUState* ctx, double x, double* result)
{
  return unary(ctx, guest_fp_fres, x, result);
}

bool ppc_frsqrte(struct CPUState* ctx, double x, double* result)
{
  return unary(ctx, guest_fp_frsqrte, x, result);
}

void ppc_fcmp(struct CPUState* ctx, uint8_t crf, double a, double b, bool ordered)
{
  GuestFPEnv env = env_of(ctx);
  const uint32_t code = guest_fp_compare(&env, a, b, ordered);
  ctx->fpscr = env.fpscr;
  /* CR field 0 is the most significant, so crf 0 shifts by 28 and crf 7 by 0. An equal compare
     (code 2) into field 1 shifts by 24 and sets 0x02000000, leaving the other fields as they were. */
  const uint32_t shift = 28 - 4 * (crf & 7u);
  ctx->cr = (ctx->cr & ~(0xFu << shift)) | (code << shift);
}

/* Converts to a 32-bit integer and hands back the register pattern, to be stored only on true.
   Mode 1 rounds toward zero, so 2.7 becomes 2 with truncate; otherwise the RN bits of FPSCR
   decide, and round to nearest gives 3. */
bool ppc_fctiw(struct CPUState* ctx, double x, bool truncate, uint64_t* result)
{
  GuestFPEnv env = env_of(ctx);
  const bool written =
      guest_fp_fctiw(&env, x, truncate ? 1u : (ctx->fpscr & GUEST_FPSCR_RN), result);
  ctx->fpscr = env.fpscr;
  return written;
}
