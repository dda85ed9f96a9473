/*
 * Checks the file classes and helpers against real Windows behaviour: UTF-8 names, sharing between
 * open handles, offsets beyond 32 bits, positional access from several threads and replacing
 * renames. Each test works in its own TempFolder, and names are handed over as UTF-8 strings.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "Common/FileSystem/DirectIOFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Formats/IniFile.h"
#include "Common/Text/StringUtil.h"
#include "TestSupport/TempFolder.h"

namespace
{
// A name no single-byte code page holds, so only the UTF-16 interfaces can make it.
const std::string kWideName = "M\xC3\xA9moire-\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89.bin";

// Goes through u8string because path::string() would convert to the narrow code page, which cannot
// hold every name. The char8_t units are copied one by one into a plain string.
std::string Utf8Folder(const TempFolder& folder)
{
  const std::u8string name = folder.Path().u8string();
  return std::string(name.begin(), name.end());
}

TEST(FileWindowsTest, UTF8NamesReachTheSystemAsUTF16AndComeBackAsUTF8)
{
  TempFolder folder;
  const std::string path = Utf8Folder(folder) + "/" + kWideName;
  ASSERT_TRUE(File::WriteStringToFile(path, "card"));

  // Asks the system directly with a wide call. Reading back through File alone would not notice a
  // name that is garbled the same way in both directions.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(Common::UTF8ToWString(path).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(Common::WStringToUTF8(found.cFileName), kWideName);

  std::string text;
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text, "card");
  const File::TreeEntry tree = File::ScanDirectoryTree(Utf8Folder(folder), false);
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].virtual_name, kWideName);
  // Names leave with "/" separators whatever the system wrote.
  EXPECT_EQ(tree.children[0].physical_name.find('\\'), std::string::npos);
}

TEST(FileWindowsTest, SharingLimitsHoldAndARefusedTruncationKeepsTheFile)
{
  TempFolder folder;
  const std::string path = folder / "shared.bin";
  ASSERT_TRUE(File::WriteStringToFile(path, "kept"));

  File::IOFile reader(path, "rb");
  ASSERT_TRUE(reader.IsOpen());
  File::IOFile second_reader(path, "rb");
  EXPECT_TRUE(second_reader.IsOpen());
  // "wb" truncates on opening, so the refusal has to come before the contents are touched; the
  // text read below proves it.
  File::IOFile writer(path, "wb");
  EXPECT_FALSE(writer.IsOpen());
  // Both readers have to be gone before the "r+b" open below, which needs the file to itself.
  reader.Close();
  second_reader.Close();

  std::string text;
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text, "kept");

  File::IOFile exclusive(path, "r+b");
  ASSERT_TRUE(exclusive.IsOpen());
  EXPECT_FALSE(File::IOFile(path, "rb").IsOpen());
  // Offering to share with readers does not help the newcomer: the handle that is already open
  // shares with nobody.
  File::IOFile allow_readers(path, "r+b", File::IOFileSharing::AllowReaders);
  EXPECT_FALSE(allow_readers.IsOpen());
}

TEST(FileWindowsTest, BufferedFilesSeekPastFourGiBAndResize)
{
  TempFolder folder;
  File::IOFile file(folder / "big.bin", "w+b");
  ASSERT_TRUE(file.WriteBytes("abcdef", 6));
  // The shift is done in 64 bits, as 5 << 30 does not fit an int. Seeking there writes nothing,
  // and Resize then cuts the six bytes to three although the position lies far beyond them.
  ASSERT_TRUE(file.Seek(s64{5} << 30, File::SeekFrom::Begin));
  EXPECT_EQ(file.Tell(), u64{5} << 30);
  ASSERT_TRUE(file.Resize(3));
  EXPECT_EQ(file.GetSize(), 3u);
  // An unknown mode gives a file that is not open.
  EXPECT_FALSE(File::IOFile(folder / "big.bin", "q").IsOpen());
}

TEST(FileWindowsTest, DirectFilesMovePositionallyFromManyThreads)
{
  TempFolder folder;
  const std::string path = folder / "direct.bin";
  File::DirectIOFile file(path, File::DirectAccess::ReadWrite, File::DirectOpenMode::CreateNew);
  ASSERT_TRUE(file.IsOpen());
  // CreateNew refuses a path that exists, even one this test made itself.
  EXPECT_FALSE(
      File::DirectIOFile(path, File::DirectAccess::ReadWrite, File::DirectOpenMode::CreateNew)
          .IsOpen());

  constexpr int kThreads = 4;
  constexpr size_t kChunk = 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    threads.emplace_back(
        [&, t]
        {
          // Thread t fills its own chunk with t + 1, starting at t * 4096. The chunks do not
          // overlap and each write carries its offset, so the threads need no lock and no common
          // file position.
          const std::vector<u8> bytes(kChunk, static_cast<u8>(t + 1));
          EXPECT_TRUE(file.OffsetWrite(t * kChunk, bytes.data(), bytes.size()));
        });
  }
  // The threads use the file by reference, and the size is final only after the last write.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(file.GetSize(), kThreads * kChunk);

  File::DirectIOFile copy = file.Duplicate();
  ASSERT_TRUE(copy.IsOpen());
  u8 byte = 0;
  // Byte 2 * 4096 + 10 = 8202 lies in the chunk of thread 2, which wrote 3.
  ASSERT_TRUE(copy.Seek(2 * kChunk + 10, File::SeekFrom::Begin));
  ASSERT_TRUE(copy.Read(&byte, 1));
  EXPECT_EQ(byte, 3);
  // A read past the end fails instead of returning short.
  std::vector<u8> past(kChunk * 2);
  // The read would cover 12288 to 20480, but the file ends at 16384: half of it exists, and it
  // still fails.
  EXPECT_FALSE(file.OffsetRead(kChunk * 3, past.data(), past.size()));
}

TEST(FileWindowsTest, RenameSyncReplacesTheTarget)
{
  TempFolder folder;
  ASSERT_TRUE(File::WriteStringToFile(folder / "new.ini", "new"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "old.ini", "old"));
  ASSERT_TRUE(File::RenameSync(folder / "new.ini", folder / "old.ini"));
  std::string text;
  ASSERT_TRUE(File::ReadFileToString(folder / "old.ini", text));
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(File::Exists(folder / "new.ini"));
}

// The settings files of every program: read by their UTF-16 names, with the C library's own
// modes (it has no close-on-exec mode).
TEST(FileWindowsTest, AnIniFileLoadsFromAUTF8Name)
{
  TempFolder folder;
  const std::string path = Utf8Folder(folder) + "/" + kWideName + ".ini";
  ASSERT_TRUE(File::WriteStringToFile(path, "[Core]\nEnableCheats = True\n"));
  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  std::string value;
  ASSERT_NE(ini.GetSection("Core"), nullptr);
  EXPECT_TRUE(ini.GetSection("Core")->Get("EnableCheats", &value));
  EXPECT_EQ(value, "True");
  EXPECT_FALSE(ini.Load(Utf8Folder(folder) + "/missing.ini"));
}
} // namespace
