/*
 * Checks the interpreter's floating-point instructions in two ways. One test replays every operand
 * line printed by a guest program under qemu, comparing result, FPSCR and CR1 through masks chosen
 * per kind of instruction. The others run hand-written cases whose expected register values are
 * spelled out or computed by the guest_fp helpers. Both build instruction words with the same
 * encoders, which fix the register numbers, so a test loads FA, FB and FC, runs the word and reads
 * FD. FPSCR bits are sticky, so the table-driven tests set the register again before each
 * instruction.
 */
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "GuestFloat/GuestFloat.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/FPInstructionFixture.h"

namespace
{
constexpr u32 FD = 1, FA = 2, FB = 3, FC = 4;

// Fills all four register fields even for instructions that ignore one, such as fadd and C.
// AForm(63, 21, false) gives 0xFC22192A. With rc left at its default the instruction also writes
// CR1, which the replay compares; the hand-written table passes false.
constexpr u32 AForm(u32 opcd, u32 xo, bool rc = true)
{
  return (opcd << 26) | (FD << 21) | (FA << 16) | (FB << 11) | (FC << 6) | (xo << 1) | rc;
}
// The A field stays zero because these instructions take their one source from FB.
constexpr u32 XForm(u32 xo, bool rc = true)
{
  return (63u << 26) | (FD << 21) | (FB << 11) | (xo << 1) | rc;
}
// The 1 << 23 picks CR field 1 as the destination, the field the Rc forms write too, so the replay
// can read every outcome from the same place.
constexpr u32 Compare(u32 xo)
{
  return (63u << 26) | (1u << 23) | (FA << 16) | (FB << 11) | (xo << 1);
}

// Decides which operands the replay skips and which result, FPSCR and CR1 bits it compares.
enum class Kind
{
  Double,
  Single,
  Round,
  Convert,
  Compare,
};

struct OracleOp
{
  u32 word;
  Kind kind;
};

// The keys must match the names the guest program prints, since a name not found here aborts the
// replay. The negated forms must also keep the "fn" prefix in front of the plain form's name,
// because the replay derives one from the other.
const std::map<std::string, OracleOp> kOracleOps = {
    {"fadd", {AForm(63, 21), Kind::Double}},    {"fsub", {AForm(63, 20), Kind::Double}},
    {"fmul", {AForm(63, 25), Kind::Double}},    {"fdiv", {AForm(63, 18), Kind::Double}},
    {"fmadd", {AForm(63, 29), Kind::Double}},   {"fmsub", {AForm(63, 28), Kind::Double}},
    {"fnmadd", {AForm(63, 31), Kind::Double}},  {"fnmsub", {AForm(63, 30), Kind::Double}},
    {"frsp", {XForm(12), Kind::Round}},         {"fctiw", {XForm(14), Kind::Convert}},
    {"fctiwz", {XForm(15), Kind::Convert}},     {"fcmpu", {Compare(0), Kind::Compare}},
    {"fcmpo", {Compare(32), Kind::Compare}},    {"fadds", {AForm(59, 21), Kind::Single}},
    {"fsubs", {AForm(59, 20), Kind::Single}},   {"fmuls", {AForm(59, 25), Kind::Single}},
    {"fdivs", {AForm(59, 18), Kind::Single}},   {"fmadds", {AForm(59, 29), Kind::Single}},
    {"fmsubs", {AForm(59, 28), Kind::Single}},  {"fnmadds", {AForm(59, 31), Kind::Single}},
    {"fnmsubs", {AForm(59, 30), Kind::Single}},
};

// The separate invalid-operation causes plus VX, their summary, so a comparison tells which cause
// was raised and not just that there was one.
constexpr u32 kInvalidBits = 0x01F80700 | FPSCR_VX;

// A NaN never equals itself, so it is judged by its payload instead: the low 29 bits are those a
// 23-bit fraction cannot hold (52 - 23). Other values must survive the round trip through float,
// so 1 + 2^-30 fails because it comes back as 1.
bool IsExactSingle(u64 bits)
{
  const double value = D(bits);
  if (std::isnan(value))
    return (bits & 0x1FFFFFFF) == 0;
  return static_cast<double>(static_cast<float>(value)) == value;
}

// Looks at the value after narrowing: 2^-127 is a normal double but a denormal single.
bool IsSingleDenormal(u64 bits)
{
  return std::fpclassify(static_cast<float>(D(bits))) == FP_SUBNORMAL;
}

class FloatingPointTest : public FPInstructionFixture
{
};

// One parsed line of guest output. The replay writes rn to FPSCR as the whole value, so every
// other bit starts clear.
struct OracleLine
{
  std::string name;
  u32 rn;
  u64 a, b, c, result;
  u32 fpscr, cr1;
};

// Parsing stops at the first line without all eight fields and keeps what came before, so a failed
// or shortened run shows up only as a low count, which the caller has to check.
std::vector<OracleLine> RunOracle()
{
  const std::string command =
      std::string("qemu-ppc -cpu 750cl ") + VELMORA_TEST_BINARY_DIR "/guest/fp_oracle";
  std::vector<OracleLine> lines;
  // Room for the 15 characters that %15s admits and the terminator.
  char name[16];
  u32 rn, fpscr, cr1;
  // %llx needs exactly this type, which u64 need not be on every platform.
  unsigned long long a, b, c, result;
  for (const std::string& line : TestPeer::RunLines(command))
  {
    if (std::sscanf(line.c_str(), "%15s %x %llx %llx %llx %llx %x %x", name, &rn, &a, &b, &c,
                    &result, &fpscr, &cr1) != 8)
    {
      break;
    }
    lines.push_back({name, rn, a, b, c, result, fpscr, cr1});
  }
  return lines;
}

// Zeros of either sign match, since -0.0 == 0.0, and a NaN operand makes both halves false.
bool IsInvalidProduct(u64 a, u64 c)
{
  return (std::isinf(D(a)) && D(c) == 0.0) || (D(a) == 0.0 && std::isinf(D(c)));
}

// Double arithmetic, conversions and compares over every operand pair and rounding mode, and
// the single forms wherever the inputs are singles, against the same instructions run by qemu.
// Known differences of qemu from this processor are left out where they occur: qemu keeps FR
// clear, rounds the negated fnmadd/fnmsub result instead of negating the rounded one, does not
// raise ZX for inf / 0, and raises VXIMZ for inf * 0 even when B is a NaN.
TEST_F(FloatingPointTest, AgreesWithQemuOverOperandTable)
{
  const std::vector<OracleLine> lines = RunOracle();
  ASSERT_GT(lines.size(), 100000u) << "the qemu oracle did not run";
  // Lets a negated instruction find the line of its plain form with the same operands and rounding
  // mode.
  std::map<std::tuple<std::string, u32, u64, u64, u64>, size_t> index;
  for (size_t i = 0; i < lines.size(); ++i)
    index[{lines[i].name, lines[i].rn, lines[i].a, lines[i].b, lines[i].c}] = i;

  int compared = 0, mismatches = 0;
  std::string report;
  for (const OracleLine& line : lines)
  {
    const auto it = kOracleOps.find(line.name);
    ASSERT_NE(it, kOracleOps.end()) << line.name;
    const Kind kind = it->second.kind;
    const u64 a = line.a, b = line.b, c = line.c;
    // All three operands must be singles, even one that the instruction does not read.
    if (kind == Kind::Single && !(IsExactSingle(a) && IsExactSingle(b) && IsExactSingle(c)))
      continue;
    ++compared;

    // fnmadd is fmadd negated after rounding: in the directed modes take qemu's fmadd and
    // negate it.
    OracleLine negated;
    // Points at the line itself or at the adjusted copy, which is declared outside the branch so
    // that it outlives it.
    const OracleLine* expected = &line;
    // Modes 0 and 1, nearest and toward zero, are symmetric in sign, so negating before or after
    // rounding gives the same value. Modes 2 and 3 are not: toward +inf, 1 * 2^30 + 1 rounds to
    // 2^30 + 128 as a single and is then negated, while negating first would give -2^30.
    if (line.name.starts_with("fnm") && line.rn >= 2)
    {
      // "fnmadds" loses its first two letters and gains an "f", giving "fmadds". A missing partner
      // line makes at() throw.
      negated = lines[index.at({"f" + line.name.substr(2), line.rn, a, b, c})];
      // A NaN result keeps its sign in the negated forms.
      if (!std::isnan(D(negated.result)))
        negated.result ^= 0x8000000000000000;
      // Flipping the sign changes the result class, so FPRF is computed anew from the negated
      // value and replaces the one qemu recorded for the plain form.
      const u32 fprf = kind == Kind::Single
                           ? guest_fprf_single(static_cast<float>(D(negated.result)))
                           : guest_fprf_double(negated.result);
      negated.fpscr = (negated.fpscr & ~GUEST_FPSCR_FPRF) | fprf;
      expected = &negated;
    }

    SetFPSCR(line.rn);
    SetPairBits(FD, 0, 0);
    SetPairBits(FA, a, 0);
    SetPairBits(FB, b, 0);
    SetPairBits(FC, c, 0);
    // Cleared so that bits left by the previous line cannot pass for this one's.
    m_ppc.cr_fields.SetField(1, 0);
    Run(it->second.word);

    u32 mask = kInvalidBits | FPSCR_ZX;
    // CR1 holds FX, FEX, VX and OX from the top bit down, so 0x2 compares VX alone and 0xA adds
    // FX.
    u32 cr_mask = 0x2;
    u64 got = m_ppc.ps[FD].first;
    u64 want = expected->result;
    switch (kind)
    {
    case Kind::Double:
      mask |= GUEST_FPSCR_FPRF;
      break;
    case Kind::Single:
    case Kind::Round:
      // A denormal single is classified as such here; qemu classifies the double.
      if (!IsSingleDenormal(want))
        mask |= GUEST_FPSCR_FPRF;
      if (kind == Kind::Round)
      {
        mask |= FPSCR_XX | FPSCR_FI | FPSCR_FX;
        cr_mask = 0xA;
      }
      break;
    case Kind::Convert:
      mask |= FPSCR_XX | FPSCR_FI | FPSCR_FX;
      cr_mask = 0xA;
      // Only the low word holds the converted integer; the upper word is checked in kCases.
      got &= 0xFFFFFFFF;
      want &= 0xFFFFFFFF;
      break;
    case Kind::Compare:
      // Replaces the mask rather than adding to it. A compare writes no target register, so both
      // results are set equal and the verdict rests on FPCC, the invalid bits and all of the CR
      // field.
      mask = kInvalidBits | FPSCR_FPCC;
      cr_mask = 0xF;
      got = want = 0;
      break;
    }
    if (line.name.starts_with("fdiv") && std::isinf(D(a)) && D(b) == 0.0)
      mask &= ~FPSCR_ZX;
    if (line.name.find("madd") != std::string::npos || line.name.find("msub") != std::string::npos)
    {
      // CR1 copies VX, so it has to be dropped along with the FPSCR bits; the result, FPRF and ZX
      // are still compared.
      if (IsInvalidProduct(a, c) && std::isnan(D(b)))
      {
        mask &= ~kInvalidBits;
        cr_mask = 0;
      }
    }

    const bool same = got == want && (m_ppc.fpscr & mask) == (expected->fpscr & mask) &&
                      (m_ppc.cr_fields.GetField(1) & cr_mask) == (expected->cr1 & cr_mask);
    // The count goes up only on a mismatch and keeps rising past 25, where the report stops
    // growing.
    if (!same && ++mismatches <= 25)
    {
      report += fmt::format("{} rn={} a={:016x} b={:016x} c={:016x}: result {:016x} want {:016x}, "
                            "fpscr {:08x} want {:08x} (mask {:08x}), cr1 {:x} want {:x}\n",
                            line.name, line.rn, a, b, c, got, want, m_ppc.fpscr, expected->fpscr,
                            mask, m_ppc.cr_fields.GetField(1), expected->cr1);
    }
  }
  // Guards against the single-operand filter discarding so much that the test passes with little
  // compared.
  EXPECT_GT(compared, 50000);
  EXPECT_EQ(mismatches, 0) << report;
}

// What qemu does not model: the enable bits, the upper word of fctiw, non-IEEE mode, the
// 25-bit multiplicand and the estimates.
struct Case
{
  const char* what;
  u32 word;
  u32 fpscr_before;
  u64 a, b, c;
  u64 want_ps0;
  u32 want_fpscr;
};

constexpr u64 kOld = 0x4045000000000000; // 42.0, the target's value before the instruction
constexpr u64 kPosInf = 0x7FF0000000000000, kNegInf = 0xFFF0000000000000;
constexpr u64 kOne = 0x3FF0000000000000, kZero = 0;
constexpr u64 kQNaN = 0x7FF8000000000000;

// Bare hex values in the FPSCR column are the result class: 0x5000 goes with +inf, 0x11000 with a
// quiet NaN. In the 25-bit case A is 1 + 2^-23 and C is 1 + 2^-25. C first rounds up to 1 + 2^-24,
// which lifts the product just above the midpoint, so the single result is 1 + 2^-22; the
// unrounded C would give 1 + 2^-23.
const Case kCases[] = {
    {"fadd inf-inf", AForm(63, 21, false), 0, kPosInf, kNegInf, 0, kQNaN,
     FPSCR_FX | FPSCR_VX | FPSCR_VXISI | 0x11000},
    {"fadd inf-inf with VE keeps the target", AForm(63, 21, false), FPSCR_VE, kPosInf, kNegInf, 0,
     kOld, FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXISI | FPSCR_VE},
    {"fmul quiet A, signalling C", AForm(63, 25, false), 0, 0x7FF8000000000001, 0,
     0x7FF0000000000002, 0x7FF8000000000001, FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN | 0x11000},
    {"fdiv 1/0", AForm(63, 18, false), 0, kOne, kZero, 0, kPosInf, FPSCR_FX | FPSCR_ZX | 0x5000},
    {"fdiv 1/0 with ZE keeps the target", AForm(63, 18, false), FPSCR_ZE, kOne, kZero, 0, kOld,
     FPSCR_FX | FPSCR_FEX | FPSCR_ZX | FPSCR_ZE},
    {"fctiw 2^31", XForm(14, false), 0, 0, 0x41E0000000000000, 0, 0xFFF800007FFFFFFF,
     FPSCR_FX | FPSCR_VX | FPSCR_VXCVI},
    {"fctiw NaN with VE keeps the target", XForm(14, false), FPSCR_VE, 0, kQNaN, 0, kOld,
     FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXCVI | FPSCR_VE},
    {"fctiwz -0.5", XForm(15, false), 0, 0, 0xBFE0000000000000, 0, 0xFFF8000100000000,
     FPSCR_FX | FPSCR_XX | FPSCR_FI},
    {"fctiw 2.5 rounds to even", XForm(14, false), 0, 0, 0x4004000000000000, 0, 0xFFF8000000000002,
     FPSCR_FX | FPSCR_XX | FPSCR_FI},
    {"fctiw -1.5 toward +inf", XForm(14, false), 2, 0, 0xBFF8000000000000, 0, 0xFFF80000FFFFFFFF,
     FPSCR_FX | FPSCR_XX | FPSCR_FI | 2},
    {"frsp 1+2^-30", XForm(12, false), 0, 0, 0x3FF0000000400000, 0, kOne,
     FPSCR_FX | FPSCR_XX | FPSCR_FI | 0x4000},
    {"frsp signalling NaN with VE keeps the target", XForm(12, false), FPSCR_VE, 0,
     0x7FF4000000000000, 0, kOld, FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXSNAN | FPSCR_VE},
    {"fadds below 2^-126 with NI gives a signed zero", AForm(59, 21, false), FPSCR_NI,
     0x8000000000000000 | 0x3800000000000000, 0x8000000000000000, 0, 0x8000000000000000,
     0x12000 | FPSCR_NI},
    {"fadd denormal result with NI flushes", AForm(63, 21, false), FPSCR_NI, 0x0000000000000002,
     0x8000000000000001, 0, 0, 0x2000 | FPSCR_NI},
    {"fmuls rounds C to 25 bits", AForm(59, 25, false), 0, 0x3FF0000020000000, 0,
     0x3FF0000008000000, 0x3FF0000040000000, 0x4000},
    {"fmadds corrects a double result that ties for single", AForm(59, 29, false), 0,
     0x3FE4080000000000, 0x41D0000000000000, 0x40598F6040000000, 0x41D0000020000000,
     0x4000 | FPSCR_FI},
    {"fdiv inf/0 raises ZX", AForm(63, 18, false), 0, kPosInf, kZero, 0, kPosInf,
     FPSCR_FX | FPSCR_ZX | 0x5000},
    {"fmadd 0*inf + quiet NaN returns B without VXIMZ", AForm(63, 29, false), 0, kZero,
     0x7FF8000000000001, kPosInf, 0x7FF8000000000001, 0x11000},
    {"fnmadds toward +inf negates the rounded single", AForm(59, 31, false), 2, kOne, kOne,
     0x41D0000000000000, 0xC1D0000020000000, 0x8000 | 2},
    {"fmuls keeps a signalling NaN C a NaN", AForm(59, 25, false), 0, kZero, 0, 0x7FF0000000000001,
     kQNaN, FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN | 0x11000},
    {"fsel -0 selects C", AForm(63, 23, false), 0, 0x8000000000000000, 0x4000000000000000, kOne,
     kOne, 0},
    {"fsel NaN selects B", AForm(63, 23, false), 0, kQNaN, 0x4000000000000000, kOne,
     0x4000000000000000, 0},
    {"fnabs copies bits", XForm(136, false), 0, 0, 0x7FF4000000000001, 0, 0xFFF4000000000001, 0},
    {"fres of 0 with ZE keeps the target", AForm(59, 24, false), FPSCR_ZE, 0, kZero, 0, kOld,
     FPSCR_FX | FPSCR_FEX | FPSCR_ZX | FPSCR_ZE},
    {"frsqrte of -1", AForm(63, 26, false), 0, 0, 0xBFF0000000000000, 0, kQNaN,
     FPSCR_FX | FPSCR_VX | FPSCR_VXSQRT | 0x11000},
};

TEST_F(FloatingPointTest, ProcessorSpecificCases)
{
  for (const Case& test : kCases)
  {
    SCOPED_TRACE(test.what);
    SetFPSCR(test.fpscr_before);
    // Starting from 42.0 lets the cases with an enabled exception show that the target was not
    // written.
    SetPairBits(FD, kOld, kOld);
    SetPairBits(FA, test.a, 0);
    SetPairBits(FB, test.b, 0);
    SetPairBits(FC, test.c, 0);
    Run(test.word);
    EXPECT_EQ(m_ppc.ps[FD].first, test.want_ps0)
        << fmt::format("{:016x} want {:016x}", m_ppc.ps[FD].first, test.want_ps0);
    EXPECT_EQ(m_ppc.fpscr, test.want_fpscr)
        << fmt::format("{:08x} want {:08x}", m_ppc.fpscr, test.want_fpscr);
  }
}

// The expected values come from the guest_fp functions, so this checks that each instruction uses
// them and which halves it writes: fres both, frsqrte only ps0.
TEST_F(FloatingPointTest, EstimatesComeFromTheTablesAndFillTheirHalves)
{
  SetPairBits(FB, B(3.0), 0);
  SetPairBits(FD, kOld, kOld);
  Run(AForm(59, 24, false)); // fres
  EXPECT_EQ(m_ppc.ps[FD].first, B(guest_fp_reciprocal_estimate(3.0)));
  EXPECT_EQ(m_ppc.ps[FD].second, B(guest_fp_reciprocal_estimate(3.0)));

  // Without this reset ps1 would still hold the fres estimate and the last check could not see
  // 42.0 kept.
  SetPairBits(FD, kOld, kOld);
  Run(AForm(63, 26, false)); // frsqrte
  EXPECT_EQ(m_ppc.ps[FD].first, B(guest_fp_reciprocal_sqrt_estimate(3.0)));
  EXPECT_EQ(m_ppc.ps[FD].second, kOld);
}

TEST_F(FloatingPointTest, DoubleFormsKeepPs1AndSingleFormsFillBoth)
{
  SetPairBits(FA, B(1.5), 0);
  SetPairBits(FB, B(2.25), 0);
  SetPairBits(FD, kOld, kOld);
  // The double form has to run first, while ps1 still holds 42.0; the single form then overwrites
  // it with 1.5 + 2.25.
  Run(AForm(63, 21, false));
  EXPECT_EQ(m_ppc.ps[FD].first, B(3.75));
  EXPECT_EQ(m_ppc.ps[FD].second, kOld);
  Run(AForm(59, 21, false));
  EXPECT_EQ(m_ppc.ps[FD].second, B(3.75));
}

TEST_F(FloatingPointTest, EnabledExceptionBecomesPendingProgramException)
{
  // With both FE bits of the MSR clear, an enabled exception would set FEX but not interrupt.
  m_ppc.msr |= MSR::FE0;
  SetFPSCR(FPSCR_VE);
  SetPairBits(FA, kPosInf, 0);
  SetPairBits(FB, kNegInf, 0);
  Run(AForm(63, 21));
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program, 0u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x100000u);
  // Rc copies FX, FEX, VX, OX into CR1.
  EXPECT_EQ(m_ppc.cr_fields.GetField(1), 0xEu);
}

TEST_F(FloatingPointTest, CompareSetsOnlyTheNewCondition)
{
  SetPairBits(FA, kQNaN, 0);
  SetPairBits(FB, kOne, 0);
  Run(Compare(0));
  EXPECT_EQ(m_ppc.fpscr & 0x1F000, 0x1000u);
  EXPECT_EQ(m_ppc.cr_fields.GetField(1), u32{PowerPC::CR_SO});
  // FPSCR is not reset between the compares, so the second check proves that the unordered bit
  // 0x1000 is replaced by less-than, 0x8000, and not merged with it.
  SetPairBits(FA, kOne, 0);
  SetPairBits(FB, B(2.0), 0);
  Run(Compare(0));
  EXPECT_EQ(m_ppc.fpscr & 0x1F000, 0x8000u);
  EXPECT_EQ(m_ppc.cr_fields.GetField(1), u32{PowerPC::CR_LT});
}

// A floating-point instruction with MSR[FP] clear traps before it executes.
TEST_F(FloatingPointTest, FloatingPointUnavailableWithMSRFPClear)
{
  MapKernelBATs();
  m_ppc.msr = MSR::DR | MSR::IR;
  // Written at the physical address that the kernel BATs map to 0x80003000, where pc points.
  m_memory.Write_U32(AForm(63, 21, false), 0x3000);
  m_ppc.pc = 0x80003000;
  SetPairBits(FA, kOne, 0);
  SetPairBits(FB, kOne, 0);
  SetPairBits(FD, kOld, kOld);
  m_interpreter.SingleStepInner();
  // Had the add run, 1 + 1 would have replaced 42.0.
  EXPECT_EQ(m_ppc.ps[FD].first, kOld);
  // SRR0 names the trapped instruction itself, so a handler can enable FP and return to run it.
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], 0x80003000u);
  EXPECT_EQ(m_ppc.pc & 0xFFFF, 0x800u);
}
} // namespace
