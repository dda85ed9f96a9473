/* Floating-point and paired-single arithmetic, compare, conversion, estimates and the FPSCR
   summary, with the guest's exception bits, NaN rules and single rounding. The host's rounding
   mode and flush-to-zero setting are the ones the runtime derived from FPSCR before entering
   native code; nothing here changes them. The classification and rounding steps are shared with
   the inline fast paths. */

#include "module/StaticRecompFloatFast.h"
#include "module/StaticRecompHelpers.h"

#define DOUBLE_SIGN RECOMP_FP_SIGN
#define DOUBLE_EXP RECOMP_FP_EXP
#define DOUBLE_FRAC RECOMP_FP_FRAC
#define DOUBLE_QUIET 0x0008000000000000ull
#define DEFAULT_NAN 0x7FF8000000000000ull

typedef struct FPResult
{
  double value;
  uint32_t exception; /* the last exception bit raised for this result */
} FPResult;

static inline int is_nan(double x)
{
  return __builtin_isnan(x);
}

static inline int is_inf(double x)
{
  return __builtin_isinf(x);
}

static inline int is_snan(double x)
{
  const uint64_t b = recomp_bits(x);
  return (b & DOUBLE_EXP) == DOUBLE_EXP && (b & DOUBLE_FRAC) != 0 && (b & DOUBLE_QUIET) == 0;
}

static inline double make_quiet(double x)
{
  return recomp_f64(recomp_bits(x) | DOUBLE_QUIET);
}

static inline double ps0(const struct CPUState* ctx, uint8_t r)
{
  return recomp_f64(ctx->ps0[r & 31]);
}

static inline double ps1(const struct CPUState* ctx, uint8_t r)
{
  return recomp_f64(ctx->ps1[r & 31]);
}

void ppc_update_fpscr_summary(struct CPUState* ctx)
{
  ctx->fpscr = recomp_fpscr_summary(ctx->fpscr);
}

void ppc_update_cr1(struct CPUState* ctx)
{
  ctx->cr = (ctx->cr & ~0x0F000000u) | ((ctx->fpscr >> 28) << 24);
}

static void raise_exception(struct CPUState* ctx, uint32_t bit)
{
  ctx->fpscr = recomp_fpscr_raise(ctx->fpscr, bit);
}

static void set_exception(struct CPUState* ctx, FPResult* result, uint32_t bit)
{
  result->exception = bit;
  raise_exception(ctx, bit);
}

static inline void clear_rounding(struct CPUState* ctx)
{
  ctx->fpscr &= ~(PPC_FPSCR_FR | PPC_FPSCR_FI);
}

static void set_fprf_double(struct CPUState* ctx, double value)
{
  ctx->fpscr = (ctx->fpscr & ~PPC_FPSCR_FPRF) | recomp_fprf_double(recomp_bits(value));
}

static void set_fprf_single(struct CPUState* ctx, float value)
{
  ctx->fpscr = (ctx->fpscr & ~PPC_FPSCR_FPRF) | recomp_fprf_single(value);
}

static float round_to_single(const struct CPUState* ctx, double value)
{
  return recomp_fp_round_to_single(ctx->fpscr, value);
}

static double flush_double(const struct CPUState* ctx, double value)
{
  return recomp_f64(recomp_fp_flush_double(ctx->fpscr, recomp_bits(value)));
}

static double round_multiplicand(double value)
{
  return recomp_f64(recomp_fp_round_multiplicand(recomp_bits(value)));
}

/* The NaN result: the first NaN operand quieted, else the default NaN with the invalid bit. */
static void resolve_nan(struct CPUState* ctx, FPResult* result, const double* operands, int count,
                        uint32_t invalid_bit)
{
  for (int i = 0; i < count; ++i)
  {
    if (is_snan(operands[i]))
    {
      set_exception(ctx, result, PPC_FPSCR_VXSNAN);
      break;
    }
  }
  clear_rounding(ctx);
  for (int i = 0; i < count; ++i)
  {
    if (is_nan(operands[i]))
    {
      result->value = make_quiet(operands[i]);
      return;
    }
  }
  set_exception(ctx, result, invalid_bit);
  result->value = recomp_f64(DEFAULT_NAN);
}

static FPResult fp_add_sub(struct CPUState* ctx, double a, double b, double sum)
{
  FPResult result = {sum, 0};
  if (is_nan(sum))
  {
    const double operands[2] = {a, b};
    resolve_nan(ctx, &result, operands, 2, PPC_FPSCR_VXISI);
  }
  else if (is_inf(a) || is_inf(b))
  {
    clear_rounding(ctx);
  }
  return result;
}

static FPResult fp_mul(struct CPUState* ctx, double a, double c)
{
  FPResult result = {a * c, 0};
  if (is_nan(result.value))
  {
    const double operands[2] = {a, c};
    resolve_nan(ctx, &result, operands, 2, PPC_FPSCR_VXIMZ);
  }
  return result;
}

static FPResult fp_div(struct CPUState* ctx, double a, double b)
{
  FPResult result = {a / b, 0};
  if (is_nan(result.value))
  {
    const double operands[2] = {a, b};
    resolve_nan(ctx, &result, operands, 2, b == 0.0 ? PPC_FPSCR_VXZDZ : PPC_FPSCR_VXIDI);
    return result;
  }
  if (is_inf(result.value) && b == 0.0)
    set_exception(ctx, &result, PPC_FPSCR_ZX);
  return result;
}

/* a * c + b rounded once; the single form corrects a double result lying exactly halfway
   between two singles so that narrowing it matches one rounding of the exact value. */
static FPResult fp_fused(struct CPUState* ctx, double a, double c, double b, bool negate_b,
                         bool single)
{
  const double addend = negate_b ? -b : b;
  if (single)
    c = round_multiplicand(c);
  FPResult result = {__builtin_fma(a, c, addend), 0};
  if (single && __builtin_isfinite(result.value))
  {
    const uint64_t rb = recomp_bits(result.value);
    if ((rb & 0x1FFFFFFFull) == 0x10000000ull)
    {
      const double r = result.value;
      const double d = addend - r;
      const double bb = d - addend;
      const double err = (addend - (d - bb)) + (-r - bb);
      const double residual = __builtin_fma(a, c, d) + err;
      if (residual != 0.0)
      {
        const int same_sign = __builtin_signbit(residual) == __builtin_signbit(r);
        result.value = recomp_f64(same_sign ? rb + 1 : rb - 1);
      }
    }
  }
  if (is_nan(result.value))
  {
    const double operands[3] = {a, b, c};
    resolve_nan(ctx, &result, operands, 3, is_nan(a * c) ? PPC_FPSCR_VXIMZ : PPC_FPSCR_VXISI);
  }
  else if (is_inf(a) || is_inf(b) || is_inf(c))
  {
    clear_rounding(ctx);
  }
  return result;
}

/* An enabled invalid-operation (or, for divides, zero-divide) exception keeps the target. */
static int result_is_written(const struct CPUState* ctx, const FPResult* result, int is_divide)
{
  if ((ctx->fpscr & PPC_FPSCR_VE) != 0 && (result->exception & PPC_FPSCR_INVALID_BITS) != 0)
    return 0;
  if (is_divide && (ctx->fpscr & PPC_FPSCR_ZE) != 0 && result->exception == PPC_FPSCR_ZX)
    return 0;
  return 1;
}

static void write_double(struct CPUState* ctx, uint8_t d, const FPResult* result, int is_divide)
{
  if (!result_is_written(ctx, result, is_divide))
    return;
  const double value = flush_double(ctx, result->value);
  ctx->ps0[d & 31] = recomp_bits(value);
  set_fprf_double(ctx, value);
}

static int write_single(struct CPUState* ctx, uint8_t d, const FPResult* result, int is_divide)
{
  if (!result_is_written(ctx, result, is_divide))
    return 0;
  const float value = round_to_single(ctx, result->value);
  ctx->ps0[d & 31] = recomp_bits((double)value);
  ctx->ps1[d & 31] = recomp_bits((double)value);
  set_fprf_single(ctx, value);
  return 1;
}

void ppc_fadd(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  const FPResult r = fp_add_sub(ctx, ps0(ctx, a), ps0(ctx, b), ps0(ctx, a) + ps0(ctx, b));
  write_double(ctx, d, &r, 0);
}

void ppc_fsub(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  const FPResult r = fp_add_sub(ctx, ps0(ctx, a), ps0(ctx, b), ps0(ctx, a) - ps0(ctx, b));
  write_double(ctx, d, &r, 0);
}

void ppc_fmul(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  const FPResult r = fp_mul(ctx, ps0(ctx, a), ps0(ctx, c));
  write_double(ctx, d, &r, 0);
  clear_rounding(ctx);
}

void ppc_fdiv_core(PpcFdivResult* out, struct CPUState* ctx, double a, double b)
{
  const FPResult r = fp_div(ctx, a, b);
  out->value = r.value;
  out->exception = r.exception;
}

void ppc_fdiv(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  PpcFdivResult q;
  ppc_fdiv_core(&q, ctx, ps0(ctx, a), ps0(ctx, b));
  const FPResult r = {q.value, q.exception};
  write_double(ctx, d, &r, 1);
}

void ppc_fadds(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  const FPResult r = fp_add_sub(ctx, ps0(ctx, a), ps0(ctx, b), ps0(ctx, a) + ps0(ctx, b));
  write_single(ctx, d, &r, 0);
}

void ppc_fsubs(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  const FPResult r = fp_add_sub(ctx, ps0(ctx, a), ps0(ctx, b), ps0(ctx, a) - ps0(ctx, b));
  write_single(ctx, d, &r, 0);
}

void ppc_fmuls(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  const FPResult r = fp_mul(ctx, ps0(ctx, a), round_multiplicand(ps0(ctx, c)));
  write_single(ctx, d, &r, 0);
  clear_rounding(ctx);
}

void ppc_fdivs(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  const FPResult r = fp_div(ctx, ps0(ctx, a), ps0(ctx, b));
  write_single(ctx, d, &r, 1);
}

void ppc_frsp(struct CPUState* ctx, uint8_t d, uint8_t b)
{
  const double vb = ps0(ctx, b);
  const float rounded = round_to_single(ctx, vb);
  if (is_nan(vb))
  {
    int write = 1;
    if (is_snan(vb))
    {
      raise_exception(ctx, PPC_FPSCR_VXSNAN);
      write = (ctx->fpscr & PPC_FPSCR_VE) == 0;
    }
    if (write)
    {
      ctx->ps0[d & 31] = recomp_bits((double)rounded);
      ctx->ps1[d & 31] = recomp_bits((double)rounded);
      set_fprf_single(ctx, rounded);
    }
    clear_rounding(ctx);
    return;
  }
  if ((double)rounded != vb)
  {
    raise_exception(ctx, PPC_FPSCR_XX);
    ctx->fpscr |= PPC_FPSCR_FI;
  }
  else
  {
    ctx->fpscr &= ~PPC_FPSCR_FI;
  }
  if (__builtin_fabs(vb) < __builtin_fabs((double)rounded))
    ctx->fpscr |= PPC_FPSCR_FR;
  else
    ctx->fpscr &= ~PPC_FPSCR_FR;
  set_fprf_single(ctx, rounded);
  ctx->ps0[d & 31] = recomp_bits((double)rounded);
  ctx->ps1[d & 31] = recomp_bits((double)rounded);
}

bool ppc_fmadd_core(struct CPUState* ctx, double a, double c, double b, bool single, bool negate_b,
                    bool negate_result, double* result)
{
  FPResult r = fp_fused(ctx, a, c, b, negate_b, single);
  if (!single)
  {
    if (negate_result && !is_nan(r.value))
      r.value = -r.value;
    if (!result_is_written(ctx, &r, 0))
      return false;
    const double value = flush_double(ctx, r.value);
    set_fprf_double(ctx, value);
    *result = value;
    return true;
  }

  bool written = false;
  if (result_is_written(ctx, &r, 0))
  {
    float value = round_to_single(ctx, r.value);
    /* Negated after rounding, so the directed rounding modes round the positive form. */
    if (negate_result && !__builtin_isnan(value))
      value = -value;
    set_fprf_single(ctx, value);
    *result = (double)value;
    written = true;
  }
  /* fmadds reports in FI whether narrowing changed the fused result, and clears FR. */
  if (!negate_b && !negate_result)
  {
    if (written && !is_nan(r.value))
    {
      if (*result != r.value)
        ctx->fpscr |= PPC_FPSCR_FI;
      else
        ctx->fpscr &= ~PPC_FPSCR_FI;
    }
    ctx->fpscr &= ~PPC_FPSCR_FR;
  }
  return written;
}

/* Paired singles: the ps0 half completely, then the ps1 half; both halves always written. */

enum
{
  OP_ADD,
  OP_SUB,
  OP_DIV,
  OP_MUL,
  OP_MADD,
  OP_MSUB,
  OP_NMADD,
  OP_NMSUB,
};

static float half_op(struct CPUState* ctx, double a, double b, double c, int op)
{
  FPResult r;
  switch (op)
  {
  case OP_ADD:
    r = fp_add_sub(ctx, a, b, a + b);
    return round_to_single(ctx, r.value);
  case OP_SUB:
    r = fp_add_sub(ctx, a, b, a - b);
    return round_to_single(ctx, r.value);
  case OP_DIV:
    r = fp_div(ctx, a, b);
    return round_to_single(ctx, r.value);
  case OP_MUL:
    r = fp_mul(ctx, a, round_multiplicand(c));
    return round_to_single(ctx, r.value);
  default:
  {
    r = fp_fused(ctx, a, c, b, op == OP_MSUB || op == OP_NMSUB, true);
    const float value = round_to_single(ctx, r.value);
    if ((op == OP_NMADD || op == OP_NMSUB) && !__builtin_isnan(value))
      return -value;
    return value;
  }
  }
}

enum
{
  C_OWN,
  C_0,
  C_1,
};

static void write_pair(struct CPUState* ctx, uint8_t d, float v0, float v1, int fprf_from_ps1)
{
  ctx->ps0[d & 31] = recomp_bits((double)v0);
  ctx->ps1[d & 31] = recomp_bits((double)v1);
  set_fprf_single(ctx, fprf_from_ps1 ? v1 : v0);
}

static void paired(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b, uint8_t c, int c_source,
                   int op)
{
  const double a0 = ps0(ctx, a), a1 = ps1(ctx, a);
  const double b0 = ps0(ctx, b), b1 = ps1(ctx, b);
  const double c0 = c_source == C_1 ? ps1(ctx, c) : ps0(ctx, c);
  const double c1 = c_source == C_0 ? ps0(ctx, c) : ps1(ctx, c);
  const float v0 = half_op(ctx, a0, b0, c0, op);
  const float v1 = half_op(ctx, a1, b1, c1, op);
  write_pair(ctx, d, v0, v1, 0);
}

void ppc_ps_add(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  paired(ctx, d, a, b, 0, C_OWN, OP_ADD);
}

void ppc_ps_sub(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  paired(ctx, d, a, b, 0, C_OWN, OP_SUB);
}

void ppc_ps_div(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t b)
{
  paired(ctx, d, a, b, 0, C_OWN, OP_DIV);
}

void ppc_ps_mul(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  paired(ctx, d, a, 0, c, C_OWN, OP_MUL);
}

void ppc_ps_muls0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  paired(ctx, d, a, 0, c, C_0, OP_MUL);
}

void ppc_ps_muls1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c)
{
  paired(ctx, d, a, 0, c, C_1, OP_MUL);
}

void ppc_ps_madd(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b, bool negate_b,
                 bool negate_result)
{
  const int op =
      negate_b ? (negate_result ? OP_NMSUB : OP_MSUB) : (negate_result ? OP_NMADD : OP_MADD);
  paired(ctx, d, a, b, c, C_OWN, op);
}

void ppc_ps_madds0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  paired(ctx, d, a, b, c, C_0, OP_MADD);
}

void ppc_ps_madds1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  paired(ctx, d, a, b, c, C_1, OP_MADD);
}

void ppc_ps_sum0(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  const double a0 = ps0(ctx, a), b1 = ps1(ctx, b), c1 = ps1(ctx, c);
  const FPResult r = fp_add_sub(ctx, a0, b1, a0 + b1);
  const float v0 = round_to_single(ctx, r.value);
  const float v1 = round_to_single(ctx, c1);
  write_pair(ctx, d, v0, v1, 0);
}

void ppc_ps_sum1(struct CPUState* ctx, uint8_t d, uint8_t a, uint8_t c, uint8_t b)
{
  const double a0 = ps0(ctx, a), b1 = ps1(ctx, b), c0 = ps0(ctx, c);
  const FPResult r = fp_add_sub(ctx, a0, b1, a0 + b1);
  const float v0 = round_to_single(ctx, c0);
  const float v1 = round_to_single(ctx, r.value);
  write_pair(ctx, d, v0, v1, 1);
}

/* Estimate tables {base, delta}. */
static const int32_t kResTable[32][2] = {
    {0x7FF800, 993}, {0x783800, 935}, {0x70EA00, 881}, {0x6A0800, 832}, {0x638800, 787},
    {0x5D6200, 746}, {0x579000, 708}, {0x520800, 672}, {0x4CC800, 639}, {0x47CA00, 609},
    {0x430800, 581}, {0x3E8000, 554}, {0x3A2C00, 530}, {0x360800, 507}, {0x321400, 485},
    {0x2E4A00, 465}, {0x2AA800, 446}, {0x272C00, 428}, {0x23D600, 411}, {0x209E00, 395},
    {0x1D8800, 380}, {0x1A9000, 366}, {0x17AE00, 347}, {0x14F800, 347}, {0x124400, 323},
    {0xFBE00, 323},  {0xD3800, 301},  {0xADE00, 301},  {0x88400, 282},  {0x65000, 282},
    {0x41C00, 264},  {0x20C00, 262},
};

static const int32_t kRsqrteTable[32][2] = {
    {0x1A7E800, -1384}, {0x17CB800, -1267}, {0x1552800, -1165}, {0x130C000, -1077},
    {0x10F2000, -999},  {0xEFF000, -930},   {0xD2E000, -869},   {0xB7C000, -814},
    {0x9E5000, -764},   {0x867000, -720},   {0x6FF000, -680},   {0x5AB800, -643},
    {0x46A000, -609},   {0x339800, -579},   {0x218800, -550},   {0x105800, -523},
    {0x3FFA000, -1956}, {0x3C29000, -1792}, {0x38AA000, -1648}, {0x3572000, -1522},
    {0x3279000, -1412}, {0x2FB7000, -1316}, {0x2D26000, -1228}, {0x2AC0000, -1150},
    {0x2881000, -1082}, {0x2665000, -1018}, {0x2468000, -962},  {0x2287000, -910},
    {0x20C1000, -862},  {0x1F12000, -818},  {0x1D79000, -778},  {0x1BF4000, -742},
};

static double reciprocal_estimate(double x)
{
  const uint64_t b = recomp_bits(x);
  const uint64_t sign = b & DOUBLE_SIGN;
  const uint64_t e = (b & DOUBLE_EXP) >> 52;
  const uint64_t frac = b & DOUBLE_FRAC;
  if (e == 0 && frac == 0)
    return recomp_f64(sign | DOUBLE_EXP);
  if (e == 0x7FF)
    return recomp_f64(frac == 0 ? sign : (b | DOUBLE_QUIET));
  if (e <= 0x37E)
    return recomp_f64(sign | 0x47EFFFFFE0000000ull);
  if (e >= 0x47D)
    return recomp_f64(sign);
  const uint32_t i = (uint32_t)(frac >> 47);
  const int32_t m = (int32_t)((frac >> 37) & 0x3FF);
  const int32_t v = kResTable[i][0] - ((kResTable[i][1] * m + 1) >> 1);
  return recomp_f64(sign | ((0x7FD - e) << 52) | ((uint64_t)(uint32_t)v << 29));
}

static double reciprocal_sqrt_estimate(double x)
{
  const uint64_t b = recomp_bits(x);
  int64_t e = (int64_t)((b & DOUBLE_EXP) >> 52);
  uint64_t frac = b & DOUBLE_FRAC;
  if (e == 0 && frac == 0)
    return recomp_f64((b & DOUBLE_SIGN) | DOUBLE_EXP);
  if (e == 0x7FF)
  {
    if (frac != 0)
      return recomp_f64(b | DOUBLE_QUIET);
    return recomp_f64((b & DOUBLE_SIGN) != 0 ? DEFAULT_NAN : 0);
  }
  if ((b & DOUBLE_SIGN) != 0)
    return recomp_f64(DEFAULT_NAN);
  if (e == 0)
  {
    const int zeros = __builtin_clzll(frac);
    frac = (frac << (zeros - 11)) & DOUBLE_FRAC;
    e = 12 - zeros;
  }
  const uint32_t i = (uint32_t)(((e & 1) << 4) | (int64_t)(frac >> 48));
  const int64_t m = (int64_t)((frac >> 37) & 0x7FF);
  const int64_t v = kRsqrteTable[i][0] + kRsqrteTable[i][1] * m;
  /* 0x3FF - ceil((E - 0x3FE) / 2) */
  const int64_t diff = e - 0x3FE;
  const int64_t half = diff >= 0 ? (diff + 1) / 2 : -((-diff) / 2);
  const uint64_t exponent = (uint64_t)(0x3FF - half) & 0x7FF;
  return recomp_f64((exponent << 52) | ((uint64_t)v << 26));
}

bool ppc_fres(struct CPUState* ctx, double x, double* result)
{
  int write = 1;
  if (x == 0.0)
  {
    raise_exception(ctx, PPC_FPSCR_ZX);
    write = (ctx->fpscr & PPC_FPSCR_ZE) == 0;
  }
  else if (is_snan(x))
  {
    raise_exception(ctx, PPC_FPSCR_VXSNAN);
    write = (ctx->fpscr & PPC_FPSCR_VE) == 0;
  }
  if (x == 0.0 || is_nan(x) || is_inf(x))
    clear_rounding(ctx);
  if (!write)
    return false;
  *result = reciprocal_estimate(x);
  set_fprf_single(ctx, (float)*result);
  return true;
}

bool ppc_frsqrte(struct CPUState* ctx, double x, double* result)
{
  int write = 1;
  if (x < 0.0)
  {
    raise_exception(ctx, PPC_FPSCR_VXSQRT);
    write = (ctx->fpscr & PPC_FPSCR_VE) == 0;
  }
  else if (x == 0.0)
  {
    raise_exception(ctx, PPC_FPSCR_ZX);
    write = (ctx->fpscr & PPC_FPSCR_ZE) == 0;
  }
  else if (is_snan(x))
  {
    raise_exception(ctx, PPC_FPSCR_VXSNAN);
    write = (ctx->fpscr & PPC_FPSCR_VE) == 0;
  }
  if (x <= 0.0 || is_nan(x) || is_inf(x))
    clear_rounding(ctx);
  if (!write)
    return false;
  *result = reciprocal_sqrt_estimate(x);
  set_fprf_double(ctx, *result);
  return true;
}

static int is_zero_inf_or_nan(double x)
{
  return x == 0.0 || is_inf(x) || is_nan(x);
}

void ppc_ps_res(struct CPUState* ctx, uint8_t d, uint8_t b)
{
  const double b0 = ps0(ctx, b), b1 = ps1(ctx, b);
  if (b0 == 0.0 || b1 == 0.0)
    raise_exception(ctx, PPC_FPSCR_ZX);
  if (is_zero_inf_or_nan(b0) || is_zero_inf_or_nan(b1))
    clear_rounding(ctx);
  if (is_snan(b0) || is_snan(b1))
    raise_exception(ctx, PPC_FPSCR_VXSNAN);
  const double v0 = reciprocal_estimate(b0);
  const double v1 = reciprocal_estimate(b1);
  ctx->ps0[d & 31] = recomp_bits(v0);
  ctx->ps1[d & 31] = recomp_bits(v1);
  set_fprf_single(ctx, (float)v0);
}

void ppc_ps_rsqrte(struct CPUState* ctx, uint8_t d, uint8_t b)
{
  const double b0 = ps0(ctx, b), b1 = ps1(ctx, b);
  if (b0 == 0.0 || b1 == 0.0)
    raise_exception(ctx, PPC_FPSCR_ZX);
  if (b0 < 0.0 || b1 < 0.0)
    raise_exception(ctx, PPC_FPSCR_VXSQRT);
  if (is_zero_inf_or_nan(b0) || is_zero_inf_or_nan(b1) || b0 < 0.0 || b1 < 0.0)
    clear_rounding(ctx);
  if (is_snan(b0) || is_snan(b1))
    raise_exception(ctx, PPC_FPSCR_VXSNAN);
  const float v0 = round_to_single(ctx, reciprocal_sqrt_estimate(b0));
  const float v1 = round_to_single(ctx, reciprocal_sqrt_estimate(b1));
  write_pair(ctx, d, v0, v1, 0);
}

void ppc_fcmp(struct CPUState* ctx, uint8_t crf, double a, double b, bool ordered)
{
  uint32_t code;
  if (is_nan(a) || is_nan(b))
    code = 1;
  else if (a < b)
    code = 8;
  else if (a > b)
    code = 4;
  else
    code = 2;
  if (is_snan(a) || is_snan(b))
  {
    raise_exception(ctx, PPC_FPSCR_VXSNAN);
    if (ordered && (ctx->fpscr & PPC_FPSCR_VE) == 0)
      raise_exception(ctx, PPC_FPSCR_VXVC);
  }
  else if (ordered && (is_nan(a) || is_nan(b)))
  {
    raise_exception(ctx, PPC_FPSCR_VXVC);
  }
  ctx->fpscr = (ctx->fpscr & ~PPC_FPSCR_FPCC) | (code << 12);
  const uint32_t shift = 28 - 4 * (crf & 7u);
  ctx->cr = (ctx->cr & ~(0xFu << shift)) | (code << shift);
}

bool ppc_fctiw(struct CPUState* ctx, double x, bool truncate, uint64_t* result)
{
  const uint32_t mode = truncate ? 1u : (ctx->fpscr & PPC_FPSCR_RN);
  uint32_t value;
  int invalid = 0;
  if (is_nan(x))
  {
    if (is_snan(x))
      raise_exception(ctx, PPC_FPSCR_VXSNAN);
    value = 0x80000000u;
    invalid = 1;
  }
  else
  {
    const double rounded = recomp_fp_round_integral(mode, x);
    if (rounded >= 2147483648.0)
    {
      value = 0x7FFFFFFFu;
      invalid = 1;
    }
    else if (rounded < -2147483648.0)
    {
      value = 0x80000000u;
      invalid = 1;
    }
    else
    {
      value = (uint32_t)(int32_t)rounded;
      if (rounded != x)
      {
        raise_exception(ctx, PPC_FPSCR_XX);
        ctx->fpscr |= PPC_FPSCR_FI;
        if (__builtin_fabs(rounded) > __builtin_fabs(x))
          ctx->fpscr |= PPC_FPSCR_FR;
        else
          ctx->fpscr &= ~PPC_FPSCR_FR;
      }
      else
      {
        clear_rounding(ctx);
      }
    }
  }
  if (invalid)
  {
    raise_exception(ctx, PPC_FPSCR_VXCVI);
    clear_rounding(ctx);
    if ((ctx->fpscr & PPC_FPSCR_VE) != 0)
      return false;
  }
  *result = (value == 0 && __builtin_signbit(x)) ? 0xFFF8000100000000ull
                                                 : (0xFFF8000000000000ull | value);
  return true;
}
