#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Swap.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleChecks.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/StaticRecompFixture.h"

namespace
{
constexpr u32 kChunkBytes = TestModule::kSplit - TestModule::kBegin;

std::vector<u8> ChunkPattern()
{
  std::vector<u8> bytes(kChunkBytes);
  for (u32 i = 0; i < kChunkBytes; ++i)
    bytes[i] = static_cast<u8>((i * 37 + (i >> 8)) ^ 0x5A);
  return bytes;
}

// A DOL whose first text section holds chunk 0's bytes at its load address.
std::vector<u8> DolWithText(const std::vector<u8>& text)
{
  std::vector<u8> dol(0x100 + text.size());
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x48, TestModule::kBegin);
  Common::PutBE32(dol, 0x90, static_cast<u32>(text.size()));
  std::memcpy(&dol[0x100], text.data(), text.size());
  return dol;
}

class StaticRecompGuardTest : public StaticRecompFixture
{
protected:
  StaticRecompCore* StartGuard(StaticRecompModuleSource source,
                               const StaticRecompOptions& options = {})
  {
    return Start(source, options, GuestMachine::Hardware::CPUAndMemory);
  }

  void PutChunk(const std::vector<u8>& bytes)
  {
    std::memcpy(m_memory.GetRAM() + (TestModule::kBegin & 0x01FFFFFF), bytes.data(), bytes.size());
  }

  TestModule m_module;
};
} // namespace

TEST_F(StaticRecompGuardTest, ChunkHashesAreFnv1aOfTheGuestBytes)
{
  const std::vector<u8> bytes = ChunkPattern();
  TestPeer::ScratchDir scratch;
  const std::string file = scratch.Write("chunk.bin", bytes);
  bool ok = false;
  const std::string out = TestPeer::Run("/usr/bin/python3 -c 'import sys\n"
                                        "h = 0xCBF29CE484222325\n"
                                        "for b in open(sys.argv[1], \"rb\").read():\n"
                                        "    h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF\n"
                                        "print(\"%016x\" % h)' " +
                                            file,
                                        &ok);
  ASSERT_TRUE(ok) << out;
  const u64 python_hash = std::stoull(out, nullptr, 16);

  // A record that stores the hash runs the chunk natively; changing one byte fails it.
  m_module.hashes[0] = python_hash;
  StaticRecompCore* core = StartGuard(m_module.Source());
  PutChunk(bytes);
  EXPECT_TRUE(core->IsDispatchable(TestModule::kBegin));
  EXPECT_EQ(core->GetReferenceHashes()[0], python_hash);
  EXPECT_EQ(core->GetVerifications(), 1u);

  m_memory.GetRAM()[(TestModule::kBegin & 0x01FFFFFF) + 100] ^= 1;
  core->InvalidateRange(TestModule::kBegin + 100, 1);
  EXPECT_FALSE(core->IsDispatchable(TestModule::kBegin));
  EXPECT_EQ(core->GetChunkStates()[0], 2);
}

// A module is judged against the executable it is said to come from: one chunk whose hash is
// not that of the executable's bytes (a module left from an older build of the program) refuses
// it, whether the executable is given before the core starts or only before it runs, and none of
// its code runs. An executable that holds none of the chunks cannot judge the module.
TEST_F(StaticRecompGuardTest, AModuleOfAnotherExecutableIsRefusedBeforeItRuns)
{
  const std::vector<u8> bytes = ChunkPattern();
  std::vector<u8> changed = bytes;
  Common::PutBE32(changed, 0x40, 0x38600001);
  std::vector<u8> elsewhere = DolWithText(bytes);
  Common::PutBE32(elsewhere, 0x48, 0x80100000);
  m_module.hashes[0] = StaticRecomp::Fnv1a64(bytes.data(), bytes.size());
  const std::string refusal = "generated from another executable: 1 of the 1 chunks compared "
                              "differ from the loaded one (regenerate the module)";
  struct Case
  {
    const char* name;
    std::vector<u8> image;
    bool refused;
  };
  const Case cases[] = {
      {"its own executable", DolWithText(bytes), false},
      {"one word changed", DolWithText(changed), true},
      {"an executable holding none of its chunks", elsewhere, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    StaticRecompCore::SetDolImage(std::vector<u8>(c.image));
    LogCapture log;
    StaticRecompCore* core = StartGuard(m_module.Source());
    EXPECT_EQ(core->IsModuleActive(), !c.refused);
    EXPECT_EQ(core->GetModuleRejection(), c.refused ? refusal : "");
    EXPECT_EQ(log.Contains("StaticRecomp: rejecting module 'test-module': " + refusal +
                           ". Interpreter-only."),
              c.refused);
  }

  // Given after the core started: the run refuses the module before its first dispatch.
  StaticRecompCore::SetDolImage({});
  StaticRecompCore* core = Start(m_module.Source());
  ASSERT_TRUE(core->IsModuleActive());
  StaticRecompCore::SetDolImage(DolWithText(changed));
  bool ran = false;
  TestModule::body = [&](CPUState&)
  {
    ran = true;
    StopCPU();
  };
  m_ppc.pc = kStopPC;
  RunCore(core);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(core->IsModuleActive());
  EXPECT_EQ(core->GetNativeDispatches(), 0u);
  EXPECT_EQ(core->GetModuleRejection(), refusal);
}

TEST_F(StaticRecompGuardTest, AZeroRecordHashAdoptsTheFirstHashComputed)
{
  StaticRecompCore* core = StartGuard(m_module.Source());
  PutChunk(ChunkPattern());
  EXPECT_TRUE(core->IsDispatchable(TestModule::kBegin + 8));
  EXPECT_NE(core->GetReferenceHashes()[0], 0u);
  WriteWord(TestModule::kBegin + 8, 0x12345678);
  core->InvalidateRange(TestModule::kBegin + 8, 4);
  EXPECT_FALSE(core->IsDispatchable(TestModule::kBegin + 8));
}

// Words the executable image holds as zero may be filled in at run time; any other change of a
// word is a code change, also when the only changed byte was zero in the image.
TEST_F(StaticRecompGuardTest, DataOnlyWritesAreAcceptedWordByWord)
{
  constexpr u32 kLiWord = 0x10;
  constexpr u32 kDataWord = 0x20;
  constexpr u32 kNopWord = 0x30;
  struct Case
  {
    const char* name;
    bool image;
    u32 offset;
    u32 new_word;
    bool accepted;
  };
  const Case cases[] = {
      {"li r3,0 becomes li r3,1", true, kLiWord, 0x38600001, false},
      {"a zero data word filled in", true, kDataWord, 0x12345678, true},
      {"one byte of a zero word filled in", true, kDataWord, 0x00000001, true},
      {"a nop whose 0x60 byte changes", true, kNopWord, 0x61000000, false},
      {"no image", false, kDataWord, 0x12345678, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = ChunkPattern();
    Common::PutBE32(bytes, kLiWord, 0x38600000);
    Common::PutBE32(bytes, kDataWord, 0);
    Common::PutBE32(bytes, kNopWord, 0x60000000);

    StaticRecompCore* core = StartGuard(m_module.Source());
    StaticRecompCore::SetDolImage(c.image ? DolWithText(bytes) : std::vector<u8>{});
    PutChunk(bytes);
    ASSERT_TRUE(core->IsDispatchable(TestModule::kBegin));
    const u64 first_hash = core->GetReferenceHashes()[0];

    LogCapture log;
    WriteWord(TestModule::kBegin + c.offset, c.new_word);
    core->InvalidateRange(TestModule::kBegin + c.offset, 4);
    EXPECT_EQ(core->IsDispatchable(TestModule::kBegin), c.accepted);
    const std::string text = log.Take();
    EXPECT_EQ(text.find("[staticrecomp] SMC: chunk [0x80003100,0x80004100) accepted data-only "
                        "write\n") != std::string::npos,
              c.accepted)
        << text;
    EXPECT_EQ(text.find("hash mismatch") != std::string::npos, !c.accepted) << text;
    // An accepted chunk keeps its new contents as the reference.
    EXPECT_EQ(core->GetReferenceHashes()[0] != first_hash, c.accepted);
  }
}

TEST_F(StaticRecompGuardTest, InvalidationsResetExactlyTheChunksTheyTouch)
{
  struct Case
  {
    const char* name;
    u32 address;
    u32 length;
    std::vector<u8> states;
    u64 reverify_events;
  };
  const Case cases[] = {
      {"four bytes inside the first chunk", TestModule::kBegin + 0x40, 4, {0, 1}, 1},
      {"length zero", TestModule::kBegin, 0, {1, 1}, 0},
      {"the last byte of one and the first of the next", TestModule::kSplit - 1, 2, {0, 0}, 2},
      {"a whole cache line below the module", 0x80001000, 32, {1, 1}, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    StaticRecompCore* core = StartGuard(m_module.Source());
    ASSERT_TRUE(core->IsDispatchable(TestModule::kBegin));
    ASSERT_TRUE(core->IsDispatchable(TestModule::kSplit));
    const u64 before = core->GetReverifyEvents();
    core->InvalidateRange(c.address, c.length);
    EXPECT_EQ(core->GetChunkStates(), c.states);
    EXPECT_EQ(core->GetReverifyEvents() - before, c.reverify_events);
  }
}

TEST_F(StaticRecompGuardTest, ResettingAFailedChunkLowersTheFailedCount)
{
  m_module.hashes[1] = 1;
  StaticRecompCore* core = StartGuard(m_module.Source());
  EXPECT_FALSE(core->IsDispatchable(TestModule::kSplit));
  EXPECT_EQ(core->GetSmcFailedChunks(), 1u);
  // A cache-line invalidation through the CPU layer reaches the guard as a 32-byte range.
  m_system.GetJitInterface().InvalidateICacheLine(TestModule::kSplit + 0x20);
  EXPECT_EQ(core->GetChunkStates()[1], 0);
  EXPECT_EQ(core->GetSmcFailedChunks(), 0u);
  // ClearCache turns every chunk back to unverified.
  EXPECT_TRUE(core->IsDispatchable(TestModule::kBegin));
  core->ClearCache();
  EXPECT_EQ(core->GetChunkStates(), (std::vector<u8>{0, 0}));
}

TEST_F(StaticRecompGuardTest, FallbackRangesAndMissingExramAreNeverDispatchable)
{
  StaticRecompOptions options;
  options.fallback_ranges = "80003200-80003300";
  StaticRecompCore* core = StartGuard(m_module.Source(), options);
  EXPECT_TRUE(core->IsDispatchable(TestModule::kBegin));
  EXPECT_FALSE(core->IsDispatchable(0x80003204));
  EXPECT_TRUE(core->IsInFallbackRange(0x800032FC));
  EXPECT_FALSE(core->IsInFallbackRange(0x80003300));
  EXPECT_FALSE(core->IsDispatchable(0x90000000));
  EXPECT_EQ(core->FindChunk(0x90000000), -1);
  EXPECT_EQ(core->FindChunk(TestModule::kEnd), -1);
  EXPECT_EQ(core->FindChunk(TestModule::kEnd - 4), 1);
}

// The PC-to-chunk table reaches over the module's chunks only, whatever the size of RAM.
TEST_F(StaticRecompGuardTest, TheChunkIndexSpansTheChunksOnly)
{
  StaticRecompCore* core = StartGuard(m_module.Source());
  EXPECT_EQ(core->GetWordTable().size(), (TestModule::kEnd - TestModule::kBegin) / 4);
  const struct
  {
    u32 pc;
    s32 chunk;
  } cases[] = {
      {TestModule::kBegin - 4, -1},
      {TestModule::kBegin, 0},
      {TestModule::kSplit - 4, 0},
      {TestModule::kSplit, 1},
      {TestModule::kEnd - 4, 1},
      {TestModule::kEnd, -1},
      {0x80000000, -1},
      {0x817FFFFC, -1},
      {0x90000000, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core->FindChunk(c.pc), c.chunk) << std::hex << c.pc;
}

namespace
{
// TestModule's second chunk translated as section 1 of REL module 9.
struct RelModule : TestModule
{
  StaticRecompRelSection sections[1] = {{9, 1, kSplit, kEnd - kSplit}};
  StaticRecompRelModule rels[1] = {{9, 3, 2, 0x40, 0x01000000, 0, sections, 1, 0}};
  RelModule()
  {
    record.rel_modules = rels;
    record.rel_module_count = 1;
  }
};

// A REL header at RAM offset `at` whose section 1 lies 0x100 bytes after it.
void PutRel(u8* ram, u32 at)
{
  Common::PutBE32(ram + at + 0x00, 9);
  Common::PutBE32(ram + at + 0x0C, 2);
  Common::PutBE32(ram + at + 0x10, 0x40);
  Common::PutBE32(ram + at + 0x1C, 3);
  Common::PutBE32(ram + at + 0x48, 0x100 | 1);
  Common::PutBE32(ram + at + 0x4C, TestModule::kEnd - TestModule::kSplit);
}
} // namespace

TEST_F(StaticRecompGuardTest, RelSectionsAreFoundInRamAndMappedBothWays)
{
  RelModule rel;
  StaticRecompCore* core = Start(rel.Source());
  PutRel(m_memory.GetRAM(), 0x200000);
  constexpr u32 kLoaded = 0x80200100;

  u32 module_pc = 0;
  ASSERT_TRUE(core->TranslateToModuleAddress(kLoaded + 4, &module_pc));
  EXPECT_EQ(module_pc, TestModule::kSplit + 4);
  EXPECT_EQ(core->MapModuleAddress(TestModule::kSplit + 4), kLoaded + 4);
  EXPECT_EQ(core->GetRelGeneration(), 1u);
  ASSERT_EQ(core->GetRelMappings().size(), 1u);
  EXPECT_EQ(core->GetRelMappings()[0],
            (RelMapping{9, 1, TestModule::kSplit, kLoaded, TestModule::kEnd - TestModule::kSplit}));
  EXPECT_EQ(core->FindChunk(kLoaded + 4), 1);
  // The section's translated address is not where it runs; the main executable maps to itself.
  EXPECT_EQ(core->FindChunk(TestModule::kSplit + 4), -1);
  EXPECT_EQ(core->FindChunk(TestModule::kBegin + 4), 0);
  EXPECT_TRUE(core->IsDispatchable(kLoaded));

  // Native code runs at module addresses; the dispatch loop maps the pc both ways.
  u32 seen = 0;
  TestModule::body = [&](CPUState& ctx)
  {
    seen = ctx.pc;
    ctx.cycle_counter -= 1;
    ctx.pc = TestModule::kSplit + 8;
    StopCPU();
  };
  m_ppc.pc = kLoaded + 4;
  RunCore(core);
  EXPECT_EQ(seen, TestModule::kSplit + 4);
  EXPECT_EQ(m_ppc.pc, kLoaded + 8);

  // The REL moves: a new mapping, its chunk unverified again.
  std::memset(m_memory.GetRAM() + 0x200000, 0, 0x50);
  PutRel(m_memory.GetRAM(), 0x300000);
  EXPECT_TRUE(core->TranslateToModuleAddress(0x80300100, &module_pc));
  EXPECT_EQ(core->GetRelGeneration(), 2u);
  EXPECT_EQ(core->GetChunkStates()[1], 0);
}
