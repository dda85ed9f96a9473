// The JIT's integer loads and stores against the interpreter: random instruction streams over
// windows of RAM that cross a page and a BAT block, hardware registers, constant addresses,
// the update, indexed, byte-reversed and multiple-word forms, and data-storage exceptions, with
// the host's byte-swapping load and store forced off, the register cache off, the
// fast-memory arena off and the MMU on.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Host/CPUDetect.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/Jit64MemoryFixture.h"

namespace
{
using namespace Asm;

// Bases of the data windows: plain RAM, 2 bytes before a 4 KiB page ends, 2 bytes before a
// 128 KiB BAT block ends, and 2 bytes before RAM ends (the next block is not RAM).
constexpr u32 kPlainBase = 0x80100200;
constexpr u32 kPageBase = 0x80102FFE;
constexpr u32 kBlockBase = 0x8011FFFE;
constexpr std::array<u32, 3> kWindows = {kPlainBase, kPageBase, kBlockBase};
constexpr u32 kWindowHalf = 0x200;
// A hardware register that reads the same in both cores: the processor interface's interrupt
// mask.
constexpr u32 kMmioBase = 0xCC003000;

constexpr u32 kBaseRegs[] = {20, 21, 22};
constexpr u32 kMmioReg = 23;
constexpr u32 kConstantReg = 24; // made a known constant by lis/ori in the stream
constexpr u32 kIndexRegs[] = {11, 12};

struct GuestState
{
  std::array<u32, 32> gpr{};
  u32 cr = 0;
  u8 xer_ca = 0;
  u8 xer_so_ov = 0;
  u32 pc = 0;
  u32 srr0 = 0;
  u32 dar = 0;
  std::vector<u8> memory;
};

class Jit64LoadStoreTest : public Jit64MemoryFixture
{
protected:
  void SetUp() override
  {
    Jit64MemoryFixture::SetUp();
    m_movbe = Common::cpu_info.bMOVBE;
  }

  void TearDown() override
  {
    Common::cpu_info.bMOVBE = m_movbe;
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, false);
    Jit64MemoryFixture::TearDown();
  }

  struct FeatureSet
  {
    const char* name;
    bool movbe;
    bool cache_off = false;
  };

  std::vector<FeatureSet> FeatureSets() const
  {
    return {{"host", m_movbe}, {"MOVBE off", false}, {"register cache off", m_movbe, true}};
  }

  void UseFeatures(const FeatureSet& features)
  {
    Common::cpu_info.bMOVBE = features.movbe;
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, features.cache_off);
    m_jit->ClearCache();
  }

  void Load(const GuestState& state)
  {
    ResetMSR();
    for (u32 i = 0; i < 32; ++i)
      m_ppc.gpr[i] = state.gpr[i];
    m_ppc.cr_fields.Set(state.cr);
    m_ppc.xer_ca = state.xer_ca;
    m_ppc.xer_so_ov = state.xer_so_ov;
    m_ppc.spr[SPR_SRR0] = 0;
    m_ppc.spr[SPR_DAR] = 0;
    m_ppc.pc = kCodeAddress;
    LoadWindows(kWindows, kWindowHalf, state.memory);
  }

  GuestState Capture() const
  {
    GuestState state;
    for (u32 i = 0; i < 32; ++i)
      state.gpr[i] = m_ppc.gpr[i];
    state.cr = m_ppc.cr_fields.Get();
    state.xer_ca = m_ppc.xer_ca;
    state.xer_so_ov = m_ppc.xer_so_ov;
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

  GuestState RunJit(const std::vector<u32>& words, const GuestState& start)
  {
    WriteProgram(words);
    m_jit->ClearCache();
    Load(start);
    RunJitToHalt();
    return Capture();
  }

  static void ExpectSame(const GuestState& jit, const GuestState& reference)
  {
    for (u32 i = 0; i < 32; ++i)
      EXPECT_EQ(jit.gpr[i], reference.gpr[i]) << "r" << i;
    EXPECT_EQ(jit.cr, reference.cr) << "CR";
    EXPECT_EQ(jit.xer_ca, reference.xer_ca) << "XER.CA";
    EXPECT_EQ(jit.xer_so_ov, reference.xer_so_ov) << "XER.SO/OV";
    EXPECT_EQ(jit.pc, reference.pc) << "PC";
    EXPECT_EQ(jit.srr0, reference.srr0) << "SRR0";
    EXPECT_EQ(jit.dar, reference.dar) << "DAR";
    ExpectSameWindows(kWindows, kWindowHalf, jit.memory, reference.memory);
  }

  GuestState RandomStart(std::mt19937& rng) const
  {
    GuestState state;
    for (u32& reg : state.gpr)
      reg = static_cast<u32>(rng());
    for (std::size_t i = 0; i < std::size(kBaseRegs); ++i)
      state.gpr[kBaseRegs[i]] = kWindows[i];
    state.gpr[kMmioReg] = kMmioBase;
    // Small index values of both signs and alignments.
    for (u32 reg : kIndexRegs)
      state.gpr[reg] = static_cast<u32>(static_cast<s32>(rng() % 33) - 16);
    state.cr = static_cast<u32>(rng());
    state.xer_ca = static_cast<u8>(rng() % 2);
    state.xer_so_ov = static_cast<u8>(rng() % 4 == 0 ? 2 : 0);
    state.memory.resize(kWindows.size() * 2 * kWindowHalf);
    for (u8& byte : state.memory)
      byte = static_cast<u8>(rng());
    return state;
  }

  bool m_movbe = false;

  friend class Jit64MemoryFixture;
};

// One random load or store. Data registers are r3-r10 and r25-r31 (lmw and stmw reach those);
// the bases r20-r22 walk by the update forms, whose displacements are small. A few words
// make r24 a known constant address, and a few use a base as rD (rA = rD update forms are
// invalid; the JIT must do what the interpreter does with them, which keeps rA an address).
u32 RandomInstruction(std::mt19937& rng)
{
  auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
  const u32 d = pick(4) == 0 ? 25 + pick(7) : 3 + pick(8);
  const u32 base = kBaseRegs[pick(3)];
  const u32 simm = static_cast<u32>(static_cast<s32>(pick(33)) - 16);
  const u32 index = kIndexRegs[pick(2)];
  constexpr u32 kDLoads[] = {32, 33, 34, 35, 40, 41, 42, 43};
  constexpr u32 kDStores[] = {36, 37, 38, 39, 44, 45};
  constexpr u32 kXLoads[] = {23, 55, 87, 119, 279, 311, 343, 375, 534, 790};
  constexpr u32 kXStores[] = {151, 183, 215, 247, 407, 439, 662, 918};
  switch (pick(14))
  {
  case 0:
  case 1:
    return D(kDLoads[pick(std::size(kDLoads))], d, base, simm);
  case 2:
  case 3:
    return D(kDStores[pick(std::size(kDStores))], d, base, simm);
  case 4:
  case 5:
    return X(31, d, base, index, kXLoads[pick(std::size(kXLoads))]);
  case 6:
  case 7:
    return X(31, d, base, index, kXStores[pick(std::size(kXStores))]);
  case 8:
    // Word and halfword reads of the hardware register, one through a known constant base.
    return pick(2) ? D(32, d, kMmioReg, 4) : D(40, d, kMmioReg, 6);
  case 9:
  {
    // rA = rD in an update form: invalid, the interpreter writes rA last.
    constexpr u32 kDUpdates[] = {33, 35, 41, 43};
    constexpr u32 kXUpdates[] = {55, 119, 311, 375};
    return pick(2) ? D(kDUpdates[pick(4)], base, base, simm)
                   : X(31, base, base, index, kXUpdates[pick(4)]);
  }
  case 10:
  case 11:
    return pick(2) ? D(kDLoads[pick(std::size(kDLoads))], d, kConstantReg, simm & ~3u)
                   : D(kDStores[pick(std::size(kDStores))], d, kConstantReg, simm & ~3u);
  case 12:
    // Multiple words from r26 or r28 up, aligned and not.
    return D(46 + pick(2), 26 + 2 * pick(2), kBaseRegs[pick(3)], pick(2) ? simm & ~3u : simm);
  default:
    // lbz followed by extsb of the same register is a common pair.
    return D(34, d, base, simm);
  }
}

std::vector<u32> RandomStream(std::mt19937& rng)
{
  std::vector<u32> words = {D(15, kConstantReg, 0, kPlainBase >> 16),
                            D(24, kConstantReg, kConstantReg, kPlainBase & 0xFFFF)};
  for (u32 i = 0; i < 24; ++i)
  {
    if (rng() % 20 == 0)
    {
      // A hardware register at an address the JIT knows: read in line.
      const u32 reg = 3 + rng() % 8;
      words.push_back(D(15, reg, 0, kMmioBase >> 16));
      constexpr u32 kReads[][2] = {{32, 0x3004}, {40, 0x3006}, {42, 0x3006},
                                   {40, 0x2002}, {32, 0x3000}, {34, 0x3007}};
      const auto& read = kReads[rng() % std::size(kReads)];
      words.push_back(D(read[0], 3 + rng() % 8, reg, read[1]));
      continue;
    }
    if (rng() % 14 == 0)
    {
      // r24 = another window address the JIT knows at compile time.
      const u32 window = kWindows[rng() % 3] + static_cast<u32>(static_cast<s32>(rng() % 33) - 16);
      words.push_back(D(15, kConstantReg, 0, window >> 16));
      words.push_back(D(24, kConstantReg, kConstantReg, window & 0xFFFF));
      continue;
    }
    words.push_back(RandomInstruction(rng));
    if ((words.back() >> 26) == 34 && rng() % 2 == 0)
    {
      const u32 rd = (words.back() >> 21) & 31;
      words.push_back(X(31, rd, rd, 0, 954)); // extsb
    }
  }
  return words;
}
} // namespace

// Random streams from fixed seeds end with the interpreter's registers and memory.
TEST_P(Jit64LoadStoreTest, RandomStreamsMatchTheInterpreter)
{
  ExpectRandomStreamsMatchTheInterpreter(*this, 120, RandomStream);
}

// Fixed cases with their values: sizes, sign extension, byte reversal, accesses across the
// ends of a page, a BAT block and RAM, update forms and constant addresses.
TEST_P(Jit64LoadStoreTest, EdgeCasesGiveTheirValues)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    u32 r4;     // base
    u32 memory; // the word stored at the base before the run
    u32 r3;     // expected
    u32 r4_after;
  };
  const u32 page = kPageBase;
  const u32 block = kBlockBase;
  const Case kCases[] = {
      {"lwz", {D(32, 3, 4, 0)}, kPlainBase, 0x89ABCDEF, 0x89ABCDEF, kPlainBase},
      {"lha negative", {D(42, 3, 4, 0)}, kPlainBase, 0x8001FFFF, 0xFFFF8001, kPlainBase},
      {"lhz", {D(40, 3, 4, 0)}, kPlainBase, 0x8001FFFF, 0x8001, kPlainBase},
      {"lbz then extsb",
       {D(34, 3, 4, 0), X(31, 3, 3, 0, 954)},
       kPlainBase,
       0x80000000,
       0xFFFFFF80,
       kPlainBase},
      {"lbz then extsb.",
       {D(34, 3, 4, 0), X(31, 3, 3, 0, 954, 1)},
       kPlainBase,
       0x80000000,
       0xFFFFFF80,
       kPlainBase},
      {"lbz then extsb into another register",
       {D(34, 3, 4, 0), X(31, 3, 5, 0, 954)},
       kPlainBase,
       0x80000000,
       0x80,
       kPlainBase},
      {"lwbrx", {X(31, 3, 0, 4, 534)}, kPlainBase, 0x11223344, 0x44332211, kPlainBase},
      {"lhbrx", {X(31, 3, 0, 4, 790)}, kPlainBase, 0x11223344, 0x2211, kPlainBase},
      {"lwz across a page", {D(32, 3, 4, 0)}, page, 0xA1B2C3D4, 0xA1B2C3D4, page},
      {"lwz across a BAT block", {D(32, 3, 4, 0)}, block, 0xA1B2C3D4, 0xA1B2C3D4, block},
      {"lwzu", {D(33, 3, 4, 4)}, kPlainBase - 4, 0x01020304, 0x01020304, kPlainBase},
      {"lwzu by 0 keeps rA", {D(33, 3, 4, 0)}, kPlainBase, 0x01020304, 0x01020304, kPlainBase},
      {"stw then lwz", {D(36, 5, 4, 0), D(32, 3, 4, 0)}, kPlainBase, 0, 0xCAFEF00D, kPlainBase},
      {"sth then lwz",
       {D(44, 5, 4, 0), D(32, 3, 4, 0)},
       kPlainBase,
       0x11223344,
       0xF00D3344,
       kPlainBase},
      {"stb then lwz",
       {D(38, 5, 4, 1), D(32, 3, 4, 0)},
       kPlainBase,
       0x11223344,
       0x110D3344,
       kPlainBase},
      {"stwbrx then lwz",
       {X(31, 5, 0, 4, 662), D(32, 3, 4, 0)},
       kPlainBase,
       0,
       0x0DF0FECA,
       kPlainBase},
      {"sthbrx then lwz",
       {X(31, 5, 0, 4, 918), D(32, 3, 4, 0)},
       kPlainBase,
       0x11223344,
       0x0DF03344,
       kPlainBase},
      {"stw across a block then lwz",
       {D(36, 5, 4, 0), D(32, 3, 4, 0)},
       block,
       0,
       0xCAFEF00D,
       block},
      {"stwu",
       {D(37, 5, 4, -4 & 0xFFFF), D(32, 3, 4, 0)},
       kPlainBase + 4,
       0,
       0xCAFEF00D,
       kPlainBase},
      {"stwux rA = rS falls back", {X(31, 4, 4, 6, 183)}, kPlainBase, 0, 0, kPlainBase + 8},
      {"constant base",
       {D(15, 4, 0, kPlainBase >> 16), D(24, 4, 4, kPlainBase & 0xFFFF), D(32, 3, 4, 0)},
       0,
       0x5566AA77,
       0x5566AA77,
       kPlainBase},
      {"stwu at a constant base",
       {D(15, 4, 0, (kPlainBase - 8) >> 16), D(24, 4, 4, (kPlainBase - 8) & 0xFFFF), D(37, 5, 4, 8),
        D(32, 3, 4, 0)},
       0,
       0,
       0xCAFEF00D,
       kPlainBase},
  };
  for (const FeatureSet& features : FeatureSets())
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    for (const Case& c : kCases)
    {
      SCOPED_TRACE(c.name);
      std::mt19937 rng(7);
      GuestState start = RandomStart(rng);
      start.gpr[0] = 0;
      start.gpr[3] = 0;
      start.gpr[4] = c.r4;
      start.gpr[5] = 0xCAFEF00D;
      start.gpr[6] = 8;
      const u32 at = c.r4 == 0 ? kPlainBase : c.r4_after;
      for (std::size_t w = 0; w < kWindows.size(); ++w)
      {
        if (at - (kWindows[w] - kWindowHalf) < 2 * kWindowHalf)
        {
          for (u32 i = 0; i < 4; ++i)
          {
            start.memory[w * 2 * kWindowHalf + (at - (kWindows[w] - kWindowHalf)) + i] =
                static_cast<u8>(c.memory >> (24 - 8 * i));
          }
        }
      }
      const GuestState reference = RunInterpreter(c.words, start);
      const GuestState result = RunJit(c.words, start);
      EXPECT_EQ(result.gpr[3], c.r3);
      EXPECT_EQ(result.gpr[4], c.r4_after);
      ExpectSame(result, reference);
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// Under the MMU an access that does not translate raises a DSI: the block ends at the access
// with SRR0 on it, DAR the address, and the registers the access would write unchanged.
TEST_P(Jit64LoadStoreTest, FailedTranslationRaisesDsiAndEndsTheBlock)
{
  if (!GetParam().mmu)
    GTEST_SKIP() << "translation failures are DSIs only under the MMU";
  constexpr u32 kUnmapped = 0x00001000;
  const std::pair<const char*, u32> kCases[] = {
      {"lwzu", D(33, 3, 9, 4)},
      {"lbz", D(34, 3, 9, 4)},
      {"lhaux", X(31, 3, 9, 6, 375)},
      {"stwu", D(37, 5, 9, 4)},
      {"sthx", X(31, 5, 9, 6, 407)},
      {"stbux", X(31, 5, 9, 6, 247)},
      {"lwz at a constant", D(32, 3, 0, 0x1004)},
  };
  for (const FeatureSet& features : FeatureSets())
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    for (const auto& [name, word] : kCases)
    {
      SCOPED_TRACE(name);
      const std::vector<u32> words = {D(14, 7, 0, 1), word, D(14, 8, 0, 1)};
      std::mt19937 rng(3);
      GuestState start = RandomStart(rng);
      start.gpr[3] = 0x33333333;
      start.gpr[6] = 4;
      start.gpr[7] = 0;
      start.gpr[8] = 0;
      start.gpr[9] = kUnmapped;
      const GuestState reference = RunInterpreter(words, start);
      const GuestState result = RunJit(words, start);
      EXPECT_EQ(result.pc, 0x300u);
      EXPECT_EQ(result.srr0, kCodeAddress + 4);
      EXPECT_EQ(result.dar, kUnmapped + 4);
      EXPECT_EQ(result.gpr[3], 0x33333333u) << "rD written";
      EXPECT_EQ(result.gpr[9], kUnmapped) << "rA updated";
      EXPECT_EQ(result.gpr[7], 1u) << "the instruction before did not run";
      EXPECT_EQ(result.gpr[8], 0u) << "the instruction after ran";
      ExpectSame(result, reference);
    }
  }
}

// An exception between a compare and the branch on its field, or just after a compare merged
// with its branch, finds the field as the interpreter leaves it: the compare is not moved past
// an instruction that can raise one, and a merged compare still stores its field. The
// data-storage cases need the MMU; the traps raise the program exception on every machine.
TEST_P(Jit64LoadStoreTest, ExceptionsAroundMergedComparesLeaveTheInterpretersCR)
{
  constexpr u32 kUnmapped = 0x00001000;
  constexpr u32 kFaultingLoad = D(32, 3, 9, 4); // lwz r3, 4(r9)
  constexpr u32 kTrap = D(3, 31, 0, 0);         // twi 31, r0, 0
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    bool dsi;
  };
  const Case kCases[] = {
      {"cmpw, faulting lwz, beq",
       {X(31, 0, 4, 5, 0), kFaultingLoad, B(12, 2, 8, 0, 0), D(14, 8, 0, 1)},
       true},
      {"cmpw cr2, faulting lwz, bgt cr2",
       {X(31, 8, 4, 5, 0), kFaultingLoad, B(12, 9, 8, 0, 0), D(14, 8, 0, 1)},
       true},
      {"cmplw then bne, then a faulting lwz",
       {X(31, 0, 4, 5, 32), B(4, 2, 8, 0, 0), D(14, 7, 0, 1), kFaultingLoad},
       true},
      {"add., trap, bne", {XO(6, 4, 5, 266, 0, 1), kTrap, B(4, 2, 8, 0, 0), D(14, 8, 0, 1)}, false},
      {"cmpwi then blt, then a trap",
       {D(11, 0, 4, 7), B(12, 0, 8, 0, 0), D(14, 7, 0, 1), kTrap},
       false},
  };
  // Equal, less and greater operands, signed and unsigned.
  const std::pair<u32, u32> kOperands[] = {{7, 7}, {3, 0x80000000}, {0xFFFFFFF0, 7}};
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    if (c.dsi && !GetParam().mmu)
      continue;
    for (const auto& [a, b] : kOperands)
    {
      SCOPED_TRACE(testing::Message() << std::hex << a << ", " << b);
      std::mt19937 rng(5);
      GuestState start = RandomStart(rng);
      start.gpr[4] = a;
      start.gpr[5] = b;
      start.gpr[7] = 0;
      start.gpr[8] = 0;
      start.gpr[9] = kUnmapped;
      const GuestState reference = RunInterpreter(c.words, start);
      const GuestState result = RunJit(c.words, start);
      EXPECT_EQ(result.pc, c.dsi ? 0x300u : 0x700u);
      ExpectSame(result, reference);
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// Stores to the gather pipe at an address the JIT knows append to the pipe in line (no call
// in the block); word, halfword, byte, immediate and double-word values, MOVBE on and off,
// interleaved with stores through an address register, move the same bursts to the command
// FIFO in RAM and leave the same bytes pending as the interpreter's stores.
TEST_P(Jit64LoadStoreTest, GatherPipeStoresAtAKnownAddressAppendInLine)
{
  constexpr u32 kFifoBase = 0x00300000;
  constexpr u32 kFifoSize = 0x400;
  struct Outcome
  {
    std::vector<u8> fifo;
    std::vector<u8> pending;
    u32 write_pointer = 0;
  };
  const auto run = [this](const std::vector<u32>& words, bool jit)
  {
    WriteProgram(words);
    m_jit->ClearCache();
    ResetMSR();
    StartCommandFifo(kFifoBase, kFifoSize);
    m_ppc.gpr[5] = 0x11223344;
    m_ppc.gpr[6] = 0x5566;
    m_ppc.gpr[7] = 0x77;
    m_ppc.gpr[9] = 0xCC008000;
    m_ppc.ps[1].first = 0x0123456789ABCDEF;
    m_ppc.pc = kCodeAddress;
    if (jit)
      RunJitToHalt();
    else
      StepInterpreter(words.size());
    Outcome outcome;
    for (u32 i = 0; i < kFifoSize; ++i)
      outcome.fifo.push_back(m_memory.Read_U8(kFifoBase + i));
    outcome.pending.assign(m_ppc.gather_pipe_base_ptr, m_ppc.gather_pipe_ptr);
    outcome.write_pointer = m_system.GetProcessorInterface().GetFifoWritePointer();
    return outcome;
  };

  const u32 lis = D(15, 4, 0, 0xCC00);
  const u32 ori = D(24, 4, 4, 0x8000);
  const u32 stw = D(36, 5, 4, 0);
  std::vector<u32> words = {lis, ori, D(14, 8, 0, 0x1234)};
  for (u32 i = 0; i < 9; ++i)
    words.push_back(stw);
  for (u32 i = 0; i < 3; ++i)
  {
    words.push_back(D(44, 6, 4, 0)); // sth r6
    words.push_back(D(38, 7, 4, 0)); // stb r7
    words.push_back(D(36, 8, 4, 0)); // stw of a known constant
    words.push_back(D(44, 8, 4, 0)); // sth of a known constant
    words.push_back(D(54, 1, 4, 0)); // stfd f1
    words.push_back(D(36, 5, 9, 0)); // stw r5 through an address register
  }
  // A burst after the last store through a register.
  for (u32 i = 0; i < 10; ++i)
    words.push_back(stw);
  for (const FeatureSet& features : FeatureSets())
  {
    SCOPED_TRACE(features.name);
    UseFeatures(features);
    const Outcome reference = run(words, false);
    const Outcome result = run(words, true);
    EXPECT_EQ(result.fifo, reference.fifo);
    EXPECT_EQ(result.pending, reference.pending);
    EXPECT_EQ(result.write_pointer, reference.write_pointer);
    EXPECT_GE(reference.write_pointer, kFifoBase + 3 * 32) << "too few bursts";

    // Without the register cache no address is known.
    if (features.cache_off)
      continue;
    for (const u32 store : {stw, D(38, 7, 4, 0), D(54, 1, 4, 0)})
    {
      WriteProgram({lis, ori, store});
      m_jit->ClearCache();
      ResetMSR();
      const std::string code = CompiledCode();
      EXPECT_EQ(code.find("call"), std::string::npos) << code;
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

INSTANTIATE_TEST_SUITE_P(Machines, Jit64LoadStoreTest,
                         ::testing::Values(Jit64MemoryMachine{"default"},
                                           Jit64MemoryMachine{"arena_off", false, false},
                                           Jit64MemoryMachine{"mmu", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each per-form switch sends only its own forms to the interpreter: a block of the instruction
// holds one more call of a host function when the instruction falls back.
TEST_P(Jit64LoadStoreTest, PerFormSwitchesFallBackOnlyTheirForms)
{
  if (GetParam().mmu || !GetParam().arena)
    GTEST_SKIP() << "counted on the in-line fast path";
  const auto calls_in_block = [this](u32 word)
  {
    WriteProgram({word});
    m_jit->ClearCache();
    ResetMSR();
    m_ppc.gpr[4] = kPlainBase;
    m_ppc.gpr[5] = 0;
    return CallCount(CompiledCode());
  };
  struct Case
  {
    const char* name;
    const Config::Info<bool>* setting;
    u32 word;
    bool falls_back;
  };
  const Case kCases[] = {
      {"lwz, lwz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF, D(32, 3, 4, 0), true},
      {"lwzu, lwz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF, D(33, 3, 4, 4), false},
      {"lwzx, lwz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF, X(31, 3, 4, 5, 23), false},
      {"lhz, lwz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF, D(40, 3, 4, 0), false},
      {"lbz, lXz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF, D(34, 3, 4, 0), true},
      {"lhz, lXz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF, D(40, 3, 4, 0), true},
      {"lha, lXz off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF, D(42, 3, 4, 0), false},
      {"lbzx, lbzx off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LBZX_OFF, X(31, 3, 4, 5, 87), true},
      {"lbzux, lbzx off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_LBZX_OFF, X(31, 3, 4, 5, 119), false},
      {"stw, load/store off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_OFF, D(36, 3, 4, 0), true},
      {"stwbrx, load/store off", &Config::MAIN_DEBUG_JIT_LOAD_STORE_OFF, X(31, 3, 4, 5, 662), true},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    const std::size_t compiled = calls_in_block(c.word);
    Config::SetCurrent(*c.setting, true);
    const std::size_t with_switch = calls_in_block(c.word);
    Config::SetCurrent(*c.setting, false);
    EXPECT_EQ(with_switch, compiled + (c.falls_back ? 1 : 0));
  }
}
