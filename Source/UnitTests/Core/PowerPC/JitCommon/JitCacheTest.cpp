// The block cache behind the cached interpreter: lookup, the fast map and its fallback table,
// and invalidation by range and by line.

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PPCCache.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
constexpr u32 kAddi = Asm::D(14, 3, 3, 1);
constexpr u32 kBlr = Asm::XL(20, 0, 16, 0);

class JitCacheTest : public InterpreterFixture
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::CachedInterpreter};
  }

  void SetUp() override
  {
    InterpreterFixture::SetUp();
    m_jit = m_system.GetJitInterface().GetJit();
    ASSERT_NE(m_jit, nullptr);
    m_cache = m_jit->GetBlockCache();
  }

  // Writes `words` at `address` and compiles the block starting there.
  CachedBlock* Compile(u32 address, std::initializer_list<u32> words)
  {
    u32 at = address;
    for (u32 word : words)
    {
      WriteWord(at, word);
      at += 4;
    }
    // icbi of each written line; a whole-cache reset would drop the other blocks too.
    for (u32 line = address & ~31u; line < at; line += 32)
      m_power_pc.ScheduleCacheLineInvalidation(line);
    m_ppc.pc = address;
    m_jit->Jit(address);
    return m_cache->GetBlockFromStartAddress(address, m_ppc.feature_flags);
  }

  bool Has(u32 address) { return m_cache->GetBlockFromStartAddress(address, m_ppc.feature_flags); }

  const u8* DispatchAt(u32 address)
  {
    m_ppc.pc = address;
    return m_cache->Dispatch();
  }

  JitBase* m_jit = nullptr;
  JitBaseBlockCache* m_cache = nullptr;
};

// Three blocks: A [0x3000, 0x3010), B [0x31F8, 0x3208) across two 256-byte chunks,
// C [0x4000, 0x4008) (physical addresses).
constexpr u32 kA = 0x80003000;
constexpr u32 kB = 0x800031F8;
constexpr u32 kC = 0x80004000;

struct InvalidationCase
{
  const char* what;
  u32 address;
  u32 length;   // 0: the line at `address`
  bool a, b, c; // what survives
};

constexpr InvalidationCase kInvalidations[] = {
    {"line after A", 0x80003010, 0x10, true, true, true},
    {"last word of A", 0x8000300C, 4, false, true, true},
    {"ends at A's first byte", 0x80002FF0, 0x11, false, true, true},
    {"ends just before A", 0x80002FF0, 0x10, true, true, true},
    {"B through its second chunk", 0x80003200, 4, true, false, true},
    {"just before B", 0x800031F4, 4, true, true, true},
    {"B's first word", 0x800031F4, 8, true, false, true},
    {"A and B, not C", 0x80003000, 0x1000, false, false, true},
    {"one byte into C", 0x80003000, 0x1001, false, false, false},
    {"everything", 0, 0xFFFFFFFF, false, false, false},
    {"empty line", 0x80003020, 0, true, true, true},
    {"line holding B's start", 0x800031E0, 0, true, false, true},
    {"line holding B's end", 0x80003200, 0, true, false, true},
    {"A's line, unaligned", 0x8000300F, 0, false, true, true},
};
} // namespace

TEST_F(JitCacheTest, InvalidationDropsExactlyTheOverlappingBlocks)
{
  for (const InvalidationCase& test : kInvalidations)
  {
    SCOPED_TRACE(test.what);
    m_jit->ClearCache();
    const u8* entry_a = Compile(kA, {kAddi, kAddi, kAddi, kBlr})->normalEntry;
    Compile(kB, {kAddi, kAddi, kAddi, kBlr});
    Compile(kC, {kAddi, kBlr});
    ASSERT_EQ(m_cache->GetBlockCount(), 3u);
    ASSERT_EQ(DispatchAt(kA), entry_a);

    if (test.length == 0)
      m_system.GetJitInterface().InvalidateICacheLine(test.address);
    else
      m_system.GetJitInterface().InvalidateICache(test.address, test.length, test.length > 0x10000);

    EXPECT_EQ(Has(kA), test.a);
    EXPECT_EQ(Has(kB), test.b);
    EXPECT_EQ(Has(kC), test.c);
    EXPECT_EQ(m_cache->GetBlockCount(), u32{test.a} + test.b + test.c);
    // A dropped block's fast-map slot is empty: the next visit compiles it again.
    EXPECT_EQ(DispatchAt(kA) != nullptr, test.a);
    EXPECT_EQ(DispatchAt(kB) != nullptr, test.b);
  }
}

TEST_F(JitCacheTest, LineWithoutBlocksKeepsExceptionCheckAddresses)
{
  Compile(kA, {kAddi, kBlr});
  auto& gather = m_jit->GetExceptionCheckSet(ExceptionCheckKind::GatherPipe);
  auto& memcheck = m_jit->GetExceptionCheckSet(ExceptionCheckKind::MemoryCheck);
  gather.insert(0x80003020);
  memcheck.insert(0x80003004);

  m_system.GetJitInterface().InvalidateICacheLine(0x80003020);
  EXPECT_TRUE(gather.contains(0x80003020));

  // Forced invalidation keeps them, a plain one removes the words it covers.
  m_system.GetJitInterface().InvalidateICache(0x80003000, 0x40, true);
  EXPECT_TRUE(gather.contains(0x80003020));
  EXPECT_TRUE(memcheck.contains(0x80003004));
  Compile(kA, {kAddi, kBlr});
  m_system.GetJitInterface().InvalidateICache(0x80003000, 0x40, false);
  EXPECT_FALSE(gather.contains(0x80003020));
  EXPECT_FALSE(memcheck.contains(0x80003004));

  gather.insert(0x80003020);
  m_system.GetJitInterface().ClearBlockCache();
  EXPECT_TRUE(gather.empty());
  EXPECT_EQ(m_cache->GetBlockCount(), 0u);
}

TEST_F(JitCacheTest, FallbackTableEvictsButKeepsBothBlocks)
{
  Config::SetCurrent(Config::MAIN_LARGE_ENTRY_POINTS_MAP, false);
  m_jit->Init();
  ASSERT_EQ(m_cache->GetFastBlockMap(), nullptr);

  // Bits 2-17 agree: one fallback slot.
  constexpr u32 kOther = kA + 0x40000;
  const u8* entry_a = Compile(kA, {kAddi, kBlr})->normalEntry;
  const u8* entry_b = Compile(kOther, {kAddi, kAddi, kBlr})->normalEntry;
  ASSERT_NE(entry_a, entry_b);
  const u32 slot = (kA >> 2) & JitBaseBlockCache::kFallbackCacheMask;
  EXPECT_EQ(m_cache->GetFastBlockMapFallback()[slot]->effectiveAddress, kOther);

  EXPECT_EQ(DispatchAt(kA), entry_a);
  EXPECT_EQ(m_cache->GetFastBlockMapFallback()[slot]->effectiveAddress, kA);
  EXPECT_EQ(DispatchAt(kOther), entry_b);
  EXPECT_EQ(m_cache->GetBlockCount(), 2u);
}

TEST_F(JitCacheTest, BlocksAreKeyedByTranslationMode)
{
  ASSERT_NE(m_cache->GetFastBlockMap(), nullptr);
  CachedBlock* translated = Compile(kA, {kAddi, kBlr});
  ASSERT_NE(translated, nullptr);
  EXPECT_EQ(translated->physicalAddress, 0x3000u);
  EXPECT_EQ(translated->originalSize, 2u);

  // Untranslated, the same code is another block at its physical address.
  m_ppc.msr &= ~(MSR::IR | MSR::DR);
  m_power_pc.MSRUpdated();
  EXPECT_EQ(DispatchAt(0x3000), nullptr);
  m_jit->Jit(0x3000);
  const u8* untranslated = DispatchAt(0x3000);
  ASSERT_NE(untranslated, nullptr);
  EXPECT_NE(untranslated, translated->normalEntry);
  EXPECT_EQ(m_cache->GetBlockCount(), 2u);

  // One physical line holds both.
  m_system.GetJitInterface().InvalidateICacheLine(0x3000);
  EXPECT_EQ(m_cache->GetBlockCount(), 0u);
}

TEST_F(JitCacheTest, ExceptionCheckRequestRecompilesTheBlock)
{
  JitInterface& jit_interface = m_system.GetJitInterface();
  auto& gather = m_jit->GetExceptionCheckSet(ExceptionCheckKind::GatherPipe);
  auto& memcheck = m_jit->GetExceptionCheckSet(ExceptionCheckKind::MemoryCheck);
  const u32 stw = Asm::D(36, 3, 1, 8);
  Compile(kA, {kAddi, stw, kBlr});

  // The gather-pipe kind applies to stores only.
  m_ppc.pc = kA;
  jit_interface.CompileExceptionCheck(ExceptionCheckKind::GatherPipe);
  EXPECT_TRUE(gather.empty());
  EXPECT_TRUE(Has(kA));

  m_ppc.pc = kA + 4;
  jit_interface.CompileExceptionCheck(ExceptionCheckKind::GatherPipe);
  EXPECT_TRUE(gather.contains(kA + 4));
  EXPECT_FALSE(Has(kA));

  Compile(kA, {kAddi, stw, kBlr});
  m_ppc.pc = kA;
  jit_interface.CompileExceptionCheck(ExceptionCheckKind::MemoryCheck);
  EXPECT_TRUE(memcheck.contains(kA));
  EXPECT_FALSE(Has(kA));
}

// A cleared cache holds nothing that could run: no valid line, no fast-map or fallback entry,
// in either map mode; code written over a cleared block's address runs as written, without
// an invalidation of its own. The blocks lie in different pages of the line bit set, which a
// clear empties page by page.
TEST_F(JitCacheTest, AClearedCacheRunsNoStaleBlock)
{
  constexpr u32 kFar = 0x80400000;
  for (const bool large_map : {true, false})
  {
    Config::SetCurrent(Config::MAIN_LARGE_ENTRY_POINTS_MAP, large_map);
    m_jit->Init();
    ASSERT_EQ(m_cache->GetFastBlockMap() != nullptr, large_map);
    const CachedBlock* near = Compile(kA, {kAddi, kBlr});
    const CachedBlock* far = Compile(kFar, {kAddi, kAddi, kBlr});
    ASSERT_NE(near, nullptr);
    ASSERT_NE(far, nullptr);
    ASSERT_TRUE(m_cache->IsLineValid(kA & 0x3FFFFFFF));
    ASSERT_TRUE(m_cache->IsLineValid(kFar & 0x3FFFFFFF));

    m_system.GetJitInterface().ClearBlockCache();
    EXPECT_EQ(m_cache->GetBlockCount(), 0u);
    for (const u32 address : {kA, kFar})
    {
      EXPECT_FALSE(m_cache->IsLineValid(address & 0x3FFFFFFF)) << std::hex << address;
      EXPECT_EQ(DispatchAt(address), nullptr) << std::hex << address;
      EXPECT_EQ(m_cache->GetFastBlockMapFallback()[(address >> 2) &
                                                   JitBaseBlockCache::kFallbackCacheMask],
                nullptr);
    }

    // addi r3, r3, 0x10 in place of addi r3, r3, 1, with the guest's instruction cache line
    // dropped but no invalidation of compiled code.
    WriteWord(kA, Asm::D(14, 3, 3, 0x10));
    static_cast<PowerPC::Cache&>(m_ppc.instruction_cache).Invalidate(kA);
    m_ppc.gpr[3] = 0;
    m_ppc.pc = kA;
    m_power_pc.SingleStep(); // compiles the block
    ASSERT_EQ(m_ppc.pc, kA);
    m_power_pc.SingleStep();
    EXPECT_EQ(m_ppc.gpr[3], 0x10u) << (large_map ? "large map" : "fallback table");
    m_system.GetJitInterface().ClearBlockCache();
  }
}
