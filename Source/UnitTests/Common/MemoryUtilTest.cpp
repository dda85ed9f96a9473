#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Common/Host/MemoryUtil.h"
#include "TestSupport/AlertRecorder.h"

namespace
{
// The permission text ("rwxp" and the like) of the mapping holding ptr.
std::string Permissions(const void* ptr)
{
  const auto address = reinterpret_cast<uintptr_t>(ptr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
  {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    const size_t dash = range.find('-');
    const uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (address >= begin && address < end)
      return perms;
  }
  return "unmapped";
}

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
} // namespace

TEST(MemoryUtil, PagesComeZeroedWithTheAskedProtection)
{
  AlertRecorder alerts;
  void* code = Common::AllocateExecutableMemory(2 * kPage);
  void* data = Common::AllocateMemoryPages(3 * kPage);
  ASSERT_NE(code, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Permissions(code).substr(0, 3), "rwx");
  EXPECT_EQ(Permissions(data).substr(0, 3), "rw-");
  const auto* bytes = static_cast<const u8*>(data);
  for (size_t i = 0; i < 3 * kPage; ++i)
    ASSERT_EQ(bytes[i], 0);
  EXPECT_TRUE(Common::FreeMemoryPages(code, 2 * kPage));
  EXPECT_TRUE(Common::FreeMemoryPages(data, 3 * kPage));
  EXPECT_EQ(Permissions(data), "unmapped");
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(MemoryUtil, ProtectionChangesAllowRunningAndWriting)
{
  AlertRecorder alerts;
  auto* code = static_cast<u8*>(Common::AllocateExecutableMemory(kPage));
  ASSERT_NE(code, nullptr);
  const u8 body[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
  std::memcpy(code, body, sizeof(body));

  ASSERT_TRUE(Common::WriteProtectMemory(code, kPage, true));
  EXPECT_EQ(Permissions(code).substr(0, 3), "r-x");
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);

  ASSERT_TRUE(Common::WriteProtectMemory(code, kPage, false));
  EXPECT_EQ(Permissions(code).substr(0, 3), "r--");

  ASSERT_TRUE(Common::UnWriteProtectMemory(code, kPage, false));
  EXPECT_EQ(Permissions(code).substr(0, 3), "rw-");
  code[1] = 0x07;
  ASSERT_TRUE(Common::UnWriteProtectMemory(code, kPage, true));
  EXPECT_EQ(Permissions(code).substr(0, 3), "rwx");
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 7);

  EXPECT_TRUE(Common::FreeMemoryPages(code, kPage));
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(MemoryUtil, FailuresAlertAndReturnNothing)
{
  AlertRecorder alerts;
  EXPECT_TRUE(Common::FreeMemoryPages(nullptr, 0));
  Common::FreeAlignedMemory(nullptr);
  EXPECT_TRUE(alerts.texts().empty());

  const size_t huge = size_t{1} << 62;
  EXPECT_EQ(Common::AllocateExecutableMemory(huge), nullptr);
  EXPECT_TRUE(alerts.Saw("Failed to allocate executable memory"));
  EXPECT_EQ(Common::AllocateMemoryPages(huge), nullptr);
  EXPECT_TRUE(alerts.Saw("Failed to allocate raw memory"));
// The sanitizers' allocators abort on such a request.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(Common::AllocateAlignedMemory(huge, 64), nullptr);
  EXPECT_TRUE(alerts.Saw("Failed to allocate aligned memory"));
#endif

  // A range that is no longer mapped cannot change protection.
  void* gone = Common::AllocateMemoryPages(kPage);
  ASSERT_NE(gone, nullptr);
  ASSERT_EQ(munmap(gone, kPage), 0);
  alerts.clear();
  EXPECT_FALSE(Common::WriteProtectMemory(gone, kPage, true));
  EXPECT_TRUE(alerts.Saw("WriteProtectMemory failed!\nmprotect: "));
  EXPECT_FALSE(Common::UnWriteProtectMemory(gone, kPage, false));
  EXPECT_TRUE(alerts.Saw("UnWriteProtectMemory failed!\nmprotect: "));

  // A pointer that is not page aligned cannot be released.
  auto* pages = static_cast<u8*>(Common::AllocateMemoryPages(kPage));
  ASSERT_NE(pages, nullptr);
  EXPECT_FALSE(Common::FreeMemoryPages(pages + 1, kPage));
  EXPECT_TRUE(alerts.Saw("FreeMemoryPages failed!\nmunmap: "));
  EXPECT_TRUE(Common::FreeMemoryPages(pages, kPage));
}

TEST(MemoryUtil, AlignedBlocks)
{
  for (size_t alignment : {1, 2, 16, 64, 4096})
  {
    void* block = Common::AllocateAlignedMemory(100, alignment);
    ASSERT_NE(block, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
    std::memset(block, 0x5A, 100);
    Common::FreeAlignedMemory(block);
  }
}

TEST(MemoryUtil, TotalPhysicalMemoryMatchesMeminfo)
{
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  u64 kib = 0;
  while (meminfo >> key)
  {
    if (key == "MemTotal:")
    {
      meminfo >> kib;
      break;
    }
    meminfo.ignore(256, '\n');
  }
  ASSERT_GT(kib, 0u);
  const u64 total = Common::GetTotalPhysicalMemory();
  // MemTotal is rounded down to whole KiB.
  EXPECT_GE(total, kib * 1024);
  EXPECT_LT(total, kib * 1024 + 1024);
}

namespace
{
// Whether each page of [ptr, ptr + pages * kPage) holds memory of its own.
std::vector<bool> Resident(const void* ptr, size_t pages)
{
  std::vector<unsigned char> flags(pages);
  EXPECT_EQ(mincore(const_cast<void*>(ptr), pages * kPage, flags.data()), 0);
  std::vector<bool> resident(pages);
  for (size_t i = 0; i < pages; ++i)
    resident[i] = (flags[i] & 1) != 0;
  return resident;
}
} // namespace

TEST(MemoryUtil, ZeroPagesTakeMemoryOnlyWhereWrittenAndClearGivesItBack)
{
  constexpr size_t kPages = 4;
  Common::ZeroPagesArray<u32> table = Common::AllocateZeroPages<u32>(kPages * kPage / 4);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Resident(table.get(), kPages), std::vector<bool>(kPages, false));
  table[kPage / 4 * 2 + 3] = 7;
  EXPECT_EQ(Resident(table.get(), kPages), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(Common::AllocateZeroPages<u32>(0), nullptr);
  EXPECT_THROW(Common::AllocateZeroPages<u64>(SIZE_MAX / 4), std::bad_alloc);

  // Ranges with ragged ends, within one page, and of whole pages: exactly the range reads zero
  // afterwards, and the whole pages inside it have gone back.
  struct Case
  {
    size_t begin;
    size_t size;
    std::vector<bool> resident_after;
  };
  const Case cases[] = {
      {0, kPages * kPage, {false, false, false, false}},
      {kPage, 2 * kPage, {true, false, false, true}},
      {kPage - 1, 2 * kPage + 2, {true, false, false, true}},
      {kPage + 1, 2 * kPage - 2, {true, true, true, true}},
      {10, 20, {true, true, true, true}},
      {kPage + 5, kPage, {true, true, true, true}},
      {3 * kPage + 1, kPage - 1, {true, true, true, true}},
  };
  Common::ZeroPagesArray<u8> bytes = Common::AllocateZeroPages<u8>(kPages * kPage);
  for (const Case& c : cases)
  {
    std::memset(bytes.get(), 0xAB, kPages * kPage);
    Common::ZeroMemoryPages(bytes.get() + c.begin, c.size);
    // Before any read: reading a page given back maps the shared zero page, which counts.
    EXPECT_EQ(Resident(bytes.get(), kPages), c.resident_after) << c.begin << "+" << c.size;
    for (size_t i = 0; i < kPages * kPage; ++i)
    {
      const bool inside = i >= c.begin && i < c.begin + c.size;
      ASSERT_EQ(bytes[i], inside ? 0 : 0xAB) << "range " << c.begin << "+" << c.size << " at " << i;
    }
  }
}
