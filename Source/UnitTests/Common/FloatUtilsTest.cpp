/*
 * Checks floating-point helpers down to the bit: the class code of a double or float, and the
 * estimates of a reciprocal and a reciprocal square root. Fixed inputs pin exact results, above
 * all at the edges such as zeros, infinities, NaNs, denormals and the limits of the range. A
 * seeded random sweep then bounds the relative error of both estimates.
 */
#include "Common/FloatUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "Common/CommonTypes.h"

namespace
{
double D(u64 bits)
{
  return std::bit_cast<double>(bits);
}

TEST(FloatUtils, ClassifiesDoublesAndFloats)
{
  using L = std::numeric_limits<double>;
  using LF = std::numeric_limits<float>;
  // The codes are built from bits: 0x4 for a positive and 0x8 for a negative number, 0x2 for zero,
  // 0x1 added for infinity, and 0x10 added for a denormal or a negative zero. A negative denormal
  // is therefore 0x18. A NaN gives 0x11 whatever its sign and whether it is quiet or signalling.
  const struct
  {
    double d;
    float f;
    u32 expected;
  } cases[] = {
      {0.0, 0.0f, 0x2},
      {-0.0, -0.0f, 0x12},
      {1.5, 1.5f, 0x4},
      {-L::max(), -LF::max(), 0x8},
      {L::denorm_min(), LF::denorm_min(), 0x14},
      {-L::denorm_min(), -LF::denorm_min(), 0x18},
      {L::infinity(), LF::infinity(), 0x5},
      {-L::infinity(), -LF::infinity(), 0x9},
      {L::quiet_NaN(), LF::quiet_NaN(), 0x11},
      {-L::signaling_NaN(), -LF::signaling_NaN(), 0x11},
      {L::min(), LF::min(), 0x4},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Common::FPRFClassOfDouble(c.d), c.expected) << c.d;
    EXPECT_EQ(Common::FPRFClassOfFloat(c.f), c.expected) << c.f;
  }
  // A double below the float range is still a normal double.
  EXPECT_EQ(Common::FPRFClassOfDouble(1e-300), 0x4u);
}

struct EstimateCase
{
  u64 input;
  u64 expected;
};

void CheckEstimates(double (*estimate)(double), const std::vector<EstimateCase>& cases)
{
  for (const EstimateCase& c : cases)
  {
    // Bits are compared instead of values: as doubles, -0.0 would equal 0.0 and a NaN would not
    // equal itself.
    EXPECT_EQ(std::bit_cast<u64>(estimate(D(c.input))), c.expected)
        << fmt::format("input {:016x}", c.input);
  }
}

TEST(FloatUtils, ReciprocalEstimate)
{
  // The rows fix both ends of the range. The reciprocal of 2^-130 is beyond a float, so the
  // largest float, 0x47EFFFFFE0000000 as a double, is expected. At the other end 2^125 still gets
  // an estimate, while 2^126 and 2^127 give a zero with the input's sign.
  CheckEstimates(Common::ApproximateReciprocal,
                 {
                     {0x3FF0000000000000, 0x3FEFFF0000000000}, // 1.0
                     {0x4000000000000000, std::bit_cast<u64>(0.49993896484375)},
                     {std::bit_cast<u64>(1.2345), 0x3FE9EC5800000000},
                     {std::bit_cast<u64>(-7.5), 0xBFC1108000000000},
                     {std::bit_cast<u64>(0.1), 0x40240013C0000000},
                     {0x0000000000000000, 0x7FF0000000000000},
                     {0x8000000000000000, 0xFFF0000000000000},
                     {0x7FF0000000000000, 0x0000000000000000},
                     {0xFFF0000000000000, 0x8000000000000000},
                     {0x7FF0000000000001, 0x7FF8000000000001}, // NaN made quiet
                     {0x37D0000000000000, 0x47EFFFFFE0000000}, // 2^-130
                     {0xB7D0000000000000, 0xC7EFFFFFE0000000},
                     {0x0000000000000001, 0x47EFFFFFE0000000}, // denormal
                     {0x47E0000000000000, 0x0000000000000000}, // 2^127
                     {0xC7D0000000000000, 0x8000000000000000}, // -2^126
                     {0x47C0000000000000, 0x381FFF0000000000}, // 2^125 still estimated
                 });
}

TEST(FloatUtils, ReciprocalSquareRootEstimate)
{
  // Negative zero gives negative infinity, but a negative number, even the smallest denormal,
  // gives a NaN.
  CheckEstimates(Common::ApproximateReciprocalSquareRoot,
                 {
                     {0x3FF0000000000000, 0x3FEFFE8000000000}, // 1.0
                     {0x4010000000000000, std::bit_cast<u64>(0.499908447265625)},
                     {0x0000000000000000, 0x7FF0000000000000},
                     {0x8000000000000000, 0xFFF0000000000000},
                     {0x7FF0000000000000, 0x0000000000000000},
                     {0xFFF0000000000000, 0x7FF8000000000000},
                     {0xBFF0000000000000, 0x7FF8000000000000}, // -1.0
                     {0x8000000000000001, 0x7FF8000000000000}, // negative denormal
                     {0xFFF0000000000001, 0xFFF8000000000001}, // NaN made quiet
                 });
}

// Both estimates stay within the console's documented 1/4096 of the exact result, including
// denormal inputs (normalised before the table lookup).
TEST(FloatUtils, EstimatesAreCloseToExactResults)
{
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  // This range keeps the reciprocal clear of the clamping at 2^-130 and the zero result at 2^126
  // that ReciprocalEstimate expects; the relative bound could not hold there.
  std::uniform_int_distribution<int> exponent(-120, 120);
  for (int i = 0; i < 20000; ++i)
  {
    const double x = std::ldexp(mantissa(rng), exponent(rng));
    EXPECT_LT(std::abs(Common::ApproximateReciprocal(x) * x - 1.0), 1.0 / 4096) << x;
    EXPECT_LT(std::abs(Common::ApproximateReciprocalSquareRoot(x) * std::sqrt(x) - 1.0), 1.0 / 4096)
        << x;
  }
  // Denormals are tried with the root alone. For the smallest, 2^-1074, the exact result is 2^537,
  // which fits a double, while its plain reciprocal is clamped.
  for (u64 bits :
       {0x0000000000000001ULL, 0x0000000000000003ULL, 0x000FFFFFFFFFFFFFULL, 0x0000123456789ABCULL})
  {
    const long double x = D(bits);
    const long double exact = 1.0L / std::sqrt(x);
    EXPECT_LT(std::abs(Common::ApproximateReciprocalSquareRoot(D(bits)) / exact - 1.0L),
              1.0L / 4096)
        << fmt::format("{:016x}", bits);
  }
}
} // namespace
