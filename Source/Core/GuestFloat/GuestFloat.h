#pragma once

/* The guest processor's floating-point rules that the host FPU does not provide: NaN results,
   FPSCR exception bits and summaries, result classes (FPRF), rounding to single, non-IEEE
   flushing, the single-precision multiplicand, conversions, compares, the estimate tables and
   the quantised paired-single conversions. Every function is pure: FPSCR and operands in,
   results and FPSCR out. The host rounding mode (and flush-to-zero) is the caller's, set from
   FPSCR RN and NI; nothing here changes it.

   Every CPU core calls these; the recompiled module compiles the same sources with its own
   flags, so this header is C11 and C++ and includes nothing of the system but the C library.
   The rules on hot paths are here as always-inlined functions; the rest are in GuestFloat.c. */

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define GUEST_FP_INLINE static inline __attribute__((always_inline))

/* FPSCR bits. */
#define GUEST_FPSCR_FX 0x80000000u
#define GUEST_FPSCR_FEX 0x40000000u
#define GUEST_FPSCR_VX 0x20000000u
#define GUEST_FPSCR_OX 0x10000000u
#define GUEST_FPSCR_UX 0x08000000u
#define GUEST_FPSCR_ZX 0x04000000u
#define GUEST_FPSCR_XX 0x02000000u
#define GUEST_FPSCR_VXSNAN 0x01000000u
#define GUEST_FPSCR_VXISI 0x00800000u
#define GUEST_FPSCR_VXIDI 0x00400000u
#define GUEST_FPSCR_VXZDZ 0x00200000u
#define GUEST_FPSCR_VXIMZ 0x00100000u
#define GUEST_FPSCR_VXVC 0x00080000u
#define GUEST_FPSCR_FR 0x00040000u
#define GUEST_FPSCR_FI 0x00020000u
#define GUEST_FPSCR_FPRF 0x0001F000u
#define GUEST_FPSCR_FPCC 0x0000F000u
/* FPRF and its condition code FPCC start at this bit. */
#define GUEST_FPSCR_FPRF_SHIFT 12
#define GUEST_FPSCR_RESERVED 0x00000800u
#define GUEST_FPSCR_VXSOFT 0x00000400u
#define GUEST_FPSCR_VXSQRT 0x00000200u
#define GUEST_FPSCR_VXCVI 0x00000100u
#define GUEST_FPSCR_VE 0x00000080u
#define GUEST_FPSCR_OE 0x00000040u
#define GUEST_FPSCR_UE 0x00000020u
#define GUEST_FPSCR_ZE 0x00000010u
#define GUEST_FPSCR_XE 0x00000008u
#define GUEST_FPSCR_NI 0x00000004u
#define GUEST_FPSCR_RN 0x00000003u
/* The invalid-operation bits (VXSNAN to VXVC, VXSOFT to VXCVI), and with them every
   exception bit that FX records. */
#define GUEST_FPSCR_INVALID_BITS 0x01F80700u
#define GUEST_FPSCR_EXCEPTION_BITS 0x1FF80700u

/* Double bit fields. */
#define GUEST_DOUBLE_SIGN 0x8000000000000000ull
#define GUEST_DOUBLE_EXP 0x7FF0000000000000ull
#define GUEST_DOUBLE_FRAC 0x000FFFFFFFFFFFFFull
#define GUEST_DOUBLE_QUIET 0x0008000000000000ull
#define GUEST_DEFAULT_NAN 0x7FF8000000000000ull
/* The smallest normal single, 2^-126, as a double pattern. */
#define GUEST_SINGLE_MIN_NORMAL_BITS 0x3810000000000000ull

  GUEST_FP_INLINE uint64_t guest_fp_bits(double value)
  {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
  }

  GUEST_FP_INLINE double guest_fp_f64(uint64_t bits)
  {
    double value;
    memcpy(&value, &bits, sizeof(value));
    return value;
  }

  GUEST_FP_INLINE uint32_t guest_fp_float_bits(float value)
  {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
  }

  GUEST_FP_INLINE float guest_fp_f32(uint32_t bits)
  {
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
  }

  /* A single widened to double as floating-point loads convert it: NaN payloads and signalling
     NaNs survive, denormals are normalised exactly. */
  GUEST_FP_INLINE uint64_t guest_fp_single_to_double_bits(uint32_t x)
  {
    const uint32_t e = (x >> 23) & 0xFFu;
    const uint32_t f = x & 0x7FFFFFu;
    const uint64_t sign_and_top = (uint64_t)(x & 0xC0000000u) << 32;
    const uint64_t low = (uint64_t)(x & 0x3FFFFFFFu) << 29;
    /* A normal repeats the complement of the exponent's top bit; zero, infinity and NaN repeat
       the bit itself. */
    if (e >= 1 && e <= 254)
      return sign_and_top | ((x & 0x40000000u) == 0 ? 0x3800000000000000ull : 0) | low;
    if (e == 255 || f == 0)
      return sign_and_top | (e == 255 ? 0x3800000000000000ull : 0) | low;
    /* Denormal: normalise so that the leading 1 lands at bit 22. */
    const uint64_t z = (uint64_t)__builtin_clzll((uint64_t)f);
    const uint64_t shifted = (uint64_t)f << (z - 41);
    return ((uint64_t)(x & 0x80000000u) << 32) | ((937 - z) << 52) | ((shifted & 0x3FFFFFu) << 30);
  }

  /* A double narrowed to single bits as floating-point stores convert it: the mantissa is
     truncated, never rounded, and the single denormal range is denormalised. */
  GUEST_FP_INLINE uint32_t guest_fp_double_to_single_bits(uint64_t d)
  {
    const uint32_t e = (uint32_t)((d >> 52) & 0x7FFu);
    const int is_zero = (d & ~GUEST_DOUBLE_SIGN) == 0;
    if (e <= 896 && !is_zero && e >= 874)
    {
      return (uint32_t)((0x80000000u | (uint32_t)((d & GUEST_DOUBLE_FRAC) >> 21)) >> (905 - e)) |
             (uint32_t)((d >> 32) & 0x80000000u);
    }
    return (uint32_t)(((d >> 32) & 0xC0000000u) | ((d >> 29) & 0x3FFFFFFFu));
  }

  /* Neither infinite nor a NaN: x - x is NaN for exactly those. No move to an integer register
     and no constant to keep in one (the host's exception flags are not read). */
  GUEST_FP_INLINE int guest_fp_finite_value(double value)
  {
    return !__builtin_isnan(value - value);
  }

  GUEST_FP_INLINE int guest_fp_is_snan(double value)
  {
    const uint64_t b = guest_fp_bits(value);
    return (b & GUEST_DOUBLE_EXP) == GUEST_DOUBLE_EXP && (b & GUEST_DOUBLE_FRAC) != 0 &&
           (b & GUEST_DOUBLE_QUIET) == 0;
  }

  /* The FPRF class code (unshifted) from the sign and exponent and fraction tests. */
  GUEST_FP_INLINE uint32_t guest_fprf_class(int negative, int exponent_zero, int exponent_max,
                                            int fraction_zero)
  {
    if (exponent_max)
      return fraction_zero ? (negative ? 0x9u : 0x5u) : 0x11u;
    if (exponent_zero)
      return fraction_zero ? (negative ? 0x12u : 0x2u) : (negative ? 0x18u : 0x14u);
    return negative ? 0x8u : 0x4u;
  }

  /* FPRF bits (in place) of a double result. */
  GUEST_FP_INLINE uint32_t guest_fprf_double(uint64_t bits)
  {
    const uint64_t e = bits & GUEST_DOUBLE_EXP;
    return guest_fprf_class((bits & GUEST_DOUBLE_SIGN) != 0, e == 0, e == GUEST_DOUBLE_EXP,
                            (bits & GUEST_DOUBLE_FRAC) == 0)
           << GUEST_FPSCR_FPRF_SHIFT;
  }

  /* FPRF bits (in place) of a single result, classified on its single pattern. */
  GUEST_FP_INLINE uint32_t guest_fprf_single(float value)
  {
    const uint32_t b = guest_fp_float_bits(value);
    const uint32_t e = b & 0x7F800000u;
    return guest_fprf_class((b & 0x80000000u) != 0, e == 0, e == 0x7F800000u,
                            (b & 0x007FFFFFu) == 0)
           << GUEST_FPSCR_FPRF_SHIFT;
  }

  /* FPRF bits (in place) of a single from its pattern widened to double. Below 2^-126 a
     nonzero single is denormal. */
  GUEST_FP_INLINE uint32_t guest_fprf_widened_single(uint64_t bits)
  {
    const uint64_t e = bits & GUEST_DOUBLE_EXP;
    const int exponent_zero = e < GUEST_SINGLE_MIN_NORMAL_BITS;
    return guest_fprf_class((bits & GUEST_DOUBLE_SIGN) != 0, exponent_zero, e == GUEST_DOUBLE_EXP,
                            exponent_zero ? (bits & ~GUEST_DOUBLE_SIGN) == 0
                                          : (bits & GUEST_DOUBLE_FRAC) == 0)
           << GUEST_FPSCR_FPRF_SHIFT;
  }

  /* VX from the invalid-operation bits, then FEX from the summaries and their enables. */
  GUEST_FP_INLINE uint32_t guest_fpscr_summary(uint32_t fpscr)
  {
    fpscr &= ~(GUEST_FPSCR_VX | GUEST_FPSCR_FEX);
    if ((fpscr & GUEST_FPSCR_INVALID_BITS) != 0)
      fpscr |= GUEST_FPSCR_VX;
    /* Each exception summary (VX, OX, UX, ZX, XX) sits 22 bits above its enable. */
    if (((fpscr >> 22) & fpscr & 0xF8u) != 0)
      fpscr |= GUEST_FPSCR_FEX;
    return fpscr;
  }

  /* Raises exception bits: FX when one of them was clear, then the summary. */
  GUEST_FP_INLINE uint32_t guest_fpscr_raise(uint32_t fpscr, uint32_t bits)
  {
    if ((bits & ~fpscr) != 0)
      fpscr |= GUEST_FPSCR_FX;
    return guest_fpscr_summary(fpscr | bits);
  }

  /* FPSCR with FR and FI set from a conversion of value to rounded: FI when they differ, FR
     when the magnitude grew. */
  GUEST_FP_INLINE uint32_t guest_fpscr_rounded(uint32_t fpscr, int inexact, int magnitude_grew)
  {
    fpscr = inexact ? fpscr | GUEST_FPSCR_FI : fpscr & ~GUEST_FPSCR_FI;
    return magnitude_grew ? fpscr | GUEST_FPSCR_FR : fpscr & ~GUEST_FPSCR_FR;
  }

  /* Narrowed in the host rounding mode; non-IEEE mode flushes magnitudes below 2^-126. */
  GUEST_FP_INLINE float guest_fp_round_to_single(uint32_t fpscr, double value)
  {
    if ((fpscr & GUEST_FPSCR_NI) != 0)
    {
      if ((guest_fp_bits(value) & ~GUEST_DOUBLE_SIGN) < GUEST_SINGLE_MIN_NORMAL_BITS)
        return __builtin_copysignf(0.0f, (float)value);
      const float result = (float)value;
      const uint32_t rb = guest_fp_float_bits(result);
      if ((rb & 0x7F800000u) == 0 && (rb & 0x007FFFFFu) != 0)
        return __builtin_copysignf(0.0f, result);
      return result;
    }
    return (float)value;
  }

  /* Non-IEEE mode stores a denormal double result as a zero of its sign. The magnitude is
     tested on the value: below 2^-1022 is a zero or a denormal (also where the host treats
     denormal operands as zero). */
  GUEST_FP_INLINE uint64_t guest_fp_flush_double(uint32_t fpscr, uint64_t bits)
  {
    if ((fpscr & GUEST_FPSCR_NI) != 0 &&
        __builtin_expect(__builtin_fabs(guest_fp_f64(bits)) < 0x1p-1022, 0) &&
        (bits & GUEST_DOUBLE_FRAC) != 0)
      return bits & GUEST_DOUBLE_SIGN;
    return bits;
  }

  /* The same on a value: its pattern is read only on the rare small magnitudes. */
  GUEST_FP_INLINE double guest_fp_flush_double_value(uint32_t fpscr, double value)
  {
    if ((fpscr & GUEST_FPSCR_NI) != 0 && __builtin_expect(__builtin_fabs(value) < 0x1p-1022, 0))
      return guest_fp_f64(guest_fp_flush_double(fpscr, guest_fp_bits(value)));
    return value;
  }

  /* 25 significant bits of a single-precision multiplicand, halfway rounded away from zero; a
     NaN keeps its payload. */
  GUEST_FP_INLINE uint64_t guest_fp_round_multiplicand(uint64_t bits)
  {
    const uint64_t e = bits & GUEST_DOUBLE_EXP;
    /* A normal double in one unsigned compare (exponent field neither zero nor all ones). */
    if (__builtin_expect(e - 0x0010000000000000ull < GUEST_DOUBLE_EXP - 0x0010000000000000ull, 1))
      return (bits + (bits & 0x8000000ull)) & ~0x7FFFFFFull;
    const uint64_t frac = bits & GUEST_DOUBLE_FRAC;
    if (e == GUEST_DOUBLE_EXP || frac == 0)
      return bits;
    /* A denormal: aligned to where a normal's implicit bit sits, rounded, shifted back. */
    const int shift = __builtin_clzll(frac) - 11;
    uint64_t aligned = frac << shift;
    aligned = (aligned + (aligned & 0x8000000ull)) & ~0x7FFFFFFull;
    return (bits & GUEST_DOUBLE_SIGN) | (aligned >> shift);
  }

  /* A fused double result lying exactly halfway between two singles, which narrowing would
     round a second time. */
  GUEST_FP_INLINE int guest_fp_single_halfway(uint64_t bits)
  {
    return (bits & 0x1FFFFFFFull) == 0x10000000ull;
  }

  /* Half to even without the host rounding mode. */
  GUEST_FP_INLINE double guest_fp_round_half_even(double value)
  {
    const double truncated = __builtin_trunc(value);
    const double fraction = __builtin_fabs(value - truncated);
    const double half = truncated * 0.5;
    const int odd = half != __builtin_trunc(half);
    if (fraction > 0.5 || (fraction == 0.5 && odd))
      return truncated + __builtin_copysign(1.0, value);
    return truncated;
  }

  /* To an integral value in FPSCR rounding mode `mode` (0 nearest, 1 zero, 2 up, 3 down). */
  GUEST_FP_INLINE double guest_fp_round_integral(uint32_t mode, double value)
  {
    switch (mode & 3u)
    {
    case 0:
      return guest_fp_round_half_even(value);
    case 1:
      return __builtin_trunc(value);
    case 2:
      return __builtin_ceil(value);
    default:
      return __builtin_floor(value);
    }
  }

/* The pattern fctiw and fctiwz store: the integer under this high word, and a zero from a
   negative operand marked. */
#define GUEST_FCTIW_HIGH_WORD 0xFFF8000000000000ull
#define GUEST_FCTIW_NEGATIVE_ZERO 0xFFF8000100000000ull

  /* The stored pattern of a converted integer value. */
  GUEST_FP_INLINE uint64_t guest_fp_fctiw_pattern(uint32_t value, int negative)
  {
    return (value == 0 && negative) ? GUEST_FCTIW_NEGATIVE_ZERO : (GUEST_FCTIW_HIGH_WORD | value);
  }

  /* The compare result code: 8 less, 4 greater, 2 equal, 1 unordered. */
  GUEST_FP_INLINE uint32_t guest_fp_compare_code(double a, double b)
  {
    if (__builtin_isunordered(a, b))
      return 1u;
    return a < b ? 8u : (a > b ? 4u : 2u);
  }

  /* Quantised paired-single conversions. A GQR type: a 32-bit float or an 8- or 16-bit
     integer; types 1 to 3 are undefined. */
  enum
  {
    GUEST_QUANTIZE_FLOAT = 0,
    GUEST_QUANTIZE_U8 = 4,
    GUEST_QUANTIZE_U16 = 5,
    GUEST_QUANTIZE_S8 = 6,
    GUEST_QUANTIZE_S16 = 7,
  };

  /* Bytes of one element of a GQR type; 0 for an undefined type. */
  GUEST_FP_INLINE uint32_t guest_quantized_size(uint32_t type)
  {
    switch (type & 7u)
    {
    case GUEST_QUANTIZE_FLOAT:
      return 4;
    case GUEST_QUANTIZE_U8:
    case GUEST_QUANTIZE_S8:
      return 1;
    case GUEST_QUANTIZE_U16:
    case GUEST_QUANTIZE_S16:
      return 2;
    default:
      return 0;
    }
  }

  /* 2^exponent as a single, exactly (|exponent| <= 32: always a normal single). */
  GUEST_FP_INLINE float guest_quantize_power_of_two(int32_t exponent)
  {
    return guest_fp_f32((uint32_t)(127 + exponent) << 23);
  }

  /* The 6-bit two's-complement scale of a GQR field (any bits above are ignored). */
  GUEST_FP_INLINE int32_t guest_quantize_scale(uint32_t field)
  {
    return (int32_t)((field & 0x3Fu) ^ 0x20u) - 0x20;
  }

  /* An integer element (type U8 to S16, raw in the low bits) times 2^-scale. */
  GUEST_FP_INLINE float guest_dequantize(uint32_t type, uint32_t raw, uint32_t scale_field)
  {
    float value;
    switch (type & 7u)
    {
    case GUEST_QUANTIZE_U8:
      value = (float)(uint8_t)raw;
      break;
    case GUEST_QUANTIZE_U16:
      value = (float)(uint16_t)raw;
      break;
    case GUEST_QUANTIZE_S8:
      value = (float)(int8_t)raw;
      break;
    default:
      value = (float)(int16_t)raw;
      break;
    }
    return value * guest_quantize_power_of_two(-guest_quantize_scale(scale_field));
  }

  /* value times 2^scale, clamped to an integer type (U8 to S16) and truncated toward zero; a
     NaN becomes 0. The element's bits, in the low bits. */
  GUEST_FP_INLINE uint32_t guest_quantize(uint32_t type, float value, uint32_t scale_field)
  {
    const float scaled = value * guest_quantize_power_of_two(guest_quantize_scale(scale_field));
    if (__builtin_isnan(scaled))
      return 0;
    float low, high;
    switch (type & 7u)
    {
    case GUEST_QUANTIZE_U8:
      low = 0.0f, high = 255.0f;
      break;
    case GUEST_QUANTIZE_U16:
      low = 0.0f, high = 65535.0f;
      break;
    case GUEST_QUANTIZE_S8:
      low = -128.0f, high = 127.0f;
      break;
    default:
      low = -32768.0f, high = 32767.0f;
      break;
    }
    const float clamped = scaled < low ? low : (scaled > high ? high : scaled);
    const uint32_t size_mask =
        (type & 7u) == GUEST_QUANTIZE_U8 || (type & 7u) == GUEST_QUANTIZE_S8 ? 0xFFu : 0xFFFFu;
    return (uint32_t)(int32_t)clamped & size_mask;
  }

  /* A double to single bits by truncation, as quantised float stores convert it: values below
     the single normal range become signed zeros. */
  GUEST_FP_INLINE uint32_t guest_quantize_float(double value)
  {
    const uint64_t b = guest_fp_bits(value);
    const uint64_t e = (b >> 52) & 0x7FF;
    if (e <= 896 && (b & ~GUEST_DOUBLE_SIGN) != 0)
      return (uint32_t)((b >> 32) & 0x80000000u);
    return (uint32_t)(((b >> 32) & 0xC0000000u) | ((b >> 29) & 0x3FFFFFFFu));
  }

  /* The FPSCR and the exception bits an operation raised, so that a core taking enabled
     floating-point exceptions knows one was raised even when its bit was already set. */
  typedef struct GuestFPEnv
  {
    uint32_t fpscr;
    uint32_t raised;
  } GuestFPEnv;

  GUEST_FP_INLINE void guest_fp_raise(GuestFPEnv* env, uint32_t bits)
  {
    env->raised |= bits;
    env->fpscr = guest_fpscr_raise(env->fpscr, bits);
  }

  GUEST_FP_INLINE void guest_fp_clear_rounding(GuestFPEnv* env)
  {
    env->fpscr &= ~(GUEST_FPSCR_FR | GUEST_FPSCR_FI);
  }

  GUEST_FP_INLINE void guest_fp_set_fprf(GuestFPEnv* env, uint32_t fprf)
  {
    env->fpscr = (env->fpscr & ~GUEST_FPSCR_FPRF) | fprf;
  }

  /* Arithmetic kinds: the four basic operations and the fused multiply-adds. */
  typedef enum GuestFPOp
  {
    GUEST_FP_ADD,
    GUEST_FP_SUB,
    GUEST_FP_MUL,
    GUEST_FP_DIV,
    GUEST_FP_MADD,
    GUEST_FP_MSUB,
    GUEST_FP_NMADD,
    GUEST_FP_NMSUB,
  } GuestFPOp;

  /* fadd, fsub, fmul, fdiv and their single forms (single: c rounded as a multiplicand, the
     result narrowed). True when the result is written (an enabled invalid-operation or, for a
     divide, zero-divide exception keeps the target); *result is the value stored (in ps0, and
     ps1 for single). FPRF is set from it; multiplies clear FR and FI. */
  bool guest_fp_arith(GuestFPEnv* env, GuestFPOp op, bool single, double a, double b,
                      double* result);
  /* fdiv's quotient before the result rules: the value and the last exception bit raised. */
  double guest_fp_divide(GuestFPEnv* env, double a, double b, uint32_t* exception);
  /* fmadd, fmsub (negate_b), fnmadd (negate_result), fnmsub (both), double or single. */
  bool guest_fp_fused(GuestFPEnv* env, double a, double c, double b, bool single, bool negate_b,
                      bool negate_result, double* result);
  /* frsp: *result goes to ps0 and ps1. */
  bool guest_fp_frsp(GuestFPEnv* env, double b, double* result);
  /* fres (*result to ps0 and ps1) and frsqrte (ps0). */
  bool guest_fp_fres(GuestFPEnv* env, double b, double* result);
  bool guest_fp_frsqrte(GuestFPEnv* env, double b, double* result);
  /* fctiw in rounding mode `mode` (fctiwz: 1); *result is the pattern stored in ps0. */
  bool guest_fp_fctiw(GuestFPEnv* env, double b, uint32_t mode, uint64_t* result);
  /* fcmpu and fcmpo (ordered): sets FPCC, returns the CR field. */
  uint32_t guest_fp_compare(GuestFPEnv* env, double a, double b, bool ordered);

  /* The console's table-driven estimates, bit for bit. Their tables {base, delta}, indexed by
     the operand's top fraction bits (and, for the reciprocal square root, the exponent's low
     bit), are shared with the recompiler's estimate routines. */
  extern const int32_t guest_fp_reciprocal_table[32][2];
  extern const int32_t guest_fp_reciprocal_sqrt_table[32][2];
  double guest_fp_reciprocal_estimate(double value);
  double guest_fp_reciprocal_sqrt_estimate(double value);

  /* Paired singles: the ps0 half completely, then the ps1 half; both halves always written, as
     singles widened to double, FPRF from ps0. c is the multiplicand (ps_mul and the fused
     forms), b the addend or divisor. */
  void guest_ps_arith(GuestFPEnv* env, GuestFPOp op, const double a[2], const double b[2],
                      const double c[2], double result[2]);
  /* ps_sum0 (sum_in_ps1 false): ps0 = a0 + b1, ps1 = copied; ps_sum1: ps0 = copied,
     ps1 = a0 + b1, FPRF from ps1. */
  void guest_ps_sum(GuestFPEnv* env, double a0, double b1, double copied, bool sum_in_ps1,
                    double result[2]);
  void guest_ps_res(GuestFPEnv* env, const double b[2], double result[2]);
  void guest_ps_rsqrte(GuestFPEnv* env, const double b[2], double result[2]);

#ifdef __cplusplus
}
#endif
