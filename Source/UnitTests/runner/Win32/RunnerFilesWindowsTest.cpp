// The runner's host forms on Windows: the game check's regular-file reader and the mods'
// readable-memory check.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "TestSupport/TempFolder.h"
#include "runner/Mods/ReadableMemory.h"
#include "runner/Settings/RegularFile.h"

namespace
{
using corvane::frontend::RegularFile;

TEST(RunnerFilesWindowsTest, OnlyADiskFileIsReadAndItsBytesComeWhole)
{
  TempFolder folder;
  // A name outside every single-byte code page.
  const std::filesystem::path path =
      folder.Path() / std::filesystem::path(u8"D\u00e9mo-\u30ab.dol");
  std::vector<uint8_t> bytes(300000);
  // The factor is odd, so the pattern runs through all 256 byte values before it repeats: index 19
  // gives 247, index 20 gives 260, stored as 4.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 13);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before RegularFile opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  RegularFile file(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), bytes.size());
  // Ten bytes more than the file holds, so the read has to stop at the file's end and report
  // 300000, not 300010.
  std::vector<uint8_t> read(bytes.size() + 10);
  EXPECT_EQ(file.Read(read), bytes.size()) << "fewer only at the end";
  read.resize(bytes.size());
  EXPECT_EQ(read, bytes);

  EXPECT_FALSE(RegularFile(folder.Path()).IsOpen());
  EXPECT_FALSE(RegularFile(folder.Path() / "missing.dol").IsOpen());

  // A pipe opens as a file but is none: the check never waits on it.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\velmora-regular-file-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                       4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The pipe must still exist here, or the open would fail merely for a missing name.
  EXPECT_FALSE(RegularFile(std::filesystem::path(pipe_name)).IsOpen());
  CloseHandle(pipe);
}

TEST(RunnerFilesWindowsTest, MemoryIsReadableOnlyWhereEveryPageIs)
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  auto* pages = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, page * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old = 0;
  // Only the second page loses access, so a readable page is directly followed by an unreadable
  // one.
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));

  EXPECT_TRUE(corvane::IsReadableMemory(pages, page));
  EXPECT_TRUE(corvane::IsReadableMemory(pages + page - 8, 8));
  // Eight bytes lie in the readable page and eight in the blocked one.
  EXPECT_FALSE(corvane::IsReadableMemory(pages + page - 8, 16));
  EXPECT_FALSE(corvane::IsReadableMemory(pages + page, 1));
  EXPECT_TRUE(corvane::IsReadableMemory(pages, 0));
  // MEM_RELEASE requires size 0 and frees both pages.
  VirtualFree(pages, 0, MEM_RELEASE);
}
} // namespace
