// The JIT's quantised loads and stores against the interpreter: every GQR type and scale in both
// widths and lanes, with the GQR guessed at the block's entry and through the shared routines;
// random streams over windows that cross a page and a BAT block; a guessed GQR that changes
// after compilation; data-storage exceptions and the illegal D-forms; on the three machines
// (default, fast-memory arena off, MMU on).

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <bit>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CPUDetect.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/Jit64MemoryFixture.h"

namespace
{
using namespace Asm;

constexpr u32 kPlainBase = 0x80100200;
constexpr u32 kPageBase = 0x80102FFC;
constexpr u32 kBlockBase = 0x8011FFFC;
constexpr std::array<u32, 3> kWindows = {kPlainBase, kPageBase, kBlockBase};
constexpr u32 kWindowHalf = 0x100;
constexpr u32 kBaseRegs[] = {20, 21, 22};
constexpr u32 kIndexRegs[] = {11, 12};
// Holds a GQR value that a block writes to its GQR, so that the block does not guess it.
constexpr u32 kGqrSource = 30;

// Singles for the float type: zeros, infinities, quiet and signalling NaNs, denormals, normals.
constexpr u32 kSingles[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                            0xFFC00001, 0x7F800001, 0x7FBFFFFF, 0x00000001, 0x807FFFFF,
                            0x00800000, 0x3F800000, 0x7F7FFFFF, 0xC0490FDB};
// Doubles to store: the classes above, values that round or overflow as singles or under the
// quantisers' clamps, fractions, negatives and huge values.
constexpr u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FF4000000000000, 0x0000000000000001,
    0x36A0000000000000, 0x3800000000000000, 0x3810000000000000, 0x47EFFFFFE0000000,
    0x47F0000000000000, 0x3FF000001FFFFFFF, 0xBFF5555555555555, 0x400921FB54442D18,
    0x406FE00000000000, 0x4070000000000000, 0xC060000000000000, 0xC060200000000000,
    0x40EFFFE000000000, 0x40F0000000000000, 0xC0E0000000000000, 0xC0E0002000000000,
    0x3FE0000000000000, 0xBFEFFFFFFFFFFFFF, 0x41DFFFFFFFC00000, 0xC1E0000000000000,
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

std::string Hex(u64 value)
{
  std::ostringstream out;
  out << std::hex << std::setw(16) << std::setfill('0') << value;
  return out.str();
}

struct GuestState
{
  std::array<u32, 32> gpr{};
  std::array<std::pair<u64, u64>, 32> fpr{};
  std::array<u32, 8> gqr{};
  u32 hid2 = HID2::PSE | HID2::LSQE;
  u32 pc = 0;
  u32 srr0 = 0;
  u32 dar = 0;
  std::vector<u8> memory;
};

class Jit64LoadStorePairedTest : public Jit64MemoryFixture
{
protected:
  void Load(const GuestState& state)
  {
    ResetMSR();
    for (u32 i = 0; i < 32; ++i)
    {
      m_ppc.gpr[i] = state.gpr[i];
      m_ppc.ps[i] = state.fpr[i];
    }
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
    EXPECT_EQ(jit.pc, reference.pc) << "PC";
    EXPECT_EQ(jit.srr0, reference.srr0) << "SRR0";
    EXPECT_EQ(jit.dar, reference.dar) << "DAR";
    for (std::size_t i = 0; i < reference.memory.size(); ++i)
    {
      const u32 window = kWindows[i / (2 * kWindowHalf)];
      EXPECT_EQ(jit.memory[i], reference.memory[i])
          << "byte at " << std::hex << window - kWindowHalf + i % (2 * kWindowHalf);
      if (jit.memory[i] != reference.memory[i])
        break;
    }
  }

  static void SetWordAt(GuestState& state, u32 address, u32 word)
  {
    for (std::size_t w = 0; w < kWindows.size(); ++w)
    {
      const u32 offset = address - (kWindows[w] - kWindowHalf);
      if (offset + 4 <= 2 * kWindowHalf)
      {
        for (u32 i = 0; i < 4; ++i)
          state.memory[w * 2 * kWindowHalf + offset + i] = static_cast<u8>(word >> (24 - 8 * i));
        return;
      }
    }
    ADD_FAILURE() << "address outside the windows";
  }

  // Random registers and bytes, with float patterns at half the word places and the pattern
  // doubles in half the FPR lanes.
  static GuestState RandomStart(std::mt19937& rng)
  {
    GuestState state;
    for (u32& reg : state.gpr)
      reg = static_cast<u32>(rng());
    for (std::size_t i = 0; i < std::size(kBaseRegs); ++i)
      state.gpr[kBaseRegs[i]] = kWindows[i];
    for (u32 reg : kIndexRegs)
      state.gpr[reg] = static_cast<u32>(static_cast<s32>(rng() % 33) - 16);
    for (auto& [ps0, ps1] : state.fpr)
    {
      const auto pick = [&rng]
      {
        return rng() % 2 == 0 ? kDoubles[rng() % std::size(kDoubles)]
                              : (static_cast<u64>(rng()) << 32 | rng());
      };
      ps0 = pick();
      ps1 = pick();
    }
    state.memory.resize(kWindows.size() * 2 * kWindowHalf);
    for (u8& byte : state.memory)
      byte = static_cast<u8>(rng());
    for (u32 base : kWindows)
    {
      for (u32 at = base - kWindowHalf; at + 4 <= base + kWindowHalf; at += 4)
      {
        if (rng() % 2 == 0)
          SetWordAt(state, at, kSingles[rng() % std::size(kSingles)]);
      }
    }
    return state;
  }

  bool Guessed(u32 address) const
  {
    return !m_jit->GetExceptionCheckSet(ExceptionCheckKind::QuantizerGuess).contains(address);
  }
};

// Every type (the undefined 1-3 too) and every scale, through the guessed GQR and through the
// routines, in both widths: loads of float patterns and integers into both lanes, stores of
// NaNs, infinities, values beyond the clamps and fractions, the update and indexed forms.
TEST_P(Jit64LoadStorePairedTest, EveryTypeAndScaleMatchesTheInterpreter)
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

  for (u32 type = 0; type < 8; ++type)
  {
    for (u32 scale = 0; scale < 64; ++scale)
    {
      SCOPED_TRACE(testing::Message() << "type " << type << " scale " << scale);
      std::mt19937 rng(type * 64 + scale);
      GuestState start = RandomStart(rng);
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
TEST_P(Jit64LoadStorePairedTest, RandomStreamsMatchTheInterpreter)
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
    GuestState start = RandomStart(rng);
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
TEST_P(Jit64LoadStorePairedTest, ChangedGuessedQuantizerRebuildsTheBlock)
{
  const std::vector<u32> words = {PsqD(56, 1, 4, 0, 2, 0), PsqD(60, 1, 4, 0, 2, 16)};
  std::mt19937 rng(9);
  GuestState start = RandomStart(rng);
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
TEST_P(Jit64LoadStorePairedTest, FaultsChangeNothing)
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
        GuestState start = RandomStart(rng);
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

INSTANTIATE_TEST_SUITE_P(Machines, Jit64LoadStorePairedTest,
                         ::testing::Values(Jit64MemoryMachine{"default"},
                                           Jit64MemoryMachine{"arena_off", false, false},
                                           Jit64MemoryMachine{"mmu", true}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
