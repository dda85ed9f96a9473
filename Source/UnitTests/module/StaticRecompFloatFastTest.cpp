// The inline fast paths against the floating-point helpers they stand in for: whenever a fast
// path takes an input it must leave exactly the destination and FPSCR the helper leaves (FPRF
// settled from the result as generated code settles it), and when it declines it must write
// nothing. Operands are a table of special and boundary values
// crossed with each other, then random patterns from a fixed seed, in every rounding mode with
// the host set to match, with and without non-IEEE mode and the exception enables.

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Host/FPURoundMode.h"
#include "TestSupport/Module/ModuleHost.h"
#include "module/StaticRecompContract.h"
#include "module/StaticRecompHelpers.h"

// The fast paths as generated code compiles them: the module's processor features, no
// contraction, no assumed rounding mode.
#pragma GCC push_options
#pragma GCC target("avx,avx2,fma,bmi,bmi2,movbe,lzcnt")
#pragma GCC optimize("rounding-math", "fp-contract=off")
#include "module/StaticRecompFloatFast.h"

namespace
{
struct Inputs
{
  uint64_t a0, a1, b0, b1, c0, c1;
};

// r0 and r1 are what generated code stores in ps0[d] and ps1[d] after a fast path returns 1.
using FastFn = int (*)(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1);

// What generated code does after a fast path took an input: FPRF from the result.
// (The result by address: it is read after the fast path wrote it.)
int Settled(int taken, uint32_t* fpscr, int kind, const uint64_t* result)
{
  if (taken)
    *fpscr = recomp_fprf_settle(*fpscr, kind, *result);
  return taken;
}

// The classification steps, for the tests below that are built without these options.
uint32_t Settle(uint32_t fpscr, int kind, uint64_t bits)
{
  return recomp_fprf_settle(fpscr, kind, bits);
}

uint32_t SingleClass(float value)
{
  return guest_fprf_single(value);
}

uint32_t DoubleClass(uint64_t bits)
{
  return guest_fprf_double(bits);
}

#define SCALAR(name, x, y)                                                                         \
  int Fast_##name(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t*)                      \
  {                                                                                                \
    return Settled(recomp_fast_##name(fpscr, in.x, in.y, r0), fpscr, RECOMP_FPRF_DOUBLE, r0);      \
  }
#define SCALAR_SINGLE(name, x, y)                                                                  \
  int Fast_##name(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)                   \
  {                                                                                                \
    uint64_t r;                                                                                    \
    if (!recomp_fast_##name(fpscr, in.x, in.y, &r))                                                \
      return 0;                                                                                    \
    *r0 = *r1 = r;                                                                                 \
    return Settled(1, fpscr, RECOMP_FPRF_SINGLE, &r);                                              \
  }

SCALAR(fadd, a0, b0)
SCALAR(fsub, a0, b0)
SCALAR(fmul, a0, c0)
SCALAR(fdiv, a0, b0)
SCALAR_SINGLE(fadds, a0, b0)
SCALAR_SINGLE(fsubs, a0, b0)
SCALAR_SINGLE(fmuls, a0, c0)
SCALAR_SINGLE(fdivs, a0, b0)

int Fast_frsp(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  uint64_t r;
  if (!recomp_fast_frsp(fpscr, in.b0, &r))
    return 0;
  *r0 = *r1 = r;
  return Settled(1, fpscr, RECOMP_FPRF_SINGLE, &r);
}

int Fast_fctiw(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t*)
{
  return recomp_fast_fctiw(fpscr, in.b0, r0);
}

int Fast_fctiwz(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t*)
{
  return recomp_fast_fctiwz(fpscr, in.b0, r0);
}

#define FUSED(name, single, negate_b, negate_result)                                               \
  int Fast_##name(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)                   \
  {                                                                                                \
    uint64_t r;                                                                                    \
    if (!recomp_fast_fmadd(fpscr, in.a0, in.c0, in.b0, single, negate_b, negate_result, &r))       \
      return 0;                                                                                    \
    *r0 = r;                                                                                       \
    if (single)                                                                                    \
      *r1 = r;                                                                                     \
    return Settled(1, fpscr, single ? RECOMP_FPRF_SINGLE : RECOMP_FPRF_DOUBLE, &r);                \
  }
FUSED(fmadd, 0, 0, 0)
FUSED(fmsub, 0, 1, 0)
FUSED(fnmadd, 0, 0, 1)
FUSED(fnmsub, 0, 1, 1)
FUSED(fmadds, 1, 0, 0)
FUSED(fmsubs, 1, 1, 0)
FUSED(fnmadds, 1, 0, 1)
FUSED(fnmsubs, 1, 1, 1)

// The compare's CR field stands in for the destination's ps0.
#define COMPARE(name, ordered)                                                                     \
  int Fast_##name(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t*)                      \
  {                                                                                                \
    uint32_t field;                                                                                \
    if (!recomp_fast_fcmp(fpscr, in.a0, in.b0, ordered, &field))                                   \
      return 0;                                                                                    \
    *r0 = field;                                                                                   \
    return 1;                                                                                      \
  }
COMPARE(fcmpu, 0)
COMPARE(fcmpo, 1)

#define PAIRED(name)                                                                               \
  int Fast_##name(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)                   \
  {                                                                                                \
    return Settled(recomp_fast_##name(fpscr, in.a0, in.a1, in.b0, in.b1, r0, r1), fpscr,           \
                   RECOMP_FPRF_SINGLE, r0);                                                        \
  }
PAIRED(ps_add)
PAIRED(ps_sub)
PAIRED(ps_div)

int Fast_ps_mul(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_mul(fpscr, in.a0, in.a1, in.c0, in.c1, r0, r1), fpscr,
                 RECOMP_FPRF_SINGLE, r0);
}

int Fast_ps_muls0(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_muls0(fpscr, in.a0, in.a1, in.c0, r0, r1), fpscr,
                 RECOMP_FPRF_SINGLE, r0);
}

int Fast_ps_muls1(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_muls1(fpscr, in.a0, in.a1, in.c1, r0, r1), fpscr,
                 RECOMP_FPRF_SINGLE, r0);
}

#define PAIRED_FUSED(name, negate_b, negate_result)                                                \
  int Fast_##name(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)                   \
  {                                                                                                \
    return Settled(recomp_fast_ps_madd(fpscr, in.a0, in.a1, in.c0, in.c1, in.b0, in.b1, negate_b,  \
                                       negate_result, r0, r1),                                     \
                   fpscr, RECOMP_FPRF_SINGLE, r0);                                                 \
  }
PAIRED_FUSED(ps_madd, 0, 0)
PAIRED_FUSED(ps_msub, 1, 0)
PAIRED_FUSED(ps_nmadd, 0, 1)
PAIRED_FUSED(ps_nmsub, 1, 1)

int Fast_ps_madds0(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_madds0(fpscr, in.a0, in.a1, in.c0, in.b0, in.b1, r0, r1), fpscr,
                 RECOMP_FPRF_SINGLE, r0);
}

int Fast_ps_madds1(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_madds1(fpscr, in.a0, in.a1, in.c1, in.b0, in.b1, r0, r1), fpscr,
                 RECOMP_FPRF_SINGLE, r0);
}

int Fast_ps_sum0(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_sum0(fpscr, in.a0, in.c1, in.b1, r0, r1), fpscr, RECOMP_FPRF_SINGLE,
                 r0);
}

int Fast_ps_sum1(uint32_t* fpscr, const Inputs& in, uint64_t* r0, uint64_t* r1)
{
  return Settled(recomp_fast_ps_sum1(fpscr, in.a0, in.c0, in.b1, r0, r1), fpscr, RECOMP_FPRF_SINGLE,
                 r1);
}
} // namespace
#pragma GCC pop_options

namespace
{
constexpr uint32_t kD = 4, kA = 1, kB = 2, kC = 3;
constexpr uint64_t kOldD0 = 0x0123456789ABCDEF, kOldD1 = 0xFEDCBA9876543210;

constexpr uint64_t kOperands[] = {
    0x0000000000000000, // +0
    0x8000000000000000, // -0
    0x3FF0000000000000, // 1
    0xBFF0000000000000, // -1
    0x3FB999999999999A, // 0.1: sums and products round
    0xBFD5555555555555, // -1/3
    0x4004000000000000, // 2.5
    0x400C000000000000, // 3.5
    0xC004000000000000, // -2.5
    0x3FE0000000000000, // 0.5
    0x3FF0000008000000, // 1 + 2^-25: the multiplicand rounds up
    0x3FF0000010000000, // 1 + 2^-24: halfway between two singles
    0x3FF0000010000001, // just above halfway
    0x3FF000000FFFFFFF, // just below halfway
    0x0010000000000000, // smallest double normal
    0x8000000000000001, // -smallest double denormal
    0x000FFFFFFFFFFFFF, // largest double denormal
    0x3810000000000000, // 2^-126, smallest single normal
    0x380FFFFFFFFFFFFF, // just below 2^-126
    0x3800000000000000, // 2^-127, a single denormal
    0x36A0000000000000, // 2^-149, smallest single denormal
    0x3690000000000000, // 2^-150: rounds to zero or to 2^-149
    0x47EFFFFFE0000000, // largest single
    0x47EFFFFFF0000000, // halfway above the largest single
    0x47F0000000000000, // 2^128, single overflow
    0x7FEFFFFFFFFFFFFF, // largest double
    0xFFEFFFFFFFFFFFFF,
    0x41DFFFFFFFC00000, // 2^31 - 1
    0x41DFFFFFFFF00000, // 2^31 - 0.25: rounds up to 2^31
    0xC1E0000000000000, // -2^31
    0x41CFFFFFFFE00000, // 2^30 - 0.5
    0x7FF0000000000000, // +inf
    0xFFF0000000000000, // -inf
    0x7FF8000000000001, // quiet NaN with payload
    0xFFF8000000000000, // negative quiet NaN
    0x7FF4000000000000, // signalling NaN
};
constexpr std::size_t kCount = std::size(kOperands);

struct Op
{
  const char* name;
  FastFn fast;
  void (*helper)(CPUState&);
  bool three_operands;
  Inputs ordinary; // an ordinary case the fast path must take
};

void PrintTo(const Op& op, std::ostream* os)
{
  *os << op.name;
}

double Value(const CPUState& c, uint32_t r, bool second = false)
{
  return std::bit_cast<double>(second ? c.ps1[r] : c.ps0[r]);
}

void Fused(CPUState& c, bool single, bool negate_b, bool negate_result)
{
  double r;
  if (ppc_fmadd_core(&c, Value(c, kA), Value(c, kC), Value(c, kB), single, negate_b, negate_result,
                     &r))
  {
    c.ps0[kD] = std::bit_cast<uint64_t>(r);
    if (single)
      c.ps1[kD] = c.ps0[kD];
  }
}

void Convert(CPUState& c, bool truncate)
{
  uint64_t r;
  if (ppc_fctiw(&c, Value(c, kB), truncate, &r))
    c.ps0[kD] = r;
}

void Compare(CPUState& c, bool ordered)
{
  ppc_fcmp(&c, 2, Value(c, kA), Value(c, kB), ordered);
  c.ps0[kD] = (c.cr >> 20) & 0xF;
}

uint64_t Bits(double d)
{
  return std::bit_cast<uint64_t>(d);
}

// a0, a1, b0, b1, c0, c1 of an ordinary case.
const Inputs kOrdinary = {Bits(1.7), Bits(-0.3), Bits(2.9), Bits(0.45), Bits(0.1), Bits(-3.25)};
const Inputs kOrdinaryConvert = {0, 0, Bits(-12.75), 0, 0, 0};

std::vector<Op> Ops()
{
  return {
      {"fadd", Fast_fadd, [](CPUState& c) { ppc_fadd(&c, kD, kA, kB); }, false, kOrdinary},
      {"fsub", Fast_fsub, [](CPUState& c) { ppc_fsub(&c, kD, kA, kB); }, false, kOrdinary},
      {"fmul", Fast_fmul, [](CPUState& c) { ppc_fmul(&c, kD, kA, kC); }, true, kOrdinary},
      {"fdiv", Fast_fdiv, [](CPUState& c) { ppc_fdiv(&c, kD, kA, kB); }, false, kOrdinary},
      {"fadds", Fast_fadds, [](CPUState& c) { ppc_fadds(&c, kD, kA, kB); }, false, kOrdinary},
      {"fsubs", Fast_fsubs, [](CPUState& c) { ppc_fsubs(&c, kD, kA, kB); }, false, kOrdinary},
      {"fmuls", Fast_fmuls, [](CPUState& c) { ppc_fmuls(&c, kD, kA, kC); }, true, kOrdinary},
      {"fdivs", Fast_fdivs, [](CPUState& c) { ppc_fdivs(&c, kD, kA, kB); }, false, kOrdinary},
      {"frsp", Fast_frsp, [](CPUState& c) { ppc_frsp(&c, kD, kB); }, false, kOrdinary},
      {"fmadd", Fast_fmadd, [](CPUState& c) { Fused(c, false, false, false); }, true, kOrdinary},
      {"fmsub", Fast_fmsub, [](CPUState& c) { Fused(c, false, true, false); }, true, kOrdinary},
      {"fnmadd", Fast_fnmadd, [](CPUState& c) { Fused(c, false, false, true); }, true, kOrdinary},
      {"fnmsub", Fast_fnmsub, [](CPUState& c) { Fused(c, false, true, true); }, true, kOrdinary},
      {"fmadds", Fast_fmadds, [](CPUState& c) { Fused(c, true, false, false); }, true, kOrdinary},
      {"fmsubs", Fast_fmsubs, [](CPUState& c) { Fused(c, true, true, false); }, true, kOrdinary},
      {"fnmadds", Fast_fnmadds, [](CPUState& c) { Fused(c, true, false, true); }, true, kOrdinary},
      {"fnmsubs", Fast_fnmsubs, [](CPUState& c) { Fused(c, true, true, true); }, true, kOrdinary},
      {"fctiw", Fast_fctiw, [](CPUState& c) { Convert(c, false); }, false, kOrdinaryConvert},
      {"fctiwz", Fast_fctiwz, [](CPUState& c) { Convert(c, true); }, false, kOrdinaryConvert},
      {"fcmpu", Fast_fcmpu, [](CPUState& c) { Compare(c, false); }, false, kOrdinary},
      {"fcmpo", Fast_fcmpo, [](CPUState& c) { Compare(c, true); }, false, kOrdinary},
      {"ps_add", Fast_ps_add, [](CPUState& c) { ppc_ps_add(&c, kD, kA, kB); }, false, kOrdinary},
      {"ps_sub", Fast_ps_sub, [](CPUState& c) { ppc_ps_sub(&c, kD, kA, kB); }, false, kOrdinary},
      {"ps_div", Fast_ps_div, [](CPUState& c) { ppc_ps_div(&c, kD, kA, kB); }, false, kOrdinary},
      {"ps_mul", Fast_ps_mul, [](CPUState& c) { ppc_ps_mul(&c, kD, kA, kC); }, true, kOrdinary},
      {"ps_muls0", Fast_ps_muls0, [](CPUState& c) { ppc_ps_muls0(&c, kD, kA, kC); }, true,
       kOrdinary},
      {"ps_muls1", Fast_ps_muls1, [](CPUState& c) { ppc_ps_muls1(&c, kD, kA, kC); }, true,
       kOrdinary},
      {"ps_madd", Fast_ps_madd, [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, false, false); },
       true, kOrdinary},
      {"ps_msub", Fast_ps_msub, [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, true, false); },
       true, kOrdinary},
      {"ps_nmadd", Fast_ps_nmadd, [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, false, true); },
       true, kOrdinary},
      {"ps_nmsub", Fast_ps_nmsub, [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, true, true); },
       true, kOrdinary},
      {"ps_madds0", Fast_ps_madds0, [](CPUState& c) { ppc_ps_madds0(&c, kD, kA, kC, kB); }, true,
       kOrdinary},
      {"ps_madds1", Fast_ps_madds1, [](CPUState& c) { ppc_ps_madds1(&c, kD, kA, kC, kB); }, true,
       kOrdinary},
      {"ps_sum0", Fast_ps_sum0, [](CPUState& c) { ppc_ps_sum0(&c, kD, kA, kC, kB); }, true,
       kOrdinary},
      {"ps_sum1", Fast_ps_sum1, [](CPUState& c) { ppc_ps_sum1(&c, kD, kA, kC, kB); }, true,
       kOrdinary},
  };
}

// FPSCR settings besides the rounding mode: non-IEEE mode, the enables, sticky bits already
// set, and a summary out of date (VX and FEX set with no cause) that a raise recomputes.
constexpr uint32_t kModes[] = {
    0,
    PPC_FPSCR_NI,
    PPC_FPSCR_VE | PPC_FPSCR_ZE,
    PPC_FPSCR_NI | PPC_FPSCR_VE | PPC_FPSCR_ZE | PPC_FPSCR_XE,
    PPC_FPSCR_FX | PPC_FPSCR_XX | PPC_FPSCR_VXSNAN | PPC_FPSCR_FI | PPC_FPSCR_FR | 0x1F000,
    PPC_FPSCR_VX | PPC_FPSCR_FEX | PPC_FPSCR_XE,
};

class FloatFastFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    Common::SaveSIMDState();
  }
  void TearDown() override
  {
    if (HostRunsModuleCode())
      Common::LoadSIMDState();
  }

  // Runs the fast path and the helper on one input; returns whether the fast path took it.
  bool Check(const Op& op, uint32_t fpscr, const Inputs& in)
  {
    uint32_t fast_fpscr = fpscr;
    uint64_t r0 = kOldD0, r1 = kOldD1;
    const int taken = op.fast(&fast_fpscr, in, &r0, &r1);

    m_ctx.ps0[kA] = in.a0, m_ctx.ps1[kA] = in.a1;
    m_ctx.ps0[kB] = in.b0, m_ctx.ps1[kB] = in.b1;
    m_ctx.ps0[kC] = in.c0, m_ctx.ps1[kC] = in.c1;
    m_ctx.ps0[kD] = kOldD0, m_ctx.ps1[kD] = kOldD1;
    m_ctx.fpscr = fpscr;
    m_ctx.cr = 0;
    op.helper(m_ctx);

    const bool good =
        taken ? (r0 == m_ctx.ps0[kD] && r1 == m_ctx.ps1[kD] && fast_fpscr == m_ctx.fpscr)
              : (r0 == kOldD0 && r1 == kOldD1 && fast_fpscr == fpscr);
    if (!good && ++m_failures <= 8)
    {
      ADD_FAILURE() << fmt::format(
          "{} a={:016x}/{:016x} b={:016x}/{:016x} c={:016x}/{:016x} fpscr={:08x}: fast {} "
          "{:016x} {:016x} fpscr={:08x}, helper {:016x} {:016x} fpscr={:08x}",
          op.name, in.a0, in.a1, in.b0, in.b1, in.c0, in.c1, fpscr, taken ? "took it" : "declined",
          r0, r1, fast_fpscr, m_ctx.ps0[kD], m_ctx.ps1[kD], m_ctx.fpscr);
    }
    return taken != 0;
  }

  CPUState m_ctx{};
  int m_failures = 0;
};

class StaticRecompFloatFastTest : public FloatFastFixture, public ::testing::WithParamInterface<Op>
{
};

TEST_P(StaticRecompFloatFastTest, AgreesWithTheHelper)
{
  const Op& op = GetParam();
  std::mt19937_64 random(0x5EED1234u);
  // Mostly ordinary magnitudes, where the fast paths work, with any bit pattern now and then.
  const auto random_operand = [&random]() -> uint64_t
  {
    const uint64_t bits = random();
    if ((bits & 7) == 0)
      return bits;
    const uint64_t exponent = 0x3FF + (bits >> 58) - 32;
    return (bits & (GUEST_DOUBLE_SIGN | GUEST_DOUBLE_FRAC)) | (exponent << 52);
  };

  for (uint32_t rn = 0; rn < 4 && m_failures == 0; ++rn)
  {
    for (const uint32_t mode : kModes)
    {
      const uint32_t fpscr = mode | rn;
      Common::SetSIMDMode(rn, (fpscr & PPC_FPSCR_NI) != 0);

      EXPECT_TRUE(Check(op, fpscr, op.ordinary))
          << op.name << " declines an ordinary case, fpscr " << std::hex << fpscr;

      // Every pair (and triple) of table operands; the ps1 halves from shifted rows.
      const std::size_t thirds = op.three_operands ? kCount : 1;
      for (std::size_t ia = 0; ia < kCount; ++ia)
        for (std::size_t ib = 0; ib < kCount; ++ib)
          for (std::size_t ic = 0; ic < thirds; ++ic)
          {
            const Inputs in = {kOperands[ia], kOperands[(ia + 7) % kCount],
                               kOperands[ib], kOperands[(ib + 3) % kCount],
                               kOperands[ic], kOperands[(ic + 11) % kCount]};
            Check(op, fpscr, in);
          }

      for (int i = 0; i < 4000; ++i)
      {
        Inputs in;
        in.a0 = random_operand(), in.a1 = random_operand();
        in.b0 = random_operand(), in.b1 = random_operand();
        in.c0 = random_operand(), in.c1 = random_operand();
        Check(op, fpscr, in);
      }
    }
  }
  Common::SetSIMDMode(0, false);
}

INSTANTIATE_TEST_SUITE_P(FastPaths, StaticRecompFloatFastTest, ::testing::ValuesIn(Ops()),
                         [](const ::testing::TestParamInfo<Op>& info)
                         { return std::string(info.param.name); });
} // namespace

namespace
{
const Op& Named(const char* name)
{
  static const std::vector<Op> ops = Ops();
  for (const Op& op : ops)
  {
    if (std::string(op.name) == name)
      return op;
  }
  throw std::invalid_argument(name);
}

constexpr uint64_t kMax = 0x7FEFFFFFFFFFFFFF, kInf = 0x7FF0000000000000, kOne = 0x3FF0000000000000,
                   kTwo = 0x4000000000000000, kMaxSingle = 0x47EFFFFFE0000000;

using FloatFastRules = FloatFastFixture;

// The fast paths decide from the result alone that the operands were finite (only a divide
// still tests its divisor): each case agrees with the helper and is taken or declined as shown.
TEST_F(FloatFastRules, AFiniteResultStandsForFiniteOperands)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  struct Case
  {
    const char* op;
    uint64_t a, b, c;
    bool taken;
  };
  const Case cases[] = {
      {"fadd", kMax, kMax, 0, false},               // finite operands, the sum overflows
      {"fsub", kInf, kInf, 0, false},               // inf - inf
      {"fadd", kInf, kOne, 0, false},               // inf + 1
      {"fmul", kMax, 0, kTwo, false},               // the product overflows
      {"fmul", kInf, 0, 0, false},                  // inf * 0
      {"fmul", kOne, 0, kTwo, true},                // 1 * 2
      {"fdiv", kOne, kInf, 0, false},               // 1 / inf is finite: the divisor test
      {"fdiv", kInf, kTwo, 0, false},               // inf / 2
      {"fdiv", kMax, 0x3FE0000000000000, 0, false}, // the quotient overflows
      {"fadds", kMaxSingle, kMaxSingle, 0, true},   // a finite double narrowed to infinity
      {"fmuls", kOne, 0, kMax, false},              // the multiplicand rounds up to infinity
      {"fmadd", kMax, kMax ^ GUEST_DOUBLE_SIGN, kTwo, true},  // max * 2 - max: fused, finite
      {"fmadd", kInf, 0, 0, false},                           // inf * 0 + 0
      {"fmadd", kOne, kInf ^ GUEST_DOUBLE_SIGN, kOne, false}, // 1 * 1 - inf
      {"fmadds", kOne, kOne, kMax, false},                    // the multiplicand rounds up
      {"ps_add", kMax, kMax, 0, false},
      {"ps_mul", kInf, 0, 0, false},
      {"ps_div", kOne, kInf, 0, false},
      {"ps_madd", kOne, kInf, kOne, false},
  };
  const uint32_t fpscr = 0x1F000; // an FPRF class already set, which the result replaces
  Common::SetSIMDMode(0, false);
  for (const Case& c : cases)
  {
    // Both halves of a paired operand alike.
    const Inputs in = {c.a, c.a, c.b, c.b, c.c, c.c};
    EXPECT_EQ(Check(Named(c.op), fpscr, in), c.taken)
        << fmt::format("{} a={:016x} b={:016x} c={:016x}", c.op, c.a, c.b, c.c);
  }
}

// A single widened to double is classified as the single: its denormals are normal doubles.
TEST(FloatFastFprf, AWidenedSingleIsClassifiedAsTheSingle)
{
  std::vector<uint32_t> patterns = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00400000,
                                    0x00800000, 0x80800000, 0x3F800000, 0x7F7FFFFF, 0x7F800000,
                                    0xFF800000, 0x7FC00000, 0xFFC00001, 0x7FA00000};
  std::mt19937 random(0xF9F5u);
  for (int i = 0; i < 2000; ++i)
    patterns.push_back(static_cast<uint32_t>(random()));
  for (const uint32_t pattern : patterns)
  {
    const uint64_t widened =
        std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(pattern)));
    EXPECT_EQ(Settle(0xFFFFFFFFu, RECOMP_FPRF_SINGLE, widened),
              (0xFFFFFFFFu & ~PPC_FPSCR_FPRF) | SingleClass(std::bit_cast<float>(pattern)))
        << std::hex << pattern;
    EXPECT_EQ(Settle(0, RECOMP_FPRF_DOUBLE, widened), DoubleClass(widened)) << std::hex << pattern;
  }
  EXPECT_EQ(Settle(0x12345678u, RECOMP_FPRF_NONE, 0), 0x12345678u);
}
} // namespace
