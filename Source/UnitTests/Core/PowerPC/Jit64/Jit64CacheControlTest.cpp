// The JIT's data-cache compilers against the interpreter: dcbz and dcbz_l zeroing a line (the
// data cache off in HID0, the locked cache off in HID2, the low-memory setting, a line past
// the end of RAM), and code rewritten by the guest: a store over compiled code, then dcbst and
// icbi, and the next run executes the new code.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "GuestMachine.h"
#include "PPCDecode/Gekko.h"
#include "TestSupport/PowerPC/Jit64MemoryFixture.h"

namespace
{
using namespace Asm;

constexpr u32 kLine = 0x80100240;
constexpr u32 kLowLine = 0x80004000;
constexpr u32 kWindowHalf = 0x40;

struct Outcome
{
  std::vector<u8> memory;
  u32 pc = 0;
  u32 srr0 = 0;
  u32 dar = 0;
  std::array<u32, 32> gpr{};
};

class Jit64CacheControlTest : public Jit64MemoryFixture
{
protected:
  void TearDown() override
  {
    Config::SetCurrent(Config::MAIN_LOW_DCBZ_HACK, false);
    Jit64MemoryFixture::TearDown();
  }

  void Load(u32 base, u32 hid0, u32 hid2)
  {
    ResetMSR();
    std::vector<u8> pattern(4 * kWindowHalf);
    for (std::size_t i = 0; i < pattern.size(); ++i)
      pattern[i] = static_cast<u8>(0xA5 ^ i);
    const u32 bases[] = {kLine, kLowLine};
    LoadWindows(bases, kWindowHalf, pattern);
    m_ppc.spr[SPR_HID0] = hid0;
    m_ppc.spr[SPR_HID2] = hid2;
    m_ppc.spr[SPR_SRR0] = 0;
    m_ppc.spr[SPR_DAR] = 0;
    for (u32 i = 0; i < 32; ++i)
      m_ppc.gpr[i] = 0;
    m_ppc.gpr[4] = base - 0x100;
    m_ppc.gpr[5] = 0x100 + 0x13; // inside the line, unaligned
    m_ppc.pc = kCodeAddress;
  }

  Outcome Capture() const
  {
    Outcome outcome;
    const u32 bases[] = {kLine, kLowLine};
    outcome.memory = CaptureWindows(bases, kWindowHalf);
    outcome.pc = m_ppc.pc;
    outcome.srr0 = m_ppc.spr[SPR_SRR0];
    outcome.dar = m_ppc.spr[SPR_DAR];
    for (u32 i = 0; i < 32; ++i)
      outcome.gpr[i] = m_ppc.gpr[i];
    return outcome;
  }
};

// dcbz r4, r5 or dcbz_l r4, r5 then li r6, 1: memory, the exception taken (its vector, SRR0
// and DAR) and the registers equal the interpreter's; where the line is zeroed, exactly its 32
// bytes are.
TEST_P(Jit64CacheControlTest, ZeroingALineMatchesTheInterpreter)
{
  struct Case
  {
    const char* name;
    bool locked;
    u32 base;
    u32 hid0;
    u32 hid2;
    bool low_hack;
    bool zeroed;
  };
  const Case kCases[] = {
      {"dcbz", false, kLine, HID0::DCE, 0, false, true},
      {"dcbz, data cache off", false, kLine, 0, 0, false, false},
      {"dcbz, low line", false, kLowLine, HID0::DCE, 0, false, true},
      {"dcbz, low line with the setting", false, kLowLine, HID0::DCE, 0, true, false},
      {"dcbz, other line with the setting", false, kLine, HID0::DCE, 0, true, true},
      {"dcbz_l", true, kLine, HID0::DCE, HID2::PSE | HID2::LCE, false, true},
      {"dcbz_l, locked cache off", true, kLine, HID0::DCE, HID2::PSE, false, false},
      {"dcbz_l, low line with the setting", true, kLowLine, HID0::DCE, HID2::PSE | HID2::LCE, true,
       true},
  };
  for (const Case& test_case : kCases)
  {
    SCOPED_TRACE(test_case.name);
    Config::SetCurrent(Config::MAIN_LOW_DCBZ_HACK, test_case.low_hack);
    m_jit->ClearCache();
    const u32 zero = test_case.locked ? X(4, 0, 4, 5, 1014) : X(31, 0, 4, 5, 1014);
    const std::vector<u32> words = {zero, D(14, 6, 0, 1)};
    WriteProgram(words);
    Load(test_case.base, test_case.hid0, test_case.hid2);
    StepInterpreter(words.size());
    const Outcome reference = Capture();

    WriteProgram(words);
    Load(test_case.base, test_case.hid0, test_case.hid2);
    RunJitToHalt();
    const Outcome jit = Capture();

    EXPECT_EQ(jit.memory, reference.memory);
    EXPECT_EQ(jit.pc, reference.pc);
    EXPECT_EQ(jit.srr0, reference.srr0);
    EXPECT_EQ(jit.dar, reference.dar);
    EXPECT_EQ(jit.gpr, reference.gpr);
    // The line's own bytes, and the bytes around it.
    const std::size_t offset = (test_case.base == kLine ? 0 : 2 * kWindowHalf) + kWindowHalf;
    const u32 line = (test_case.base + 0x13) & ~31u;
    const std::size_t start = offset + (line - test_case.base);
    for (std::size_t i = start - 1; i <= start + 32; ++i)
    {
      const bool inside = i >= start && i < start + 32;
      EXPECT_EQ(jit.memory[i] == 0, inside && test_case.zeroed) << "byte " << i - start;
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A subroutine compiled by a first call is rewritten by a store, pushed out with dcbst and
// dropped with icbi: the second call runs the new instruction. dcbf alone (no icbi) drops the
// compiled blocks of the line too, as the interpreter's dcbf asks of the JIT.
TEST_P(Jit64CacheControlTest, RewrittenCodeRunsAfterTheCacheInstructions)
{
  constexpr u32 kSubroutine = 0x80003400;
  const u32 old_word = D(14, 3, 0, 1); // li r3, 1
  const u32 new_word = D(14, 3, 0, 2); // li r3, 2
  const u32 blr = XL(20, 0, 16, 0);
  struct Case
  {
    const char* name;
    std::vector<u32> flush;
  };
  const Case kCases[] = {
      {"dcbst, sync, icbi, isync",
       {X(31, 0, 0, 5, 54), X(31, 0, 0, 0, 598), X(31, 0, 0, 5, 982), XL(0, 0, 150, 0)}},
      {"dcbf", {X(31, 0, 0, 5, 86)}},
  };
  for (const Case& test_case : kCases)
  {
    SCOPED_TRACE(test_case.name);
    m_jit->ClearCache();
    WriteWord(kSubroutine, old_word);
    WriteWord(kSubroutine + 4, blr);
    m_power_pc.ScheduleCacheLineInvalidation(kSubroutine);
    const auto call = [](u32 from) { return 0x48000001 | ((kSubroutine - from) & 0x03FFFFFC); };
    std::vector<u32> words = {call(kCodeAddress), X(31, 3, 7, 3, 444), // mr r7, r3
                              D(36, 6, 5, 0)};                         // stw r6, 0(r5)
    for (u32 word : test_case.flush)
      words.push_back(word);
    words.push_back(call(kCodeAddress + 4 * static_cast<u32>(words.size())));
    WriteProgram(words);
    ResetMSR();
    // The instruction cache off, so that dcbf alone shows the new word.
    m_ppc.spr[SPR_HID0] = HID0::DCE;
    m_ppc.gpr[5] = kSubroutine;
    m_ppc.gpr[6] = new_word;
    m_ppc.pc = kCodeAddress;
    RunJitToHalt();
    EXPECT_EQ(m_ppc.gpr[7], 1u) << "the first call ran the old code";
    EXPECT_EQ(m_ppc.gpr[3], 2u) << "the second call ran the new code";
    EXPECT_EQ(m_ppc.pc, kCodeAddress + 4 * static_cast<u32>(words.size()));
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A block that rewrites one of its own later instructions and drops its own line (icbi and dcbi
// through the interpreter, a flash invalidation written to HID0, dcbst and dcbf compiled): it
// leaves there and the rest
// runs recompiled, as in the interpreter, instead of the dropped block running on with the old
// word.
TEST_P(Jit64CacheControlTest, DroppingItsOwnBlockEndsTheBlock)
{
  const u32 old_word = D(14, 3, 0, 1); // li r3, 1
  const u32 new_word = D(14, 3, 0, 2); // li r3, 2
  struct Case
  {
    const char* name;
    u32 drop;
  };
  const Case kCases[] = {
      {"icbi 0, r5", X(31, 0, 0, 5, 982)}, {"dcbi 0, r5", X(31, 0, 0, 5, 470)},
      {"mtspr HID0, r8", 0x7D10FBA6},      {"dcbst 0, r5", X(31, 0, 0, 5, 54)},
      {"dcbf 0, r5", X(31, 0, 0, 5, 86)},
  };
  // With translation off the program runs at its physical address.
  for (const bool real_mode : {false, true})
  {
    const u32 code = real_mode ? kCodeAddress & 0x3FFFFFFF : kCodeAddress;
    for (const Case& test_case : kCases)
    {
      SCOPED_TRACE(testing::Message() << test_case.name << (real_mode ? ", real mode" : ""));
      m_jit->ClearCache();
      const std::vector<u32> words = {D(36, 6, 5, 0), test_case.drop, old_word}; // stw r6, 0(r5)
      WriteProgram(words);
      ResetMSR();
      if (real_mode)
      {
        m_ppc.msr &= ~(MSR::IR | MSR::DR);
        m_power_pc.MSRUpdated();
      }
      m_ppc.spr[SPR_HID0] = HID0::DCE;
      m_ppc.gpr[3] = 0;
      m_ppc.gpr[5] = code + 8;
      m_ppc.gpr[6] = new_word;
      m_ppc.gpr[8] = HID0::DCE | 0x800; // ICFI
      m_ppc.pc = code;
      RunJitToHalt();
      EXPECT_EQ(m_ppc.gpr[3], 2u);
      EXPECT_EQ(m_ppc.pc, code + 12);
    }
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A flush loop (dcbf 0, r4; addi r4, r4, 32; bdnz back) over 100 lines, the last holding a
// compiled subroutine: the loop ends with CTR 0 and r4 past the last line, as in the
// interpreter, and the subroutine's block is gone. The loop's own block lies in the range too.
TEST_P(Jit64CacheControlTest, FlushLoopDropsEveryLineItCovers)
{
  constexpr u32 kSubroutine = 0x80003400;
  constexpr u32 kLines = 100;
  constexpr u32 kBase = kSubroutine - (kLines - 1) * 32;
  WriteWord(kSubroutine, D(14, 3, 0, 1)); // li r3, 1
  WriteWord(kSubroutine + 4, XL(20, 0, 16, 0));
  m_power_pc.ScheduleCacheLineInvalidation(kSubroutine);
  const std::vector<u32> words = {
      0x48000001 | ((kSubroutine - kCodeAddress) & 0x03FFFFFC), // bl
      X(31, 0, 0, 4, 86),                                       // dcbf 0, r4
      D(14, 4, 4, 32),                                          // addi r4, r4, 32
      0x4200FFF8,                                               // bdnz -8
  };
  WriteProgram(words);
  ResetMSR();
  m_ppc.gpr[4] = kBase;
  m_ppc.spr[SPR_CTR] = kLines;
  m_ppc.pc = kCodeAddress;
  // The subroutine's block, as the first instruction's call compiles it.
  m_jit->Jit(kSubroutine);
  JitBaseBlockCache& cache = *m_jit->GetBlockCache();
  ASSERT_NE(cache.GetBlockFromStartAddress(kSubroutine, m_ppc.feature_flags), nullptr);
  RunJitToHalt();
  EXPECT_EQ(m_ppc.gpr[3], 1u);
  EXPECT_EQ(m_ppc.gpr[4], kBase + kLines * 32);
  EXPECT_EQ(m_ppc.spr[SPR_CTR], 0u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4 * static_cast<u32>(words.size()));
  EXPECT_EQ(cache.GetBlockFromStartAddress(kSubroutine, m_ppc.feature_flags), nullptr);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// dcbt then dcbst of the same line compiles to nothing; dcbst alone, or after dcbt of another
// line, tests the line's valid bit (the call of the invalidation is far away).
TEST_P(Jit64CacheControlTest, TouchThenStoreOfALineCompilesToNothing)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    bool tests;
  };
  const Case kCases[] = {
      {"dcbt, dcbst", {X(31, 0, 0, 3, 278), X(31, 0, 0, 3, 54)}, false},
      {"dcbtst, dcbst", {X(31, 0, 0, 3, 246), X(31, 0, 0, 3, 54)}, false},
      {"dcbst", {X(31, 0, 0, 3, 54)}, true},
      {"dcbt of another line, dcbst", {X(31, 0, 0, 4, 278), X(31, 0, 0, 3, 54)}, true},
  };
  for (const Case& test_case : kCases)
  {
    SCOPED_TRACE(test_case.name);
    m_jit->ClearCache();
    WriteProgram(test_case.words);
    ResetMSR();
    const std::string code = CompiledCode();
    EXPECT_EQ(code.find("bt ") != std::string::npos, test_case.tests) << code;
    EXPECT_EQ(code.find("call"), std::string::npos) << code;
  }
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Machines, Jit64CacheControlTest,
                         ::testing::Values(Jit64MemoryMachine{"default"},
                                           Jit64MemoryMachine{"arena_off", false, false},
                                           Jit64MemoryMachine{"mmu", true}),
                         [](const auto& info) { return std::string(info.param.name); });
