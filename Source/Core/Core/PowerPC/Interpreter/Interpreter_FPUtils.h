#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/PowerPC.h"

// Floating-point rules of the guest CPU that the host FPU does not provide: bit-exact single
// loads and stores, exception recording in FPSCR, NaN propagation, single rounding and the
// quantisation conversions.

// A single's bit pattern widened to a double the way the processor's single loads do it: NaN
// payloads and signalling NaNs survive, denormals are normalised exactly.
inline u64 SingleBitsToDouble(u32 value)
{
  const u64 x = value;
  const u64 exponent = (x >> 23) & 0xFF;
  const u64 fraction = x & 0x007FFFFF;
  if (exponent == 0 && fraction != 0)
  {
    u64 double_exponent = 1023 - 126;
    u64 mantissa = fraction;
    do
    {
      mantissa <<= 1;
      double_exponent--;
    } while ((mantissa & 0x00800000) == 0);
    return ((x & 0x80000000) << 32) | (double_exponent << 52) | ((mantissa & 0x007FFFFF) << 29);
  }
  // Normal numbers repeat the complement of the exponent's top bit; zero, infinity and NaN
  // repeat the bit itself.
  const bool normal = exponent != 0 && exponent != 0xFF;
  const u64 fill = normal ? (((x >> 30) & 1) ^ 1) : ((x >> 30) & 1);
  return ((x & 0xC0000000) << 32) | (fill << 61) | (fill << 60) | (fill << 59) |
         ((x & 0x3FFFFFFF) << 29);
}

// A double narrowed to a single's bit pattern the way the processor's single stores do it:
// the mantissa is truncated, never rounded.
inline u32 DoubleToSingleBits(u64 x)
{
  const u32 exponent = static_cast<u32>((x >> 52) & 0x7FF);
  if (exponent >= 874 && exponent <= 896 && (x & 0x7FFFFFFFFFFFFFFF) != 0)
  {
    const u32 mantissa = 0x80000000 | static_cast<u32>((x >> 21) & 0x7FFFFFFF);
    return static_cast<u32>((x >> 32) & 0x80000000) | (mantissa >> (905 - exponent));
  }
  return static_cast<u32>(((x >> 32) & 0xC0000000) | ((x >> 29) & 0x3FFFFFFF));
}

enum FPSCRBit : u32
{
  FPSCR_FX = 0x80000000,
  FPSCR_FEX = 0x40000000,
  FPSCR_VX = 0x20000000,
  FPSCR_OX = 0x10000000,
  FPSCR_UX = 0x08000000,
  FPSCR_ZX = 0x04000000,
  FPSCR_XX = 0x02000000,
  FPSCR_VXSNAN = 0x01000000,
  FPSCR_VXISI = 0x00800000,
  FPSCR_VXIDI = 0x00400000,
  FPSCR_VXZDZ = 0x00200000,
  FPSCR_VXIMZ = 0x00100000,
  FPSCR_VXVC = 0x00080000,
  FPSCR_FR = 0x00040000,
  FPSCR_FI = 0x00020000,
  FPSCR_FPCC = 0x0000F000,
  FPSCR_VXSOFT = 0x00000400,
  FPSCR_VXSQRT = 0x00000200,
  FPSCR_VXCVI = 0x00000100,
  FPSCR_VE = 0x00000080,
  FPSCR_ZE = 0x00000010,
  FPSCR_NI = 0x00000004,
  FPSCR_RN = 0x00000003,
};

// Groups of FPSCR bits.
constexpr u32 FPSCR_INVALID_OPERATION_BITS = 0x01F80700;
constexpr u32 FPSCR_EXCEPTION_BITS = 0x1FF80700;
constexpr u32 FPSCR_RESERVED_BITS = 0x00000800;

// Recomputes VX and FEX from the FPSCR (FX untouched) and records a floating-point enabled
// program exception when FEX is set and MSR enables it.
inline void UpdateFPSummary(PowerPC::PowerPCState& state)
{
  u32 fpscr = state.fpscr & ~(FPSCR_VX | FPSCR_FEX);
  if (fpscr & FPSCR_INVALID_OPERATION_BITS)
    fpscr |= FPSCR_VX;
  if (((fpscr >> 22) & fpscr & 0xF8) != 0)
    fpscr |= FPSCR_FEX;
  state.fpscr = fpscr;
  if ((fpscr & FPSCR_FEX) && (state.msr & (MSR::FE0 | MSR::FE1)))
  {
    state.spr[SPR_SRR1] = 0x100000;
    state.pending_exceptions |= PowerPC::ExceptionBit::Program;
  }
}

constexpr u64 PPC_NAN_U64 = 0x7FF8000000000000ULL;
constexpr u64 DOUBLE_QUIET_BIT = 0x0008000000000000ULL;
constexpr u64 DOUBLE_EXP = 0x7FF0000000000000ULL;
constexpr u64 DOUBLE_FRAC = 0x000FFFFFFFFFFFFFULL;
constexpr u64 DOUBLE_SIGN = 0x8000000000000000ULL;
// FPR value written by fctiw and fctiwz above the 32-bit integer.
constexpr u64 FCTIW_HIGH_WORD = 0xFFF8000000000000ULL;
constexpr u64 FCTIW_NEGATIVE_ZERO = 0xFFF8000100000000ULL;

inline bool IsSNaN(double value)
{
  const u64 bits = std::bit_cast<u64>(value);
  return (bits & DOUBLE_EXP) == DOUBLE_EXP && (bits & DOUBLE_FRAC) != 0 &&
         (bits & DOUBLE_QUIET_BIT) == 0;
}

inline double MakeQuiet(double value)
{
  return std::bit_cast<double>(std::bit_cast<u64>(value) | DOUBLE_QUIET_BIT);
}

inline double DefaultNaN()
{
  return std::bit_cast<double>(PPC_NAN_U64);
}

// Sets the exception bits of mask, FX when one of them is new, and the summaries.
inline void RaiseFPException(PowerPC::PowerPCState& state, u32 mask)
{
  if ((mask & ~state.fpscr) != 0)
    state.fpscr |= FPSCR_FX;
  state.fpscr |= mask;
  UpdateFPSummary(state);
}

inline void ClearFPSCRRounding(PowerPC::PowerPCState& state)
{
  state.fpscr &= ~(FPSCR_FR | FPSCR_FI);
}

// CR1 := FX, FEX, VX, OX.
inline void UpdateFPCR1(PowerPC::PowerPCState& state)
{
  state.cr_fields.SetField(1, state.fpscr >> 28);
}

inline bool IsNonIEEE(const PowerPC::PowerPCState& state)
{
  return (state.fpscr & FPSCR_NI) != 0;
}

// Keeps 25 significant bits of the multiplicand, rounding halfway away from zero.
inline double RoundMultiplicandTo25Bits(double value)
{
  u64 bits = std::bit_cast<u64>(value);
  const u64 exponent = bits & DOUBLE_EXP;
  // A NaN keeps its payload: rounding could otherwise clear it into an infinity.
  if (exponent == DOUBLE_EXP)
    return value;

  if (exponent == 0)
  {
    const u64 frac = bits & DOUBLE_FRAC;
    if (frac == 0)
      return value;
    // Align the leading bit to where a normal's implicit bit sits, round, and shift back.
    const int shift = std::countl_zero(frac) - 11;
    u64 aligned = frac << shift;
    aligned = (aligned + (aligned & 0x8000000)) & ~u64{0x7FFFFFF};
    return std::bit_cast<double>((bits & DOUBLE_SIGN) | (aligned >> shift));
  }

  bits = (bits + (bits & 0x8000000)) & ~u64{0x7FFFFFF};
  return std::bit_cast<double>(bits);
}

// Rounds to single in the host rounding mode; non-IEEE mode flushes tiny values to zero.
inline float RoundToSingle(const PowerPC::PowerPCState& state, double value)
{
  if (IsNonIEEE(state))
  {
    const u64 bits = std::bit_cast<u64>(value);
    if ((bits & ~DOUBLE_SIGN) < 0x3810000000000000ULL)
      return std::copysign(0.0f, static_cast<float>(value));
    const float result = static_cast<float>(value);
    if (std::fpclassify(result) == FP_SUBNORMAL)
      return std::copysign(0.0f, result);
    return result;
  }
  return static_cast<float>(value);
}

// Non-IEEE mode flushes denormal double results to a zero of their sign.
inline double FlushDoubleResult(const PowerPC::PowerPCState& state, double value)
{
  if (IsNonIEEE(state) && std::fpclassify(value) == FP_SUBNORMAL)
    return std::copysign(0.0, value);
  return value;
}

struct FPResult
{
  double value = 0.0;
  u32 exception = 0;

  bool HasNoInvalidExceptions() const { return (exception & FPSCR_INVALID_OPERATION_BITS) == 0; }

  void SetException(PowerPC::PowerPCState& state, u32 new_exception)
  {
    exception = new_exception;
    RaiseFPException(state, new_exception);
  }
};

namespace FPDetail
{
// The NaN result of an arithmetic operation: the first NaN operand quieted, else the
// default NaN with the operation's invalid class.
inline void ResolveNaN(PowerPC::PowerPCState& state, FPResult& result,
                       std::initializer_list<double> operands, u32 invalid_class)
{
  for (const double operand : operands)
  {
    if (IsSNaN(operand))
    {
      result.SetException(state, FPSCR_VXSNAN);
      break;
    }
  }
  ClearFPSCRRounding(state);

  for (const double operand : operands)
  {
    if (std::isnan(operand))
    {
      result.value = MakeQuiet(operand);
      return;
    }
  }
  result.SetException(state, invalid_class);
  result.value = DefaultNaN();
}

inline FPResult AddOrSub(PowerPC::PowerPCState& state, double a, double b, double sum)
{
  FPResult result{sum};
  if (std::isnan(result.value))
    ResolveNaN(state, result, {a, b}, FPSCR_VXISI);
  else if (std::isinf(a) || std::isinf(b))
    ClearFPSCRRounding(state);
  return result;
}
} // namespace FPDetail

inline FPResult FPAdd(PowerPC::PowerPCState& state, double a, double b)
{
  return FPDetail::AddOrSub(state, a, b, a + b);
}

inline FPResult FPSub(PowerPC::PowerPCState& state, double a, double b)
{
  return FPDetail::AddOrSub(state, a, b, a - b);
}

inline FPResult FPMul(PowerPC::PowerPCState& state, double a, double c)
{
  FPResult result{a * c};
  if (std::isnan(result.value))
    FPDetail::ResolveNaN(state, result, {a, c}, FPSCR_VXIMZ);
  return result;
}

inline FPResult FPDiv(PowerPC::PowerPCState& state, double a, double b)
{
  FPResult result{a / b};
  if (std::isnan(result.value))
  {
    FPDetail::ResolveNaN(state, result, {a, b}, b == 0.0 ? FPSCR_VXZDZ : FPSCR_VXIDI);
    return result;
  }
  if (std::isinf(result.value) && b == 0.0)
    result.SetException(state, FPSCR_ZX);
  return result;
}

namespace FPDetail
{
// a * c + b, computed once; the single form corrects a double result that sits exactly
// halfway between two singles, so that rounding it again matches one rounding of the exact value.
inline FPResult FusedMulAdd(PowerPC::PowerPCState& state, double a, double c, double b,
                            bool negate_b, bool single)
{
  const double addend = negate_b ? -b : b;
  if (single)
    c = RoundMultiplicandTo25Bits(c);

  FPResult result{std::fma(a, c, addend)};
  if (single && std::isfinite(result.value))
  {
    const u64 bits = std::bit_cast<u64>(result.value);
    if ((bits & 0x1FFFFFFF) == 0x10000000)
    {
      const double r = result.value;
      // addend - r exactly, as d + err (two-sum).
      const double d = addend - r;
      const double bb = d - addend;
      const double err = (addend - (d - bb)) + (-r - bb);
      const double residual = std::fma(a, c, d) + err;
      if (residual != 0.0)
      {
        const bool same_sign = std::signbit(residual) == std::signbit(r);
        result.value = std::bit_cast<double>(same_sign ? bits + 1 : bits - 1);
      }
    }
  }

  if (std::isnan(result.value))
  {
    const u32 invalid_class = std::isnan(a * c) ? FPSCR_VXIMZ : FPSCR_VXISI;
    ResolveNaN(state, result, {a, b, c}, invalid_class);
  }
  else if (std::isinf(a) || std::isinf(b) || std::isinf(c))
  {
    ClearFPSCRRounding(state);
  }
  return result;
}
} // namespace FPDetail

inline FPResult FPFusedMulAdd(PowerPC::PowerPCState& state, double a, double c, double b)
{
  return FPDetail::FusedMulAdd(state, a, c, b, false, false);
}

inline FPResult FPFusedMulSub(PowerPC::PowerPCState& state, double a, double c, double b)
{
  return FPDetail::FusedMulAdd(state, a, c, b, true, false);
}

inline FPResult FPFusedMulAddSingle(PowerPC::PowerPCState& state, double a, double c, double b)
{
  return FPDetail::FusedMulAdd(state, a, c, b, false, true);
}

inline FPResult FPFusedMulSubSingle(PowerPC::PowerPCState& state, double a, double c, double b)
{
  return FPDetail::FusedMulAdd(state, a, c, b, true, true);
}

// Rounds half to even without depending on the host rounding mode.
inline double RoundHalfEven(double value)
{
  const double truncated = std::trunc(value);
  const double fraction = std::fabs(value - truncated);
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(truncated, 2.0) != 0.0))
    return truncated + std::copysign(1.0, value);
  return truncated;
}

// fctiw/fctiwz: converts B to a 32-bit integer with `mode` (0 nearest, 1 toward zero,
// 2 toward +inf, 3 toward -inf) and writes it to FPR D.
inline void FPToInt32(PowerPC::PowerPCState& state, UGeckoInstruction inst, double b, u32 mode)
{
  u32 value;
  bool invalid = false;
  if (std::isnan(b))
  {
    if (IsSNaN(b))
      RaiseFPException(state, FPSCR_VXSNAN);
    value = 0x80000000;
    invalid = true;
  }
  else
  {
    double rounded;
    switch (mode & 3)
    {
    case 0:
      rounded = RoundHalfEven(b);
      break;
    case 1:
      rounded = std::trunc(b);
      break;
    case 2:
      rounded = std::ceil(b);
      break;
    default:
      rounded = std::floor(b);
      break;
    }

    if (rounded >= 2147483648.0)
    {
      value = 0x7FFFFFFF;
      invalid = true;
    }
    else if (rounded < -2147483648.0)
    {
      value = 0x80000000;
      invalid = true;
    }
    else
    {
      value = static_cast<u32>(static_cast<s32>(rounded));
      if (rounded != b)
      {
        RaiseFPException(state, FPSCR_XX);
        state.fpscr |= FPSCR_FI;
        if (std::fabs(rounded) > std::fabs(b))
          state.fpscr |= FPSCR_FR;
        else
          state.fpscr &= ~FPSCR_FR;
      }
      else
      {
        ClearFPSCRRounding(state);
      }
    }
  }

  if (invalid)
  {
    RaiseFPException(state, FPSCR_VXCVI);
    ClearFPSCRRounding(state);
    if ((state.fpscr & FPSCR_VE) != 0)
      return;
  }

  u64 result = FCTIW_HIGH_WORD | value;
  if (value == 0 && std::signbit(b))
    result = FCTIW_NEGATIVE_ZERO;
  state.ps[inst.FD].first = result;
}

inline u32 FPCompareValue(double a, double b)
{
  if (std::isnan(a) || std::isnan(b))
    return PowerPC::CR_SO;
  if (a < b)
    return PowerPC::CR_LT;
  if (a > b)
    return PowerPC::CR_GT;
  return PowerPC::CR_EQ;
}

inline void SetFPCompareResult(PowerPC::PowerPCState& state, UGeckoInstruction inst,
                               u32 compare_result)
{
  state.fpscr = (state.fpscr & ~FPSCR_FPCC) | (compare_result << 12);
  state.cr_fields.SetField(inst.CRFD, compare_result);
}

inline void FPCompareOrdered(PowerPC::PowerPCState& state, UGeckoInstruction inst, double a,
                             double b)
{
  const u32 compare_result = FPCompareValue(a, b);
  if (IsSNaN(a) || IsSNaN(b))
  {
    RaiseFPException(state, FPSCR_VXSNAN);
    if ((state.fpscr & FPSCR_VE) == 0)
      RaiseFPException(state, FPSCR_VXVC);
  }
  else if (std::isnan(a) || std::isnan(b))
  {
    RaiseFPException(state, FPSCR_VXVC);
  }
  SetFPCompareResult(state, inst, compare_result);
}

inline void FPCompareUnordered(PowerPC::PowerPCState& state, UGeckoInstruction inst, double a,
                               double b)
{
  const u32 compare_result = FPCompareValue(a, b);
  if (IsSNaN(a) || IsSNaN(b))
    RaiseFPException(state, FPSCR_VXSNAN);
  SetFPCompareResult(state, inst, compare_result);
}

// Quantised load and store conversions.
enum class QuantizeType : u32
{
  Float = 0,
  U8 = 4,
  U16 = 5,
  S8 = 6,
  S16 = 7,
};

namespace FPDetail
{
constexpr float PowerOfTwo(int exponent)
{
  float result = 1.0f;
  for (; exponent > 0; --exponent)
    result *= 2.0f;
  for (; exponent < 0; ++exponent)
    result *= 0.5f;
  return result;
}

constexpr std::array<float, 64> MakeScaleTable(bool dequantize)
{
  std::array<float, 64> table{};
  for (int s = 0; s < 64; ++s)
  {
    const int scale = s < 32 ? s : s - 64;
    table[s] = PowerOfTwo(dequantize ? -scale : scale);
  }
  return table;
}
} // namespace FPDetail

// Store scale s multiplies by 2^s (s a 6-bit two's complement value); load scale by 2^-s.
constexpr std::array<float, 64> kQuantizeScale = FPDetail::MakeScaleTable(false);
constexpr std::array<float, 64> kDequantizeScale = FPDetail::MakeScaleTable(true);

// Single bits of a double by truncation; values below the single range become signed zeros.
inline u32 DoubleToSingleBitsFlush(double value)
{
  const u64 bits = std::bit_cast<u64>(value);
  const u64 exponent = (bits >> 52) & 0x7FF;
  if (exponent <= 896 && (bits & ~DOUBLE_SIGN) != 0)
    return static_cast<u32>((bits >> 32) & 0x80000000);
  return static_cast<u32>(((bits >> 32) & 0xC0000000) | ((bits >> 29) & 0x3FFFFFFF));
}

// Scales and clamps a value for an integer store; a NaN becomes 0.
template <typename T> T QuantizeValue(float value, u32 scale)
{
  static_assert(std::is_integral_v<T>);
  const float scaled = value * kQuantizeScale[scale & 0x3F];
  if (std::isnan(scaled))
    return 0;
  constexpr float min = static_cast<float>(std::numeric_limits<T>::min());
  constexpr float max = static_cast<float>(std::numeric_limits<T>::max());
  return static_cast<T>(std::clamp(scaled, min, max));
}

template <typename T> float DequantizeValue(T value, u32 scale)
{
  return static_cast<float>(value) * kDequantizeScale[scale & 0x3F];
}

namespace PowerPC
{
class MMU;
}

// Quantised load of one value (instW set) or a pair into FPR instRD, with GQR instI; a DSI
// leaves the register unchanged.
void Helper_Dequantize(PowerPC::MMU& mmu, PowerPC::PowerPCState& state, u32 address, u32 instI,
                       u32 instRD, u32 instW);
// Quantised store of FPR instRS with GQR instI.
void Helper_Quantize(PowerPC::MMU& mmu, PowerPC::PowerPCState& state, u32 address, u32 instI,
                     u32 instRS, u32 instW);
