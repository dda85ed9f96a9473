/*
 * Compares the guest floating-point helpers with expected bit patterns, then runs the interpreter
 * on the same table of instruction rules. The first tests call classification, estimate, rounding
 * and quantising helpers directly. The rule table gives operands and a starting FPSCR for each
 * row, with the expected result, FPSCR and whether the target is written. ApplyRule sends a row to
 * the matching helper after the host rounding mode is set, while the fixture test runs the
 * assembled instruction on the same operands. A changed row therefore has to hold for both paths.
 */
#include "GuestFloat/GuestFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Common/CommonTypes.h"
#include "Common/Host/FPURoundMode.h"
#include "TestSupport/PowerPC/FPInstructionFixture.h"

namespace
{
double D(u64 bits)
{
  return std::bit_cast<double>(bits);
}

TEST(GuestFloat, ClassifiesDoublesAndFloats)
{
  using L = std::numeric_limits<double>;
  using LF = std::numeric_limits<float>;
  // expected is the five-bit result class before it is shifted to its place in FPSCR: 0x11 for a
  // NaN becomes 0x11000. The float column uses the float type's own limits, so its denormal is
  // 2^-149 and not the double's 2^-1074.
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
    EXPECT_EQ(guest_fprf_double(std::bit_cast<u64>(c.d)), c.expected << 12) << c.d;
    EXPECT_EQ(guest_fprf_single(c.f), c.expected << 12) << c.f;
    // Widening makes a float denormal a normal double: 2^-149 has an ordinary double exponent. The
    // widened form must still report the class of the single, 0x14, where guest_fprf_double would
    // look only at the double's range.
    EXPECT_EQ(guest_fprf_widened_single(std::bit_cast<u64>(static_cast<double>(c.f))),
              c.expected << 12)
        << c.f;
  }
  // A double below the float range is still a normal double.
  EXPECT_EQ(guest_fprf_double(std::bit_cast<u64>(1e-300)), 0x4000u);
}

struct EstimateCase
{
  // Operands and results are kept as bits because comparing doubles would treat 0.0 and -0.0 as
  // equal and a NaN as different from itself.
  u64 input;
  u64 expected;
};

void CheckEstimates(double (*estimate)(double), const std::vector<EstimateCase>& cases)
{
  for (const EstimateCase& c : cases)
  {
    EXPECT_EQ(std::bit_cast<u64>(estimate(D(c.input))), c.expected)
        << fmt::format("input {:016x}", c.input);
  }
}

TEST(GuestFloat, ReciprocalEstimate)
{
  // The estimate is deliberately not exact: for 1.0 it is 1 - 2^-13, and for 2.0 half of that.
  // Inputs too small for a single-range reciprocal give the largest single with the input's sign,
  // not infinity. At the other end 2^126 already gives a signed zero, since its estimate would
  // fall just below 2^-126, the smallest normal single.
  CheckEstimates(guest_fp_reciprocal_estimate,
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

TEST(GuestFloat, ReciprocalSquareRootEstimate)
{
  // A negative zero still gives negative infinity, while other negative inputs, down to the
  // smallest denormal and including -infinity, give the default NaN. A NaN input keeps its sign
  // and payload and only gains the quiet bit.
  CheckEstimates(guest_fp_reciprocal_sqrt_estimate,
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
TEST(GuestFloat, EstimatesAreCloseToExactResults)
{
  // The fixed seed repeats the same inputs on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  // Keeps x between 2^-120 and 2^121, clear of the ends where the reciprocal estimate saturates
  // (2^-130) or becomes zero (2^126). A wider range would break the error bound below.
  std::uniform_int_distribution<int> exponent(-120, 120);
  for (int i = 0; i < 20000; ++i)
  {
    const double x = std::ldexp(mantissa(rng), exponent(rng));
    // Multiplying the estimate by x gives 1 for an exact reciprocal, so the distance from 1 is the
    // relative error, whatever the size of x.
    EXPECT_LT(std::abs(guest_fp_reciprocal_estimate(x) * x - 1.0), 1.0 / 4096) << x;
    EXPECT_LT(std::abs(guest_fp_reciprocal_sqrt_estimate(x) * std::sqrt(x) - 1.0), 1.0 / 4096) << x;
  }
  // Denormals are tried only with the square root, because the reciprocal estimate saturates for
  // them. Their inverse square roots are well within range: the smallest input, 2^-1074, has the
  // exact result 2^537.
  for (u64 bits :
       {0x0000000000000001ULL, 0x0000000000000003ULL, 0x000FFFFFFFFFFFFFULL, 0x0000123456789ABCULL})
  {
    const long double x = D(bits);
    const long double exact = 1.0L / std::sqrt(x);
    EXPECT_LT(std::abs(guest_fp_reciprocal_sqrt_estimate(D(bits)) / exact - 1.0L), 1.0L / 4096)
        << fmt::format("{:016x}", bits);
  }
}
TEST(GuestFloat, MultiplicandKeeps25SignificantBits)
{
  // For normal numbers 25 significant bits leave 24 fraction bits, so the low 28 bits are dropped.
  // A remainder of 0x8000000 is exactly half of the last kept step, 0x10000000, and rounds up in
  // magnitude; 0x7FFFFFF is just below half and is dropped. In the denormal 0x3000001 the leading
  // one is bit 25, so a single bit is dropped and the value becomes 0x3000002.
  const std::pair<u64, u64> cases[] = {
      {0x3FF0000008000000, 0x3FF0000010000000}, // halfway rounds away from zero
      {0xBFF0000008000000, 0xBFF0000010000000},
      {0x3FF0000007FFFFFF, 0x3FF0000000000000},
      {0x000FFFFFFFFFFFFF, 0x0010000000000000}, // a denormal rounds up into the normals
      {0x0000000003000001, 0x0000000003000002}, // 25 bits counted from the leading one
      {0x0000000000000001, 0x0000000000000001},
      {0x7FF0000000000001, 0x7FF0000000000001}, // a NaN keeps its payload
      {0x7FF0000000000000, 0x7FF0000000000000},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(guest_fp_round_multiplicand(in), out) << fmt::format("{:016x}", in);
}

// The quantised conversions: 6-bit two's-complement scales, integer stores clamped and
// truncated, float stores truncated with tiny values flushed.
TEST(GuestFloat, QuantizedConversions)
{
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_U8, 1, 1), 0.5f);
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_U8, 1, 31), std::ldexp(1.0f, -31));
  // From 32 up the scale is negative: 32 means -32, so the load multiplies by 2^32, and 63 means
  // -1, so 1 becomes 2.
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_U8, 1, 32), std::ldexp(1.0f, 32));
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_U8, 1, 63), 2.0f);
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_S8, 0xFF, 0), -1.0f);
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_S16, 0x8000, 0), -32768.0f);
  EXPECT_EQ(guest_dequantize(GUEST_QUANTIZE_U16, 0xFFFF, 0), 65535.0f);

  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U8, 1.0f, 1), 2u);
  // Stores scale the opposite way to loads: 63 again means -1, but here 4.0 is halved to 2.
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U8, 4.0f, 63), 2u);
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U16, 1.0f, 32), 0u); // times 2^-32
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U8, 300.0f, 0), 255u);
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U8, -1.0f, 0), 0u);
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_S16, 70000.0f, 0), 0x7FFFu);
  // Clamping gives -32768, returned as the 16-bit pattern 0x8000 without sign extension. In the
  // same way -1.75 below truncates to -1 and comes back as 0xFF.
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_S16, -70000.0f, 0), 0x8000u);
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_S8, -1.75f, 0), 0xFFu);
  // Scaling comes before truncation: 1.5 * 2^-1 is 0.75, which becomes 0. Truncating first would
  // also lose the fraction of values scaled up.
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U16, 1.5f, 63), 0u);
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U16, 3.0f, 2), 12u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN has no place in the clamping range, so its result is fixed here as zero for unsigned and
  // signed types alike.
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_U8, nan, 0), 0u);
  EXPECT_EQ(guest_quantize(GUEST_QUANTIZE_S16, nan, 5), 0u);

  // Flushing keeps the sign, so the negative tiny value ends as 0x80000000.
  EXPECT_EQ(guest_quantize_float(std::ldexp(1.0, -130)), 0x00000000u);
  EXPECT_EQ(guest_quantize_float(-std::ldexp(1.0, -130)), 0x80000000u);
  EXPECT_EQ(guest_quantize_float(-0.0), 0x80000000u);
  EXPECT_EQ(guest_quantize_float(1.0), 0x3F800000u);
  // Truncated, not rounded: 1 + 2^-23 - 2^-52 keeps the smaller single.
  EXPECT_EQ(guest_quantize_float(D(0x3FF000001FFFFFFFULL)), 0x3F800000u);
  // A signalling NaN stays signalling: the single's quiet bit, 0x00400000, is clear in 0x7FA00000.
  // A host conversion from double to float would normally set it.
  EXPECT_EQ(guest_quantize_float(D(0x7FF4000000000000ULL)), 0x7FA00000u);

  EXPECT_EQ(guest_quantized_size(GUEST_QUANTIZE_FLOAT), 4u);
  EXPECT_EQ(guest_quantized_size(GUEST_QUANTIZE_S8), 1u);
  EXPECT_EQ(guest_quantized_size(GUEST_QUANTIZE_U16), 2u);
  EXPECT_EQ(guest_quantized_size(2), 0u);
}

// One instruction rule on operands as bits: its result and FPSCR, in the host rounding mode
// that FPSCR RN and NI select.
enum class Rule
{
  // The order carries meaning twice. Add to Div are cast to GuestFPOp in ApplyRule, and each value
  // is the index of its instruction in the interpreter test's word list. A new rule needs a place
  // in both.
  Add,
  Sub,
  Mul,
  Div,
  Adds,
  Muls,
  Madd,
  Madds,
  Frsp,
  Fres,
  Frsqrte,
  Fctiw,
};

struct RuleCase
{
  const char* name;
  Rule rule;
  u64 a, b, c; // c: the multiplicand of the fused forms
  u32 fpscr_in;
  // False when an enabled exception leaves the target register alone. The helper test then skips
  // result, and the interpreter test expects the register's earlier contents.
  bool written;
  u64 result;
  u32 fpscr_out;
};

constexpr u64 kOne = 0x3FF0000000000000;
constexpr u64 kTwo = 0x4000000000000000;
constexpr u64 kZero = 0;
constexpr u64 kInf = 0x7FF0000000000000;
constexpr u64 kNegInf = 0xFFF0000000000000;
// The payloads differ so that a result shows which operand's NaN was passed on.
constexpr u64 kQNaN1 = 0x7FF8000000000001;
constexpr u64 kQNaN2 = 0x7FF8000000000002;
constexpr u64 kQNaN3 = 0x7FF8000000000003;
// Setting the quiet bit of this value gives exactly kQNaN1, and the same holds for kSNaN2 and
// kQNaN2. The table uses that to express a quieted operand.
constexpr u64 kSNaN1 = 0x7FF0000000000001;
constexpr u64 kSNaN2 = 0x7FF0000000000002;
// The payload is zero, so a NaN made by an invalid operation can be told from one passed on from
// the operands above.
constexpr u64 kDefaultNaN = 0x7FF8000000000000;
// 1 + 3/4 of a single ulp, and its negative: exact doubles between two singles.
constexpr u64 kOneAndThreeQuarters = 0x3FF0000018000000;
constexpr u64 kSingleAboveOne = 0x3FF0000020000000;
constexpr u64 kThreeQuartersUlp = 0x3E78000000000000; // 3 * 2^-25
// The sign bit alone: ORed into a positive constant it negates it, and by itself it is -0.0.
constexpr u64 kNeg = 0x8000000000000000;
constexpr u64 kTinySingle = 0x37D0000000000000; // 2^-130, a single denormal
constexpr u64 kHuge = 0x47EFFFFFE0000000;       // the largest single

// Result classes already shifted to their place in FPSCR, ready to be ORed with the exception bits
// of a row.
constexpr u32 kNaNClass = 0x11000, kPlusNormal = 0x4000, kMinusNormal = 0x8000;
constexpr u32 kPlusZero = 0x2000, kPlusDenormal = 0x14000, kPlusInf = 0x5000;
constexpr u32 FX = GUEST_FPSCR_FX, FEX = GUEST_FPSCR_FEX, VX = GUEST_FPSCR_VX;
constexpr u32 XXFI = GUEST_FPSCR_XX | GUEST_FPSCR_FI, FR = GUEST_FPSCR_FR;
constexpr u32 NI = GUEST_FPSCR_NI;

// In the adds rows, 1 plus three quarters of a single ulp lies between 1 and 1 + 2^-23: nearest
// and up give the upper single, toward zero and down give 1. With both signs reversed, up and down
// change places. Those inexact adds rows expect no XX or FI; the inexact frsp and fctiw rows do.
// The fctiw rows also expect no result class, and -0.5 converted to zero sets bit 32 of the result
// to record the lost sign.
const RuleCase kRuleCases[] = {
    // NaN operands: the first NaN in A, B, C order, quieted; a signalling one raises VXSNAN.
    {"qnan + qnan", Rule::Add, kQNaN1, kQNaN2, 0, 0, true, kQNaN1, kNaNClass},
    {"1 + qnan", Rule::Add, kOne, kQNaN2, 0, 0, true, kQNaN2, kNaNClass},
    {"qnan + snan", Rule::Add, kQNaN1, kSNaN2, 0, 0, true, kQNaN1,
     FX | VX | GUEST_FPSCR_VXSNAN | kNaNClass},
    {"snan * 2", Rule::Mul, kSNaN1, kTwo, 0, 0, true, kQNaN1,
     FX | VX | GUEST_FPSCR_VXSNAN | kNaNClass},
    {"1 * qnan + qnan (b before c)", Rule::Madd, kOne, kQNaN2, kQNaN3, 0, true, kQNaN2, kNaNClass},
    {"snan + 1, VE keeps the target", Rule::Add, kSNaN1, kOne, 0, GUEST_FPSCR_VE, false, 0,
     FX | FEX | VX | GUEST_FPSCR_VXSNAN | GUEST_FPSCR_VE},
    {"FR and FI cleared by a NaN", Rule::Add, kQNaN1, kOne, 0, FR | GUEST_FPSCR_FI, true, kQNaN1,
     kNaNClass},
    // Invalid operations give the default NaN.
    {"inf - inf", Rule::Sub, kInf, kInf, 0, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXISI | kNaNClass},
    {"inf * 0", Rule::Mul, kInf, kZero, 0, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXIMZ | kNaNClass},
    {"inf / inf", Rule::Div, kInf, kInf, 0, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXIDI | kNaNClass},
    {"0 / 0", Rule::Div, kZero, kZero, 0, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXZDZ | kNaNClass},
    {"inf * 0 + 1", Rule::Madd, kInf, kOne, kZero, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXIMZ | kNaNClass},
    {"inf * 1 + -inf", Rule::Madd, kInf, kNegInf, kOne, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXISI | kNaNClass},
    {"VXISI already set: no new FX", Rule::Sub, kInf, kInf, 0, GUEST_FPSCR_VXISI, true, kDefaultNaN,
     VX | GUEST_FPSCR_VXISI | kNaNClass},
    // Zero divide.
    {"1 / 0", Rule::Div, kOne, kZero, 0, 0, true, kInf, FX | GUEST_FPSCR_ZX | kPlusInf},
    {"1 / 0, ZE keeps the target", Rule::Div, kOne, kZero, 0, GUEST_FPSCR_ZE, false, 0,
     FX | FEX | GUEST_FPSCR_ZX | GUEST_FPSCR_ZE},
    // Rounding to single in each mode, both signs.
    {"adds nearest", Rule::Adds, kOne, kThreeQuartersUlp, 0, 0, true, kSingleAboveOne, kPlusNormal},
    {"adds toward zero", Rule::Adds, kOne, kThreeQuartersUlp, 0, 1, true, kOne, 1 | kPlusNormal},
    {"adds up", Rule::Adds, kOne, kThreeQuartersUlp, 0, 2, true, kSingleAboveOne, 2 | kPlusNormal},
    {"adds down", Rule::Adds, kOne, kThreeQuartersUlp, 0, 3, true, kOne, 3 | kPlusNormal},
    {"-adds up", Rule::Adds, kOne | kNeg, kThreeQuartersUlp | kNeg, 0, 2, true, kOne | kNeg,
     2 | kMinusNormal},
    {"-adds down", Rule::Adds, kOne | kNeg, kThreeQuartersUlp | kNeg, 0, 3, true,
     kSingleAboveOne | kNeg, 3 | kMinusNormal},
    {"frsp nearest rounds up", Rule::Frsp, 0, kOneAndThreeQuarters, 0, 0, true, kSingleAboveOne,
     FX | XXFI | FR | kPlusNormal},
    {"frsp toward zero", Rule::Frsp, 0, kOneAndThreeQuarters, 0, 1, true, kOne,
     FX | XXFI | 1 | kPlusNormal},
    {"frsp exact clears FI and FR", Rule::Frsp, 0, kOne, 0, FR | GUEST_FPSCR_FI, true, kOne,
     kPlusNormal},
    // The multiplicand of a single multiply keeps 25 bits, halfway rounded away from zero: the
    // product is then exact where truncating the unrounded one would give 1.
    {"muls rounds the multiplicand", Rule::Muls, kOne, kOneAndThreeQuarters, 0, 1, true,
     kSingleAboveOne, 1 | kPlusNormal},
    // Non-IEEE mode flushes denormal results to zero.
    {"mul to a denormal double", Rule::Mul, 0x0170000000000000, 0x3D70000000000000, 0, 0, true,
     0x0000000400000000, kPlusDenormal},
    {"mul to a denormal double, NI", Rule::Mul, 0x0170000000000000, 0x3D70000000000000, 0, NI, true,
     kZero, NI | kPlusZero},
    {"adds to a denormal single", Rule::Adds, kTinySingle, kZero, 0, 0, true, kTinySingle,
     kPlusDenormal},
    {"adds to a denormal single, NI", Rule::Adds, kTinySingle, kZero, 0, NI, true, kZero,
     NI | kPlusZero},
    {"-adds to a denormal single, NI", Rule::Adds, kTinySingle | kNeg, kZero | kNeg, 0, NI, true,
     kNeg, NI | 0x12000},
    // Estimates at their edges.
    {"fres 1", Rule::Fres, 0, kOne, 0, 0, true, 0x3FEFFF0000000000, kPlusNormal},
    {"fres 0", Rule::Fres, 0, kZero, 0, 0, true, kInf, FX | GUEST_FPSCR_ZX | kPlusInf},
    {"fres 2^-130 saturates", Rule::Fres, 0, kTinySingle, 0, 0, true, kHuge, kPlusNormal},
    {"fres snan", Rule::Fres, 0, kSNaN1, 0, 0, true, kQNaN1,
     FX | VX | GUEST_FPSCR_VXSNAN | kNaNClass},
    {"frsqrte 1", Rule::Frsqrte, 0, kOne, 0, 0, true, 0x3FEFFE8000000000, kPlusNormal},
    {"frsqrte -1", Rule::Frsqrte, 0, kOne | kNeg, 0, 0, true, kDefaultNaN,
     FX | VX | GUEST_FPSCR_VXSQRT | kNaNClass},
    {"frsqrte -1, VE", Rule::Frsqrte, 0, kOne | kNeg, 0, GUEST_FPSCR_VE, false, 0,
     FX | FEX | VX | GUEST_FPSCR_VXSQRT | GUEST_FPSCR_VE},
    {"frsqrte 0", Rule::Frsqrte, 0, kZero, 0, 0, true, kInf, FX | GUEST_FPSCR_ZX | kPlusInf},
    // Conversion to a 32-bit integer.
    {"fctiw 2.5 to even", Rule::Fctiw, 0, 0x4004000000000000, 0, 0, true, 0xFFF8000000000002,
     FX | XXFI},
    {"fctiw 3.5 to even", Rule::Fctiw, 0, 0x400C000000000000, 0, 0, true, 0xFFF8000000000004,
     FX | XXFI | FR},
    {"fctiw -0.5 to zero", Rule::Fctiw, 0, 0xBFE0000000000000, 0, 1, true, 0xFFF8000100000000,
     FX | XXFI | 1},
    {"fctiw 3e9 saturates", Rule::Fctiw, 0, 0x41E65A0BC0000000, 0, 0, true, 0xFFF800007FFFFFFF,
     FX | VX | GUEST_FPSCR_VXCVI},
    {"fctiw nan", Rule::Fctiw, 0, kQNaN1, 0, 0, true, 0xFFF8000080000000,
     FX | VX | GUEST_FPSCR_VXCVI},
};

// Returns whether the target register is to be written and stores the result as bits. One-operand
// rules take their operand from b, as the instructions take it from frB. The caller must already
// have set the host rounding mode.
bool ApplyRule(const RuleCase& c, GuestFPEnv* env, u64* result)
{
  double value = 0.0;
  bool written = false;
  switch (c.rule)
  {
  case Rule::Add:
  case Rule::Sub:
  case Rule::Mul:
  case Rule::Div:
    // The cast relies on Rule and GuestFPOp numbering the four operations alike; the calling test
    // has a static_assert on the last of them.
    written = guest_fp_arith(env, static_cast<GuestFPOp>(static_cast<int>(c.rule)), false, D(c.a),
                             D(c.b), &value);
    break;
  case Rule::Adds:
    written = guest_fp_arith(env, GUEST_FP_ADD, true, D(c.a), D(c.b), &value);
    break;
  case Rule::Muls:
    // b is the multiplicand that gets cut to 25 bits. In the muls row, the fraction 0x18000000
    // rounds to 0x20000000, so 1 * b is exactly 1 + 2^-23 even when rounding toward zero.
    written = guest_fp_arith(env, GUEST_FP_MUL, true, D(c.a), D(c.b), &value);
    break;
  case Rule::Madd:
  case Rule::Madds:
    // The operands go in as a, c, b, because the instruction computes a * c + b.
    written =
        guest_fp_fused(env, D(c.a), D(c.c), D(c.b), c.rule == Rule::Madds, false, false, &value);
    break;
  case Rule::Frsp:
    written = guest_fp_frsp(env, D(c.b), &value);
    break;
  case Rule::Fres:
    written = guest_fp_fres(env, D(c.b), &value);
    break;
  case Rule::Frsqrte:
    written = guest_fp_frsqrte(env, D(c.b), &value);
    break;
  case Rule::Fctiw:
    // The conversion writes an integer pattern straight into result and is given the rounding mode
    // as an argument. Leaving here keeps the line after the switch from overwriting that pattern
    // with the unused value.
    return guest_fp_fctiw(env, D(c.b), c.fpscr_in & GUEST_FPSCR_RN, result);
  }
  *result = std::bit_cast<u64>(value);
  return written;
}

TEST(GuestFloat, RulesGiveTheGuestsResultsAndFPSCR)
{
  static_assert(static_cast<int>(Rule::Div) == GUEST_FP_DIV);
  // The loop changes the host's rounding and denormal handling for the whole thread, so the state
  // is saved here and loaded again at the end. Checks inside the loop should stay EXPECT: a
  // failing ASSERT would return before the state is restored.
  Common::SaveSIMDState();
  for (const RuleCase& c : kRuleCases)
  {
    Common::SetSIMDMode(c.fpscr_in & GUEST_FPSCR_RN, (c.fpscr_in & GUEST_FPSCR_NI) != 0);
    // The raised bits start at zero for each row, so what they hold afterwards comes from this
    // rule alone.
    GuestFPEnv env{c.fpscr_in, 0};
    u64 result = 0;
    const bool written = ApplyRule(c, &env, &result);
    EXPECT_EQ(written, c.written) << c.name;
    // Results are compared only if both sides say the target is written; a disagreement has
    // already been reported by the check above.
    if (written && c.written)
    {
      EXPECT_EQ(result, c.result) << fmt::format("{}: {:016x}", c.name, result);
    }
    EXPECT_EQ(env.fpscr, c.fpscr_out) << fmt::format("{}: {:08x}", c.name, env.fpscr);
    // Every exception bit the rule set is reported as raised.
    EXPECT_EQ((c.fpscr_out & ~c.fpscr_in & GUEST_FPSCR_EXCEPTION_BITS) & ~env.raised, 0u) << c.name;
  }
  Common::LoadSIMDState();
}

// The interpreter's instructions give the same table.
class GuestFloatInterpreterTest : public FPInstructionFixture
{
};

TEST_F(GuestFloatInterpreterTest, InstructionsFollowTheRules)
{
  // frD 1, frA 2, the second operand 3 (frB, or frC of the multiplies), frC 4 of the fused
  // forms; in the order of Rule.
  const std::vector<u32> words = AssembleWords(
      {"fadd 1,2,3", "fsub 1,2,3", "fmul 1,2,3", "fdiv 1,2,3", "fadds 1,2,3", "fmuls 1,2,3",
       "fmadd 1,2,4,3", "fmadds 1,2,4,3", "frsp 1,3", "fres 1,3", "frsqrte 1,3", "fctiw 1,3"});
  // The loop below indexes words by Rule, so a wrong count must stop the test here instead of
  // reading past the end or running a different instruction.
  ASSERT_EQ(words.size(), 12u);
  // A pattern that no row has as its result, so a target that was wrongly written, or wrongly left
  // alone, shows up.
  constexpr u64 kUntouched = 0x0123456789ABCDEF;
  for (const RuleCase& c : kRuleCases)
  {
    SetFPSCR(c.fpscr_in);
    // The target is filled again for every row, since the previous instruction may have written
    // it.
    SetPairBits(1, kUntouched, kUntouched);
    SetPairBits(2, c.a, 0);
    SetPairBits(3, c.b, 0);
    SetPairBits(4, c.c, 0);
    Run(words[static_cast<size_t>(c.rule)]);
    // For a suppressed write the register must still hold the pattern, which checks the effect
    // itself where the helper test sees only a returned flag.
    EXPECT_EQ(m_ppc.ps[1].first, c.written ? c.result : kUntouched)
        << fmt::format("{}: {:016x}", c.name, m_ppc.ps[1].first);
    EXPECT_EQ(m_ppc.fpscr, c.fpscr_out) << fmt::format("{}: {:08x}", c.name, m_ppc.fpscr);
  }
  // The rows leave exception bits set in FPSCR, so it is cleared once the table is done.
  SetFPSCR(0);
}
} // namespace
