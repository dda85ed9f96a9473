/*
 * Runs paired-single instructions through the fixture and checks the target register, the FPSCR or
 * a CR field. One table drives the register-writing kernels: its texts are assembled in one call,
 * then a loop seeds f1 to f4 from the matching row, runs the word and compares raw bits, so NaN
 * payloads and the sign of zero count. Two further tests cover an invalid operation with VE set
 * and the compares.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "GuestFloat/GuestFloat.h"
#include "TestSupport/PowerPC/FPInstructionFixture.h"

namespace
{
constexpr u64 kQNaN = 0x7FF8000000000000;
constexpr u64 kSNaN = 0x7FF4000000000000;
// Preloaded into the target. No row expects 42.0, so a half left unwritten shows up.
constexpr u64 kOld = 0x4045000000000000; // 42.0

// Registers of every kernel: f1 = op(f2, f3, f4) with A = f2, B = f3, C = f4.
struct Case
{
  // Operands stand in assembler order, target, A, C, B, so four-operand forms end in 4,3.
  const char* text;
  u64 a0, a1, b0, b1, c0, c1;
  u64 want0, want1;
  // The result class is 0x4000 for positive, 0x8000 for negative, 0x5000 for +infinity and 0x11000
  // for a quiet NaN. Except in ps_sum1 it describes ps0: ps_nmadd gets 0x8000 from -7.0 although
  // ps1 is a NaN.
  u32 want_fpscr;
};

u64 Bits(double value)
{
  return B(value);
}

const std::vector<Case>& Cases()
{
  // Two rows pin rounding. In ps_mul the rounded C puts the product just above 1 + 1.5 * 2^-23,
  // which goes up to 1 + 2^-22; the unrounded C would give 1 + 2^-23. In ps_madd, A * C = 64 +
  // 2^-26 and B = 2^30, where singles are 128 apart: the exact sum goes up to 2^30 + 128, while
  // rounding to double first would leave a tie that falls to 2^30.
  static const std::vector<Case> cases = {
      {"ps_add 1,2,3", Bits(1.5), Bits(-2.0), Bits(0.25), Bits(3.0), 0, 0, Bits(1.75), Bits(1.0),
       0x4000},
      {"ps_sub 1,2,3", Bits(1.5), Bits(-2.0), Bits(0.25), Bits(3.0), 0, 0, Bits(1.25), Bits(-5.0),
       0x4000},
      // C = 1 + 2^-25 becomes 1 + 2^-24 before the multiply.
      {"ps_mul 1,2,4", 0x3FF0000020000000, Bits(2.0), 0, 0, 0x3FF0000008000000, Bits(0.5),
       0x3FF0000040000000, Bits(1.0), 0x4000},
      {"ps_muls0 1,2,4", Bits(2.0), Bits(3.0), 0, 0, Bits(5.0), Bits(7.0), Bits(10.0), Bits(15.0),
       0x4000},
      {"ps_muls1 1,2,4", Bits(2.0), Bits(3.0), 0, 0, Bits(5.0), Bits(7.0), Bits(14.0), Bits(21.0),
       0x4000},
      // Invalid halves set FPSCR but are written anyway.
      {"ps_div 1,2,3", Bits(1.0), 0, Bits(4.0), 0, 0, 0, Bits(0.25), kQNaN,
       FPSCR_FX | FPSCR_VX | FPSCR_VXZDZ | 0x4000},
      {"ps_madd 1,2,4,3", 0x3FE4080000000000, Bits(2.0), 0x41D0000000000000, Bits(1.0),
       0x40598F6040000000, Bits(3.0), 0x41D0000020000000, Bits(7.0), 0x4000},
      {"ps_msub 1,2,4,3", Bits(2.0), Bits(2.0), Bits(1.0), Bits(1.0), Bits(3.0), Bits(0.5),
       Bits(5.0), Bits(0.0), 0x4000},
      {"ps_nmadd 1,2,4,3", Bits(2.0), kQNaN, Bits(1.0), Bits(1.0), Bits(3.0), Bits(1.0), Bits(-7.0),
       kQNaN, 0x8000},
      {"ps_nmsub 1,2,4,3", Bits(2.0), Bits(1.0), Bits(1.0), Bits(1.0), Bits(3.0), Bits(1.0),
       Bits(-5.0), 0x8000000000000000, 0x8000},
      {"ps_madds0 1,2,4,3", Bits(2.0), Bits(3.0), Bits(1.0), Bits(1.0), Bits(5.0), Bits(7.0),
       Bits(11.0), Bits(16.0), 0x4000},
      {"ps_madds1 1,2,4,3", Bits(2.0), Bits(3.0), Bits(1.0), Bits(1.0), Bits(5.0), Bits(7.0),
       Bits(15.0), Bits(22.0), 0x4000},
      {"ps_sum0 1,2,4,3", Bits(1.0), 0, 0, Bits(2.0), Bits(5.0), Bits(-6.0), Bits(3.0), Bits(-6.0),
       0x4000},
      // FPRF follows ps1, the sum.
      {"ps_sum1 1,2,4,3", Bits(1.0), 0, 0, Bits(2.0), Bits(-5.0), 0, Bits(-5.0), Bits(3.0), 0x4000},
      {"ps_sel 1,2,4,3", 0x8000000000000000, kQNaN, Bits(1.0), Bits(2.0), Bits(3.0), Bits(4.0),
       Bits(3.0), Bits(2.0), 0},
      // Raw bits that are not exact singles move unchanged.
      {"ps_merge10 1,2,3", 0, 0x3FB999999999999A, 0x3FD5555555555555, 0, 0, 0, 0x3FB999999999999A,
       0x3FD5555555555555, 0},
      {"ps_merge01 1,2,3", Bits(1.0), Bits(2.0), Bits(3.0), Bits(4.0), 0, 0, Bits(1.0), Bits(4.0),
       0},
      {"ps_merge00 1,2,3", Bits(1.0), Bits(2.0), Bits(3.0), Bits(4.0), 0, 0, Bits(1.0), Bits(3.0),
       0},
      {"ps_merge11 1,2,3", Bits(1.0), Bits(2.0), Bits(3.0), Bits(4.0), 0, 0, Bits(2.0), Bits(4.0),
       0},
      {"ps_neg 1,3", 0, 0, Bits(1.0), kSNaN, 0, 0, Bits(-1.0), kSNaN | (1ULL << 63), 0},
      {"ps_abs 1,3", 0, 0, Bits(-1.0), Bits(2.0), 0, 0, Bits(1.0), Bits(2.0), 0},
      {"ps_nabs 1,3", 0, 0, Bits(-1.0), Bits(2.0), 0, 0, Bits(-1.0), Bits(-2.0), 0},
      {"ps_mr 1,3", 0, 0, 0x3FB999999999999A, kSNaN, 0, 0, 0x3FB999999999999A, kSNaN, 0},
      {"ps_res 1,3", 0, 0, Bits(0.0), Bits(4.0), 0, 0, B(guest_fp_reciprocal_estimate(0.0)),
       B(guest_fp_reciprocal_estimate(4.0)), FPSCR_FX | FPSCR_ZX | 0x5000},
      {"ps_rsqrte 1,3", 0, 0, Bits(4.0), Bits(-4.0), 0, 0,
       B(static_cast<float>(guest_fp_reciprocal_sqrt_estimate(4.0))), kQNaN,
       FPSCR_FX | FPSCR_VX | FPSCR_VXSQRT | 0x4000},
      {"ps_add 1,2,3", kSNaN, Bits(1.0), Bits(1.0), Bits(1.0), 0, 0, 0x7FFC000000000000, Bits(2.0),
       FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN | 0x11000},
  };
  return cases;
}

class PairedTest : public FPInstructionFixture
{
};

// Each kernel is assembled by the cross assembler and decoded through the opcode tables.
TEST_F(PairedTest, ArithmeticOverBothHalves)
{
  std::vector<std::string> lines;
  for (const Case& test : Cases())
    lines.emplace_back(test.text);
  const std::vector<u32> words = AssembleWords(lines);
  // Words and rows are paired by index, so a count mismatch must stop the test here.
  ASSERT_EQ(words.size(), Cases().size());

  for (size_t i = 0; i < words.size(); ++i)
  {
    const Case& test = Cases()[i];
    SCOPED_TRACE(fmt::format("{} ({:08x})", test.text, words[i]));
    // Exception bits are sticky: without this, the ps_div row's VXZDZ would still be set in the
    // rows after it.
    SetFPSCR(0);
    SetPairBits(1, kOld, kOld);
    SetPairBits(2, test.a0, test.a1);
    SetPairBits(3, test.b0, test.b1);
    SetPairBits(4, test.c0, test.c1);
    Run(words[i]);
    EXPECT_EQ(m_ppc.ps[1].first, test.want0)
        << fmt::format("{:016x} want {:016x}", m_ppc.ps[1].first, test.want0);
    EXPECT_EQ(m_ppc.ps[1].second, test.want1)
        << fmt::format("{:016x} want {:016x}", m_ppc.ps[1].second, test.want1);
    // An extra bit fails too: the inexact ps_mul row expects 0x4000 alone.
    EXPECT_EQ(m_ppc.fpscr, test.want_fpscr)
        << fmt::format("{:08x} want {:08x}", m_ppc.fpscr, test.want_fpscr);
  }
}

TEST_F(PairedTest, InvalidResultIsWrittenEvenWithVESet)
{
  const std::vector<u32> words = AssembleWords({"ps_sub. 1,2,3"});
  ASSERT_EQ(words.size(), 1u);
  // With VE set, an invalid operation also raises FEX, so CR1 below is 8 + 4 + 2 = 0xE.
  SetFPSCR(FPSCR_VE);
  // Infinity minus infinity is invalid in ps0, while ps1 computes an ordinary 1 - 1.
  SetPair(2, INFINITY, 1.0);
  SetPair(3, INFINITY, 1.0);
  SetPairBits(1, kOld, kOld);
  Run(words[0]);
  EXPECT_EQ(m_ppc.ps[1].first, kQNaN);
  EXPECT_EQ(m_ppc.ps[1].second, B(0.0));
  // CR1 = FX, FEX, VX.
  EXPECT_EQ(m_ppc.cr_fields.GetField(1), 0xEu);
}

TEST_F(PairedTest, ComparesChooseTheirHalfAndSetFPCC)
{
  const std::vector<u32> words =
      AssembleWords({"ps_cmpu0 2,1,3", "ps_cmpu1 3,1,3", "ps_cmpo1 4,1,3", "ps_cmpo0 5,1,3"});
  ASSERT_EQ(words.size(), 4u);
  // The halves give different answers: 1.0 against 2.0 is less, NaN against 0.0 is unordered. A
  // compare that took the wrong half would fail.
  SetPair(1, 1.0, std::bit_cast<double>(kQNaN));
  SetPair(3, 2.0, 0.0);

  Run(words[0]);
  EXPECT_EQ(m_ppc.cr_fields.GetField(2), u32{PowerPC::CR_LT});
  EXPECT_EQ(m_ppc.fpscr, 0x8000u);
  Run(words[1]);
  EXPECT_EQ(m_ppc.cr_fields.GetField(3), u32{PowerPC::CR_SO});
  // The compare replaces the earlier 0x8000 instead of adding to it, and an unordered compare of a
  // quiet NaN raises no exception bit.
  EXPECT_EQ(m_ppc.fpscr, 0x1000u);
  // The ordered compare of a quiet NaN is an invalid compare.
  Run(words[2]);
  EXPECT_EQ(m_ppc.fpscr, FPSCR_FX | FPSCR_VX | FPSCR_VXVC | 0x1000);
  // Drops the sticky VXVC, so that the last ordered compare can be checked for exactly 0x4000.
  SetFPSCR(0);
  SetPair(1, 3.0, 0.0);
  Run(words[3]);
  EXPECT_EQ(m_ppc.cr_fields.GetField(5), u32{PowerPC::CR_GT});
  EXPECT_EQ(m_ppc.fpscr, 0x4000u);
}
} // namespace
