/*
 * Tests the shared memory arena and the lazily backed memory region, checking their own
 * bookkeeping against the kernel's records in /proc/self/smaps. The arena fixture sets up a shared
 * segment and a reserved address window of 16 pages each, and its tests place views by page number
 * and compare the resulting region list. Refused requests are recognised by their null results and
 * by the alert texts that the recorder collects. An alert stays recorded until it is cleared, so
 * tests clear the recorder before they look for a new one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/Host/MemArena.h"
#include "TestSupport/AlertRecorder.h"

namespace
{
struct Mapping
{
  std::string perms;
  u64 rss_bytes = 0;
  // The backing file's name, empty for anonymous memory.
  std::string path;
};

// The host's records of the mappings inside [address, address + size), from /proc/self/smaps.
std::vector<Mapping> MappingsIn(const void* address, u64 size)
{
  // Addresses are compared as numbers and not dereferenced, so the range may already have been
  // released.
  const u64 lo = reinterpret_cast<u64>(address);
  const u64 hi = lo + size;
  std::vector<Mapping> result;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  // Carries the verdict on the last header line over to the attribute lines that follow it.
  bool inside = false;
  while (std::getline(smaps, line))
  {
    u64 start = 0, end = 0;
    char perms[8] = {};
    int path_at = 0;
    // Only header lines yield three values, as the skipped fields and %n are not counted. An
    // attribute line fails at the first address or at the dash. For anonymous memory path_at is
    // the end of the line or still 0, and both give an empty path.
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) == 3)
    {
      // Any overlap counts, while a mapping that merely touches either end of the range does not.
      inside = start < hi && end > lo;
      if (inside)
        result.push_back({perms, 0, path_at > 0 ? line.substr(path_at) : std::string()});
      continue;
    }
    u64 kib = 0;
    // The last record is there to be filled in, because inside is only true after a header line
    // has added one.
    if (inside && std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1)
      result.back().rss_bytes = kib * 1024;
  }
  return result;
}

// A mapping that reaches beyond the range is counted with all its resident bytes, so the sum is
// only exact when the mappings end where the range does.
u64 ResidentBytes(const void* address, u64 size)
{
  u64 total = 0;
  for (const Mapping& mapping : MappingsIn(address, size))
    total += mapping.rss_bytes;
  return total;
}

using Region = Common::MemArena::Region;

class MemArenaTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_page = sysconf(_SC_PAGESIZE);
    ASSERT_TRUE(m_arena.GrabSharedMemorySegment(16 * m_page, "memarena-test"));
    m_window = m_arena.ReserveMemoryRegion(16 * m_page);
    ASSERT_NE(m_window, nullptr);
  }

  u8* At(u64 page) const { return m_window + page * m_page; }
  u64 Pages(u64 count) const { return count * m_page; }

  // The region list as (first page, page count, mapped) for easy comparison.
  std::vector<std::tuple<u64, u64, bool>> Layout() const
  {
    std::vector<std::tuple<u64, u64, bool>> layout;
    for (const Region& region : m_arena.GetRegions())
    {
      layout.emplace_back((region.start - m_window) / m_page, region.size / m_page,
                          region.is_mapped);
    }
    return layout;
  }

  // Declared before the arena and so destroyed after it: the recorder is still in place while the
  // arena is taken down.
  AlertRecorder m_alerts;
  Common::MemArena m_arena;
  u64 m_page = 0;
  u8* m_window = nullptr;
};
} // namespace

TEST_F(MemArenaTest, ViewsAndWindowShareTheSegment)
{
  // Segment pages 2 and 3 are visible four times: in the second half of view_a, in view_b, and in
  // the window at pages 8 and 12. Byte Pages(2) + 5 of view_a is therefore byte 5 of view_b.
  u8* view_a = static_cast<u8*>(m_arena.CreateView(0, Pages(4)));
  u8* view_b = static_cast<u8*>(m_arena.CreateView(Pages(2), Pages(2)));
  ASSERT_NE(view_a, nullptr);
  ASSERT_NE(view_b, nullptr);
  ASSERT_EQ(m_arena.MapInMemoryRegion(Pages(2), Pages(2), At(8), true), At(8));
  ASSERT_EQ(m_arena.MapInMemoryRegion(Pages(2), Pages(2), At(12), false), At(12));

  view_a[Pages(2) + 5] = 0x5A;
  EXPECT_EQ(view_b[5], 0x5A);
  At(8)[6] = 0xA5;
  EXPECT_EQ(view_a[Pages(2) + 6], 0xA5);
  EXPECT_EQ(At(12)[6], 0xA5);

  // The kernel's record shows the access rights without a trial write, which would end the process
  // on the read-only view.
  EXPECT_EQ(MappingsIn(At(8), Pages(2)).at(0).perms.substr(0, 3), "rw-");
  EXPECT_EQ(MappingsIn(At(12), Pages(2)).at(0).perms.substr(0, 3), "r--");
  EXPECT_TRUE(m_arena.ProtectView(At(12), Pages(2), true));
  EXPECT_EQ(MappingsIn(At(12), Pages(2)).at(0).perms.substr(0, 3), "rw-");

  // The views are unmapped before the fixture goes, since releasing the window with views in it
  // raises an alert.
  m_arena.UnmapFromMemoryRegion(At(8), Pages(2));
  m_arena.UnmapFromMemoryRegion(At(12), Pages(2));
  m_arena.ReleaseView(view_a, Pages(4));
  m_arena.ReleaseView(view_b, Pages(2));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(MemArenaTest, MappingSplitsAndUnmappingJoinsRegions)
{
  // A whole free region is taken as it is.
  ASSERT_NE(m_arena.MapInMemoryRegion(0, Pages(16), At(0), true), nullptr);
  EXPECT_EQ(Layout(), (decltype(Layout()){{0, 16, true}}));
  m_arena.UnmapFromMemoryRegion(At(0), Pages(16));
  EXPECT_EQ(Layout(), (decltype(Layout()){{0, 16, false}}));

  // At the start of a free region: split in two; in its middle: split in three.
  ASSERT_NE(m_arena.MapInMemoryRegion(0, Pages(2), At(0), true), nullptr);
  EXPECT_EQ(Layout(), (decltype(Layout()){{0, 2, true}, {2, 14, false}}));
  ASSERT_NE(m_arena.MapInMemoryRegion(0, Pages(2), At(6), true), nullptr);
  EXPECT_EQ(Layout(),
            (decltype(Layout()){{0, 2, true}, {2, 4, false}, {6, 2, true}, {8, 8, false}}));
  // The view fills the free gap exactly, so nothing is split. Neighbouring mapped regions stay
  // separate entries, because each has to be unmapped with its own size.
  ASSERT_NE(m_arena.MapInMemoryRegion(0, Pages(4), At(2), true), nullptr);
  EXPECT_EQ(Layout(),
            (decltype(Layout()){{0, 2, true}, {2, 4, true}, {6, 2, true}, {8, 8, false}}));

  // Between two mapped views the freed region stays on its own.
  m_arena.UnmapFromMemoryRegion(At(2), Pages(4));
  EXPECT_EQ(Layout(),
            (decltype(Layout()){{0, 2, true}, {2, 4, false}, {6, 2, true}, {8, 8, false}}));
  // Between two free regions all three join.
  m_arena.UnmapFromMemoryRegion(At(6), Pages(2));
  EXPECT_EQ(Layout(), (decltype(Layout()){{0, 2, true}, {2, 14, false}}));
  m_arena.UnmapFromMemoryRegion(At(0), Pages(2));
  EXPECT_EQ(Layout(), (decltype(Layout()){{0, 16, false}}));
  EXPECT_TRUE(m_alerts.texts().empty());

  // The freed pages are inaccessible reservation again.
  EXPECT_EQ(MappingsIn(At(0), Pages(16)).at(0).perms.substr(0, 3), "---");
}

TEST_F(MemArenaTest, RefusedMappingsLeaveTheListAndViewsUnchanged)
{
  // The view takes pages 4 to 7, which leaves pages 0 to 3 and 8 to 15 free.
  u8* view = static_cast<u8*>(m_arena.MapInMemoryRegion(0, Pages(4), At(4), true));
  ASSERT_NE(view, nullptr);
  view[1] = 0x77;
  const auto before = Layout();

  struct Case
  {
    const char* what;
    u64 offset;
    u64 size;
    u8* base;
    const char* alert;
  };
  // A request has to fit into one free region: four pages from page 2 would reach page 5, inside
  // the view. Segment pages 15 and 16 go one past the end of the segment. The unaligned request
  // lies wholly in free pages and fails with the mapping alert instead, but the region list must
  // come out unchanged there too.
  const Case cases[] = {
      {"overlaps a view", 0, Pages(2), At(5), "Splitting memory region failed."},
      {"runs into a view", 0, Pages(4), At(2), "Splitting memory region failed."},
      {"below the window", 0, Pages(1), m_window - Pages(1), "Splitting memory region failed."},
      {"beyond the window", 0, Pages(2), At(15), "Splitting memory region failed."},
      {"outside the segment", Pages(15), Pages(2), At(8), "outside the shared memory segment"},
      {"unaligned", 0, Pages(1), At(9) + 1, "Mapping memory region failed: "},
  };
  for (const Case& c : cases)
  {
    // Several cases expect the same text, so an alert left from the case before would hide a
    // missing one.
    m_alerts.clear();
    EXPECT_EQ(m_arena.MapInMemoryRegion(c.offset, c.size, c.base, true), nullptr) << c.what;
    EXPECT_TRUE(m_alerts.Saw(c.alert)) << c.what;
    EXPECT_EQ(Layout(), before) << c.what;
  }

  // A wrong size is refused before anything is unmapped.
  m_alerts.clear();
  m_arena.UnmapFromMemoryRegion(view, Pages(2));
  EXPECT_TRUE(m_alerts.Saw("Joining memory region failed."));
  EXPECT_EQ(Layout(), before);
  EXPECT_EQ(view[1], 0x77);

  m_alerts.clear();
  EXPECT_EQ(m_arena.ReserveMemoryRegion(Pages(4)), nullptr);
  EXPECT_TRUE(m_alerts.Saw("Tried to reserve a second memory region from the same MemArena."));

  m_alerts.clear();
  // The view is still mapped, which is reported, but the window is given up all the same and the
  // list emptied.
  m_arena.ReleaseMemoryRegion();
  EXPECT_TRUE(m_alerts.Saw("Error while releasing fastmem region: 1 regions are still mapped!"));
  EXPECT_EQ(m_arena.GetReservedRegion(), nullptr);
  EXPECT_TRUE(m_arena.GetRegions().empty());
  // Neither the reservation nor a view of the segment is left in the window. The freed range may
  // be given to other memory of the process at once (a sanitizer's, another thread's heap).
  for (const Mapping& mapping : MappingsIn(m_window, Pages(16)))
  {
    EXPECT_EQ(mapping.path.find("memarena-test"), std::string::npos) << mapping.path;
    EXPECT_FALSE(mapping.perms.starts_with("---") && mapping.path.empty()) << mapping.perms;
  }
}

TEST_F(MemArenaTest, ReleasingTheWindowWithItsViewsTakesThemAlongWithoutAnAlert)
{
  // The combined release below is only meant for hosts where giving up the window also removes the
  // views in it.
  ASSERT_TRUE(m_arena.ReleasesViewsWithRegion());
  ASSERT_NE(m_arena.MapInMemoryRegion(0, Pages(4), At(2), true), nullptr);
  ASSERT_NE(m_arena.MapInMemoryRegion(Pages(4), Pages(2), At(9), false), nullptr);
  // Window page 2 shows the start of the segment, so this is byte 3 of the segment, read back
  // below through other views.
  At(2)[3] = 0x42;
  m_arena.ReleaseMemoryRegionWithViews();
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_EQ(m_arena.GetReservedRegion(), nullptr);
  EXPECT_TRUE(m_arena.GetRegions().empty());
  for (const Mapping& mapping : MappingsIn(m_window, Pages(16)))
  {
    EXPECT_EQ(mapping.path.find("memarena-test"), std::string::npos) << mapping.path;
    EXPECT_FALSE(mapping.perms.starts_with("---") && mapping.path.empty()) << mapping.perms;
  }
  // The segment keeps what was written, and a new window takes views again.
  u8* const view = static_cast<u8*>(m_arena.CreateView(0, Pages(1)));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[3], 0x42);
  m_arena.ReleaseView(view, Pages(1));
  // At counts from m_window, so the new address must be stored before a page of the new window is
  // used.
  m_window = m_arena.ReserveMemoryRegion(Pages(16));
  ASSERT_NE(m_window, nullptr);
  ASSERT_EQ(m_arena.MapInMemoryRegion(0, Pages(4), At(2), true), At(2));
  EXPECT_EQ(At(2)[3], 0x42);
  m_arena.UnmapFromMemoryRegion(At(2), Pages(4));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST(MemArenaFailureTest, RefusedRequestsFailClearly)
{
  AlertRecorder alerts;
  Common::MemArena arena;
  const u64 page = sysconf(_SC_PAGESIZE);

  EXPECT_EQ(arena.CreateView(0, page), nullptr); // no segment yet
  ASSERT_TRUE(arena.GrabSharedMemorySegment(4 * page, "memarena-test"));
  // Three pages of offset and two of size make five, one more than the segment has.
  EXPECT_EQ(arena.CreateView(3 * page, 2 * page), nullptr);
  // The offset is 2^64 minus one page, so offset plus size wraps round to 0; a plain check of the
  // sum against the segment size would let it through.
  EXPECT_EQ(arena.CreateView(~u64{0} - page + 1, page), nullptr);

  // No window has been reserved, so an address on the stack cannot lie in a free region.
  u8 unrelated[64] = {};
  EXPECT_EQ(arena.MapInMemoryRegion(0, page, unrelated, true), nullptr);
  EXPECT_TRUE(alerts.Saw("Splitting memory region failed."));

  alerts.clear();
  EXPECT_EQ(arena.ReserveMemoryRegion(u64{1} << 62), nullptr);
  EXPECT_TRUE(alerts.Saw("Failed to map enough memory space: "));
  EXPECT_EQ(arena.GetReservedRegion(), nullptr);
  EXPECT_GE(arena.GetMappingGranularity(), page);
}

TEST(LazyMemoryRegionTest, ReadsZeroAndCostsOnlyWrittenBlocks)
{
  constexpr u64 kBlock = Common::LazyMemoryRegion::BLOCK_SIZE;
  constexpr u64 kSize = u64{4} << 30;
  AlertRecorder alerts;
  Common::LazyMemoryRegion region;
  u8* memory = static_cast<u8*>(region.Create(kSize));
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(region.GetBlockCount(), kSize / kBlock);

  // The samples are the first byte, one inside block 3, the middle and the very last byte. Reading
  // them must not make a whole block resident.
  for (u64 offset : {u64{0}, kBlock * 3 + 17, kSize / 2, kSize - 1})
    EXPECT_EQ(memory[offset], 0) << offset;
  EXPECT_LT(ResidentBytes(memory, kSize), kBlock);

  ASSERT_TRUE(region.MakeBlockWritable(3));
  // Asking again for a block that is already writable succeeds and changes nothing.
  EXPECT_TRUE(region.MakeBlockWritable(3));
  EXPECT_TRUE(region.IsBlockWritable(3));
  EXPECT_FALSE(region.IsBlockWritable(4));
  // Filling the whole block forces its pages into memory, so the resident size must lie between
  // one and two blocks: block 3 and little else.
  std::memset(memory + 3 * kBlock, 0xCC, kBlock);
  EXPECT_GE(ResidentBytes(memory, kSize), kBlock);
  EXPECT_LT(ResidentBytes(memory, kSize), 2 * kBlock);
  EXPECT_EQ(memory[4 * kBlock], 0);

  // Clearing takes the write access away as well as the contents, so a block must be made writable
  // again before the next write.
  region.Clear();
  EXPECT_FALSE(region.IsBlockWritable(3));
  EXPECT_EQ(memory[3 * kBlock + 100], 0);
  EXPECT_LT(ResidentBytes(memory, kSize), kBlock);
  EXPECT_TRUE(alerts.texts().empty());

  // Block numbers start at 0, so the block count itself is the first number out of range. This
  // comes after the check for no alerts because it raises one.
  EXPECT_FALSE(region.MakeBlockWritable(kSize / kBlock));
  EXPECT_TRUE(alerts.Saw("Failed to map the writable block: "));

  region.Release();
  EXPECT_TRUE(MappingsIn(memory, kSize).empty());
}

TEST(LazyMemoryRegionTest, SizesAndMisuse)
{
  AlertRecorder alerts;
  Common::LazyMemoryRegion region;
  // A size of zero is refused and leaves the object unused, so the next creation can succeed.
  EXPECT_EQ(region.Create(0), nullptr);
  void* memory = region.Create(1);
  ASSERT_NE(memory, nullptr);
  // One byte is rounded up to a whole block.
  EXPECT_EQ(region.GetBlockCount(), 1u);
  ASSERT_EQ(MappingsIn(memory, Common::LazyMemoryRegion::BLOCK_SIZE).size(), 1u);

  // A second creation is a programming error and keeps the first region.
  EXPECT_EQ(region.Create(1), nullptr);
  EXPECT_TRUE(alerts.Saw("!m_memory"));
  EXPECT_EQ(region.GetBlockCount(), 1u);

  region.Release();
  // The text looked for next is also part of the "!m_memory" alert above, so without clearing, the
  // check would pass on the old alert.
  alerts.clear();
  region.Clear();
  EXPECT_TRUE(alerts.Saw("m_memory"));

  // A separate object is used, so the refusal comes from the size of 2^62 bytes and not from an
  // earlier state.
  Common::LazyMemoryRegion huge;
  EXPECT_EQ(huge.Create(u64{1} << 62), nullptr);
}
