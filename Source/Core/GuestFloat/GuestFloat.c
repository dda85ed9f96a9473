/* The guest's floating-point instruction rules. */

#include "GuestFloat.h"

/* Computes arithmetic on host doubles, then repairs what differs from the guest: NaN results,
   exception bits, FR and FI, and whether the target is written. An operation first forms a Result,
   raising its exceptions in the environment on the way. The scalar entry points then test the
   exception enables, narrow or flush the value, and set FPRF from what they store. The
   paired-single entry points share that arithmetic but write both halves whatever was raised. The
   estimates work on bit patterns and tables instead, with thin wrappers adding the flags. When a
   scalar function returns false, *result is left untouched. */
typedef struct Result
{
  /* The value before narrowing, flushing or the negation of the fnm forms; the callers apply
     those. */
  double value;
  uint32_t exception; /* the last exception bit raised for this result */
} Result;

/* Records the bit twice. FPSCR bits are sticky, so FPSCR alone could not tell this result's
   exception from an older one; result_is_written depends on the copy kept here. */
static void set_exception(GuestFPEnv* env, Result* result, uint32_t bit)
{
  result->exception = bit;
  guest_fp_raise(env, bit);
}

/* The NaN result: the first NaN operand quieted, else the default NaN with the invalid bit. */
static void resolve_nan(GuestFPEnv* env, Result* result, const double* operands, int count,
                        uint32_t invalid_bit)
{
  /* All operands are searched for a signalling NaN, not just the one returned: with a quiet NaN in
     a and a signalling one in b, VXSNAN is raised, yet the result is a. */
  for (int i = 0; i < count; ++i)
  {
    if (guest_fp_is_snan(operands[i]))
    {
      set_exception(env, result, GUEST_FPSCR_VXSNAN);
      break;
    }
  }
  guest_fp_clear_rounding(env);
  /* Array order decides which NaN wins, so callers must list operands in guest priority.
     invalid_bit matters only when no operand is a NaN. */
  for (int i = 0; i < count; ++i)
  {
    if (__builtin_isnan(operands[i]))
    {
      result->value = guest_fp_f64(guest_fp_bits(operands[i]) | GUEST_DOUBLE_QUIET);
      return;
    }
  }
  set_exception(env, result, invalid_bit);
  result->value = guest_fp_f64(GUEST_DEFAULT_NAN);
}

/* The caller passes the sum or difference already computed, so one function serves both. A NaN
   from operands that are not NaNs can only be infinity minus infinity, hence VXISI. */
GUEST_FP_INLINE Result add_sub(GuestFPEnv* env, double a, double b, double sum)
{
  Result result = {sum, 0};
  if (__builtin_isnan(sum))
  {
    const double operands[2] = {a, b};
    resolve_nan(env, &result, operands, 2, GUEST_FPSCR_VXISI);
  }
  else if (__builtin_isinf(a) || __builtin_isinf(b))
  {
    /* An infinite operand gives an exact result, so FR and FI from an earlier operation must not
       survive. */
    guest_fp_clear_rounding(env);
  }
  return result;
}

/* Without a NaN operand, a NaN product means infinity times zero, hence VXIMZ. */
GUEST_FP_INLINE Result multiply(GuestFPEnv* env, double a, double c)
{
  Result result = {a * c, 0};
  if (__builtin_isnan(result.value))
  {
    const double operands[2] = {a, c};
    resolve_nan(env, &result, operands, 2, GUEST_FPSCR_VXIMZ);
  }
  return result;
}

GUEST_FP_INLINE Result divide(GuestFPEnv* env, double a, double b)
{
  Result result = {a / b, 0};
  if (__builtin_isnan(result.value))
  {
    const double operands[2] = {a, b};
    /* With no NaN operand, only 0/0 and infinity/infinity give a NaN; the divisor tells them
       apart. */
    resolve_nan(env, &result, operands, 2, b == 0.0 ? GUEST_FPSCR_VXZDZ : GUEST_FPSCR_VXIDI);
    return result;
  }
  /* The divisor is tested as well because a quotient that overflows, such as 1e300 / 1e-300, is
     infinite too and is no zero divide. */
  if (__builtin_isinf(result.value) && b == 0.0)
    set_exception(env, &result, GUEST_FPSCR_ZX);
  return result;
}

/* a * c + b rounded once; the single form corrects a double result lying exactly halfway
   between two singles so that narrowing it matches one rounding of the exact value. */
static Result fused(GuestFPEnv* env, double a, double c, double b, bool negate_b, bool single)
{
  const double addend = negate_b ? -b : b;
  /* Must come before the multiply-add: the single forms use the shortened multiplicand, also in
     the residual and the VXIMZ test below. */
  if (single)
    c = guest_fp_f64(guest_fp_round_multiplicand(guest_fp_bits(c)));
  Result result = {__builtin_fma(a, c, addend), 0};
  if (single && __builtin_isfinite(result.value))
  {
    const uint64_t rb = guest_fp_bits(result.value);
    /* Example: an exact 1 + 2^-24 + 2^-80 becomes the double 1 + 2^-24, halfway between two
       singles, and would narrow to 1.0 (ties to even). The residual is positive, so the pattern
       goes up by one and narrows to 1 + 2^-23, as one rounding would. */
    if (guest_fp_single_halfway(rb))
    {
      const double r = result.value;
      /* addend - r exactly, as d + err (two-sum). */
      const double d = addend - r;
      const double bb = d - addend;
      const double err = (addend - (d - bb)) + (-r - bb);
      /* What the fused rounding lost: the exact a * c + addend, minus r. Zero means r is a true
         tie and must stay as it is. */
      const double residual = __builtin_fma(a, c, d) + err;
      if (residual != 0.0)
      {
        const int same_sign = __builtin_signbit(residual) == __builtin_signbit(r);
        /* Adding one to the pattern moves away from zero for either sign, so the signs are
           compared instead of testing whether the residual is positive. */
        result.value = guest_fp_f64(same_sign ? rb + 1 : rb - 1);
      }
    }
  }
  if (__builtin_isnan(result.value))
  {
    /* The addend precedes the multiplicand, so its NaN wins over one in c. The original b is
       listed, not the negated addend, so a NaN keeps its sign. */
    const double operands[3] = {a, b, c};
    resolve_nan(env, &result, operands, 3,
                __builtin_isnan(a * c) ? GUEST_FPSCR_VXIMZ : GUEST_FPSCR_VXISI);
  }
  else if (__builtin_isinf(a) || __builtin_isinf(b) || __builtin_isinf(c))
  {
    guest_fp_clear_rounding(env);
  }
  return result;
}

/* Does everything up to the raw result. The fnm kinds are not negated here, because that must
   follow rounding; paired_half does it. */
GUEST_FP_INLINE Result operate(GuestFPEnv* env, GuestFPOp op, bool single, double a, double b,
                               double c)
{
  switch (op)
  {
  case GUEST_FP_ADD:
    return add_sub(env, a, b, a + b);
  case GUEST_FP_SUB:
    return add_sub(env, a, b, a - b);
  case GUEST_FP_MUL:
    return multiply(env, a,
                    single ? guest_fp_f64(guest_fp_round_multiplicand(guest_fp_bits(c))) : c);
  case GUEST_FP_DIV:
    return divide(env, a, b);
  default:
    return fused(env, a, c, b, op == GUEST_FP_MSUB || op == GUEST_FP_NMSUB, single);
  }
}

/* An enabled invalid-operation (or, for divides, zero-divide) exception keeps the target. */
GUEST_FP_INLINE bool result_is_written(const GuestFPEnv* env, const Result* result, bool is_divide)
{
  /* Looks at this result's own exception, so an invalid bit left in FPSCR by an earlier
     instruction does not block the write. */
  if ((env->fpscr & GUEST_FPSCR_VE) != 0 && (result->exception & GUEST_FPSCR_INVALID_BITS) != 0)
    return false;
  if (is_divide && (env->fpscr & GUEST_FPSCR_ZE) != 0 && result->exception == GUEST_FPSCR_ZX)
    return false;
  return true;
}

/* guest_fp_arith with op and single constant where it is inlined below, so that each
   operation is compiled on its own without a test of either. */
GUEST_FP_INLINE bool arith(GuestFPEnv* env, GuestFPOp op, bool single, double a, double b,
                           double* result)
{
  /* b is passed as the multiplicand too: a multiply reads only c, the other three operations only
     b. */
  const Result r = operate(env, op, single, a, b, b);
  bool written = false;
  if (result_is_written(env, &r, op == GUEST_FP_DIV))
  {
    if (single)
    {
      const float value = guest_fp_round_to_single(env->fpscr, r.value);
      /* Classified after narrowing: 1e-40 is a normal double but a denormal single, and FPRF must
         describe the stored value. */
      guest_fp_set_fprf(env, guest_fprf_single(value));
      *result = (double)value;
    }
    else
    {
      *result = guest_fp_flush_double_value(env->fpscr, r.value);
      guest_fp_set_fprf(env, guest_fprf_double(guest_fp_bits(*result)));
    }
    written = true;
  }
  /* Done even when the target is kept. */
  if (op == GUEST_FP_MUL)
    guest_fp_clear_rounding(env);
  return written;
}

/* Any op other than add, subtract and multiply is treated as a divide, so the fused kinds must go
   to guest_fp_fused. */
bool guest_fp_arith(GuestFPEnv* env, GuestFPOp op, bool single, double a, double b, double* result)
{
  switch (op)
  {
  case GUEST_FP_ADD:
    return single ? arith(env, GUEST_FP_ADD, true, a, b, result)
                  : arith(env, GUEST_FP_ADD, false, a, b, result);
  case GUEST_FP_SUB:
    return single ? arith(env, GUEST_FP_SUB, true, a, b, result)
                  : arith(env, GUEST_FP_SUB, false, a, b, result);
  case GUEST_FP_MUL:
    return single ? arith(env, GUEST_FP_MUL, true, a, b, result)
                  : arith(env, GUEST_FP_MUL, false, a, b, result);
  default:
    return single ? arith(env, GUEST_FP_DIV, true, a, b, result)
                  : arith(env, GUEST_FP_DIV, false, a, b, result);
  }
}

/* Flags are already raised in env, but enables, flushing and FPRF are left to the caller.
   *exception is 0 when nothing was raised. */
double guest_fp_divide(GuestFPEnv* env, double a, double b, uint32_t* exception)
{
  const Result r = divide(env, a, b);
  *exception = r.exception;
  return r.value;
}

bool guest_fp_fused(GuestFPEnv* env, double a, double c, double b, bool single, bool negate_b,
                    bool negate_result, double* result)
{
  Result r = fused(env, a, c, b, negate_b, single);
  if (!single)
  {
    /* A NaN keeps the sign it came with, also in the negated forms. */
    if (negate_result && !__builtin_isnan(r.value))
      r.value = -r.value;
    if (!result_is_written(env, &r, false))
      return false;
    *result = guest_fp_flush_double_value(env->fpscr, r.value);
    guest_fp_set_fprf(env, guest_fprf_double(guest_fp_bits(*result)));
    return true;
  }

  bool written = false;
  if (result_is_written(env, &r, false))
  {
    float value = guest_fp_round_to_single(env->fpscr, r.value);
    /* Negated after rounding, so the directed rounding modes round the positive form. */
    if (negate_result && !__builtin_isnan(value))
      value = -value;
    guest_fp_set_fprf(env, guest_fprf_single(value));
    *result = (double)value;
    written = true;
  }
  /* fmadds reports in FI whether narrowing changed the fused result, and clears FR. */
  if (!negate_b && !negate_result)
  {
    /* If nothing was written, *result still holds an old value and must not be compared. A NaN
       would compare unequal to itself, and resolve_nan has already cleared FI for it. */
    if (written && !__builtin_isnan(r.value))
    {
      if (*result != r.value)
        env->fpscr |= GUEST_FPSCR_FI;
      else
        env->fpscr &= ~GUEST_FPSCR_FI;
    }
    env->fpscr &= ~GUEST_FPSCR_FR;
  }
  return written;
}

bool guest_fp_frsp(GuestFPEnv* env, double b, double* result)
{
  const float rounded = guest_fp_round_to_single(env->fpscr, b);
  if (__builtin_isnan(b))
  {
    bool write = true;
    if (guest_fp_is_snan(b))
    {
      guest_fp_raise(env, GUEST_FPSCR_VXSNAN);
      /* Only a signalling NaN can keep the target; a quiet one is always stored. */
      write = (env->fpscr & GUEST_FPSCR_VE) == 0;
    }
    if (write)
    {
      *result = (double)rounded;
      guest_fp_set_fprf(env, guest_fprf_single(rounded));
    }
    guest_fp_clear_rounding(env);
    return write;
  }
  const double wide = (double)rounded;
  if (wide != b)
    guest_fp_raise(env, GUEST_FPSCR_XX);
  /* To nearest, 1 + 2^-24 becomes 1.0: FI set, FR clear. 1 + 3 * 2^-25 becomes 1 + 2^-23: the
     magnitude grew, so both are set. */
  env->fpscr = guest_fpscr_rounded(env->fpscr, wide != b, __builtin_fabs(b) < __builtin_fabs(wide));
  guest_fp_set_fprf(env, guest_fprf_single(rounded));
  *result = wide;
  return true;
}

/* Each row covers 1/32 of the mantissa range: the 23-bit result fraction at its start, and twice
   the drop per 1/1024 of the row. */
const int32_t guest_fp_reciprocal_table[32][2] = {
    {0x7FF800, 993}, {0x783800, 935}, {0x70EA00, 881}, {0x6A0800, 832}, {0x638800, 787},
    {0x5D6200, 746}, {0x579000, 708}, {0x520800, 672}, {0x4CC800, 639}, {0x47CA00, 609},
    {0x430800, 581}, {0x3E8000, 554}, {0x3A2C00, 530}, {0x360800, 507}, {0x321400, 485},
    {0x2E4A00, 465}, {0x2AA800, 446}, {0x272C00, 428}, {0x23D600, 411}, {0x209E00, 395},
    {0x1D8800, 380}, {0x1A9000, 366}, {0x17AE00, 347}, {0x14F800, 347}, {0x124400, 323},
    {0xFBE00, 323},  {0xD3800, 301},  {0xADE00, 301},  {0x88400, 282},  {0x65000, 282},
    {0x41C00, 264},  {0x20C00, 262},
};

/* Rows 0 to 15 serve even exponent fields and rows 16 to 31 odd ones. The base is a 26-bit
   fraction, and the negative slope is added once per 1/2048 of the row. */
const int32_t guest_fp_reciprocal_sqrt_table[32][2] = {
    {0x1A7E800, -1384}, {0x17CB800, -1267}, {0x1552800, -1165}, {0x130C000, -1077},
    {0x10F2000, -999},  {0xEFF000, -930},   {0xD2E000, -869},   {0xB7C000, -814},
    {0x9E5000, -764},   {0x867000, -720},   {0x6FF000, -680},   {0x5AB800, -643},
    {0x46A000, -609},   {0x339800, -579},   {0x218800, -550},   {0x105800, -523},
    {0x3FFA000, -1956}, {0x3C29000, -1792}, {0x38AA000, -1648}, {0x3572000, -1522},
    {0x3279000, -1412}, {0x2FB7000, -1316}, {0x2D26000, -1228}, {0x2AC0000, -1150},
    {0x2881000, -1082}, {0x2665000, -1018}, {0x2468000, -962},  {0x2287000, -910},
    {0x20C1000, -862},  {0x1F12000, -818},  {0x1D79000, -778},  {0x1BF4000, -742},
};

double guest_fp_reciprocal_estimate(double value)
{
  const uint64_t b = guest_fp_bits(value);
  const uint64_t sign = b & GUEST_DOUBLE_SIGN;
  const uint64_t e = (b & GUEST_DOUBLE_EXP) >> 52;
  const uint64_t frac = b & GUEST_DOUBLE_FRAC;
  if (e == 0 && frac == 0)
    return guest_fp_f64(sign | GUEST_DOUBLE_EXP);
  if (e == 0x7FF)
    return guest_fp_f64(frac == 0 ? sign : (b | GUEST_DOUBLE_QUIET));
  /* Below 2^-128 the single-precision result would overflow: the largest single value. */
  if (e <= 0x37E)
    return guest_fp_f64(sign | 0x47EFFFFFE0000000ull);
  /* From 2^126 up the estimate would fall below the smallest normal single, so it is a signed
     zero. The last exponent let through, 0x47C, gives 0x381, which is 2^-126. */
  if (e >= 0x47D)
    return guest_fp_f64(sign);
  /* The top five fraction bits pick the row, the next ten the position in it. For 1.5, i is 16 and
     m is 0, so v is 0x2AA800 and the exponent 0x3FE: about 0.66663. */
  const uint32_t i = (uint32_t)(frac >> 47);
  const int32_t m = (int32_t)((frac >> 37) & 0x3FF);
  const int32_t v =
      guest_fp_reciprocal_table[i][0] - ((guest_fp_reciprocal_table[i][1] * m + 1) >> 1);
  /* v fills the top 23 fraction bits, so the estimate is exactly representable as a single. */
  return guest_fp_f64(sign | ((0x7FD - e) << 52) | ((uint64_t)(uint32_t)v << 29));
}

double guest_fp_reciprocal_sqrt_estimate(double value)
{
  const uint64_t b = guest_fp_bits(value);
  int64_t e = (int64_t)((b & GUEST_DOUBLE_EXP) >> 52);
  uint64_t frac = b & GUEST_DOUBLE_FRAC;
  if (e == 0 && frac == 0)
    return guest_fp_f64((b & GUEST_DOUBLE_SIGN) | GUEST_DOUBLE_EXP);
  if (e == 0x7FF)
  {
    if (frac != 0)
      return guest_fp_f64(b | GUEST_DOUBLE_QUIET);
    /* Positive infinity gives +0; negative infinity is an invalid operand and gives the default
       NaN. */
    return guest_fp_f64((b & GUEST_DOUBLE_SIGN) != 0 ? GUEST_DEFAULT_NAN : 0);
  }
  if ((b & GUEST_DOUBLE_SIGN) != 0)
    return guest_fp_f64(GUEST_DEFAULT_NAN);
  if (e == 0)
  {
    /* A denormal, normalised. */
    const int zeros = __builtin_clzll(frac);
    frac = (frac << (zeros - 11)) & GUEST_DOUBLE_FRAC;
    /* May go negative, which is why e is signed: the smallest denormal has 63 leading zeros and
       gets -51, matching 2^-1074. */
    e = 12 - zeros;
  }
  /* The exponent's parity chooses the half of the table, since halving an odd exponent leaves a
     factor of the square root of two. */
  const uint32_t i = (uint32_t)(((e & 1) << 4) | (int64_t)(frac >> 48));
  const int64_t m = (int64_t)((frac >> 37) & 0x7FF);
  const int64_t v = guest_fp_reciprocal_sqrt_table[i][0] + guest_fp_reciprocal_sqrt_table[i][1] * m;
  /* 0x3FF - ceil((E - 0x3FE) / 2) */
  const int64_t diff = e - 0x3FE;
  /* Division truncates toward zero, so each sign needs its own form to round up. For 4.0, e is
     0x401 and diff 3, so half is 2 and the exponent 0x3FD: an estimate just under 0.5. */
  const int64_t half = diff >= 0 ? (diff + 1) / 2 : -((-diff) / 2);
  const uint64_t exponent = (uint64_t)(0x3FF - half) & 0x7FF;
  return guest_fp_f64((exponent << 52) | ((uint64_t)v << 26));
}

/* Raises bit; false when its enable keeps the target. */
static bool raise_enabled(GuestFPEnv* env, uint32_t bit, uint32_t enable)
{
  guest_fp_raise(env, bit);
  return (env->fpscr & enable) == 0;
}

/* Operands whose estimate involves no rounding. The estimate instructions clear FR and FI for
   these and otherwise leave them alone. */
static bool is_zero_inf_or_nan(double x)
{
  return x == 0.0 || __builtin_isinf(x) || __builtin_isnan(x);
}

bool guest_fp_fres(GuestFPEnv* env, double b, double* result)
{
  bool write = true;
  if (b == 0.0)
    write = raise_enabled(env, GUEST_FPSCR_ZX, GUEST_FPSCR_ZE);
  else if (guest_fp_is_snan(b))
    write = raise_enabled(env, GUEST_FPSCR_VXSNAN, GUEST_FPSCR_VE);
  /* Comes before the early return, so FR and FI are cleared even when the target is kept. */
  if (is_zero_inf_or_nan(b))
    guest_fp_clear_rounding(env);
  if (!write)
    return false;
  *result = guest_fp_reciprocal_estimate(b);
  guest_fp_set_fprf(env, guest_fprf_single((float)*result));
  return true;
}

bool guest_fp_frsqrte(GuestFPEnv* env, double b, double* result)
{
  bool write = true;
  /* Negative zero is not below zero, so it takes the zero-divide branch and its estimate is
     negative infinity. */
  if (b < 0.0)
    write = raise_enabled(env, GUEST_FPSCR_VXSQRT, GUEST_FPSCR_VE);
  else if (b == 0.0)
    write = raise_enabled(env, GUEST_FPSCR_ZX, GUEST_FPSCR_ZE);
  else if (guest_fp_is_snan(b))
    write = raise_enabled(env, GUEST_FPSCR_VXSNAN, GUEST_FPSCR_VE);
  if (b < 0.0 || is_zero_inf_or_nan(b))
    guest_fp_clear_rounding(env);
  if (!write)
    return false;
  *result = guest_fp_reciprocal_sqrt_estimate(b);
  /* Classified as a double, because this estimate is stored without narrowing. */
  guest_fp_set_fprf(env, guest_fprf_double(guest_fp_bits(*result)));
  return true;
}

bool guest_fp_fctiw(GuestFPEnv* env, double b, uint32_t mode, uint64_t* result)
{
  uint32_t value;
  bool invalid = false;
  if (__builtin_isnan(b))
  {
    if (guest_fp_is_snan(b))
      guest_fp_raise(env, GUEST_FPSCR_VXSNAN);
    /* A NaN converts to the most negative integer. A signalling one raises VXSNAN here and VXCVI
       below as well. */
    value = 0x80000000u;
    invalid = true;
  }
  else
  {
    const double rounded = guest_fp_round_integral(mode, b);
    /* Range is tested after rounding: 2147483647.5 to nearest becomes 2147483648 and saturates,
       while truncated it is valid. The test also keeps the cast below defined. */
    if (rounded >= 2147483648.0)
    {
      value = 0x7FFFFFFFu;
      invalid = true;
    }
    else if (rounded < -2147483648.0)
    {
      value = 0x80000000u;
      invalid = true;
    }
    else
    {
      value = (uint32_t)(int32_t)rounded;
      if (rounded != b)
      {
        guest_fp_raise(env, GUEST_FPSCR_XX);
        /* To nearest, -1.5 becomes -2: the magnitude grew, so FR is set along with FI. */
        env->fpscr =
            guest_fpscr_rounded(env->fpscr, 1, __builtin_fabs(rounded) > __builtin_fabs(b));
      }
      else
      {
        guest_fp_clear_rounding(env);
      }
    }
  }
  if (invalid)
  {
    guest_fp_raise(env, GUEST_FPSCR_VXCVI);
    guest_fp_clear_rounding(env);
    /* Only an invalid conversion can keep the target; an inexact one is always stored. */
    if ((env->fpscr & GUEST_FPSCR_VE) != 0)
      return false;
  }
  *result = guest_fp_fctiw_pattern(value, __builtin_signbit(b) != 0);
  return true;
}

uint32_t guest_fp_compare(GuestFPEnv* env, double a, double b, bool ordered)
{
  const uint32_t code = guest_fp_compare_code(a, b);
  if (guest_fp_is_snan(a) || guest_fp_is_snan(b))
  {
    guest_fp_raise(env, GUEST_FPSCR_VXSNAN);
    /* After a signalling NaN, an ordered compare adds VXVC only while invalid exceptions are
       disabled; for a quiet NaN, VXVC is raised either way. */
    if (ordered && (env->fpscr & GUEST_FPSCR_VE) == 0)
      guest_fp_raise(env, GUEST_FPSCR_VXVC);
  }
  else if (ordered && code == 1u)
  {
    guest_fp_raise(env, GUEST_FPSCR_VXVC);
  }
  /* Replaces only the four condition bits; the class bit above them in FPRF is kept. */
  env->fpscr = (env->fpscr & ~GUEST_FPSCR_FPCC) | (code << GUEST_FPSCR_FPRF_SHIFT);
  return code;
}

/* One half of a paired operation, narrowed (the fnm forms negate a non-NaN after rounding). */
static float paired_half(GuestFPEnv* env, GuestFPOp op, double a, double b, double c)
{
  /* The exception in the Result is dropped: flags gather in env, but an enabled exception does not
     hold back a paired result. */
  const float value = guest_fp_round_to_single(env->fpscr, operate(env, op, true, a, b, c).value);
  if ((op == GUEST_FP_NMADD || op == GUEST_FP_NMSUB) && !__builtin_isnan(value))
    return -value;
  return value;
}

static void write_pair(GuestFPEnv* env, float v0, float v1, bool fprf_from_ps1, double result[2])
{
  result[0] = (double)v0;
  result[1] = (double)v1;
  guest_fp_set_fprf(env, guest_fprf_single(fprf_from_ps1 ? v1 : v0));
}

void guest_ps_arith(GuestFPEnv* env, GuestFPOp op, const double a[2], const double b[2],
                    const double c[2], double result[2])
{
  /* Both halves are finished before anything is stored, so result may be the same array as an
     operand. c is read for every op and must be valid even where unused. */
  const float v0 = paired_half(env, op, a[0], b[0], c[0]);
  const float v1 = paired_half(env, op, a[1], b[1], c[1]);
  write_pair(env, v0, v1, false, result);
}

void guest_ps_sum(GuestFPEnv* env, double a0, double b1, double copied, bool sum_in_ps1,
                  double result[2])
{
  const float sum = guest_fp_round_to_single(env->fpscr, add_sub(env, a0, b1, a0 + b1).value);
  const float other = guest_fp_round_to_single(env->fpscr, copied);
  /* FPRF follows the half holding the sum, not the copied one. */
  if (sum_in_ps1)
    write_pair(env, other, sum, true, result);
  else
    write_pair(env, sum, other, false, result);
}

void guest_ps_res(GuestFPEnv* env, const double b[2], double result[2])
{
  /* Flags cover either half, and the enables are not consulted since both halves are always
     written. */
  if (b[0] == 0.0 || b[1] == 0.0)
    guest_fp_raise(env, GUEST_FPSCR_ZX);
  if (is_zero_inf_or_nan(b[0]) || is_zero_inf_or_nan(b[1]))
    guest_fp_clear_rounding(env);
  if (guest_fp_is_snan(b[0]) || guest_fp_is_snan(b[1]))
    guest_fp_raise(env, GUEST_FPSCR_VXSNAN);
  result[0] = guest_fp_reciprocal_estimate(b[0]);
  result[1] = guest_fp_reciprocal_estimate(b[1]);
  guest_fp_set_fprf(env, guest_fprf_single((float)result[0]));
}

void guest_ps_rsqrte(GuestFPEnv* env, const double b[2], double result[2])
{
  if (b[0] == 0.0 || b[1] == 0.0)
    guest_fp_raise(env, GUEST_FPSCR_ZX);
  if (b[0] < 0.0 || b[1] < 0.0)
    guest_fp_raise(env, GUEST_FPSCR_VXSQRT);
  if (is_zero_inf_or_nan(b[0]) || is_zero_inf_or_nan(b[1]) || b[0] < 0.0 || b[1] < 0.0)
    guest_fp_clear_rounding(env);
  if (guest_fp_is_snan(b[0]) || guest_fp_is_snan(b[1]))
    guest_fp_raise(env, GUEST_FPSCR_VXSNAN);
  /* This estimate carries 26 fraction bits, more than a single holds, so it is narrowed here,
     unlike the reciprocal in guest_ps_res. */
  const float v0 = guest_fp_round_to_single(env->fpscr, guest_fp_reciprocal_sqrt_estimate(b[0]));
  const float v1 = guest_fp_round_to_single(env->fpscr, guest_fp_reciprocal_sqrt_estimate(b[1]));
  write_pair(env, v0, v1, false, result);
}
