/*
 * Checks shared memory mapped at several addresses and a zero-filled region whose blocks become
 * writable on request. The arena tests take a segment first, then reserve a window and map views
 * of the segment into it. On systems without placeholder functions the arena has no list of
 * regions, so those checks run only when GetReservedRegion returns something.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Common/Host/MemArena.h"
#include "TestSupport/AlertRecorder.h"

namespace
{
constexpr size_t kSegment = 0x1000000;
// The window is 64 MiB, four times the segment, so addresses in it are independent of offsets in
// the segment.
constexpr size_t kWindow = 0x4000000;
constexpr size_t kView = 0x100000;

TEST(MemArenaWindowsTest, WindowViewsShowTheSegmentAndTheRegionsSplitAndJoin)
{
  Common::MemArena arena;
  ASSERT_TRUE(arena.GrabSharedMemorySegment(kSegment, "velmora-test"));
  auto* const host = static_cast<u8*>(arena.CreateView(0, kSegment));
  ASSERT_NE(host, nullptr);
  u8* const base = arena.ReserveMemoryRegion(kWindow);
  ASSERT_NE(base, nullptr);
  const bool placeholders = arena.GetReservedRegion() != nullptr;
  RecordProperty("placeholders", placeholders ? "yes" : "legacy");

  // The same pages, twice: at the view and in the middle of the window.
  auto* const mirror =
      static_cast<u8*>(arena.MapInMemoryRegion(kView, kView, base + kView * 4, true));
  ASSERT_EQ(mirror, base + kView * 4);
  // Writes through one address and reads through the other, in both directions, to show that the
  // pages are shared and not copied.
  host[kView + 5] = 0x5A;
  EXPECT_EQ(mirror[5], 0x5A);
  mirror[6] = 0xA5;
  EXPECT_EQ(host[kView + 6], 0xA5);

  if (placeholders)
  {
    // Mapping 1 MiB at 4 MiB splits the window into three: free 0 to 4, mapped 4 to 5, free 5 to
    // 64 MiB.
    ASSERT_EQ(arena.GetRegions().size(), 3u);
    EXPECT_FALSE(arena.GetRegions()[0].is_mapped);
    EXPECT_TRUE(arena.GetRegions()[1].is_mapped);
    EXPECT_EQ(arena.GetRegions()[1].size, kView);
    EXPECT_FALSE(arena.GetRegions()[2].is_mapped);

    // A second view over a mapped part is refused and the list stays as it was.
    AlertRecorder alerts;
    EXPECT_EQ(arena.MapInMemoryRegion(0, kView, base + kView * 4, true), nullptr);
    EXPECT_TRUE(alerts.Saw("Splitting memory region failed."));
    EXPECT_EQ(arena.GetRegions().size(), 3u);
  }

  arena.UnmapFromMemoryRegion(mirror, kView);
  if (placeholders)
  {
    // Unmapping must join the freed part with both neighbours, or later views could not span the
    // old borders.
    ASSERT_EQ(arena.GetRegions().size(), 1u);
    EXPECT_EQ(arena.GetRegions()[0].size, kWindow);
    // The joined window takes a view at its very start again.
    host[5] = 0x33;
    void* const again = arena.MapInMemoryRegion(0, kView, base, false);
    ASSERT_EQ(again, base);
    EXPECT_EQ(static_cast<u8*>(again)[5], 0x33);
    arena.UnmapFromMemoryRegion(again, kView);
  }
  arena.ReleaseMemoryRegion();
  arena.ReleaseView(host, kSegment);
}

TEST(MemArenaWindowsTest, ViewsOutsideTheSegmentAreRefused)
{
  Common::MemArena arena;
  ASSERT_TRUE(arena.GrabSharedMemorySegment(kSegment, "velmora-test"));
  // 0xFFF000 + 0x2000 = 0x1001000, one page past the end of the segment, although the view starts
  // inside it.
  EXPECT_EQ(arena.CreateView(kSegment - 0x1000, 0x2000), nullptr);
  AlertRecorder alerts;
  u8* const base = arena.ReserveMemoryRegion(kWindow);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(arena.MapInMemoryRegion(kSegment, kView, base, true), nullptr);
  if (arena.GetReservedRegion() != nullptr)
  {
    EXPECT_EQ(arena.ReserveMemoryRegion(kWindow), nullptr);
    EXPECT_TRUE(alerts.Saw("Tried to reserve a second memory region from the same MemArena."));
  }
  arena.ReleaseMemoryRegion();
}

TEST(MemArenaWindowsTest, LazyRegionReadsZeroUntilWrittenAndAgainAfterClear)
{
  Common::LazyMemoryRegion region;
  EXPECT_EQ(region.Create(0), nullptr);
  // Three blocks and one byte round up to four blocks.
  auto* const memory =
      static_cast<u8*>(region.Create(Common::LazyMemoryRegion::BLOCK_SIZE * 3 + 1));
  if (memory == nullptr)
    GTEST_SKIP() << "this system has no placeholder functions: the lazy region has no legacy form";
  ASSERT_EQ(region.GetBlockCount(), 4u);
  // The last byte of block 3, beyond the size asked for but inside the rounded region.
  const size_t last = Common::LazyMemoryRegion::BLOCK_SIZE * 4 - 1;
  EXPECT_EQ(memory[0], 0);
  EXPECT_EQ(memory[last], 0);

  // A block has to be made writable before the first write to it; until then it can only be read.
  ASSERT_TRUE(region.MakeBlockWritable(3));
  EXPECT_TRUE(region.IsBlockWritable(3));
  EXPECT_FALSE(region.IsBlockWritable(2));
  memory[last] = 7;
  EXPECT_EQ(memory[last], 7);
  // Every other block still shows the one shared zero block.
  EXPECT_EQ(memory[Common::LazyMemoryRegion::BLOCK_SIZE * 2 + 9], 0);

  // Clear takes back the written block as well: it reads zero and needs MakeBlockWritable again
  // before another write.
  region.Clear();
  EXPECT_FALSE(region.IsBlockWritable(3));
  EXPECT_EQ(memory[last], 0);
  region.Release();
  EXPECT_EQ(region.GetBlockCount(), 0u);
}
} // namespace
