/*
 * Runs the NAND file system on a scratch folder and compares its results with what the host's own
 * shell tools see there. MakeFile and the handles go through the file system, while Tree, HostSize
 * and HostFileHolds look at the folder from outside, so a mistake shared by reading and writing
 * still shows. A table of small cases runs on one file system with the root emptied in between.
 * The other tests cover the handle limit, path checks, escaped names, deletion of open files, a
 * second file system on the same root and use from several threads. A FileHandle closes its file
 * when it is destroyed, and many steps rely on that.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/FS/FileSystem.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

using namespace IOS::HLE::FS;

namespace
{
constexpr Uid kUid = 0x1000;
constexpr Gid kGid = 0x3031;

// Byte i is seed + 7 * i + i / 256, cut to eight bits. 7 * i alone repeats every 256 bytes, so the
// last term shifts each block and a block at the wrong place shows up. With seed 3, byte 0 is 3,
// byte 1 is 10 and byte 256 is 4 instead of 3 again.
std::vector<u8> Pattern(size_t size, u8 seed)
{
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
  return bytes;
}

// A NAND in "nand" under a scratch folder; the host's own tools look at what it wrote.
class FileSystemTest : public ::testing::Test
{
public:
  const std::string& Root() const { return m_root; }
  // Joins the two as they are, without the escaping of host names. Use it only for paths whose
  // names the host keeps unchanged: "/a:b*c" lies under another name.
  std::string Host(const std::string& path) const { return m_root + path; }

  // `find` of the folder, sorted: what the host sees.
  static std::string Tree(const std::string& folder)
  {
    // LC_ALL=C sorts by byte value, so the expected listings hold whatever the host's locale is.
    return TestPeer::Run("cd " + TestPeer::ShellQuote(folder) + " && find . | LC_ALL=C sort");
  }
  // Returns the output of stat with its line end, so callers compare with text such as "0\n".
  std::string HostSize(const std::string& path) const
  {
    return TestPeer::Run("stat -c %s " + TestPeer::ShellQuote(Host(path)));
  }
  // cmp of the NAND file against the bytes written to the host by the test itself.
  bool HostFileHolds(const std::string& path, const std::vector<u8>& bytes) const
  {
    // The reference lies beside the NAND root, not in it, so it never shows up in Tree(Root()).
    // Each call overwrites it.
    const std::string reference = m_folder / "reference";
    File::WriteStringToFile(reference, std::string(bytes.begin(), bytes.end()));
    bool same = false;
    // cmp fails on a different length as well as on a different byte, so a file cut short does not
    // pass.
    TestPeer::Run("cmp " + TestPeer::ShellQuote(Host(path)) + " " + TestPeer::ShellQuote(reference),
                  &same);
    return same;
  }

  // Creates the folders above the path and the file, writes the bytes and returns the handle still
  // open, with its offset at the end of the data. A caller that ignores the result closes the file
  // at the end of that statement. The checks are EXPECT because gtest's ASSERT macros need a
  // function that returns void.
  FileHandle MakeFile(const std::string& path, const std::vector<u8>& bytes)
  {
    // Only the folders above the last name are made. The file itself must not exist yet, or the
    // next call would fail.
    EXPECT_EQ(m_fs->CreateFullPath(kUid, kGid, path, 0, {}), ResultCode::Success);
    Result<FileHandle> file = m_fs->CreateAndOpenFile(kUid, kGid, path, {});
    EXPECT_TRUE(file) << path;
    const Result<u32> written = m_fs->WriteFile(file->Get(), bytes.data(), u32(bytes.size()));
    EXPECT_TRUE(written && *written == bytes.size());
    return std::move(*file);
  }

protected:
  // The order of these three members matters. Each is initialized from the one before it, and the
  // file system is destroyed before the folder it works in.
  TempFolder m_folder;
  std::string m_root = m_folder / "nand";
  std::shared_ptr<FileSystem> m_fs = MakeFileSystem(m_root);
};

// One row of the table. The functions are plain lambdas and not members of the fixture, so they
// use its public helpers and get the protected file system as an argument.
struct FileCase
{
  const char* name;
  std::function<void(FileSystemTest&, FileSystem&)> run;
};

// 7004 bytes are 27 blocks of 256 and 92 more, long enough for the block term in Pattern to count.
const std::vector<u8> kBytes7004 = Pattern(7004, 3);

const std::array kFileCases{
    FileCase{"create nested path",
             [](FileSystemTest& test, FileSystem& fs)
             {
               const std::string path = "/title/00010000/52534245/data/nocopy/file.bin";
               EXPECT_EQ(fs.CreateFullPath(kUid, kGid, path, 0, {}), ResultCode::Success);
               // Folders that already exist are no error here, unlike the second CreateFile below,
               // which gives AlreadyExists.
               EXPECT_EQ(fs.CreateFullPath(kUid, kGid, path, 0, {}), ResultCode::Success);
               EXPECT_EQ(fs.CreateFile(kUid, kGid, path, 0, {}), ResultCode::Success);
               EXPECT_EQ(fs.CreateFile(kUid, kGid, path, 0, {}), ResultCode::AlreadyExists);
               // CreateFile does not make missing parent folders.
               EXPECT_EQ(fs.CreateFile(kUid, kGid, "/missing/file", 0, {}), ResultCode::NotFound);
               // A file where a folder is wanted is no folder.
               EXPECT_NE(fs.CreateFullPath(kUid, kGid, path + "/below", 0, {}),
                         ResultCode::Success);
               EXPECT_EQ(test.Tree(test.Root()),
                         ".\n./title\n./title/00010000\n./title/00010000/52534245\n"
                         "./title/00010000/52534245/data\n"
                         "./title/00010000/52534245/data/nocopy\n"
                         "./title/00010000/52534245/data/nocopy/file.bin\n");
               EXPECT_EQ(test.HostSize(path), "0\n");
             }},
    FileCase{"write 7004 bytes and read them back",
             [](FileSystemTest& test, FileSystem& fs)
             {
               FileHandle file = test.MakeFile("/shared2/sys/data.bin", kBytes7004);
               const Result<FileStatus> written = file.GetStatus();
               ASSERT_TRUE(written);
               EXPECT_EQ(written->offset, 7004u);
               EXPECT_EQ(written->size, 7004u);
               // Writing left the offset at 7004. Without this seek the read would start at the
               // end and return nothing.
               ASSERT_TRUE(file.Seek(0, SeekMode::Set));
               std::vector<u8> back(7004);
               const Result<u32> read = fs.ReadFile(file.Get(), back.data(), u32(back.size()));
               ASSERT_TRUE(read);
               EXPECT_EQ(*read, 7004u);
               EXPECT_EQ(back, kBytes7004);
               EXPECT_EQ(test.HostSize("/shared2/sys/data.bin"), "7004\n");
               EXPECT_TRUE(test.HostFileHolds("/shared2/sys/data.bin", kBytes7004));
             }},
    FileCase{"read past the end",
             [](FileSystemTest& test, FileSystem& fs)
             {
               FileHandle file = test.MakeFile("/end.bin", Pattern(100, 1));
               u8 byte = 0;
               const Result<u32> at_end = fs.ReadFile(file.Get(), &byte, 1);
               ASSERT_TRUE(at_end);
               // A read at the end succeeds with 0 bytes; it is not an error.
               EXPECT_EQ(*at_end, 0u);
               // With a size of 100, an offset of 100 is the last one allowed. 101 is refused both
               // from the start and as 1 past the end.
               EXPECT_EQ(file.Seek(101, SeekMode::Set).Error(), ResultCode::Invalid);
               EXPECT_EQ(file.Seek(1, SeekMode::End).Error(), ResultCode::Invalid);
               const Result<u32> offset = file.Seek(0, SeekMode::End);
               ASSERT_TRUE(offset);
               EXPECT_EQ(*offset, 100u);
               EXPECT_EQ(test.HostSize("/end.bin"), "100\n");
             }},
    FileCase{"seek then short read",
             [](FileSystemTest& test, FileSystem& fs)
             {
               const std::vector<u8> bytes = Pattern(100, 9);
               FileHandle file = test.MakeFile("/short.bin", bytes);
               const Result<u32> offset = file.Seek(90, SeekMode::Set);
               ASSERT_TRUE(offset);
               EXPECT_EQ(*offset, 90u);
               std::array<u8, 32> buffer{};
               const Result<u32> read = fs.ReadFile(file.Get(), buffer.data(), 32);
               ASSERT_TRUE(read);
               // From offset 90 of 100 only 10 of the 32 requested bytes are left, and the offset
               // then stops at 100, not at 122.
               ASSERT_EQ(*read, 10u);
               EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, bytes.begin() + 90));
               EXPECT_EQ(file.GetStatus()->offset, 100u);
               EXPECT_TRUE(test.HostFileHolds("/short.bin", bytes));
             }},
    FileCase{"delete of a missing file gives 6",
             [](FileSystemTest& test, FileSystem& fs)
             {
               // Compares the number itself and not the enumerator, because the number is what
               // this case pins down.
               EXPECT_EQ(static_cast<u32>(fs.Delete(kUid, kGid, "/missing")), 6u);
               // The returned handle is dropped at once, so the file is closed before it is
               // deleted.
               test.MakeFile("/dir/gone.bin", Pattern(10, 0));
               EXPECT_EQ(fs.Delete(kUid, kGid, "/dir/gone.bin"), ResultCode::Success);
               EXPECT_EQ(fs.Delete(kUid, kGid, "/dir/gone.bin"), ResultCode::NotFound);
               test.MakeFile("/dir/sub/kept.bin", Pattern(10, 0));
               // Deleting a folder removes everything below it, here a subfolder with a file.
               EXPECT_EQ(fs.Delete(kUid, kGid, "/dir"), ResultCode::Success);
               EXPECT_EQ(test.Tree(test.Root()), ".\n");
             }},
    FileCase{"open read-only then write refused",
             [](FileSystemTest& test, FileSystem& fs)
             {
               const std::vector<u8> bytes = Pattern(64, 5);
               test.MakeFile("/ro.bin", bytes);
               Result<FileHandle> file = fs.OpenFile(kUid, kGid, "/ro.bin", Mode::Read);
               ASSERT_TRUE(file);
               const u8 byte = 0xff;
               EXPECT_EQ(fs.WriteFile(file->Get(), &byte, 1).Error(), ResultCode::AccessDenied);
               EXPECT_EQ(fs.OpenFile(kUid, kGid, "/none.bin", Mode::Read).Error(),
                         ResultCode::NotFound);
               // The root is a folder, and opening it as a file gives Invalid, not NotFound.
               EXPECT_EQ(fs.OpenFile(kUid, kGid, "/", Mode::Read).Error(), ResultCode::Invalid);
               EXPECT_TRUE(test.HostFileHolds("/ro.bin", bytes));
             }},
    FileCase{"two handles on one file see each other's writes after close",
             [](FileSystemTest& test, FileSystem& fs)
             {
               test.MakeFile("/two.bin", {});
               // Opened while the file is still empty. It must later see all 11 bytes through this
               // same handle.
               Result<FileHandle> reader = fs.OpenFile(kUid, kGid, "/two.bin", Mode::Read);
               ASSERT_TRUE(reader);
               std::array<char, 16> text{};
               {
                 Result<FileHandle> second = fs.OpenFile(kUid, kGid, "/two.bin", Mode::ReadWrite);
                 ASSERT_TRUE(second);
                 {
                   // The inner scope closes this handle before the second one reads.
                   Result<FileHandle> first = fs.OpenFile(kUid, kGid, "/two.bin", Mode::ReadWrite);
                   ASSERT_TRUE(first);
                   ASSERT_EQ(*fs.WriteFile(first->Get(), "first", 5), 5u);
                 }
                 ASSERT_EQ(*fs.ReadFile(second->Get(), text.data(), 16), 5u);
                 EXPECT_EQ(std::string(text.data(), 5), "first");
                 // The read of 5 bytes left this handle's offset at 5, so "second" lands behind
                 // "first" and the file grows to 5 + 6 = 11 bytes.
                 ASSERT_EQ(*fs.WriteFile(second->Get(), "second", 6), 6u);
               }
               ASSERT_EQ(*fs.ReadFile(reader->Get(), text.data(), 16), 11u);
               EXPECT_EQ(std::string(text.data(), 11), "firstsecond");
               EXPECT_EQ(TestPeer::Run("cat " + TestPeer::ShellQuote(test.Root() + "/two.bin")),
                         "firstsecond");
             }},
};

TEST_F(FileSystemTest, AgreesWithTheHostsViewOfTheFolder)
{
  for (const FileCase& file_case : kFileCases)
  {
    SCOPED_TRACE(file_case.name);
    ASSERT_EQ(Tree(Root()), ".\n");
    // An ASSERT that fails in a case returns only from its lambda, so the clean-up below still
    // runs and the next case is not affected.
    file_case.run(*this, *m_fs);
    // Every handle of the case is closed: the next case starts from an empty root.
    File::DeleteDirRecursively(Root());
    // The root itself has to exist again, because Tree changes into it and the cases create files
    // directly below it.
    File::CreateDir(Root());
  }
}

TEST_F(FileSystemTest, RunsOutOfHandlesAndGetsThemBackOnClose)
{
  // The handle is dropped here, so the loop below starts with the full number of handles free.
  MakeFile("/file.bin", {1, 2, 3});
  std::vector<FileHandle> handles;
  for (size_t i = 0; i < kMaxOpenFiles; ++i)
  {
    Result<FileHandle> file = m_fs->OpenFile(kUid, kGid, "/file.bin", Mode::Read);
    ASSERT_TRUE(file) << i;
    handles.push_back(std::move(*file));
  }
  EXPECT_EQ(m_fs->OpenFile(kUid, kGid, "/file.bin", Mode::Read).Error(), ResultCode::NoFreeHandle);
  // Destroying one handle frees one place, which the next open can use.
  handles.pop_back();
  EXPECT_TRUE(m_fs->OpenFile(kUid, kGid, "/file.bin", Mode::ReadWrite));
  // kMaxOpenFiles is the first number past the range of handles, so closing it is refused.
  EXPECT_EQ(m_fs->Close(kMaxOpenFiles), ResultCode::Invalid);
}

// Guest data builds these paths; none of them may reach past the root or change its meaning.
TEST_F(FileSystemTest, RefusesUnsafePathsBeforeTouchingTheHost)
{
  // This file lies beside the root, where the last path in the list, "/../victim", would reach it.
  File::WriteStringToFile(m_folder / "victim", "kept");
  const std::string parent_before = Tree(m_folder.Path().string());
  // The path with a zero byte gets its length of 16 passed in. Without it the string would end at
  // the zero byte and be just "/a", which is valid. The path of x characters is one character over
  // the limit: the slash plus kMaxPathLength.
  const std::vector<std::string> paths{
      "/..",
      "/../escape",
      "/a/../../escape",
      "/./escape",
      "//escape",
      "/a//b",
      "/a/",
      "relative",
      "",
      "/..\\..\\escape",
      "/a\\b",
      std::string("/a\0/../../escape", 16),
      "/" + std::string(kMaxPathLength, 'x'),
      "/../victim",
  };
  for (const std::string& path : paths)
  {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsValidPath(path));
    EXPECT_EQ(m_fs->CreateFile(kUid, kGid, path, 0, {}), ResultCode::Invalid);
    EXPECT_EQ(m_fs->CreateDirectory(kUid, kGid, path, 0, {}), ResultCode::Invalid);
    EXPECT_EQ(m_fs->CreateFullPath(kUid, kGid, path, 0, {}), ResultCode::Invalid);
    // An empty path with "/file" appended would be "/file", which is valid. The other paths stay
    // invalid with a name added.
    if (!path.empty())
    {
      EXPECT_EQ(m_fs->CreateFullPath(kUid, kGid, path + "/file", 0, {}), ResultCode::Invalid);
    }
    EXPECT_EQ(m_fs->OpenFile(kUid, kGid, path, Mode::ReadWrite).Error(), ResultCode::Invalid);
    EXPECT_EQ(m_fs->CreateAndOpenFile(kUid, kGid, path, {}).Error(), ResultCode::Invalid);
    EXPECT_EQ(m_fs->Delete(kUid, kGid, path), ResultCode::Invalid);
  }
  // The snapshot covers the parent folder too, so an entry created outside the root would show up
  // here.
  EXPECT_EQ(Tree(m_folder.Path().string()), parent_before);
  EXPECT_EQ(Tree(m_root), ".\n");
}

// Names with characters the host cannot hold keep the escaped names the NAND folder always had.
TEST_F(FileSystemTest, KeepsTheHostNamesOfValidPaths)
{
  // The slash and kMaxPathLength - 1 letters make exactly kMaxPathLength characters, the longest
  // path allowed.
  const std::string longest = "/" + std::string(kMaxPathLength - 1, 'n');
  EXPECT_TRUE(IsValidPath(longest));
  EXPECT_EQ(m_fs->CreateFile(kUid, kGid, longest, 0, {}), ResultCode::Success);
  EXPECT_EQ(m_fs->CreateFile(kUid, kGid, "/a:b*c", 0, {}), ResultCode::Success);
  EXPECT_EQ(m_fs->CreateFile(kUid, kGid, "/.hidden...", 0, {}), ResultCode::Success);
  EXPECT_EQ(m_fs->CreateDirectory(kUid, kGid, "/...", 0, {}), ResultCode::Success);
  // An escaped character becomes its hex code between double underscores: ':' is 3a and '*' is 2a.
  // A name made only of dots is escaped dot by dot, while the dots in ".hidden..." stay. The
  // listing is in byte order: '.', '_', 'a', 'n'.
  EXPECT_EQ(Tree(m_root), ".\n./.hidden...\n./__2e____2e____2e__\n./a__3a__b__2a__c\n./" +
                              std::string(kMaxPathLength - 1, 'n') + "\n");
}

// A handle open across a delete keeps the old file; an open of the file made anew reads the new.
TEST_F(FileSystemTest, AFileMadeAgainAfterADeleteIsANewFile)
{
  // Kept open on purpose over the delete and the second creation.
  FileHandle old_file = MakeFile("/again.bin", {'o', 'l', 'd'});
  ASSERT_EQ(m_fs->Delete(kUid, kGid, "/again.bin"), ResultCode::Success);
  // The new content has 4 bytes against 3, so the counts read below already tell the two files
  // apart.
  MakeFile("/again.bin", {'n', 'e', 'w', '!'});
  Result<FileHandle> new_file = m_fs->OpenFile(kUid, kGid, "/again.bin", Mode::Read);
  ASSERT_TRUE(new_file);
  std::array<char, 8> text{};
  EXPECT_EQ(*m_fs->ReadFile(new_file->Get(), text.data(), 8), 4u);
  EXPECT_EQ(std::string(text.data(), 4), "new!");
  // The offset is still at 3 from writing, so go back to the start first.
  ASSERT_TRUE(old_file.Seek(0, SeekMode::Set));
  EXPECT_EQ(*m_fs->ReadFile(old_file.Get(), text.data(), 8), 3u);
  EXPECT_EQ(std::string(text.data(), 3), "old");
}

// A second file system on the root stands for a second copy of the program on the same NAND.
TEST_F(FileSystemTest, ASecondCopyCannotOpenAFileBeingWritten)
{
  MakeFile("/shared2/file.bin", Pattern(16, 0));
  const std::shared_ptr<FileSystem> other = MakeFileSystem(m_root);
  {
    // Readers in both file systems may hold the file together, but a writer is refused while the
    // other one reads. The block closes this reader so that the open for writing below can
    // succeed.
    Result<FileHandle> reading = other->OpenFile(kUid, kGid, "/shared2/file.bin", Mode::Read);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(m_fs->OpenFile(kUid, kGid, "/shared2/file.bin", Mode::Read));
    EXPECT_EQ(m_fs->OpenFile(kUid, kGid, "/shared2/file.bin", Mode::ReadWrite).Error(),
              ResultCode::AccessDenied);
  }
  Result<FileHandle> writing = m_fs->OpenFile(kUid, kGid, "/shared2/file.bin", Mode::ReadWrite);
  ASSERT_TRUE(writing);
  // Within one file system a reader and a writer may share a file, as the two-handle case shows.
  // Between two file systems the writer shuts out even a reader.
  EXPECT_EQ(other->OpenFile(kUid, kGid, "/shared2/file.bin", Mode::Read).Error(),
            ResultCode::AccessDenied);
}

// The calls fail with AccessDenied and not with NotFound, so a file system without a root can be
// told from one that merely lacks the file.
TEST_F(FileSystemTest, HoldsNothingWithoutARoot)
{
  const std::shared_ptr<FileSystem> rootless = MakeFileSystem("");
  EXPECT_EQ(rootless->CreateFile(kUid, kGid, "/file", 0, {}), ResultCode::AccessDenied);
  EXPECT_EQ(rootless->CreateFullPath(kUid, kGid, "/shared2/sys/SYSCONF", 0, {}),
            ResultCode::AccessDenied);
  EXPECT_EQ(rootless->OpenFile(kUid, kGid, "/file", Mode::Read).Error(), ResultCode::AccessDenied);
}

// Four threads of the services share one file system: each creates, writes, reopens and deletes
// files of its own in one folder.
TEST_F(FileSystemTest, FourThreadsShareOneFolder)
{
  // The threads create files directly, which needs the folder to be there already.
  ASSERT_EQ(m_fs->CreateDirectory(kUid, kGid, "/shared", 0, {}), ResultCode::Success);
  constexpr int kThreads = 4;
  constexpr int kFiles = 24;
  // Each thread counts in an element of its own, so the counters need no lock. The main thread
  // reads them only after all joins.
  std::array<int, kThreads> failures{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    // t is captured by value because the loop changes it while the threads run. failures is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back(
        [this, t, &failures]
        {
          for (int n = 0; n < kFiles; ++n)
          {
            const std::string path = "/shared/t" + std::to_string(t) + "_" + std::to_string(n);
            // Size and seed depend on the file and the thread: file 3 of thread 2 has 515 bytes
            // with seed 2. Data that ends up in another thread's file is therefore noticed.
            const std::vector<u8> bytes = Pattern(512 + n, u8(t));
            {
              // The inner block closes the writing handle before the file is opened again for
              // reading.
              Result<FileHandle> file = m_fs->CreateAndOpenFile(kUid, kGid, path, {});
              // If the file did not open, its error is passed on and the handle is not touched.
              // The failed result is then counted below.
              const Result<u32> written =
                  file ? m_fs->WriteFile(file->Get(), bytes.data(), u32(bytes.size()))
                       : file.Error();
              failures[t] += !written || *written != bytes.size();
            }
            Result<FileHandle> file = m_fs->OpenFile(kUid, kGid, path, Mode::Read);
            std::vector<u8> back(bytes.size());
            const Result<u32> read =
                file ? m_fs->ReadFile(file->Get(), back.data(), u32(back.size())) : file.Error();
            failures[t] += !read || back != bytes;
            // Files with odd numbers are deleted again, so each thread leaves 12 of its 24 files,
            // 48 in total.
            if (n % 2 == 1)
              failures[t] += m_fs->Delete(kUid, kGid, path) != ResultCode::Success;
          }
        });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, (std::array<int, kThreads>{}));

  std::string expected = ".\n";
  std::vector<std::string> names;
  for (int t = 0; t < kThreads; ++t)
  {
    for (int n = 0; n < kFiles; n += 2)
      names.push_back("t" + std::to_string(t) + "_" + std::to_string(n));
  }
  // Sorted as text to match the order in Tree: "t0_10" comes before "t0_2".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    expected += "./" + name + "\n";
  EXPECT_EQ(Tree(m_root + "/shared"), expected);
  for (int t = 0; t < kThreads; ++t)
  {
    for (int n = 0; n < kFiles; n += 2)
    {
      const std::string path = "/shared/t" + std::to_string(t) + "_" + std::to_string(n);
      // Read from the host after all threads are done, so a write that damaged another thread's
      // finished file is found too.
      EXPECT_TRUE(HostFileHolds(path, Pattern(512 + n, u8(t)))) << path;
    }
  }
}
} // namespace
