/*
 * Drives a standalone PowerPC cache with small reads and writes and compares what it returns with
 * what guest memory holds at that moment. A difference between the two shows that a line is still
 * dirty, and FindWay shows whether a line is present at all. The tests go through WriteWord and
 * ReadWord on a cache bound to the fixture's memory, except the icbi test, which uses the CPU's
 * own instruction cache. Addresses are chosen by set, so that a test knows which lines compete for
 * the same ways.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PPCCache.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
// Addresses 4 KiB apart share a set (set = bits 5-11).
constexpr u32 kStride = 0x1000;

class PPCCacheTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    // The base boots the machine, so it has to run before the cache is bound to guest memory.
    PowerPCFixture::SetUp();
    m_cache.Init(m_memory);
  }

  // Stores the value as big-endian bytes, the guest's order, so that a later m_memory.Read_U32 of
  // a line written back gives the same number.
  void WriteWord(u32 address, u32 value)
  {
    std::array<u8, 4> bytes;
    Common::PutBE32(bytes.data(), value);
    m_cache.Write(address, bytes.data(), 4, false);
  }

  u32 ReadWord(u32 address, bool no_allocate = false)
  {
    std::array<u8, 4> bytes{};
    m_cache.Read(address, bytes.data(), 4, no_allocate);
    return Common::GetBE32(bytes.data());
  }

  PowerPC::Cache m_cache;
};
} // namespace

TEST_F(PPCCacheTest, NinthLineEvictsThePLRUVictimAndWritesItBack)
{
  // Steps of 0x1000 leave bits 5-11 unchanged, so these eight lines fill the ways of set 0.
  for (u32 i = 0; i < 8; i++)
    WriteWord(0x10000 + i * kStride, 0xA0000000 + i);
  // RAM still reads 0 because a write stays in the cache until its line is evicted, flushed or
  // stored.
  for (u32 i = 0; i < 8; i++)
    EXPECT_EQ(m_memory.Read_U32(0x10000 + i * kStride), 0u);

  // After touching ways 0-7 in order the tree points at way 0, the oldest.
  WriteWord(0x10000 + 8 * kStride, 0xA8);
  // Way 0 was dirty, so its word reaches RAM before the new line takes its place. Way 1 is also
  // dirty but was not chosen, so 0x11000 still reads 0 below.
  EXPECT_EQ(m_memory.Read_U32(0x10000), 0xA0000000u);
  EXPECT_FALSE(m_cache.FindWay(0x10000).has_value());
  EXPECT_EQ(m_cache.FindWay(0x10000 + 8 * kStride), 0u);
  EXPECT_EQ(m_memory.Read_U32(0x10000 + kStride), 0u);
}

TEST_F(PPCCacheTest, NoAllocateMissReadsMemoryAndHitReturnsTheCachedBytes)
{
  m_memory.Write_U32(0x5555AAAA, 0x20000);
  EXPECT_EQ(ReadWord(0x20000, true), 0x5555AAAAu);
  EXPECT_FALSE(m_cache.FindWay(0x20000).has_value());

  // 0x20040 lies in another line than 0x20000. RAM never receives this value, so a no-allocate
  // read that skipped the cache would return 0.
  WriteWord(0x20040, 0x01020304);
  EXPECT_EQ(ReadWord(0x20040, true), 0x01020304u);
  EXPECT_EQ(m_memory.Read_U32(0x20040), 0u);
}

TEST_F(PPCCacheTest, ReadSpanningTwoLines)
{
  for (u32 i = 0; i < 64; i++)
    m_memory.Write_U8(static_cast<u8>(i), 0x30000 + i);
  std::array<u8, 8> bytes{};
  // Bytes 0x3001C-0x3001F end one 32-byte line and 0x30020-0x30023 begin the next, so the read is
  // split four and four and allocates both lines.
  m_cache.Read(0x3001C, bytes.data(), 8, false);
  EXPECT_EQ(bytes, (std::array<u8, 8>{28, 29, 30, 31, 32, 33, 34, 35}));
  EXPECT_TRUE(m_cache.FindWay(0x30000).has_value());
  EXPECT_TRUE(m_cache.FindWay(0x30020).has_value());
}

TEST_F(PPCCacheTest, LineOperations)
{
  struct Case
  {
    const char* name;
    void (PowerPC::Cache::*op)(u32);
    u32 memory_after;
    bool line_stays;
  };
  // RAM starts at 0 in each case, so memory_after tells whether the dirty word was written back or
  // lost.
  const std::vector<Case> cases{
      {"dcbi discards", &PowerPC::Cache::Invalidate, 0, false},
      {"dcbf writes back and drops", &PowerPC::Cache::Flush, 0xFEEDFACE, false},
      {"dcbst writes back and keeps", &PowerPC::Cache::Store, 0xFEEDFACE, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The previous case can leave 0xFEEDFACE in RAM and a line in the cache, so both are cleared
    // before the next one.
    m_memory.Write_U32(0, 0x40000);
    m_cache.Reset();
    WriteWord(0x40000, 0xFEEDFACE);
    (m_cache.*c.op)(0x40000);
    EXPECT_EQ(m_memory.Read_U32(0x40000), c.memory_after);
    EXPECT_EQ(m_cache.FindWay(0x40000).has_value(), c.line_stays);
  }
  // A stored line is clean: flushing it later writes nothing new.
  m_memory.Write_U32(0x77, 0x40000);
  // Depends on dcbst being the last case, since its line is still cached here. Were it still
  // dirty, the flush would overwrite 0x77 with 0xFEEDFACE.
  m_cache.Flush(0x40000);
  EXPECT_EQ(m_memory.Read_U32(0x40000), 0x77u);
}

// A reset forgets every line of every set and way; what is read afterwards comes from memory.
TEST_F(PPCCacheTest, ResetForgetsEveryLine)
{
  // Visits sets 0, 9, 18 up to 126 with eight tags each, 120 lines in all, which fills the ways of
  // each visited set.
  const auto each_line = [](auto&& action)
  {
    for (u32 way = 0; way < 8; way++)
      for (u32 set = 0; set < 128; set += 9)
        action(0x100000 + way * kStride + set * 32);
  };
  each_line([this](u32 address) { ReadWord(address); });
  each_line([this](u32 address) { ASSERT_TRUE(m_cache.FindWay(address).has_value()); });
  m_cache.Reset();
  each_line([this](u32 address) { EXPECT_FALSE(m_cache.FindWay(address).has_value()); });
  // RAM is changed after the reset to a value that differs per address, so a surviving old line
  // would give itself away.
  each_line([this](u32 address) { m_memory.Write_U32(address ^ 0x5A5A5A5A, address); });
  each_line([this](u32 address) { EXPECT_EQ(ReadWord(address), address ^ 0x5A5A5A5A); });
}

TEST_F(PPCCacheTest, IcbiDropsTheWholeSet)
{
  std::array<u8, 4> word{};
  for (u32 i = 0; i < 8; i++)
    m_ppc.instruction_cache.Read(0x50000 + i * kStride, word.data(), 4, false);
  ASSERT_TRUE(m_ppc.instruction_cache.FindWay(0x50000 + 7 * kStride).has_value());
  // One address is passed, yet the eight lines with different tags all go: the tag plays no part
  // in choosing what to drop.
  m_ppc.instruction_cache.Invalidate(m_memory, m_system.GetJitInterface(), 0x50000);
  for (u32 i = 0; i < 8; i++)
    EXPECT_FALSE(m_ppc.instruction_cache.FindWay(0x50000 + i * kStride).has_value()) << i;
  EXPECT_EQ(m_ppc.instruction_cache.valid[(0x50000 >> 5) & 0x7F], 0);
}

TEST_F(PPCCacheTest, SavestateKeepsDirtyLinesAndLookups)
{
  WriteWord(0x60000, 0x0BADF00D);
  ReadWord(0x61000);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_cache.DoState(p); });

  // The cache is given different contents before loading, so the test also shows that a load
  // replaces the lines instead of adding to them.
  m_cache.Reset();
  WriteWord(0x62000, 1);
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_cache.DoState(p); }));
  EXPECT_FALSE(m_cache.FindWay(0x62000).has_value());
  EXPECT_TRUE(m_cache.FindWay(0x61000).has_value());
  EXPECT_EQ(ReadWord(0x60000), 0x0BADF00Du);
  // Writing the word to RAM proves that the dirty mark was restored along with the data.
  m_cache.FlushAll();
  EXPECT_EQ(m_memory.Read_U32(0x60000), 0x0BADF00Du);
}
