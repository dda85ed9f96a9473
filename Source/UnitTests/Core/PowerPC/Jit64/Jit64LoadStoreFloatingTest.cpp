// The JIT's floating-point loads and stores against the interpreter: random instruction
// streams over windows of RAM that cross a page and a BAT block, a table of single and double
// bit patterns (zeros, infinities, quiet and signalling NaNs, denormals of both widths, values
// that lose bits as singles) loaded and stored, misaligned addresses and data-storage
// exceptions; with the register cache off, the host's byte-swapping moves and bit extraction
// forced off, the fast-memory arena off and the MMU on. The quantised paired-single transfers
// likewise: every GQR type and scale in both widths, with the GQR guessed at the block's entry
// and through the shared routines, random streams, a guessed GQR that changes after compilation,
// data-storage exceptions and the illegal forms.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Host/CPUDetect.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/Jit64MemoryFixture.h"
#include "TestSupport/SanitizedBuild.h"

namespace
{
using namespace Asm;

// Bases of the data windows: plain RAM, a word before a 4 KiB page ends and a word before a
// 128 KiB BAT block ends (a double there straddles the boundary).
constexpr u32 kPlainBase = 0x80100200;
constexpr u32 kPageBase = 0x80102FFC;
constexpr u32 kBlockBase = 0x8011FFFC;
constexpr std::array<u32, 3> kWindows = {kPlainBase, kPageBase, kBlockBase};
constexpr u32 kWindowHalf = 0x200;

constexpr u32 kBaseRegs[] = {20, 21, 22};
constexpr u32 kConstantReg = 24; // made a known constant by lis/ori in the stream
constexpr u32 kIndexRegs[] = {11, 12};

// Single bit patterns: zeros, infinities, quiet and signalling NaNs, denormals, the smallest and
// largest normals, plain values.
constexpr u32 kSingles[] = {
    0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
    0x7FFFFFFF, 0x7F800001, 0x7FBFFFFF, 0xFF812345, 0x00000001, 0x807FFFFF,
    0x00400000, 0x00800000, 0x80800001, 0x3F800000, 0x7F7FFFFF, 0xC0490FDB,
};
// Double bit patterns: the same classes as doubles, double denormals, single denormals and the
// exponents at the ends of the single-denormal range, values below and above the single range
// and ones whose low mantissa bits a single drops.
constexpr u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001, 0x7FF4000000000000,
    0xFFF7FFFFFFFFFFFF, 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x3730000000000000,
    0x36A0000000000000, 0x369FFFFFFFFFFFFF, 0x3800000000000000, 0xB80FFFFFE0000000,
    0x3810000000000000, 0x3000000000000000, 0x47EFFFFFE0000000, 0x47F0000000000000,
    0x7E37E43C8800759C, 0x3FF0000010000000, 0x3FF000001FFFFFFF, 0xBFF5555555555555,
    0x400921FB54442D18,
};

// Holds a GQR value that a block writes to its GQR, so that the block does not guess it.
constexpr u32 kGqrSource = 30;

// Doubles for the quantised stores: values that round, overflow or saturate under the clamps
// of each integer type, fractions and negatives.
constexpr u64 kQuantizerEdges[] = {
    0x406FE00000000000, 0x4070000000000000, 0xC060000000000000, 0xC060200000000000,
    0x40EFFFE000000000, 0x40F0000000000000, 0xC0E0000000000000, 0xC0E0002000000000,
    0x3FE0000000000000, 0xBFEFFFFFFFFFFFFF, 0x41DFFFFFFFC00000, 0xC1E0000000000000,
    0x3FF8000000000000, 0xBFF8000000000000,
};

constexpr u32 PsqD(u32 opcd, u32 f, u32 a, u32 w, u32 i, s32 d)
{
  return (opcd << 26) | (f << 21) | (a << 16) | (w << 15) | (i << 12) |
         (static_cast<u32>(d) & 0xFFF);
}
constexpr u32 PsqX(u32 subop6, u32 f, u32 a, u32 b, u32 w, u32 i)
{
  return (4u << 26) | (f << 21) | (a << 16) | (b << 11) | (w << 10) | (i << 7) | (subop6 << 1);
}
constexpr u32 kLoadsD[] = {56, 57};
constexpr u32 kStoresD[] = {60, 61};
constexpr u32 kLoadsX[] = {6, 38};
constexpr u32 kStoresX[] = {7, 39};

// A GQR with the same type and scale for loads and stores.
constexpr u32 Gqr(u32 type, u32 scale)
{
  return (scale << 24) | (type << 16) | (scale << 8) | type;
}

// A single widened to a double, by the formats' definitions.
u64 WidenSingle(u32 single)
{
  const u64 sign = static_cast<u64>(single >> 31) << 63;
  const u32 exponent = (single >> 23) & 0xFF;
  u64 mantissa = single & 0x7FFFFF;
  if (exponent == 0xFF)
    return sign | (u64{0x7FF} << 52) | (mantissa << 29);
  if (exponent != 0)
    return sign | (static_cast<u64>(exponent - 127 + 1023) << 52) | (mantissa << 29);
  if (mantissa == 0)
    return sign;
  int e = -126;
  while ((mantissa & 0x800000) == 0)
  {
    mantissa <<= 1;
    --e;
  }
  return sign | (static_cast<u64>(e + 1023) << 52) | ((mantissa & 0x7FFFFF) << 29);
}

// The word a single store writes for a double: the single denormal of exponents 874 to 896,
// otherwise the sign, the exponent's top bit and bits 58 to 29.
u32 NarrowDouble(u64 value)
{
  const u32 exponent = static_cast<u32>(value >> 52) & 0x7FF;
  if (exponent >= 874 && exponent <= 896)
  {
    const u64 mantissa = (value & 0x000FFFFFFFFFFFFF) | (u64{1} << 52);
    return static_cast<u32>((value >> 32) & 0x80000000) |
           static_cast<u32>(mantissa >> (926 - exponent));
  }
  return static_cast<u32>(((value >> 32) & 0xC0000000) | ((value >> 29) & 0x3FFFFFFF));
}

struct GuestState
{
  std::array<u32, 32> gpr{};
  std::array<std::pair<u64, u64>, 32> fpr{};
  u32 fpscr = 0;
  std::array<u32, 8> gqr{};
  u32 hid2 = HID2::PSE | HID2::LSQE;
  u32 pc = 0;
  u32 srr0 = 0;
  u32 dar = 0;
  std::vector<u8> memory;
};

std::string Hex(u64 value)
{
  std::ostringstream out;
  out << std::hex << std::setw(16) << std::setfill('0') << value;
  return out.str();
}

class Jit64LoadStoreFloatingTest : public Jit64MemoryFixture
{
protected:
  void SetUp() override
  {
    Jit64MemoryFixture::SetUp();
    m_movbe = Common::cpu_info.bMOVBE;
    m_bmi2 = Common::cpu_info.bBMI2;
    // The streams' single-precision arithmetic sets FPSCR's result class as the interpreter
    // always does only with the setting on.
    Config::SetCurrent(Config::MAIN_FPRF, true);
  }

  void TearDown() override
  {
    Common::cpu_info.bMOVBE = m_movbe;
    Common::cpu_info.bBMI2 = m_bmi2;
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, false);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_LOAD_STORE_FLOATING_OFF, false);
    Config::SetCurrent(Config::MAIN_FPRF, false);
    Jit64MemoryFixture::TearDown();
  }

  struct FeatureSet
  {
    const char* name;
    bool movbe;
    bool bmi2;
    bool cache_off = false;
    bool compilers_off = false;
  };

  std::vector<FeatureSet> FeatureSets() const
  {
    return {{"host", m_movbe, m_bmi2},
            {"MOVBE and BMI2 off", false, false},
            {"register cache off", m_movbe, m_bmi2, true},
            {"floating loads and stores interpreted", m_movbe, m_bmi2, false, true}};
  }

  void UseFeatures(const FeatureSet& features)
  {
    Common::cpu_info.bMOVBE = features.movbe;
    Common::cpu_info.bBMI2 = features.bmi2;
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, features.cache_off);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_LOAD_STORE_FLOATING_OFF, features.compilers_off);
    // The routines are generated again, in the features' forms.
    m_jit->ClearCache();
  }

  void Load(const GuestState& state)
  {
    ResetMSR();
    for (u32 i = 0; i < 32; ++i)
    {
      m_ppc.gpr[i] = state.gpr[i];
      m_ppc.ps[i] = state.fpr[i];
    }
    m_ppc.fpscr = state.fpscr;
    PowerPC::RoundingModeUpdated(m_ppc);
    for (u32 i = 0; i < 8; ++i)
      m_ppc.spr[SPR_GQR0 + i] = state.gqr[i];
    m_ppc.spr[SPR_HID2] = state.hid2;
    m_ppc.spr[SPR_SRR0] = 0;
    m_ppc.spr[SPR_DAR] = 0;
    m_ppc.pc = kCodeAddress;
    LoadWindows(kWindows, kWindowHalf, state.memory);
  }

  GuestState Capture() const
  {
    GuestState state;
    for (u32 i = 0; i < 32; ++i)
    {
      state.gpr[i] = m_ppc.gpr[i];
      state.fpr[i] = m_ppc.ps[i];
    }
    state.fpscr = m_ppc.fpscr;
    for (u32 i = 0; i < 8; ++i)
      state.gqr[i] = m_ppc.spr[SPR_GQR0 + i];
    state.hid2 = m_ppc.spr[SPR_HID2];
    state.pc = m_ppc.pc;
    state.srr0 = m_ppc.spr[SPR_SRR0];
    state.dar = m_ppc.spr[SPR_DAR];
    state.memory = CaptureWindows(kWindows, kWindowHalf);
    return state;
  }

  GuestState RunInterpreter(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    Load(start);
    StepInterpreter(words.size());
    return Capture();
  }

  // `clear` compiles afresh; otherwise the blocks compiled by an earlier run are kept.
  GuestState RunJit(const std::vector<u32>& words, const GuestState& start, bool clear = true)
  {
    if (clear)
    {
      WriteProgram(words);
      m_jit->ClearCache();
    }
    Load(start);
    RunJitToHalt();
    return Capture();
  }

  static void ExpectSame(const GuestState& jit, const GuestState& reference)
  {
    for (u32 i = 0; i < 32; ++i)
    {
      EXPECT_EQ(jit.gpr[i], reference.gpr[i]) << "r" << i;
      EXPECT_EQ(Hex(jit.fpr[i].first), Hex(reference.fpr[i].first)) << "f" << i << " ps0";
      EXPECT_EQ(Hex(jit.fpr[i].second), Hex(reference.fpr[i].second)) << "f" << i << " ps1";
    }
    EXPECT_EQ(jit.fpscr, reference.fpscr) << "FPSCR";
    EXPECT_EQ(jit.pc, reference.pc) << "PC";
    EXPECT_EQ(jit.srr0, reference.srr0) << "SRR0";
    EXPECT_EQ(jit.dar, reference.dar) << "DAR";
    ExpectSameWindows(kWindows, kWindowHalf, jit.memory, reference.memory);
  }

  // The big-endian word at a window address.
  static u32 WordAt(const GuestState& state, u32 address)
  {
    for (std::size_t w = 0; w < kWindows.size(); ++w)
    {
      const u32 offset = address - (kWindows[w] - kWindowHalf);
      if (offset < 2 * kWindowHalf)
      {
        u32 word = 0;
        for (u32 i = 0; i < 4; ++i)
          word = (word << 8) | state.memory[w * 2 * kWindowHalf + offset + i];
        return word;
      }
    }
    ADD_FAILURE() << "address outside the windows";
    return 0;
  }

  static void SetWordAt(GuestState& state, u32 address, u32 word)
  {
    for (std::size_t w = 0; w < kWindows.size(); ++w)
    {
      const u32 offset = address - (kWindows[w] - kWindowHalf);
      if (offset < 2 * kWindowHalf)
      {
        for (u32 i = 0; i < 4; ++i)
          state.memory[w * 2 * kWindowHalf + offset + i] = static_cast<u8>(word >> (24 - 8 * i));
        return;
      }
    }
    ADD_FAILURE() << "address outside the windows";
  }

  static u64 RandomDouble(std::mt19937& rng)
  {
    switch (rng() % 3)
    {
    case 0:
      return kDoubles[rng() % std::size(kDoubles)];
    case 1:
      return WidenSingle(kSingles[rng() % std::size(kSingles)]);
    default:
      return (static_cast<u64>(rng()) << 32) | rng();
    }
  }

  GuestState RandomStart(std::mt19937& rng) const
  {
    GuestState state;
    for (u32& reg : state.gpr)
      reg = static_cast<u32>(rng());
    for (std::size_t i = 0; i < std::size(kBaseRegs); ++i)
      state.gpr[kBaseRegs[i]] = kWindows[i];
    // The update forms with rA 0 (invalid) walk r0 through the first window.
    state.gpr[0] = kPlainBase;
    // Small word-aligned index values of both signs.
    for (u32 reg : kIndexRegs)
      state.gpr[reg] = static_cast<u32>(4 * (static_cast<s32>(rng() % 9) - 4));
    for (auto& [ps0, ps1] : state.fpr)
    {
      ps0 = RandomDouble(rng);
      ps1 = RandomDouble(rng);
    }
    state.memory.resize(kWindows.size() * 2 * kWindowHalf);
    for (u8& byte : state.memory)
      byte = static_cast<u8>(rng());
    // Words and doublewords of the pattern tables at aligned places.
    for (std::size_t w = 0; w < kWindows.size(); ++w)
    {
      const u32 first = kWindows[w] - kWindowHalf;
      for (u32 at = first; at + 8 <= first + 2 * kWindowHalf; at += 8)
      {
        if (rng() % 2 == 0)
        {
          SetWordAt(state, at, kSingles[rng() % std::size(kSingles)]);
          SetWordAt(state, at + 4, kSingles[rng() % std::size(kSingles)]);
        }
        else if (rng() % 2 == 0)
        {
          const u64 value = kDoubles[rng() % std::size(kDoubles)];
          SetWordAt(state, at, static_cast<u32>(value >> 32));
          SetWordAt(state, at + 4, static_cast<u32>(value));
        }
      }
    }
    return state;
  }

  // A random start whose FPRs hold the quantisers' edge values in half their lanes.
  GuestState QuantizerStart(std::mt19937& rng) const
  {
    GuestState state = RandomStart(rng);
    for (auto& [ps0, ps1] : state.fpr)
    {
      if (rng() % 2 == 0)
        ps0 = kQuantizerEdges[rng() % std::size(kQuantizerEdges)];
      if (rng() % 2 == 0)
        ps1 = kQuantizerEdges[rng() % std::size(kQuantizerEdges)];
    }
    return state;
  }

  // Whether the block at `address` may still guess its GQRs.
  bool Guessed(u32 address) const
  {
    return !m_jit->GetExceptionCheckSet(ExceptionCheckKind::QuantizerGuess).contains(address);
  }

  bool m_movbe = false;
  bool m_bmi2 = false;

  friend class Jit64MemoryFixture;
};

constexpr u32 kFloatLoadsD[] = {48, 49, 50, 51};
constexpr u32 kFloatStoresD[] = {52, 53, 54, 55};
constexpr u32 kFloatLoadsX[] = {535, 567, 599, 631};
constexpr u32 kFloatStoresX[] = {663, 695, 727, 759};

// One random transfer, or a single-precision operation whose result a single store then writes
// (that store converts in line).
void AppendRandomInstruction(std::mt19937& rng, std::vector<u32>& words)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  const u32 f = pick(32);
  const u32 base = kBaseRegs[pick(3)];
  // Mostly word-aligned displacements; now and then a misaligned one.
  const u32 disp = pick(40) == 0 ? static_cast<u32>(static_cast<s32>(pick(33)) - 16)
                                 : static_cast<u32>(4 * (static_cast<s32>(pick(9)) - 4));
  const u32 index = kIndexRegs[pick(2)];
  switch (pick(13))
  {
  case 0:
  case 1:
    words.push_back(D(kFloatLoadsD[pick(4)], f, base, disp));
    return;
  case 2:
  case 3:
    words.push_back(D(kFloatStoresD[pick(4)], f, base, disp));
    return;
  case 4:
  case 5:
    words.push_back(X(31, f, base, index, kFloatLoadsX[pick(4)]));
    return;
  case 6:
  case 7:
    words.push_back(X(31, f, base, index, kFloatStoresX[pick(4)]));
    return;
  case 8:
    // stfiwx, also with rA 0 (the address is rB).
    words.push_back(pick(2) ? X(31, f, base, index, 983) : X(31, f, 0, base, 983));
    return;
  case 9:
    // Through the known constant r24.
    words.push_back(pick(2) ? D(kFloatLoadsD[pick(4)], f, kConstantReg, disp)
                            : D(kFloatStoresD[pick(4)], f, kConstantReg, disp));
    return;
  case 10:
  {
    // fadds, fmuls or frsp, then a single store of the result.
    const u32 a = pick(32);
    const u32 b = pick(32);
    const u32 op = pick(3);
    words.push_back(op == 0   ? X(59, f, a, b, 21)
                    : op == 1 ? ((59u << 26) | (f << 21) | (a << 16) | (b << 6) | (25u << 1))
                              : X(63, f, 0, b, 12));
    words.push_back(pick(2) ? D(52, f, base, disp) : X(31, f, base, index, 663));
    return;
  }
  case 11:
    // Indexed forms with rA 0.
    words.push_back(
        X(31, f, 0, base, pick(2) ? kFloatLoadsX[pick(2) * 2] : kFloatStoresX[pick(2) * 2]));
    return;
  default:
    // The invalid update forms with rA 0.
    words.push_back(pick(2) ? D(kFloatLoadsD[1 + 2 * pick(2)], f, 0, disp)
                            : X(31, f, 0, index, kFloatStoresX[1 + 2 * pick(2)]));
    return;
  }
}

std::vector<u32> RandomStream(std::mt19937& rng)
{
  std::vector<u32> words = {D(15, kConstantReg, 0, kPlainBase >> 16),
                            D(24, kConstantReg, kConstantReg, kPlainBase & 0xFFFF)};
  for (u32 i = 0; i < 24; ++i)
  {
    if (rng() % 14 == 0)
    {
      // r24 = another window address the JIT knows at compile time.
      const u32 window =
          kWindows[rng() % 3] + 4 * static_cast<u32>(static_cast<s32>(rng() % 9) - 4);
      words.push_back(D(15, kConstantReg, 0, window >> 16));
      words.push_back(D(24, kConstantReg, kConstantReg, window & 0xFFFF));
      continue;
    }
    AppendRandomInstruction(rng, words);
  }
  return words;
}
} // namespace

// Random streams from fixed seeds end with the interpreter's registers (both halves of each
// FPR) and memory.
TEST_P(Jit64LoadStoreFloatingTest, RandomStreamsMatchTheInterpreter)
{
  ExpectRandomStreamsMatchTheInterpreter(*this, 100, RandomStream);
}

// Every pattern loaded and stored in every width, bit-exact with the interpreter and with the
// formats' rules: a single load fills both halves, a double load keeps ps1, a single store of a
// double narrows it (denormalising, never rounding), stfiwx stores the low word.
TEST_P(Jit64LoadStoreFloatingTest, OperandPatternsKeepTheirBits)
{
  constexpr u64 kMarker = 0x0123456789ABCDEF;
  const u32 m = kPlainBase;
  // r4 = m, r6 = 0, r7 = 24, r12 = 40; f8 = 1.0.
  const std::vector<u32> single_program = {
      D(48, 1, 4, 0),                                                 // lfs f1, 0(r4)
      X(31, 2, 0, 4, 535),                                            // lfsx f2, 0, r4
      D(52, 1, 4, 8),                                                 // stfs f1, 8(r4)
      D(54, 1, 4, 16),                                                // stfd f1, 16(r4)
      X(31, 1, 4, 7, 983),                                            // stfiwx f1, r4, r7
      X(63, 5, 0, 1, 72),                                             // fmr f5, f1
      D(52, 5, 4, 32),                                                // stfs f5, 32(r4)
      (59u << 26) | (9u << 21) | (1u << 16) | (8u << 6) | (25u << 1), // fmuls f9, f1, f8
      D(52, 9, 4, 40),     // stfs f9, 40(r4): converted in line
      X(31, 9, 4, 6, 663), // stfsx f9, r4, r6
  };
  const std::vector<u32> double_program = {
      D(50, 3, 4, 0),        // lfd f3, 0(r4)
      D(52, 3, 4, 8),        // stfs f3, 8(r4)
      D(54, 3, 4, 16),       // stfd f3, 16(r4)
      X(31, 3, 4, 7, 983),   // stfiwx f3, r4, r7
      X(31, 10, 0, 4, 599),  // lfdx f10, 0, r4
      X(31, 10, 4, 12, 727), // stfdx f10, r4, r12
      D(48, 4, 4, 8),        // lfs f4, 8(r4)
      X(63, 11, 0, 3, 12),   // frsp f11, f3
      D(52, 11, 4, 32),      // stfs f11, 32(r4): converted in line
  };

  const auto start_state = [&](u32 word0, u32 word1)
  {
    std::mt19937 rng(5);
    GuestState start = RandomStart(rng);
    start.gpr[4] = m;
    start.gpr[6] = 0;
    start.gpr[7] = 24;
    start.gpr[12] = 40;
    for (auto& fpr : start.fpr)
      fpr = {kMarker, kMarker};
    start.fpr[8] = {0x3FF0000000000000, 0x3FF0000000000000};
    SetWordAt(start, m, word0);
    SetWordAt(start, m + 4, word1);
    return start;
  };

  for (const FeatureSet& features : FeatureSets())
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    for (u32 single : kSingles)
    {
      SCOPED_TRACE(testing::Message() << "single " << std::hex << single);
      const GuestState start = start_state(single, 0x5A5A5A5A);
      const GuestState reference = RunInterpreter(single_program, start);
      const GuestState result = RunJit(single_program, start);
      const u64 widened = WidenSingle(single);
      EXPECT_EQ(Hex(result.fpr[1].first), Hex(widened));
      EXPECT_EQ(Hex(result.fpr[1].second), Hex(widened));
      EXPECT_EQ(Hex(result.fpr[2].second), Hex(widened));
      EXPECT_EQ(WordAt(result, m + 8), single) << "stfs of a loaded single";
      EXPECT_EQ(WordAt(result, m + 16), static_cast<u32>(widened >> 32));
      EXPECT_EQ(WordAt(result, m + 20), static_cast<u32>(widened));
      EXPECT_EQ(WordAt(result, m + 24), static_cast<u32>(widened)) << "stfiwx";
      EXPECT_EQ(WordAt(result, m + 32), single) << "stfs after fmr";
      ExpectSame(result, reference);
    }
    for (u64 value : kDoubles)
    {
      SCOPED_TRACE(testing::Message() << "double " << Hex(value));
      const GuestState start = start_state(static_cast<u32>(value >> 32), static_cast<u32>(value));
      const GuestState reference = RunInterpreter(double_program, start);
      const GuestState result = RunJit(double_program, start);
      EXPECT_EQ(Hex(result.fpr[3].first), Hex(value));
      EXPECT_EQ(Hex(result.fpr[3].second), Hex(kMarker)) << "lfd changed ps1";
      EXPECT_EQ(WordAt(result, m + 8), NarrowDouble(value)) << "stfs";
      EXPECT_EQ(WordAt(result, m + 16), static_cast<u32>(value >> 32));
      EXPECT_EQ(WordAt(result, m + 20), static_cast<u32>(value));
      EXPECT_EQ(WordAt(result, m + 24), static_cast<u32>(value)) << "stfiwx";
      EXPECT_EQ(WordAt(result, m + 40), static_cast<u32>(value >> 32)) << "stfdx";
      EXPECT_EQ(WordAt(result, m + 44), static_cast<u32>(value)) << "stfdx";
      EXPECT_EQ(Hex(result.fpr[4].second), Hex(WidenSingle(NarrowDouble(value))));
      ExpectSame(result, reference);
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A misaligned address raises the alignment exception as the interpreter raises it (after the
// instruction, DAR the address) and the access changes nothing; a DSI under the MMU ends the
// block at the access with the FPR and rA unchanged.
TEST_P(Jit64LoadStoreFloatingTest, FaultingAccessesChangeNothing)
{
  constexpr u32 kUnmapped = 0x00001000;
  constexpr u64 kMarker = 0x0123456789ABCDEF;
  struct Case
  {
    const char* name;
    u32 word;
    bool misaligned; // else unmapped, under the MMU only
  };
  const Case kCases[] = {
      {"lfs misaligned", D(48, 3, 9, 2), true},
      {"lfdu misaligned", D(51, 3, 9, 6), true},
      {"lfsux misaligned", X(31, 3, 9, 5, 567), true},
      {"stfs misaligned", D(52, 3, 9, 1), true},
      {"stfdux misaligned", X(31, 3, 9, 5, 759), true},
      {"stfiwx misaligned", X(31, 3, 9, 5, 983), true},
      {"lfs at a misaligned constant", D(48, 3, 0, 0x1006), true},
      {"lfsu at a misaligned constant", D(49, 3, 10, 2), true},
      {"stfd at a misaligned constant", D(54, 3, 10, 2), true},
      {"lfsu", D(49, 3, 9, 4), false},
      {"lfd", D(50, 3, 9, 4), false},
      {"lfdux", X(31, 3, 9, 6, 631), false},
      {"stfsu", D(53, 3, 9, 4), false},
      {"stfdx", X(31, 3, 9, 6, 727), false},
      {"stfiwx", X(31, 3, 9, 6, 983), false},
      {"lfs at a constant", D(48, 3, 0, 0x1004), false},
      {"lfdu at a constant", D(51, 3, 10, 4), false},
      {"stfdu at a constant", D(55, 3, 10, 4), false},
  };
  for (const FeatureSet& features : FeatureSets())
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    for (const Case& c : kCases)
    {
      if (!c.misaligned && !GetParam().mmu)
        continue;
      SCOPED_TRACE(c.name);
      const u32 base = c.misaligned ? kPlainBase : kUnmapped;
      // r10 becomes a known constant.
      const std::vector<u32> words = {D(14, 7, 0, 1), D(15, 10, 0, base >> 16),
                                      D(24, 10, 10, base & 0xFFFF), c.word, D(14, 8, 0, 1)};
      std::mt19937 rng(3);
      GuestState start = RandomStart(rng);
      start.fpr[3] = {kMarker, kMarker};
      start.gpr[5] = 2;
      start.gpr[6] = 4;
      start.gpr[7] = 0;
      start.gpr[8] = 0;
      start.gpr[9] = base;
      const GuestState reference = RunInterpreter(words, start);
      const GuestState result = RunJit(words, start);
      EXPECT_EQ(result.pc, c.misaligned ? 0x600u : 0x300u);
      EXPECT_EQ(Hex(result.fpr[3].first), Hex(kMarker)) << "FR written";
      EXPECT_EQ(result.gpr[9], base) << "rA updated";
      EXPECT_EQ(result.gpr[10], base) << "rA updated";
      EXPECT_EQ(result.gpr[7], 1u) << "the instruction before did not run";
      EXPECT_EQ(result.gpr[8], 0u) << "the instruction after ran";
      EXPECT_EQ(result.memory, start.memory) << "the store went through";
      ExpectSame(result, reference);
    }
  }
}

// Every type (the undefined 1-3 too) and every scale, through the guessed GQR and through the
// routines, in both widths: loads of float patterns and integers into both lanes, stores of
// NaNs, infinities, values beyond the clamps and fractions, the update and indexed forms.
TEST_P(Jit64LoadStoreFloatingTest, QuantizedEveryTypeAndScaleMatchesTheInterpreter)
{
  const u32 m = kPlainBase - 0x40;
  // r4 = m, r5 = 8, r6 = m + 0x80, r7 = m + 0x20.
  const std::vector<u32> body = {
      PsqD(56, 1, 4, 0, 1, 0),     // psq_l f1, 0(r4), 0, qr1
      PsqD(56, 2, 4, 1, 1, 6),     // psq_l f2, 6(r4), 1, qr1
      PsqX(6, 3, 4, 5, 0, 1),      // psq_lx f3, r4, r5, 0, qr1
      PsqD(57, 4, 7, 0, 1, 4),     // psq_lu f4, 4(r7), 0, qr1
      PsqX(38, 5, 7, 5, 1, 1),     // psq_lux f5, r7, r5, 1, qr1
      PsqD(60, 10, 6, 0, 1, 0),    // psq_st f10, 0(r6), 0, qr1
      PsqD(60, 11, 6, 1, 1, 10),   // psq_st f11, 10(r6), 1, qr1
      PsqX(7, 12, 6, 5, 0, 1),     // psq_stx f12, r6, r5, 0, qr1
      PsqD(61, 13, 6, 0, 1, 0x20), // psq_stu f13, 32(r6), 0, qr1
      PsqX(39, 14, 6, 5, 1, 1),    // psq_stux f14, r6, r5, 1, qr1
      PsqD(56, 6, 6, 0, 1, -32),   // psq_l f6, -32(r6): what the stores wrote, read back
  };
  std::vector<u32> unguessed = {MTSPR(SPR_GQR0 + 1, kGqrSource)};
  unguessed.insert(unguessed.end(), body.begin(), body.end());

  // Under a sanitizer every ninth scale: 0 and 63 and both signs among them.
  constexpr u32 kScaleStep = kSanitizedBuild ? 9 : 1;
  for (u32 type = 0; type < 8; ++type)
  {
    for (u32 scale = 0; scale < 64; scale += kScaleStep)
    {
      SCOPED_TRACE(testing::Message() << "type " << type << " scale " << scale);
      std::mt19937 rng(type * 64 + scale);
      GuestState start = QuantizerStart(rng);
      start.gpr[4] = m;
      start.gpr[5] = 8;
      start.gpr[6] = m + 0x80;
      start.gpr[7] = m + 0x20;
      start.gqr[1] = Gqr(type, scale);
      start.gpr[kGqrSource] = start.gqr[1];
      for (const auto& words : {body, unguessed})
      {
        SCOPED_TRACE(words.size() == body.size() ? "guessed" : "routines");
        const GuestState reference = RunInterpreter(words, start);
        ExpectSame(RunJit(words, start), reference);
        EXPECT_EQ(Guessed(kCodeAddress), true);
        if (HasFailure())
          return;
      }
    }
  }
}

// Random transfers with random GQRs (some of them written by the stream, so not guessed) end
// with the interpreter's registers and memory.
TEST_P(Jit64LoadStoreFloatingTest, QuantizedRandomStreamsMatchTheInterpreter)
{
  constexpr u32 kTypes[] = {0, 4, 5, 6, 7};
  const bool movbe = Common::cpu_info.bMOVBE;
  for (u32 seed = 1; seed <= 60; ++seed)
  {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Every other stream with the byte-swapping moves off, in the routines too.
    Common::cpu_info.bMOVBE = movbe && seed % 2 == 0;
    m_jit->ClearCache();
    std::mt19937 rng(seed);
    GuestState start = QuantizerStart(rng);
    for (u32& gqr : start.gqr)
    {
      gqr = (static_cast<u32>(rng() % 64) << 24) | (kTypes[rng() % 5] << 16) |
            (static_cast<u32>(rng() % 64) << 8) | kTypes[rng() % 5];
    }
    start.gpr[kGqrSource] = start.gqr[rng() % 8] ^ 0x01000100;
    std::vector<u32> words;
    if (rng() % 2 == 0)
      words.push_back(MTSPR(SPR_GQR0 + rng() % 8, kGqrSource));
    for (u32 i = 0; i < 20; ++i)
    {
      const u32 f = rng() % 32;
      const u32 base = kBaseRegs[rng() % 3];
      const u32 index = kIndexRegs[rng() % 2];
      const u32 w = rng() % 2;
      const u32 q = rng() % 8;
      const s32 disp = static_cast<s32>(rng() % 33) - 16;
      switch (rng() % 4)
      {
      case 0:
        words.push_back(PsqD(kLoadsD[rng() % 2], f, base, w, q, disp));
        break;
      case 1:
        words.push_back(PsqD(kStoresD[rng() % 2], f, base, w, q, disp));
        break;
      case 2:
        words.push_back(PsqX(kLoadsX[rng() % 2], f, base, index, w, q));
        break;
      default:
        words.push_back(PsqX(kStoresX[rng() % 2], f, base, index, w, q));
        break;
      }
    }
    const GuestState reference = RunInterpreter(words, start);
    ExpectSame(RunJit(words, start), reference);
    if (HasFailure())
      break;
  }
  Common::cpu_info.bMOVBE = movbe;
  m_jit->ClearCache();
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A block compiled with a guessed GQR finds the guest's new value at its next entry: it is
// compiled again without the guess, and every run gives the interpreter's results.
TEST_P(Jit64LoadStoreFloatingTest, QuantizedGuessChangedAfterCompilationRebuildsTheBlock)
{
  const std::vector<u32> words = {PsqD(56, 1, 4, 0, 2, 0), PsqD(60, 1, 4, 0, 2, 16)};
  std::mt19937 rng(9);
  GuestState start = QuantizerStart(rng);
  start.gpr[4] = kPlainBase;
  const u32 values[] = {Gqr(4, 3), Gqr(7, 60), Gqr(0, 0), Gqr(6, 1)};
  std::vector<GuestState> references;
  for (u32 value : values)
  {
    start.gqr[2] = value;
    references.push_back(RunInterpreter(words, start));
  }
  // Written once: a write would drop the compiled block and its rebuild request with it.
  WriteProgram(words);
  m_jit->ClearCache();
  for (std::size_t run = 0; run < std::size(values); ++run)
  {
    SCOPED_TRACE(testing::Message() << "run " << run);
    start.gqr[2] = values[run];
    ExpectSame(RunJit(words, start, false), references[run]);
    EXPECT_EQ(Guessed(kCodeAddress), run == 0);
  }
}

// Under the MMU an access to an unmapped address raises a DSI at the instruction, with the
// FPR, rA and memory unchanged, guessed or not; a misaligned address is no fault. With HID2.PSE
// clear every form raises the program exception, with HID2.LSQE clear the D-forms do.
TEST_P(Jit64LoadStoreFloatingTest, QuantizedFaultsChangeNothing)
{
  constexpr u32 kUnmapped = 0x00001000;
  constexpr u64 kMarker = 0x0123456789ABCDEF;
  constexpr u32 kEnabled = HID2::PSE | HID2::LSQE;
  struct Case
  {
    const char* name;
    u32 word;
    u32 base;
    u32 hid2;
    u32 vector; // 0: no exception
  };
  const Case kCases[] = {
      {"psq_lu unmapped", PsqD(57, 3, 9, 0, 1, 8), kUnmapped, kEnabled, 0x300},
      {"psq_lux unmapped", PsqX(38, 3, 9, 6, 1, 1), kUnmapped, kEnabled, 0x300},
      {"psq_l single unmapped", PsqD(56, 3, 9, 1, 1, 0), kUnmapped, kEnabled, 0x300},
      {"psq_stu unmapped", PsqD(61, 3, 9, 0, 1, 8), kUnmapped, kEnabled, 0x300},
      {"psq_stux unmapped", PsqX(39, 3, 9, 6, 0, 1), kUnmapped, kEnabled, 0x300},
      {"psq_lu misaligned", PsqD(57, 3, 9, 0, 1, 3), kPlainBase, kEnabled, 0},
      {"psq_stux misaligned", PsqX(39, 3, 9, 5, 0, 1), kPlainBase, kEnabled, 0},
      {"psq_l without LSQE", PsqD(56, 3, 9, 0, 1, 0), kPlainBase, HID2::PSE, 0x700},
      {"psq_stu without LSQE", PsqD(61, 3, 9, 0, 1, 8), kPlainBase, HID2::PSE, 0x700},
      {"psq_lux without LSQE", PsqX(38, 3, 9, 6, 0, 1), kPlainBase, HID2::PSE, 0},
      {"psq_lux without PSE", PsqX(38, 3, 9, 6, 0, 1), kPlainBase, HID2::LSQE, 0x700},
      {"psq_stx without PSE", PsqX(7, 3, 9, 6, 0, 1), kPlainBase, HID2::LSQE, 0x700},
      {"psq_st without PSE", PsqD(60, 3, 9, 0, 1, 0), kPlainBase, HID2::LSQE, 0x700},
  };
  for (const u32 gqr : {Gqr(0, 0), Gqr(5, 2)})
  {
    for (const bool guessed : {true, false})
    {
      for (const Case& c : kCases)
      {
        if (c.vector == 0x300 && !GetParam().mmu)
          continue;
        SCOPED_TRACE(testing::Message() << c.name << " gqr " << std::hex << gqr
                                        << (guessed ? " guessed" : " routines"));
        std::vector<u32> words = {D(14, 7, 0, 1), c.word, D(14, 8, 0, 1)};
        if (!guessed)
          words.insert(words.begin(), MTSPR(SPR_GQR0 + 1, kGqrSource));
        std::mt19937 rng(3);
        GuestState start = QuantizerStart(rng);
        start.fpr[3] = {kMarker, kMarker};
        start.gpr[5] = 3;
        start.gpr[6] = 4;
        start.gpr[7] = 0;
        start.gpr[8] = 0;
        start.gpr[9] = c.base;
        start.gqr[1] = gqr;
        start.gpr[kGqrSource] = gqr;
        start.hid2 = c.hid2;
        const GuestState reference = RunInterpreter(words, start);
        const GuestState result = RunJit(words, start);
        if (c.vector != 0)
        {
          EXPECT_EQ(result.pc, c.vector);
          EXPECT_EQ(Hex(result.fpr[3].first), Hex(kMarker)) << "FR written";
          EXPECT_EQ(Hex(result.fpr[3].second), Hex(kMarker)) << "FR written";
          EXPECT_EQ(result.gpr[9], c.base) << "rA updated";
          EXPECT_EQ(result.gpr[7], 1u) << "the instruction before did not run";
          EXPECT_EQ(result.gpr[8], 0u) << "the instruction after ran";
          EXPECT_EQ(result.memory, start.memory) << "the store went through";
        }
        ExpectSame(result, reference);
      }
    }
  }
}

// Every paired-single instruction, compiled or interpreted, is illegal with HID2.PSE clear: the
// program exception at it, f3 unchanged, as in the interpreter. Also when the block was compiled
// while PSE was set, and when an SPR write in the block clears it.
TEST_P(Jit64LoadStoreFloatingTest, PairedSinglesNeedPSE)
{
  constexpr u64 kMarker = 0x0123456789ABCDEF;
  const auto ps = [](u32 xo, u32 d, u32 a, u32 b, u32 c = 0)
  { return (4u << 26) | (d << 21) | (a << 16) | (b << 11) | (c << 6) | (xo << 1); };
  struct Case
  {
    const char* name;
    u32 word;
  };
  const Case kCases[] = {
      {"ps_add", ps(21, 3, 1, 2)},       {"ps_madd", ps(29, 3, 1, 2, 4)},
      {"ps_mr", ps(72, 3, 0, 1)},        {"ps_merge01", ps(560, 3, 1, 2)},
      {"ps_res", ps(24, 3, 0, 2)},       {"ps_sum0", ps(10, 3, 1, 2, 4)},
      {"ps_cmpo0 cr1", ps(32, 4, 1, 2)}, {"psq_lx", PsqX(6, 3, 9, 6, 0, 0)},
  };
  GuestState start;
  for (u32 i = 0; i < 32; ++i)
    start.fpr[i] = {0x3FF8000000000000 + i, 0xC004000000000000 + i};
  start.fpr[3] = {kMarker, kMarker};
  start.gpr[6] = 0;
  start.gpr[9] = kPlainBase;
  start.gpr[10] = HID2::LSQE;
  GuestState pse_clear = start;
  pse_clear.hid2 = HID2::LSQE;
  for (const bool interpreted : {false, true})
  {
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_PAIRED_OFF, interpreted);
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_LOAD_STORE_PAIRED_OFF, interpreted);
    for (const Case& c : kCases)
    {
      SCOPED_TRACE(testing::Message() << c.name << (interpreted ? " interpreted" : " compiled"));
      const std::vector<u32> words = {D(14, 7, 0, 1), c.word, D(14, 8, 0, 1)};
      start.memory = CaptureWindows(kWindows, kWindowHalf);
      pse_clear.memory = start.memory;

      ExpectSame(RunJit(words, start), RunInterpreter(words, start));
      const GuestState reference = RunInterpreter(words, pse_clear);
      ASSERT_EQ(reference.pc, 0x700u);
      // The blocks compiled with PSE set run again with it clear.
      const GuestState stale = RunJit(words, pse_clear, false);
      ExpectSame(stale, reference);
      const GuestState fresh = RunJit(words, pse_clear);
      ExpectSame(fresh, reference);
      EXPECT_EQ(fresh.gpr[7], 1u) << "the instruction before did not run";
      EXPECT_EQ(fresh.gpr[8], 0u) << "the instruction after ran";
      EXPECT_EQ(Hex(fresh.fpr[3].first), Hex(kMarker));

      // PSE tested by an earlier paired-single instruction, then cleared by mtspr HID2.
      const std::vector<u32> cleared = {ps(72, 5, 0, 1), MTSPR(SPR_HID2, 10), c.word,
                                        D(14, 8, 0, 1)};
      ExpectSame(RunJit(cleared, start), RunInterpreter(cleared, start));
    }
  }
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_PAIRED_OFF, false);
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_LOAD_STORE_PAIRED_OFF, false);
}

INSTANTIATE_TEST_SUITE_P(Machines, Jit64LoadStoreFloatingTest,
                         ::testing::Values(Jit64MemoryMachine{"default"},
                                           Jit64MemoryMachine{"arena_off", false, false},
                                           Jit64MemoryMachine{"mmu", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single store of a register that a single-precision operation produced in the block converts
// in line; of a register a double load produced, it calls the bit-exact conversion routine.
TEST_P(Jit64LoadStoreFloatingTest, SingleStoresConvertInLineOnlyExactSingles)
{
  if (GetParam().mmu || !GetParam().arena)
    GTEST_SKIP() << "read once, on the default machine";
  const auto block_code = [this](const std::vector<u32>& words)
  {
    WriteProgram(words);
    m_jit->ClearCache();
    ResetMSR();
    m_ppc.gpr[4] = kPlainBase;
    return CompiledCode();
  };
  const std::string after_fadds = block_code({X(59, 5, 1, 2, 21), D(52, 5, 4, 0)});
  const std::string after_lfd = block_code({D(50, 5, 4, 8), D(52, 5, 4, 0)});
  EXPECT_NE(after_fadds.find("cvtsd2ss"), std::string::npos) << after_fadds;
  EXPECT_EQ(after_lfd.find("cvtsd2ss"), std::string::npos) << after_lfd;
}
