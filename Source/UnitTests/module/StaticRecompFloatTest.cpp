// The module's floating-point and paired-single helpers against the interpreter, in-process:
// every operand pair (and a set of third operands) of a table of zeros, infinities, quiet and
// signalling NaNs, denormals and rounding boundaries, in all four rounding modes, with and
// without non-IEEE mode and the exception enables. Results, FPSCR and CR must be equal.

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"
#include "module/StaticRecompHelpers.h"

namespace
{
// Every case runs twice from the same operand bits, once as an encoded instruction in the
// interpreter and once through the module's helper, and the two register states are then compared
// bit for bit. Entries are raw bits because a NaN's payload and signalling bit must survive
// exactly. kThird picks entries by position, so a new value belongs at the end: inserted earlier,
// it would silently change which third operands run.
constexpr u64 kOperands[] = {
    0x0000000000000000, // +0
    0x8000000000000000, // -0
    0x3FF0000000000000, // 1
    0xBFF8000000000000, // -1.5
    0x3FB999999999999A, // 0.1
    0x4008000000000000, // 3
    0x4004000000000000, // 2.5
    0xC00C000000000000, // -3.5
    0x7FEFFFFFFFFFFFFF, // largest double
    0xFFEFFFFFFFFFFFFF,
    0x0000000000000001, // smallest double denormal
    0x3800000000000000, // 2^-127, a single denormal
    0x36A0000000000000, // 2^-149
    0x3810000000000000, // 2^-126
    0x7FF0000000000000, // +inf
    0xFFF0000000000000, // -inf
    0x7FF8000000000001, // quiet NaN with payload
    0xFFF8000000000000, // negative quiet NaN
    0x7FF4000000000000, // signalling NaN
    0xFFF0000000000001, // negative signalling NaN
    0x3FF0000008000000, // 1 + 2^-25: the multiplicand rounds up
    0x3FF0000010000000, // 1 + 2^-24: halfway between two singles
    0x47EFFFFFF0000000, // above the largest single
    0x41DFFFFFFFC00000, // 2^31 - 1
    0xC1E0000000000000, // -2^31
};
constexpr std::size_t kCount = std::size(kOperands);
// Third operands of the three-operand forms.
constexpr std::size_t kThird[] = {0, 2, 4, 11, 14, 17, 18, 20, 21};

// The target differs from the three sources, so a result never overwrites an operand. The encoders
// and the helper calls share these numbers and so name the same registers.
constexpr u32 kD = 4, kA = 1, kB = 2, kC = 3;

// The A, B and C fields are filled even for forms that use only two of them, and the final 1 is
// the record bit, so the interpreter updates CR1 as well. AForm(63, 21), the fadd, gives
// 0xFC8110EB.
constexpr u32 AForm(u32 opcd, u32 xo)
{
  return (opcd << 26) | (kD << 21) | (kA << 16) | (kB << 11) | (kC << 6) | (xo << 1) | 1;
}
constexpr u32 XForm(u32 opcd, u32 xo, u32 rc = 1)
{
  return (opcd << 26) | (kD << 21) | (kB << 11) | (xo << 1) | rc;
}
// The target field holds CR field 2, which must match the literal 2 the compare helpers are passed
// in Ops. There is no record bit here; Compare(63, 32) gives 0xFD011040.
constexpr u32 Compare(u32 opcd, u32 xo)
{
  return (opcd << 26) | (2u << 23) | (kA << 16) | (kB << 11) | (xo << 1);
}

double Value(const CPUState& ctx, u32 r, bool second = false)
{
  return std::bit_cast<double>(second ? ctx.ps1[r] : ctx.ps0[r]);
}

// The arguments go in the order a, c, b: the two factors, then the addend. For fnmsub with a = 1,
// c = 3 and b = 2.5 both negations apply: 3 - 2.5 = 0.5, negated to -0.5. When the core returns
// false nothing is stored and the target keeps its old bits. A single result fills both slots,
// while a double one must leave ps1 alone.
void Fused(CPUState& ctx, bool single, bool negate_b, bool negate_result)
{
  double result;
  if (ppc_fmadd_core(&ctx, Value(ctx, kA), Value(ctx, kC), Value(ctx, kB), single, negate_b,
                     negate_result, &result))
  {
    ctx.ps0[kD] = std::bit_cast<u64>(result);
    if (single)
      ctx.ps1[kD] = std::bit_cast<u64>(result);
  }
}

struct Op
{
  const char* name;
  u32 inst;
  // True when operand C takes part, so fmul and ps_mul count although they have just two operands.
  // Otherwise C stays at the first table entry, which saves repeating identical cases.
  bool three_operands;
  std::function<void(CPUState&)> helper;
  // False for the compares, which have no record bit: updating CR1 after them would make CR differ
  // from the interpreter's.
  bool record_form = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// raw bytes.
void PrintTo(const Op& op, std::ostream* os)
{
  *os << op.name;
}

// Helpers with the generated code's part around them: stores of returned results and CR1 of
// the record forms.
std::vector<Op> Ops()
{
  std::vector<Op> ops = {
      {"fadd", AForm(63, 21), false, [](CPUState& c) { ppc_fadd(&c, kD, kA, kB); }},
      {"fsub", AForm(63, 20), false, [](CPUState& c) { ppc_fsub(&c, kD, kA, kB); }},
      {"fmul", AForm(63, 25), true, [](CPUState& c) { ppc_fmul(&c, kD, kA, kC); }},
      {"fdiv", AForm(63, 18), false, [](CPUState& c) { ppc_fdiv(&c, kD, kA, kB); }},
      {"fadds", AForm(59, 21), false, [](CPUState& c) { ppc_fadds(&c, kD, kA, kB); }},
      {"fsubs", AForm(59, 20), false, [](CPUState& c) { ppc_fsubs(&c, kD, kA, kB); }},
      {"fmuls", AForm(59, 25), true, [](CPUState& c) { ppc_fmuls(&c, kD, kA, kC); }},
      {"fdivs", AForm(59, 18), false, [](CPUState& c) { ppc_fdivs(&c, kD, kA, kB); }},
      {"frsp", XForm(63, 12), false, [](CPUState& c) { ppc_frsp(&c, kD, kB); }},
      {"fmadd", AForm(63, 29), true, [](CPUState& c) { Fused(c, false, false, false); }},
      {"fmsub", AForm(63, 28), true, [](CPUState& c) { Fused(c, false, true, false); }},
      {"fnmadd", AForm(63, 31), true, [](CPUState& c) { Fused(c, false, false, true); }},
      {"fnmsub", AForm(63, 30), true, [](CPUState& c) { Fused(c, false, true, true); }},
      {"fmadds", AForm(59, 29), true, [](CPUState& c) { Fused(c, true, false, false); }},
      {"fmsubs", AForm(59, 28), true, [](CPUState& c) { Fused(c, true, true, false); }},
      {"fnmadds", AForm(59, 31), true, [](CPUState& c) { Fused(c, true, false, true); }},
      {"fnmsubs", AForm(59, 30), true, [](CPUState& c) { Fused(c, true, true, true); }},
      {"fctiw", XForm(63, 14), false,
       [](CPUState& c)
       {
         // Left unset on purpose: r is read only when the helper returns true, and on false the
         // target keeps its pattern.
         u64 r;
         if (ppc_fctiw(&c, Value(c, kB), false, &r))
           c.ps0[kD] = r;
       }},
      {"fctiwz", XForm(63, 15), false,
       [](CPUState& c)
       {
         u64 r;
         if (ppc_fctiw(&c, Value(c, kB), true, &r))
           c.ps0[kD] = r;
       }},
      {"fres", AForm(59, 24), false,
       [](CPUState& c)
       {
         // The single-precision estimate goes to both slots, unlike frsqrte below, which writes
         // only ps0.
         double r;
         if (ppc_fres(&c, Value(c, kB), &r))
           c.ps0[kD] = c.ps1[kD] = std::bit_cast<u64>(r);
       }},
      {"frsqrte", AForm(63, 26), false,
       [](CPUState& c)
       {
         double r;
         if (ppc_frsqrte(&c, Value(c, kB), &r))
           c.ps0[kD] = std::bit_cast<u64>(r);
       }},
      {"fcmpu", Compare(63, 0), false,
       [](CPUState& c) { ppc_fcmp(&c, 2, Value(c, kA), Value(c, kB), false); }, false},
      {"fcmpo", Compare(63, 32), false,
       [](CPUState& c) { ppc_fcmp(&c, 2, Value(c, kA), Value(c, kB), true); }, false},
      {"ps_add", AForm(4, 21), false, [](CPUState& c) { ppc_ps_add(&c, kD, kA, kB); }},
      {"ps_sub", AForm(4, 20), false, [](CPUState& c) { ppc_ps_sub(&c, kD, kA, kB); }},
      {"ps_div", AForm(4, 18), false, [](CPUState& c) { ppc_ps_div(&c, kD, kA, kB); }},
      {"ps_mul", AForm(4, 25), true, [](CPUState& c) { ppc_ps_mul(&c, kD, kA, kC); }},
      {"ps_muls0", AForm(4, 12), true, [](CPUState& c) { ppc_ps_muls0(&c, kD, kA, kC); }},
      {"ps_muls1", AForm(4, 13), true, [](CPUState& c) { ppc_ps_muls1(&c, kD, kA, kC); }},
      {"ps_madd", AForm(4, 29), true,
       [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, false, false); }},
      {"ps_msub", AForm(4, 28), true,
       [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, true, false); }},
      {"ps_nmadd", AForm(4, 31), true,
       [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, false, true); }},
      {"ps_nmsub", AForm(4, 30), true,
       [](CPUState& c) { ppc_ps_madd(&c, kD, kA, kC, kB, true, true); }},
      {"ps_madds0", AForm(4, 14), true, [](CPUState& c) { ppc_ps_madds0(&c, kD, kA, kC, kB); }},
      {"ps_madds1", AForm(4, 15), true, [](CPUState& c) { ppc_ps_madds1(&c, kD, kA, kC, kB); }},
      {"ps_sum0", AForm(4, 10), true, [](CPUState& c) { ppc_ps_sum0(&c, kD, kA, kC, kB); }},
      {"ps_sum1", AForm(4, 11), true, [](CPUState& c) { ppc_ps_sum1(&c, kD, kA, kC, kB); }},
      {"ps_res", AForm(4, 24), false, [](CPUState& c) { ppc_ps_res(&c, kD, kB); }},
      {"ps_rsqrte", AForm(4, 26), false, [](CPUState& c) { ppc_ps_rsqrte(&c, kD, kB); }},
      {"ps_cmpo0", Compare(4, 32), false,
       [](CPUState& c) { ppc_fcmp(&c, 2, Value(c, kA), Value(c, kB), true); }, false},
      {"ps_cmpu1", Compare(4, 64), false,
       [](CPUState& c) { ppc_fcmp(&c, 2, Value(c, kA, true), Value(c, kB, true), false); }, false},
  };
  return ops;
}

class StaticRecompFloatTest : public InterpreterFixture, public ::testing::WithParamInterface<Op>
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    InterpreterFixture::SetUp();
    // Paired singles allowed, no floating-point exception mode.
    m_ppc.spr[SPR_HID2] = 0xA0000000;
    // Some modes below enable invalid-operation and zero-divide exceptions. With FE0 and FE1 clear
    // these show in FPSCR and in an unchanged target, not as a program interrupt.
    m_ppc.msr &= ~(MSR::FE0 | MSR::FE1);
  }
};

TEST_P(StaticRecompFloatTest, AgreesWithTheInterpreter)
{
  const Op& op = GetParam();
  // Non-IEEE mode, enables, and sticky bits already set.
  const u32 modes[] = {0, PPC_FPSCR_NI, PPC_FPSCR_VE | PPC_FPSCR_ZE,
                       PPC_FPSCR_NI | PPC_FPSCR_VE | PPC_FPSCR_ZE | PPC_FPSCR_XE,
                       PPC_FPSCR_FX | PPC_FPSCR_XX | PPC_FPSCR_VXSNAN | PPC_FPSCR_FI};
  // A vector, so that both arms of the conditional in the innermost loop have the same type.
  const std::vector<std::size_t> thirds(std::begin(kThird), std::end(kThird));
  // The limit of 8 ends the test only between rounding modes. Within one, the loops run on and
  // count, but further mismatches print nothing.
  int failures = 0;
  CPUState ctx{};
  for (u32 rn = 0; rn < 4 && failures < 8; ++rn)
  {
    for (const u32 mode : modes)
    {
      // RN is the low two bits: 0 nearest, 1 toward zero, 2 toward +infinity, 3 toward -infinity.
      // With five modes that makes 20 FPSCR values, or 12,500 cases for a two-operand form and
      // 112,500 with the nine third operands.
      const u32 fpscr = mode | rn;
      m_ppc.fpscr = fpscr;
      // The interpreter computes under the host's rounding mode, which a plain write to fpscr does
      // not change. The reset inside the loops restores the same control bits and needs no second
      // call.
      PowerPC::RoundingModeUpdated(m_ppc);
      for (std::size_t ia = 0; ia < kCount; ++ia)
      {
        for (std::size_t ib = 0; ib < kCount; ++ib)
        {
          for (const std::size_t ic : op.three_operands ? thirds : std::vector<std::size_t>{0})
          {
            const u64 a0 = kOperands[ia], b0 = kOperands[ib], c0 = kOperands[ic];
            // The second slots take shifted entries, wrapping at the table's end: ia = 20 gives
            // (20 + 7) % 25 = 2, the value 1. The different shifts expose a helper that mixes up
            // the slots, and the second slots still meet every operand pair.
            const u64 a1 = kOperands[(ia + 7) % kCount], b1 = kOperands[(ib + 3) % kCount];
            const u64 c1 = kOperands[(ic + 11) % kCount];
            m_ppc.ps[kA] = {a0, a1};
            m_ppc.ps[kB] = {b0, b1};
            m_ppc.ps[kC] = {c0, c1};
            // A recognisable pattern, so that a target or second slot that should stay untouched
            // is checked too.
            m_ppc.ps[kD] = {0x0123456789ABCDEF, 0xFEDCBA9876543210};
            // Reset for each case, since the previous one may have left sticky exception bits.
            m_ppc.fpscr = fpscr;
            // Each CR field starts as 1, so a write to the wrong field shows.
            m_ppc.cr_fields.Set(0x11111111);
            ctx.ps0[kA] = a0, ctx.ps1[kA] = a1;
            ctx.ps0[kB] = b0, ctx.ps1[kB] = b1;
            ctx.ps0[kC] = c0, ctx.ps1[kC] = c1;
            ctx.ps0[kD] = 0x0123456789ABCDEF, ctx.ps1[kD] = 0xFEDCBA9876543210;
            ctx.fpscr = fpscr;
            ctx.cr = 0x11111111;

            Interpreter::RunInterpreterOp(m_interpreter, UGeckoInstruction(op.inst));
            op.helper(ctx);
            // Must follow the helper, because CR1 copies the top four FPSCR bits as the operation
            // left them: with FX and VX set, CR becomes 0x1A111111.
            if (op.record_form)
              ppc_update_cr1(&ctx);

            // The comparison is on integers, so the sign of a zero and the payload of a NaN count,
            // and a NaN equals itself.
            const bool same = m_ppc.ps[kD].first == ctx.ps0[kD] &&
                              m_ppc.ps[kD].second == ctx.ps1[kD] && m_ppc.fpscr == ctx.fpscr &&
                              m_ppc.cr_fields.Get() == ctx.cr;
            if (!same && ++failures <= 8)
            {
              ADD_FAILURE() << fmt::format(
                  "{} a={:016x}/{:016x} b={:016x}/{:016x} c={:016x}/{:016x} fpscr={:08x}: "
                  "interpreter {:016x} {:016x} fpscr={:08x} cr={:08x}, helper {:016x} {:016x} "
                  "fpscr={:08x} cr={:08x}",
                  op.name, a0, a1, b0, b1, c0, c1, fpscr, m_ppc.ps[kD].first, m_ppc.ps[kD].second,
                  m_ppc.fpscr, m_ppc.cr_fields.Get(), ctx.ps0[kD], ctx.ps1[kD], ctx.fpscr, ctx.cr);
            }
          }
        }
      }
    }
  }
}

// One test per operation. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Helpers, StaticRecompFloatTest, ::testing::ValuesIn(Ops()),
                         [](const ::testing::TestParamInfo<Op>& info)
                         { return std::string(info.param.name); });

// Cases of the helpers' own rules, with the values worked out by hand.
TEST(StaticRecompFloatRules, EdgeCases)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  // One context serves all the steps below, so each sets the FPSCR it depends on or builds on the
  // step before.
  CPUState ctx{};
  const auto set = [&ctx](u32 r, double v) { ctx.ps0[r] = ctx.ps1[r] = std::bit_cast<u64>(v); };

  // +inf + -inf: default NaN, VXISI with VX and FX; with VE the target and FPRF stay.
  set(1, INFINITY);
  set(2, -INFINITY);
  ctx.ps0[4] = 7;
  ppc_fadds(&ctx, 4, 1, 2);
  EXPECT_EQ(ctx.ps0[4], 0x7FF8000000000000u);
  // The mask covers FX, FEX, VX and VXISI. FEX must be clear here, because VE is not yet enabled.
  EXPECT_EQ(ctx.fpscr & 0xE0800000, 0xA0800000u);
  ctx.fpscr = PPC_FPSCR_VE;
  ctx.ps0[4] = 7;
  ppc_fadds(&ctx, 4, 1, 2);
  EXPECT_EQ(ctx.ps0[4], 7u);
  EXPECT_EQ(ctx.fpscr & PPC_FPSCR_FPRF, 0u);
  EXPECT_NE(ctx.fpscr & PPC_FPSCR_FEX, 0u);

  // frsp of 0.1 rounds up in magnitude: XX, FI, FR and FX; of 0.5 clears FI and FR.
  ctx.fpscr = 0;
  set(2, 0.1);
  // The 29 bits dropped from 0.1 are 0x1999999A, above the halfway 0x10000000, so the result is
  // 0x3FB99999A0000000.
  ppc_frsp(&ctx, 4, 2);
  EXPECT_EQ(ctx.fpscr & 0x82060000, 0x82060000u);
  set(2, 0.5);
  // FPSCR is deliberately not cleared first: FI and FR describe the latest operation only, so the
  // exact 0.5 must reset what 0.1 set.
  ppc_frsp(&ctx, 4, 2);
  EXPECT_EQ(ctx.fpscr & (PPC_FPSCR_FI | PPC_FPSCR_FR), 0u);

  // fctiw with RN = 0: ties to even.
  const struct
  {
    double x;
    bool truncate;
    // The integer sits in the low word under 0xFFF80000. A zero from a negative input also sets
    // the lowest bit of the high word, as -0.4 shows, and 3.0e9 saturates to 0x7FFFFFFF.
    u64 result;
  } conversions[] = {{2.5, false, 0xFFF8000000000002},  {3.5, false, 0xFFF8000000000004},
                     {-2.5, false, 0xFFF80000FFFFFFFE}, {-0.4, true, 0xFFF8000100000000},
                     {0.4, true, 0xFFF8000000000000},   {3.0e9, false, 0xFFF800007FFFFFFF}};
  for (const auto& c : conversions)
  {
    ctx.fpscr = 0;
    u64 r = 0;
    EXPECT_TRUE(ppc_fctiw(&ctx, c.x, c.truncate, &r));
    EXPECT_EQ(r, c.result) << c.x;
  }
  ctx.fpscr = PPC_FPSCR_VE;
  u64 untouched = 5;
  // With VE set the same overflow reports false and must not write through the pointer.
  EXPECT_FALSE(ppc_fctiw(&ctx, 3.0e9, false, &untouched));
  EXPECT_EQ(untouched, 5u);

  // The estimates' table values.
  const struct
  {
    bool sqrt;
    double x;
    // The root estimate for 4.0 has the fraction bits of the one for 1.0 with an exponent one
    // lower. The reciprocal of 2^127 lies below the smallest normal single, 2^-126, and is
    // expected as zero.
    u64 result;
  } estimates[] = {{false, 1.0, 0x3FEFFF0000000000}, {false, 3.0, 0x3FD5550000000000},
                   {true, 1.0, 0x3FEFFE8000000000},  {true, 4.0, 0x3FDFFE8000000000},
                   {true, 2.0, 0x3FE69FA000000000},  {false, 0x1p127, 0}};
  for (const auto& e : estimates)
  {
    ctx.fpscr = 0;
    double r = 0;
    EXPECT_TRUE(e.sqrt ? ppc_frsqrte(&ctx, e.x, &r) : ppc_fres(&ctx, e.x, &r));
    EXPECT_EQ(std::bit_cast<u64>(r), e.result) << e.x;
  }

  // Compare into field 7 changes only the low 4 bits of CR; +0 equals -0.
  ctx.cr = 0x12345678;
  ctx.fpscr = 0;
  ppc_fcmp(&ctx, 7, 0.0, -0.0, true);
  EXPECT_EQ(ctx.cr, 0x12345672u);
  // The compare's equal code, 2, goes to FPCC as well as to the CR field: 2 << 12 = 0x2000.
  EXPECT_EQ(ctx.fpscr & PPC_FPSCR_FPCC, 0x2000u);

  // The summary: VXIDI with VE sets VX and FEX, FX stays clear.
  ctx.fpscr = PPC_FPSCR_VXIDI | PPC_FPSCR_VE;
  // Only the derived bits are recomputed: VX from the individual invalid-operation bits, FEX from
  // exceptions whose enable is set.
  ppc_update_fpscr_summary(&ctx);
  EXPECT_EQ(ctx.fpscr, PPC_FPSCR_VXIDI | PPC_FPSCR_VE | PPC_FPSCR_VX | PPC_FPSCR_FEX);
}
} // namespace
