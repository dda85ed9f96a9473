// The JIT's floating-point compilers (arithmetic, multiply-adds, sign, move, select, round to
// single, compares, conversions to integer, estimates, paired singles) against the
// interpreter: random instruction
// streams, and a table of operands under every rounding mode with and without non-IEEE mode,
// each result read back with FPSCR. Both lanes of every FPR, FPSCR and CR must agree, under
// the accuracy settings that choose how the JIT compiles them; and the multiply-add settings
// that trade the interpreter's single rounding for the host's.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Host/CPUDetect.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"

namespace
{
using namespace Asm;

constexpr u32 kFPRFBits = 0x1F000;

struct GuestState
{
  std::array<u64, 32> ps0{};
  std::array<u64, 32> ps1{};
  u32 fpscr = 0;
  u32 cr = 0;
};

struct Settings
{
  const char* name;
  bool accurate_nans;
  bool fprf;
  bool cache_off = false;
};

constexpr Settings kSettings[] = {
    {"default", false, false},
    {"AccurateNaNs", true, false},
    {"FPRF", false, true},
    {"AccurateNaNs+FPRF", true, true},
    {"FPRF, register cache off", false, true, true},
};

// A-form: frD, frA, frB, frC, extended opcode XO (5 bits).
constexpr u32 A(u32 opcd, u32 d, u32 a, u32 b, u32 c, u32 xo, u32 rc = 0)
{
  return (opcd << 26) | (d << 21) | (a << 16) | (b << 11) | (c << 6) | (xo << 1) | rc;
}
constexpr u32 Mtfsfi(u32 field, u32 imm)
{
  return (63u << 26) | (field << 23) | (imm << 12) | (134u << 1);
}
constexpr u32 Mtfsf(u32 fm, u32 b)
{
  return (63u << 26) | (fm << 17) | (b << 11) | (711u << 1);
}
constexpr u32 Mffs(u32 d)
{
  return X(63, d, 0, 0, 583);
}
constexpr u32 Fcmp(u32 crf, u32 a, u32 b, bool ordered)
{
  return X(63, crf << 2, a, b, ordered ? 32 : 0);
}

// Operands where the guest's rules and the host's differ or where rounding shows.
constexpr u64 kOperands[] = {
    0x0000000000000000, // +0
    0x8000000000000000, // -0
    0x7FF0000000000000, // +inf
    0xFFF0000000000000, // -inf
    0x7FF8000000000123, // quiet NaN with a payload
    0x7FF4000000000000, // signalling NaN
    0xFFFC000000000001, // negative quiet NaN
    0x000FFFFFFFFFFFFF, // largest double denormal
    0x3FF0000000000000, // 1.0
    0xC004000000000000, // -2.5: ties of fctiw
    0x3FF0000010000000, // 1 + 2^-24: halfway between two singles
    0x4008000000000000, // 3.0: inexact quotients
    0x7E37E43C8800759C, // 1e300: overflows
    0x41E65A0BC0000000, // 3e9: beyond a 32-bit integer
    0x3800000000000000, // 2^-127: a single denormal
    0x3FB999999999999A, // 0.1
};

class Jit64FloatTest : public Jit64Fixture
{
public:
  void TearDown() override
  {
    m_ppc.fpscr = 0;
    PowerPC::RoundingModeUpdated(m_ppc);
    Jit64Fixture::TearDown();
  }

  void Use(const Settings& settings)
  {
    Config::SetCurrent(Config::MAIN_ACCURATE_NANS, settings.accurate_nans);
    Config::SetCurrent(Config::MAIN_FPRF, settings.fprf);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, settings.cache_off);
    m_jit->ClearCache();
    m_settings = settings;
  }

  void Load(const GuestState& state)
  {
    for (u32 i = 0; i < 32; ++i)
    {
      m_ppc.ps[i].first = state.ps0[i];
      m_ppc.ps[i].second = state.ps1[i];
    }
    m_ppc.fpscr = state.fpscr;
    PowerPC::RoundingModeUpdated(m_ppc);
    m_ppc.cr_fields.Set(state.cr);
    m_ppc.spr[SPR_HID2] |= HID2::PSE;
    m_ppc.pc = kCodeAddress;
  }

  GuestState Capture() const
  {
    GuestState state;
    for (u32 i = 0; i < 32; ++i)
    {
      state.ps0[i] = m_ppc.ps[i].first;
      state.ps1[i] = m_ppc.ps[i].second;
    }
    state.fpscr = m_ppc.fpscr;
    state.cr = m_ppc.cr_fields.Get();
    return state;
  }

  GuestState RunInterpreter(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    Load(start);
    Step(static_cast<u32>(words.size()));
    return Capture();
  }

  GuestState RunJit(const std::vector<u32>& words, const GuestState& start)
  {
    // The program's lines are invalidated, which drops the blocks compiled from them.
    WriteProgram(words);
    Load(start);
    EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 100000).reason,
              GuestMachine::StopReason::Halted);
    return Capture();
  }

  // Bit for bit, but for FPSCR's result class where the FPRF setting is off: the JIT leaves
  // it alone then, in FPSCR and in the FPRs in `mffs_targets` that mffs copied it to.
  void ExpectSame(const GuestState& jit, const GuestState& reference, u32 mffs_targets = 0) const
  {
    for (u32 i = 0; i < 32; ++i)
    {
      const u64 mask = !m_settings.fprf && (mffs_targets >> i) & 1 ? ~u64{kFPRFBits} : ~u64{0};
      EXPECT_EQ(jit.ps0[i] & mask, reference.ps0[i] & mask) << "ps0 of f" << i;
      EXPECT_EQ(jit.ps1[i], reference.ps1[i]) << "ps1 of f" << i;
    }
    const u32 mask = m_settings.fprf ? 0xFFFFFFFF : ~kFPRFBits;
    EXPECT_EQ(jit.fpscr & mask, reference.fpscr & mask)
        << fmt::format("FPSCR {:08x}, interpreter {:08x}", jit.fpscr, reference.fpscr);
    EXPECT_EQ(jit.cr, reference.cr) << "CR";
  }

  void ExpectMatch(const std::vector<u32>& words, const GuestState& start, u32 mffs_targets = 0)
  {
    const GuestState expected = RunInterpreter(words, start);
    ExpectSame(RunJit(words, start), expected, mffs_targets);
  }

  Settings m_settings = kSettings[0];
};

// One random instruction of the compiled families over f0-f7, with mtfsfi changing RN and NI
// and, when FPRF is kept, mffs reading FPSCR between them.
u32 RandomInstruction(std::mt19937& rng, bool with_mffs)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  const u32 d = pick(8);
  const u32 a = pick(8);
  const u32 b = pick(8);
  const u32 c = pick(8);
  constexpr u32 kArith[] = {18, 20, 21, 25};
  switch (pick(12))
  {
  case 0:
  case 1:
  case 2:
  {
    const u32 xo = kArith[pick(4)];
    return A(pick(2) ? 59 : 63, d, a, xo == 25 ? 0 : b, xo == 25 ? c : 0, xo);
  }
  case 3:
  {
    constexpr u32 kSign[] = {40, 136, 264, 72};
    return X(63, d, 0, b, kSign[pick(4)]);
  }
  case 4:
    return A(63, d, a, b, c, 23); // fsel
  case 5:
    return X(63, d, 0, b, 12); // frsp
  case 6:
    return Fcmp(pick(8), a, b, pick(2) != 0);
  case 7:
    return X(63, d, 0, b, pick(2) ? 14 : 15); // fctiw, fctiwz
  case 8:
    return pick(2) ? A(59, d, 0, b, 0, 24) : A(63, d, 0, b, 0, 26); // fres, frsqrte
  case 9:
    return Mtfsfi(7, pick(8)); // NI and RN
  case 10:
    if (with_mffs)
      return Mffs(d);
    [[fallthrough]];
  default:
    return A(63, d, a, b, 0, pick(2) ? 21 : 20);
  }
}

// One random multiply-add or paired-single instruction over f0-f7, or an mtfsfi changing RN
// and NI.
u32 RandomPairedInstruction(std::mt19937& rng, bool with_mffs)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  const u32 d = pick(8);
  const u32 a = pick(8);
  const u32 b = pick(8);
  const u32 c = pick(8);
  // Every A-form paired instruction (ps_sum0 to ps_nmadd) and the multiply-adds.
  constexpr u32 kPairedA[] = {10, 11, 12, 13, 14, 15, 18, 20, 21, 23, 24, 25, 26, 28, 29, 30, 31};
  constexpr u32 kPairedX[] = {0, 32, 64, 96, 40, 136, 264, 72, 528, 560, 592, 624};
  switch (pick(8))
  {
  case 0:
  case 1:
  case 2:
    return A(4, d, a, b, c, kPairedA[pick(std::size(kPairedA))]);
  case 3:
  {
    const u32 xo = kPairedX[pick(std::size(kPairedX))];
    // The compares name a CR field in place of FD.
    return X(4, xo < 128 && (xo & 31) == 0 ? pick(8) << 2 : d, a, b, xo);
  }
  case 4:
  case 5:
    return A(pick(2) ? 59 : 63, d, a, b, c, 28 + pick(4));
  case 6:
    return Mtfsfi(7, pick(8));
  default:
    if (with_mffs)
      return Mffs(d);
    return A(59, d, a, b, c, 29);
  }
}

GuestState RandomStart(std::mt19937& rng)
{
  GuestState state;
  for (u32 i = 0; i < 32; ++i)
  {
    switch (rng() % 3)
    {
    case 0:
      state.ps0[i] = kOperands[rng() % std::size(kOperands)];
      break;
    case 1:
      // An ordinary double, often one with a short mantissa.
      state.ps0[i] = std::bit_cast<u64>(static_cast<double>(static_cast<s32>(rng())) /
                                        static_cast<double>((rng() % 64) + 1));
      break;
    default:
      state.ps0[i] = (static_cast<u64>(rng()) << 32) | rng();
      break;
    }
    state.ps1[i] = 0x0123456789ABCDEF ^ i;
  }
  state.fpscr = rng() % 4;
  state.cr = static_cast<u32>(rng());
  return state;
}
} // namespace

// 200 streams of 24 words of `generate` from fixed seeds, each from a random start (with
// random values in ps1 too when asked), end with the interpreter's FPRs, FPSCR and CR under
// every setting.
namespace
{
void ExpectRandomStreamsMatch(Jit64FloatTest& test, u32 (*generate)(std::mt19937&, bool),
                              bool random_ps1)
{
  for (const Settings& settings : kSettings)
  {
    SCOPED_TRACE(settings.name);
    test.Use(settings);
    for (u32 seed = 1; seed <= 200; ++seed)
    {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937 rng(seed);
      std::vector<u32> words(24);
      for (u32& word : words)
        word = generate(rng, settings.fprf);
      GuestState start = RandomStart(rng);
      if (random_ps1)
        start.ps1 = RandomStart(rng).ps0;
      test.ExpectMatch(words, start);
      if (testing::Test::HasFailure())
        return;
    }
  }
}
} // namespace

TEST_F(Jit64FloatTest, RandomStreamsMatchTheInterpreter)
{
  ExpectRandomStreamsMatch(*this, &RandomInstruction, false);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// The same for the multiply-adds and the paired singles.
TEST_F(Jit64FloatTest, PairedAndFusedStreamsMatchTheInterpreter)
{
  ExpectRandomStreamsMatch(*this, &RandomPairedInstruction, true);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// Every operation on every pair of table operands, in each rounding mode with non-IEEE mode
// and the inexact exception's enable off and on, each result followed by mffs after FPSCR was
// reset by mtfsf.
TEST_F(Jit64FloatTest, OperandTableMatchesTheInterpreter)
{
  struct Operation
  {
    const char* name;
    u32 (*encode)(u32 d, u32 a, u32 b, u32 k);
  };
  static constexpr Operation kOperations[] = {
      {"fadd", [](u32 d, u32 a, u32 b, u32) { return A(63, d, a, b, 0, 21); }},
      {"fsub", [](u32 d, u32 a, u32 b, u32) { return A(63, d, a, b, 0, 20); }},
      {"fmul", [](u32 d, u32 a, u32 b, u32) { return A(63, d, a, 0, b, 25); }},
      {"fdiv", [](u32 d, u32 a, u32 b, u32) { return A(63, d, a, b, 0, 18); }},
      {"fadds", [](u32 d, u32 a, u32 b, u32) { return A(59, d, a, b, 0, 21); }},
      {"fsubs", [](u32 d, u32 a, u32 b, u32) { return A(59, d, a, b, 0, 20); }},
      {"fmuls", [](u32 d, u32 a, u32 b, u32) { return A(59, d, a, 0, b, 25); }},
      {"fdivs", [](u32 d, u32 a, u32 b, u32) { return A(59, d, a, b, 0, 18); }},
      {"frsp", [](u32 d, u32, u32 b, u32) { return X(63, d, 0, b, 12); }},
      {"fctiw", [](u32 d, u32, u32 b, u32) { return X(63, d, 0, b, 14); }},
      {"fctiwz", [](u32 d, u32, u32 b, u32) { return X(63, d, 0, b, 15); }},
      {"fres", [](u32 d, u32, u32 b, u32) { return A(59, d, 0, b, 0, 24); }},
      {"frsqrte", [](u32 d, u32, u32 b, u32) { return A(63, d, 0, b, 0, 26); }},
      {"fcmpu", [](u32, u32 a, u32 b, u32 k) { return Fcmp(k, a, b, false); }},
      {"fcmpo", [](u32, u32 a, u32 b, u32 k) { return Fcmp(k, a, b, true); }},
  };
  constexpr u32 kReset = 31;
  constexpr u32 kPerProgram = 4;
  GuestState start;
  for (u32 i = 0; i < std::size(kOperands); ++i)
    start.ps0[i] = kOperands[i];
  for (u32 i = 16; i < 31; ++i)
    start.ps1[i] = 0xFEDCBA9876543210 + i;

  for (const Settings& settings : {kSettings[0], kSettings[3]})
  {
    SCOPED_TRACE(settings.name);
    Use(settings);
    for (const Operation& operation : kOperations)
    {
      SCOPED_TRACE(operation.name);
      // FPSCR's low field: XE, NI, RN.
      for (u32 mode = 0; mode < 16; ++mode)
      {
        SCOPED_TRACE(fmt::format("XE {} NI {} RN {}", mode >> 3, (mode >> 2) & 1, mode & 3));
        start.ps0[kReset] = mode;
        for (u32 a = 0; a < std::size(kOperands); ++a)
        {
          for (u32 group = 0; group < std::size(kOperands); group += kPerProgram)
          {
            std::vector<u32> words;
            for (u32 k = 0; k < kPerProgram; ++k)
            {
              words.push_back(Mtfsf(0xFF, kReset));
              words.push_back(operation.encode(16 + 2 * k, a, group + k, k));
              words.push_back(Mffs(17 + 2 * k));
            }
            SCOPED_TRACE(fmt::format("a {:016x}, b from {}", kOperands[a], group));
            ExpectMatch(words, start, 0xAA0000);
            if (HasFailure())
              return;
          }
        }
      }
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// The multiply-adds and the paired instructions on table operands in both lanes (each lane a
// different one), with the multiplicand and addend that put a fused result halfway between two
// singles, in each rounding mode with non-IEEE mode and the inexact exception's enable off and
// on, each result followed by mffs after FPSCR was reset.
TEST_F(Jit64FloatTest, PairedAndFusedOperandTableMatchesTheInterpreter)
{
  struct Operation
  {
    const char* name;
    u32 word; // with FD, FA, FB, FC clear
  };
  static constexpr Operation kOperations[] = {
      {"fmadd", A(63, 0, 0, 0, 0, 29)},    {"fmsub", A(63, 0, 0, 0, 0, 28)},
      {"fnmadd", A(63, 0, 0, 0, 0, 31)},   {"fnmsub", A(63, 0, 0, 0, 0, 30)},
      {"fmadds", A(59, 0, 0, 0, 0, 29)},   {"fmsubs", A(59, 0, 0, 0, 0, 28)},
      {"fnmadds", A(59, 0, 0, 0, 0, 31)},  {"fnmsubs", A(59, 0, 0, 0, 0, 30)},
      {"ps_madd", A(4, 0, 0, 0, 0, 29)},   {"ps_msub", A(4, 0, 0, 0, 0, 28)},
      {"ps_nmadd", A(4, 0, 0, 0, 0, 31)},  {"ps_nmsub", A(4, 0, 0, 0, 0, 30)},
      {"ps_madds0", A(4, 0, 0, 0, 0, 14)}, {"ps_madds1", A(4, 0, 0, 0, 0, 15)},
      {"ps_add", A(4, 0, 0, 0, 0, 21)},    {"ps_sub", A(4, 0, 0, 0, 0, 20)},
      {"ps_mul", A(4, 0, 0, 0, 0, 25)},    {"ps_div", A(4, 0, 0, 0, 0, 18)},
      {"ps_muls0", A(4, 0, 0, 0, 0, 12)},  {"ps_muls1", A(4, 0, 0, 0, 0, 13)},
      {"ps_sum0", A(4, 0, 0, 0, 0, 10)},   {"ps_sum1", A(4, 0, 0, 0, 0, 11)},
      {"ps_res", A(4, 0, 0, 0, 0, 24)},    {"ps_rsqrte", A(4, 0, 0, 0, 0, 26)},
      {"ps_sel", A(4, 0, 0, 0, 0, 23)},    {"ps_cmpu0", X(4, 0, 0, 0, 0)},
      {"ps_cmpo0", X(4, 0, 0, 0, 32)},     {"ps_cmpu1", X(4, 0, 0, 0, 64)},
      {"ps_cmpo1", X(4, 0, 0, 0, 96)},     {"ps_neg", X(4, 0, 0, 0, 40)},
      {"ps_nabs", X(4, 0, 0, 0, 136)},     {"ps_abs", X(4, 0, 0, 0, 264)},
      {"ps_merge01", X(4, 0, 0, 0, 560)},  {"ps_merge10", X(4, 0, 0, 0, 592)},
  };
  // The table's operands and 2^-60: (1 + 2^-24) * 1 + 2^-60 is halfway in double precision.
  std::vector<u64> operands(std::begin(kOperands), std::end(kOperands));
  operands.push_back(0x3C30000000000000);
  operands.push_back(0xBC30000000000000);
  const u32 count = static_cast<u32>(operands.size());
  constexpr u32 kReset = 31;
  constexpr u32 kPerProgram = 4;
  constexpr u32 kResults = 20;
  GuestState start;
  for (u32 i = 0; i < count; ++i)
  {
    start.ps0[i] = operands[i];
    start.ps1[i] = operands[(i + 7) % count];
  }
  for (u32 i = kResults; i < kReset; ++i)
    start.ps1[i] = 0xFEDCBA9876543210 + i;

  Use(kSettings[3]);
  for (const Operation& operation : kOperations)
  {
    SCOPED_TRACE(operation.name);
    // The X-form paired instructions: their extended opcode takes the FC field's bits.
    const u32 xo5 = (operation.word >> 1) & 31;
    const bool x_form = operation.word >> 26 == 4 && (xo5 == 0 || xo5 == 8 || xo5 == 16);
    const bool compare = x_form && xo5 == 0;
    for (u32 mode = 0; mode < 16; ++mode)
    {
      SCOPED_TRACE(fmt::format("XE {} NI {} RN {}", mode >> 3, (mode >> 2) & 1, mode & 3));
      start.ps0[kReset] = mode;
      for (u32 a = 0; a < count; ++a)
      {
        for (u32 group = 0; group < count; group += kPerProgram)
        {
          std::vector<u32> words;
          for (u32 k = 0; k < kPerProgram && group + k < count; ++k)
          {
            const u32 b = group + k;
            // The multiplicand: 1.0 for the halfway sums, else one more operand.
            const u32 c = b >= 16 ? 8 : (a * 3 + b) % count;
            const u32 d = compare ? k << 2 : kResults + 2 * k;
            words.push_back(Mtfsf(0xFF, kReset));
            words.push_back(operation.word | (d << 21) | (a << 16) | (b << 11) |
                            (x_form ? 0 : c << 6));
            words.push_back(Mffs(kResults + 1 + 2 * k));
          }
          SCOPED_TRACE(fmt::format("a {:016x}, b from {}", operands[a], group));
          ExpectMatch(words, start);
          if (HasFailure())
            return;
        }
      }
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// The double-precision instructions write ps0 alone: ps1 of the target keeps its marker
// whether the source is in memory or already in a host register, and whether the target is.
TEST_F(Jit64FloatTest, DoublePrecisionResultsKeepPs1OfTheTarget)
{
  struct Case
  {
    const char* name;
    u32 word;
  };
  constexpr Case kCases[] = {
      {"fneg", X(63, 3, 0, 1, 40)},           {"fnabs", X(63, 3, 0, 1, 136)},
      {"fabs", X(63, 3, 0, 1, 264)},          {"fmr", X(63, 3, 0, 1, 72)},
      {"fctiw", X(63, 3, 0, 1, 14)},          {"fctiwz", X(63, 3, 0, 1, 15)},
      {"frsqrte", A(63, 3, 0, 1, 0, 26)},     {"fsel", A(63, 3, 1, 2, 1, 23)},
      {"fadd", A(63, 3, 1, 2, 0, 21)},        {"fmul", A(63, 3, 1, 0, 2, 25)},
      {"fdiv (NaN)", A(63, 3, 4, 2, 0, 18)},  {"fctiw (NaN)", X(63, 3, 0, 4, 14)},
      {"fmadd", A(63, 3, 1, 2, 1, 29)},       {"fnmsub", A(63, 3, 1, 2, 2, 30)},
      {"fmsub (NaN)", A(63, 3, 4, 2, 1, 28)},
  };
  constexpr u64 kMarker = 0x0123456789ABCDEF;
  // Prefaces that put the source, the target, both or neither in host registers; the last
  // leaves a single result in the target's register, which the instruction must keep in ps1
  // (its target is not dead before it).
  struct Preface
  {
    std::vector<u32> words;
    bool keeps_marker;
  };
  const std::vector<Preface> kPrefaces = {
      {{}, true},
      {{X(63, 9, 0, 1, 72)}, true},
      {{X(63, 9, 0, 3, 72)}, true},
      {{X(63, 9, 0, 1, 72), X(63, 10, 0, 3, 72)}, true},
      {{A(59, 3, 1, 2, 0, 21), D(14, 5, 5, 1)}, false},
  };
  GuestState start;
  start.ps0[1] = 0x400C000000000000; // 3.5
  start.ps1[1] = 0x4010000000000000; // 4.0, the source's ps1
  start.ps0[2] = 0x3FF8000000000000;
  start.ps0[3] = 0x4024000000000000;
  start.ps1[3] = kMarker;
  start.ps0[4] = 0x7FF4000000000000;

  Use(kSettings[3]);
  for (const Case& test_case : kCases)
  {
    SCOPED_TRACE(test_case.name);
    for (std::size_t p = 0; p < kPrefaces.size(); ++p)
    {
      SCOPED_TRACE(testing::Message() << "preface " << p);
      std::vector<u32> words = kPrefaces[p].words;
      words.push_back(test_case.word);
      const GuestState jit = RunJit(words, start);
      if (kPrefaces[p].keeps_marker)
      {
        EXPECT_EQ(jit.ps1[3], kMarker);
      }
      EXPECT_NE(jit.ps0[3], start.ps0[3]);
      ExpectSame(jit, RunInterpreter(words, start));
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// Core/UseFMA chooses between one rounding and two (multiply, then add); Core/AccurateFmadds
// whether a single result whose double lies halfway between two singles is rounded as one
// fused operation would round it or narrowed as it stands. The default, both on, is the
// interpreter's result.
TEST_F(Jit64FloatTest, FusedMultiplyAddSettingsChooseTheRounding)
{
  // a × c = 1 + 2^-20 + 2^-40 + 2^-60, whose last term a rounded product drops; b cancels the
  // rest but 2^-50.
  constexpr double kA = 1.0 + 0x1p-40;
  constexpr double kC = 1.0 + 0x1p-20;
  constexpr double kB = 0x1p-50 - (1.0 + 0x1p-20 + 0x1p-40);
  constexpr double kFused = 0x1p-50 + 0x1p-60;
  constexpr double kTwice = 0x1p-50;
  // 1 + 2^-24 + 2^-80: its double lies halfway between the singles 1 and 1 + 2^-23.
  constexpr double kHalfwayA = 1.0 + 0x1p-24;
  constexpr double kHalfwayB = 0x1p-80;
  constexpr double kAbove = 1.0 + 0x1p-23;
  struct Case
  {
    const char* name;
    u32 word;
    double a, c, b;
    bool use_fma, accurate;
    double expected;
  };
  const Case kCases[] = {
      {"fmadd, UseFMA", A(63, 3, 1, 2, 0, 29), kA, kC, kB, true, true, kFused},
      {"fmadd, no UseFMA", A(63, 3, 1, 2, 0, 29), kA, kC, kB, false, true, kTwice},
      {"fmsub, no UseFMA", A(63, 3, 1, 2, 0, 28), kA, kC, -kB, false, true, kTwice},
      {"fmadds, UseFMA", A(59, 3, 1, 2, 0, 29), kA, kC, kB, true, true, kFused},
      {"fmadds, no UseFMA", A(59, 3, 1, 2, 0, 29), kA, kC, kB, false, true, kTwice},
      {"ps_madd, UseFMA", A(4, 3, 1, 2, 0, 29), kA, kC, kB, true, true, kFused},
      {"ps_madd, no UseFMA", A(4, 3, 1, 2, 0, 29), kA, kC, kB, false, false, kTwice},
      {"fmadds halfway, accurate", A(59, 3, 1, 2, 0, 29), kHalfwayA, 1.0, kHalfwayB, true, true,
       kAbove},
      {"fmadds halfway, not accurate", A(59, 3, 1, 2, 0, 29), kHalfwayA, 1.0, kHalfwayB, true,
       false, 1.0},
      {"fmadds halfway, accurate, no UseFMA", A(59, 3, 1, 2, 0, 29), kHalfwayA, 1.0, kHalfwayB,
       false, true, kAbove},
      {"fmadds halfway, neither", A(59, 3, 1, 2, 0, 29), kHalfwayA, 1.0, kHalfwayB, false, false,
       1.0},
      {"ps_madd halfway, not accurate", A(4, 3, 1, 2, 0, 29), kHalfwayA, 1.0, kHalfwayB, true,
       false, 1.0},
  };
  for (const Case& test_case : kCases)
  {
    SCOPED_TRACE(test_case.name);
    // Without FMA3 the fused forms take the guest's rule, which always rounds accurately.
    if (test_case.use_fma && !test_case.accurate && !Common::cpu_info.bFMA)
      continue;
    Config::SetCurrent(Config::SESSION_USE_FMA, test_case.use_fma);
    Config::SetCurrent(Config::MAIN_ACCURATE_FMADDS, test_case.accurate);
    m_jit->ClearCache();
    GuestState start;
    for (u32 lane = 0; lane < 2; ++lane)
    {
      (lane == 0 ? start.ps0 : start.ps1)[0] = std::bit_cast<u64>(test_case.c);
      (lane == 0 ? start.ps0 : start.ps1)[1] = std::bit_cast<u64>(test_case.a);
      (lane == 0 ? start.ps0 : start.ps1)[2] = std::bit_cast<u64>(test_case.b);
    }
    const std::vector<u32> words = {test_case.word};
    const GuestState jit = RunJit(words, start);
    EXPECT_EQ(std::bit_cast<double>(jit.ps0[3]), test_case.expected);
    if (test_case.word >> 26 == 4)
    {
      EXPECT_EQ(std::bit_cast<double>(jit.ps1[3]), test_case.expected);
    }
    if (test_case.use_fma && test_case.accurate)
      ExpectSame(jit, RunInterpreter(words, start));
  }
  Config::SetCurrent(Config::SESSION_USE_FMA, Common::cpu_info.bFMA);
  Config::SetCurrent(Config::MAIN_ACCURATE_FMADDS, true);
  m_jit->ClearCache();
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}
