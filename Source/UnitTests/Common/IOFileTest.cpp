/*
 * Tests the two file classes, the buffered File::IOFile and the offset-based File::DirectIOFile,
 * together with the helpers that turn system errors and loaded modules into text. The IOFile tests
 * centre on its good flag, which a failed operation clears and a successful Open sets again, and
 * on which other opens a file tolerates while it is open. The DirectIOFile tests cover open modes,
 * seeking, transfers at a given position and copies of the handle. Each file test works in its own
 * TempFolder and often reads results back by path, independently of the object under test.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/CommonFuncs.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Text/StringUtil.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace
{
// Uses EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. A
// failed read is reported and the test goes on with the text it has.
std::string ReadAll(const std::string& path)
{
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(path, text));
  return text;
}
} // namespace

TEST(IOFileTest, GoodFlagIsStickyUntilTheNextOpen)
{
  TempFolder folder;
  const std::string path = folder / "four.bin";
  ASSERT_TRUE(File::WriteStringToFile(path, "abcd"));

  File::IOFile file;
  // Closing a file that was never opened fails and clears the flag. In that state Tell gives the
  // all-ones value and GetSize gives 0.
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsGood());
  EXPECT_EQ(file.Tell(), ~u64{0});
  EXPECT_EQ(file.GetSize(), 0u);

  ASSERT_TRUE(file.Open(path, "rb"));
  EXPECT_TRUE(file.IsGood());
  EXPECT_EQ(file.GetSize(), 4u);

  EXPECT_FALSE(file.Seek(0, static_cast<File::SeekFrom>(7)));
  EXPECT_TRUE(file.IsGood()) << "a bad origin leaves the flag alone";

  char buffer[10];
  // Asks for 10 bytes of a 4-byte file. The short read clears the flag, and from then on even a
  // valid Seek reports false until the file is opened again.
  EXPECT_FALSE(file.ReadBytes(buffer, sizeof(buffer)));
  EXPECT_FALSE(file.Seek(0, File::SeekFrom::Begin)) << "the failed read stays reported";
  EXPECT_FALSE(static_cast<bool>(file));

  ASSERT_TRUE(file.Open(path, "rb"));
  EXPECT_TRUE(file.ReadBytes(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(IOFileTest, WritesSeeksResizesAndMoves)
{
  TempFolder folder;
  const std::string path = folder / "data.bin";

  File::IOFile file(path, "w+b");
  ASSERT_TRUE(file);
  const std::vector<u32> words{1, 2, 3, 4};
  ASSERT_TRUE(file.WriteArray(words.data(), words.size()));
  EXPECT_EQ(file.Tell(), 16u);
  // The file holds 16 bytes, so 8 before the end is offset 8, the start of the third word. Reading
  // that word gives 3 and leads to offset 12.
  ASSERT_TRUE(file.Seek(-8, File::SeekFrom::End));
  u32 word = 0;
  ASSERT_TRUE(file.ReadArray(&word, 1));
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(file.Tell(), 12u) << "GetSize seeks back to where it was";
  EXPECT_EQ(file.GetSize(), 16u);
  EXPECT_EQ(file.Tell(), 12u);

  ASSERT_TRUE(file.Resize(6));
  EXPECT_EQ(file.GetSize(), 6u);
  ASSERT_TRUE(file.Resize(32));
  // The size is asked by path while the file is still open, so the resize must already have
  // reached the file system.
  EXPECT_EQ(File::GetSizeByPath(path), 32u);

  File::IOFile moved(std::move(file));
  // The moved-from object is closed, but its flag is good, unlike that of an object on which Close
  // has failed.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.IsGood());
  EXPECT_TRUE(moved);
  EXPECT_TRUE(moved.Flush());
  EXPECT_TRUE(moved.Close());
  EXPECT_FALSE(moved.Flush());
  EXPECT_FALSE(moved.Resize(1));
}

TEST(IOFileTest, OpenFailuresClearTheFlag)
{
  TempFolder folder;
  File::IOFile file;
  EXPECT_FALSE(file.Open(folder / "missing.bin", "rb"));
  EXPECT_FALSE(file.IsGood());
  EXPECT_FALSE(file.Open(folder / "bad-mode.bin", "qb"));
  // An invalid mode, like the invalid sharing value below, must be refused before the file system
  // is touched, so no empty file is left behind.
  EXPECT_FALSE(File::Exists(folder / "bad-mode.bin"));
  EXPECT_FALSE(file.Open(folder / "bad-sharing.bin", "wb", static_cast<File::IOFileSharing>(2)));
  EXPECT_FALSE(File::Exists(folder / "bad-sharing.bin"));
}

TEST(IOFileTest, SharingLimitsOtherOpens)
{
  TempFolder folder;
  const std::string path = folder / "shared.bin";
  ASSERT_TRUE(File::WriteStringToFile(path, "kept"));

  {
    File::IOFile writer(path, "r+b");
    ASSERT_TRUE(writer);
    // Both opens come from the same process, so the exclusion works between file objects and not
    // only between programs.
    EXPECT_FALSE(File::IOFile(path, "rb").IsOpen()) << "a default write open is exclusive";
    EXPECT_FALSE(File::IOFile(path, "wb").IsOpen());
  }
  // Read after the writer's block has ended, because its exclusive hold would refuse this open
  // too.
  EXPECT_EQ(ReadAll(path), "kept") << "a refused \"wb\" open must not truncate";

  {
    File::IOFile reader(path, "rb");
    ASSERT_TRUE(reader);
    // Readers tolerate each other, but a reader opened with default sharing keeps writers out,
    // even one that would only append.
    EXPECT_TRUE(File::IOFile(path, "rb").IsOpen());
    EXPECT_FALSE(File::IOFile(path, "ab").IsOpen());
  }

  {
    // AllowReaders lets other readers in while this writer is open; a second writer is still
    // refused.
    File::IOFile writer(path, "ab", File::IOFileSharing::AllowReaders);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(File::IOFile(path, "rb").IsOpen());
    EXPECT_FALSE(File::IOFile(path, "r+b").IsOpen());
  }
}

TEST(DirectIOFileTest, OpenModes)
{
  TempFolder folder;
  const std::string path = folder / "image.bin";
  LogCapture log{"COMMON", "IOS_FS"};

  File::DirectIOFile file;
  // Read-only access can't be combined with a mode that creates or truncates, so the call fails
  // and no file appears.
  EXPECT_FALSE(
      file.Open(path, File::DirectAccess::ReadOnly, File::DirectOpenMode::CreateOrTruncate));
  EXPECT_FALSE(File::Exists(path));
  EXPECT_EQ(log.Take(), "") << "refused before any system call";

  // Without a mode, a read-only open expects the file to exist, and its failure is logged with the
  // system's text.
  EXPECT_FALSE(file.Open(path, File::DirectAccess::ReadOnly));
  EXPECT_NE(log.Take().find("CreateFile: No such file or directory"), std::string::npos);
  EXPECT_FALSE(file.Open(path, File::DirectAccess::ReadWrite, File::DirectOpenMode::OpenExisting));

  ASSERT_TRUE(file.Open(path, File::DirectAccess::ReadWrite, File::DirectOpenMode::OpenOrCreate));
  EXPECT_TRUE(file.Write("abcdef", 6));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());

  // CreateNew insists that the file does not exist yet, and the write above has already made it.
  EXPECT_FALSE(file.Open(path, File::DirectAccess::WriteOnly, File::DirectOpenMode::CreateNew));
  ASSERT_TRUE(file.Open(path, File::DirectAccess::ReadOnly));
  EXPECT_EQ(file.GetSize(), 6u);
  EXPECT_FALSE(file.Write("x", 1)) << "no write access";
  file.Close();

  ASSERT_TRUE(file.Open(path, File::DirectAccess::WriteOnly));
  EXPECT_EQ(file.GetSize(), 0u) << "a write-only open truncates by default";
  file.Close();
  ASSERT_TRUE(file.Open(folder / "new.bin", File::DirectAccess::WriteOnly,
                        File::DirectOpenMode::CreateNew));
}

TEST(DirectIOFileTest, SeekBases)
{
  TempFolder folder;
  const std::string path = folder / "three.bin";
  ASSERT_TRUE(File::WriteStringToFile(path, "abc"));

  // Each row makes a first seek, then the seek under test, then writes one byte to reveal the
  // offset. From 5, seeking to -5 from the beginning is refused, the byte goes to offset 5 and the
  // size is 6. Ten past the end of 3 bytes is 13, so the size becomes 14. The last row shows that
  // an unknown origin counts from the beginning: offset 4 gives size 5.
  const struct
  {
    s64 first;
    File::SeekFrom first_origin;
    s64 offset;
    File::SeekFrom origin;
    bool ok;
    u64 size_after_write; // the size after writing one byte at the offset reached
  } cases[] = {
      {5, File::SeekFrom::Begin, -5, File::SeekFrom::Begin, false, 6},
      {7, File::SeekFrom::Begin, -5, File::SeekFrom::End, false, 8},
      {0, File::SeekFrom::Begin, -3, File::SeekFrom::End, true, 3},
      {0, File::SeekFrom::Begin, 10, File::SeekFrom::End, true, 14},
      {2, File::SeekFrom::Begin, -2, File::SeekFrom::Current, true, 3},
      {2, File::SeekFrom::Begin, -3, File::SeekFrom::Current, false, 3},
      {2, File::SeekFrom::Begin, 4, static_cast<File::SeekFrom>(9), true, 5},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << static_cast<int>(c.origin));
    // Restores the 3 bytes for every row, as the row before may have made the file longer.
    ASSERT_TRUE(File::WriteStringToFile(path, "abc"));
    File::DirectIOFile file(path, File::DirectAccess::ReadWrite);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Seek(c.first, c.first_origin));
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.ok);
    // A refused seek keeps the offset: the byte goes where the first seek led.
    ASSERT_TRUE(file.Write("z", 1));
    EXPECT_EQ(file.GetSize(), c.size_after_write);
  }

  File::DirectIOFile closed;
  EXPECT_FALSE(closed.Seek(0, File::SeekFrom::Begin));
  EXPECT_EQ(closed.GetSize(), 0u);
}

TEST(DirectIOFileTest, PositionalTransfers)
{
  TempFolder folder;
  const std::string path = folder / "image.bin";
  LogCapture log{"COMMON", "IOS_FS"};

  File::DirectIOFile file(path, File::DirectAccess::ReadWrite, File::DirectOpenMode::CreateNew);
  ASSERT_TRUE(file.IsOpen());
  // Writing at 4 in an empty file leaves a gap. The plain write then fills bytes 0 and 1, and
  // bytes 2 and 3 read back as zeros.
  ASSERT_TRUE(file.OffsetWrite(4, "wxyz", 4));
  ASSERT_TRUE(file.Write("ab", 2)) << "the current offset is untouched by positional writes";
  char buffer[8] = {};
  ASSERT_TRUE(file.OffsetRead(0, buffer, 8));
  EXPECT_EQ(std::string(buffer, 8), std::string("ab\0\0wxyz", 8));
  // A read of zero bytes at the very end succeeds and logs nothing.
  EXPECT_TRUE(file.OffsetRead(8, buffer, 0));
  EXPECT_EQ(log.Take(), "");

  // Bytes 6 to 9 are wanted but the file ends after byte 7, so a partial transfer counts as a
  // failure.
  EXPECT_FALSE(file.OffsetRead(6, buffer, 4)) << "runs past the end";
  EXPECT_NE(log.Take().find("OverlappedTransfer: "), std::string::npos);

  // The current offset is still 2, where the plain write left it, so these are the two zeros of
  // the gap; the positional reads have not moved it.
  ASSERT_TRUE(file.Read(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
}

TEST(DirectIOFileTest, CopiesOwnTheirHandle)
{
  TempFolder folder;
  const std::string path = folder / "image.bin";
  ASSERT_TRUE(File::WriteStringToFile(path, "0123456789"));

  File::DirectIOFile original(path, File::DirectAccess::ReadWrite);
  ASSERT_TRUE(original.Seek(3, File::SeekFrom::Begin));
  File::DirectIOFile copy(original);
  File::DirectIOFile duplicate = original.Duplicate();
  // Closing the original must not close the copy or the duplicate, which are both used below.
  EXPECT_TRUE(original.Close());

  char buffer[2];
  ASSERT_TRUE(copy.Read(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "34") << "the copy keeps the offset";
  ASSERT_TRUE(duplicate.OffsetWrite(0, "AB", 2));
  EXPECT_EQ(ReadAll(path), "AB23456789");

  // Moving takes the handle and its offset along: the copy had read "34" from offset 3, so the
  // next two bytes, from offset 5, are "56".
  File::DirectIOFile moved(std::move(copy));
  EXPECT_FALSE(copy.IsOpen());
  ASSERT_TRUE(moved.Read(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "56");
  EXPECT_FALSE(File::DirectIOFile().Duplicate().IsOpen());
}

TEST(SystemErrorTextTest, TextsAndModuleNames)
{
  // The functions read errno, so it is set directly before each call, where no other library call
  // can change it. GetWin32ErrorString takes the code as an argument instead.
  errno = ENOENT;
  EXPECT_EQ(Common::LastStrerrorString(), std::strerror(ENOENT));
  errno = EACCES;
  EXPECT_EQ(Common::GetLastErrorString(), std::strerror(EACCES));
  EXPECT_EQ(Common::GetWin32ErrorString(ENOSPC), std::strerror(ENOSPC));

  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe));
  ASSERT_GT(length, 0);
  const auto program = Common::GetModuleName(nullptr);
  ASSERT_TRUE(program.has_value());
  // readlink doesn't end its result with a zero byte, so the string is built from the returned
  // length.
  EXPECT_EQ(Common::WStringToUTF8(*program), std::string(exe, static_cast<std::size_t>(length)));

  void* zlib = dlopen("libz.so.1", RTLD_NOW);
  ASSERT_NE(zlib, nullptr);
  const auto library = Common::GetModuleName(zlib);
  ASSERT_TRUE(library.has_value());
  // Looks only for part of the name, because the folder and the full version suffix depend on the
  // system.
  EXPECT_NE(Common::WStringToUTF8(*library).find("libz.so"), std::string::npos);
  dlclose(zlib);
}
