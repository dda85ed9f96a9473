/*
 * Works on raw IEEE bit patterns to classify floating-point values and to estimate 1/x and
 * 1/sqrt(x). The two classifiers reduce their own format to four flags and share Classify. The two
 * estimators first settle the special inputs, then split the mantissa into a table index and a
 * remainder, interpolate in integers, and put exponent and mantissa back together. Integer
 * arithmetic keeps the estimates independent of the host's rounding mode.
 */
#include "Common/FloatUtils.h"

#include <bit>

namespace Common
{
namespace
{
// One straight segment of the curve: the result's mantissa at the segment's start, and its slope.
// The reciprocal subtracts half of step per unit; the square root adds its negative step whole.
struct EstimateEntry
{
  s32 base;
  s32 step;
};

constexpr EstimateEntry kReciprocalTable[32] = {
    {0x7FF800, 993}, {0x783800, 935}, {0x70EA00, 881}, {0x6A0800, 832}, {0x638800, 787},
    {0x5D6200, 746}, {0x579000, 708}, {0x520800, 672}, {0x4CC800, 639}, {0x47CA00, 609},
    {0x430800, 581}, {0x3E8000, 554}, {0x3A2C00, 530}, {0x360800, 507}, {0x321400, 485},
    {0x2E4A00, 465}, {0x2AA800, 446}, {0x272C00, 428}, {0x23D600, 411}, {0x209E00, 395},
    {0x1D8800, 380}, {0x1A9000, 366}, {0x17AE00, 347}, {0x14F800, 347}, {0x124400, 323},
    {0xFBE00, 323},  {0xD3800, 301},  {0xADE00, 301},  {0x88400, 282},  {0x65000, 282},
    {0x41C00, 264},  {0x20C00, 262},
};

// Entries 0-15 serve even biased exponents and 16-31 odd ones, which is why the values jump up at
// entry 16.
constexpr EstimateEntry kReciprocalSquareRootTable[32] = {
    {0x1A7E800, -1384}, {0x17CB800, -1267}, {0x1552800, -1165}, {0x130C000, -1077},
    {0x10F2000, -999},  {0xEFF000, -930},   {0xD2E000, -869},   {0xB7C000, -814},
    {0x9E5000, -764},   {0x867000, -720},   {0x6FF000, -680},   {0x5AB800, -643},
    {0x46A000, -609},   {0x339800, -579},   {0x218800, -550},   {0x105800, -523},
    {0x3FFA000, -1956}, {0x3C29000, -1792}, {0x38AA000, -1648}, {0x3572000, -1522},
    {0x3279000, -1412}, {0x2FB7000, -1316}, {0x2D26000, -1228}, {0x2AC0000, -1150},
    {0x2881000, -1082}, {0x2665000, -1018}, {0x2468000, -962},  {0x2287000, -910},
    {0x20C1000, -862},  {0x1F12000, -818},  {0x1D79000, -778},  {0x1BF4000, -742},
};

constexpr u64 kSignBit = 0x8000000000000000ULL;
constexpr u64 kExponentMask = 0x7FF0000000000000ULL;
constexpr u64 kMantissaMask = 0x000FFFFFFFFFFFFFULL;
constexpr u64 kQuietBit = 1ULL << 51;
constexpr u64 kDefaultNaN = 0x7FF8000000000000ULL;
constexpr u64 kInfinity = 0x7FF0000000000000ULL;

u32 Classify(bool negative, bool exponent_zero, bool exponent_max, bool mantissa_zero)
{
  FPRFClass result;
  if (exponent_max)
  {
    if (!mantissa_zero)
      return static_cast<u32>(FPRFClass::NaN);
    result = negative ? FPRFClass::NegativeInfinity : FPRFClass::PositiveInfinity;
  }
  else if (exponent_zero)
  {
    if (mantissa_zero)
      result = negative ? FPRFClass::NegativeZero : FPRFClass::PositiveZero;
    else
      result = negative ? FPRFClass::NegativeDenormal : FPRFClass::PositiveDenormal;
  }
  else
  {
    result = negative ? FPRFClass::NegativeNormal : FPRFClass::PositiveNormal;
  }
  return static_cast<u32>(result);
}
} // namespace

u32 FPRFClassOfDouble(double value)
{
  const u64 bits = std::bit_cast<u64>(value);
  const u64 exponent = bits & kExponentMask;
  return Classify((bits & kSignBit) != 0, exponent == 0, exponent == kExponentMask,
                  (bits & kMantissaMask) == 0);
}

// Denormals are judged in single format: 2^-130 is denormal here, yet FPRFClassOfDouble calls the
// same number normal.
u32 FPRFClassOfFloat(float value)
{
  const u32 bits = std::bit_cast<u32>(value);
  const u32 exponent = bits & 0x7F800000;
  return Classify((bits & 0x80000000) != 0, exponent == 0, exponent == 0x7F800000,
                  (bits & 0x007FFFFF) == 0);
}

double ApproximateReciprocal(double value)
{
  const u64 bits = std::bit_cast<u64>(value);
  const u64 sign = bits & kSignBit;
  const u64 exponent = (bits & kExponentMask) >> 52;
  const u64 mantissa = bits & kMantissaMask;

  if (exponent == 0 && mantissa == 0)
    return std::bit_cast<double>(sign | kInfinity);
  // Must precede the range tests: a NaN would also pass exponent >= 0x47D and come out as zero. It
  // keeps its sign and payload and becomes quiet.
  if (exponent == 0x7FF)
    return std::bit_cast<double>(mantissa == 0 ? sign : (bits | kQuietBit));
  // Below 2^-128 the single-precision result would overflow: the largest single value.
  if (exponent < 0x37F)
    return std::bit_cast<double>(sign | 0x47EFFFFFE0000000ULL);
  // From 2^126 up the result is a signed zero. The largest exponent let through, 0x47C, gives
  // 0x381, which is 2^-126, the smallest normal single.
  if (exponent >= 0x47D)
    return std::bit_cast<double>(sign);

  // Of the top 15 mantissa bits, 5 choose the segment and 10 the place in it. For 1.5, i is
  // 0x4000, so entry 16 with fraction 0 gives 0x2AA800 and a result near 0.6666.
  const u32 i = static_cast<u32>(mantissa >> 37);
  const EstimateEntry& entry = kReciprocalTable[i >> 10];
  const s32 fraction = static_cast<s32>(i & 0x3FF);
  const s32 estimate = entry.base - (entry.step * fraction + 1) / 2;
  return std::bit_cast<double>(sign | ((0x7FD - exponent) << 52) |
                               (static_cast<u64>(estimate) << 29));
}

double ApproximateReciprocalSquareRoot(double value)
{
  const u64 bits = std::bit_cast<u64>(value);
  const bool negative = (bits & kSignBit) != 0;
  s64 exponent = static_cast<s64>((bits & kExponentMask) >> 52);
  u64 mantissa = bits & kMantissaMask;

  if (exponent == 0 && mantissa == 0)
    return std::bit_cast<double>((bits & kSignBit) | kInfinity);
  if (exponent == 0x7FF)
  {
    if (mantissa != 0)
      return std::bit_cast<double>(bits | kQuietBit);
    return std::bit_cast<double>(negative ? kDefaultNaN : 0);
  }
  if (negative)
    return std::bit_cast<double>(kDefaultNaN);

  if (exponent == 0)
  {
    // Normalise the denormal: shift until the hidden bit appears.
    s64 shifts = 0;
    // Ends because a zero mantissa has already returned. The smallest denormal takes 52 shifts and
    // gets exponent -51.
    while ((mantissa & (1ULL << 52)) == 0)
    {
      mantissa <<= 1;
      ++shifts;
    }
    mantissa &= kMantissaMask;
    exponent = 1 - shifts;
  }

  // The exponent's lowest bit picks the table half, because halving the exponent leaves a factor
  // of sqrt(2) that depends on its parity.
  const u32 key = static_cast<u32>(((static_cast<u64>(exponent) & 1) << 15) | (mantissa >> 37));
  const EstimateEntry& entry = kReciprocalSquareRootTable[key >> 11];
  const s32 estimate = entry.base + entry.step * static_cast<s32>(key & 0x7FF);

  // Halving can leave a half in the top mantissa bit, which the mask drops. For 4.0 the exponent
  // is 0x401, half is 1.5 * 2^52 and the result exponent 0x3FD, so entry 16 gives just under 0.5.
  const s64 scaled = (exponent - 0x3FE) * (s64{1} << 52);
  const s64 half = scaled / 2;
  const u64 result_exponent =
      (static_cast<u64>(s64{0x3FF} << 52) - static_cast<u64>(half)) & kExponentMask;
  return std::bit_cast<double>(result_exponent | (static_cast<u64>(estimate) << 26));
}
} // namespace Common
