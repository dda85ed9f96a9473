#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

std::string Read(const std::string& path)
{
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(path, text)) << path;
  return text;
}
} // namespace

TEST(FileUtilTest, OutputStreamsOpenOnUTF8PathsWithTheirMode)
{
  TempFolder folder;
  const std::string path = folder / "Ausgabe \xC3\x9C"
                                    "ber \xE2\x82\xAC.log";
  for (const char* line : {"first\n", "second\n"})
  {
    std::ofstream stream;
    File::OpenFStream(stream, path, std::ios_base::app);
    ASSERT_TRUE(stream.is_open());
    stream << line;
  }
  std::string text;
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text, "first\nsecond\n") << "output is added to the mode, append keeps what was there";

  std::ofstream truncating;
  File::OpenFStream(truncating, path, std::ios_base::trunc);
  truncating << "third";
  truncating.close();
  ASSERT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text, "third");

  std::ofstream missing;
  File::OpenFStream(missing, folder / "no folder/file", std::ios_base::trunc);
  EXPECT_FALSE(missing.is_open());
}

TEST(FileUtilTest, StatusOfPaths)
{
  TempFolder folder;
  ASSERT_TRUE(File::WriteStringToFile(folder / "file", "12345"));
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  fs::create_symlink(folder / "file", folder / "link");

  const struct
  {
    const char* name;
    bool exists;
    bool is_directory;
    u64 size;
  } cases[] = {
      {"file", true, false, 5},      {"dir", true, true, 0},   {"missing", false, false, 0},
      {"dangling", false, false, 0}, {"link", true, false, 5}, {"file/below", false, false, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    const File::FileInfo info(path);
    EXPECT_EQ(info.Exists(), c.exists);
    EXPECT_EQ(info.IsDirectory(), c.is_directory);
    EXPECT_EQ(info.IsFile(), c.exists && !c.is_directory);
    EXPECT_EQ(info.GetSize(), c.size);
    EXPECT_EQ(File::Exists(path), c.exists);
    EXPECT_EQ(File::IsDirectory(path), c.is_directory);
    EXPECT_EQ(File::IsFile(path), c.exists && !c.is_directory);
    EXPECT_EQ(File::GetSizeByPath(path), c.size);
  }
}

TEST(FileUtilTest, DeleteOnlyDeletesFiles)
{
  TempFolder folder;
  LogCapture log{"COMMON", "IOS_FS"};
  const std::string file = folder / "file";
  ASSERT_TRUE(File::WriteStringToFile(file, "x"));

  EXPECT_TRUE(File::Delete(file));
  EXPECT_FALSE(File::Exists(file));
  EXPECT_EQ(log.Take(), "");

  EXPECT_TRUE(File::Delete(file));
  EXPECT_TRUE(Contains(log.Take(), "Delete: " + file + " does not exist"));
  EXPECT_TRUE(File::Delete(file, true));
  EXPECT_EQ(log.Take(), "");

  EXPECT_FALSE(File::Delete(folder.Path().string()));
  EXPECT_TRUE(Contains(log.Take(), "Delete failed: " + folder.Path().string() + " is a directory"));
  EXPECT_TRUE(File::IsDirectory(folder.Path().string()));
}

TEST(FileUtilTest, CreatingFolders)
{
  TempFolder folder;
  LogCapture log{"COMMON", "IOS_FS"};
  const std::string file = folder / "file";
  ASSERT_TRUE(File::WriteStringToFile(file, "x"));

  EXPECT_TRUE(File::CreateDir(folder / "one"));
  EXPECT_TRUE(File::CreateDir(folder / "one"));
  EXPECT_FALSE(File::CreateDir(folder / "a/b")) << "the parent must exist";
  EXPECT_TRUE(File::CreateDirs(folder / "a/b/c"));
  EXPECT_TRUE(File::CreateDirs(folder / "a/b"));
  EXPECT_TRUE(File::IsDirectory(folder / "a/b/c"));
  const std::string before = log.Take();
  EXPECT_TRUE(Contains(before, "CreateDir: failed on " + folder / "a/b" + ": ")) << before;
  EXPECT_EQ(before.find("CreateDir", before.find("CreateDir") + 1), std::string::npos)
      << "an existing folder is not an error";

  EXPECT_TRUE(File::CreateFullPath(folder / "x/y/z.bin"));
  EXPECT_TRUE(File::IsDirectory(folder / "x/y"));
  EXPECT_FALSE(File::Exists(folder / "x/y/z.bin"));
  EXPECT_TRUE(File::CreateFullPath(folder / "p/q/"));
  EXPECT_TRUE(File::IsDirectory(folder / "p/q"));
  EXPECT_TRUE(File::CreateFullPath("plain-name"));
  EXPECT_EQ(log.Take(), "");

  const struct
  {
    bool (*create)(std::string_view);
    const char* name;
    std::string path;
  } on_a_file[] = {
      {File::CreateDir, "CreateDir", file},
      {File::CreateDirs, "CreateDirs", file},
      {File::CreateFullPath, "CreateFullPath", file + "/inner/name.bin"},
  };
  for (const auto& c : on_a_file)
  {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.create(c.path));
    EXPECT_TRUE(Contains(log.Take(), std::string(c.name) + ": failed on " + c.path + ": "));
  }
  EXPECT_TRUE(File::IsFile(file));
}

TEST(FileUtilTest, CopyingFilesAndTrees)
{
  TempFolder folder;
  LogCapture log{"COMMON", "IOS_FS"};
  const std::string source = folder / "source";
  const std::string target = folder / "target";
  ASSERT_TRUE(File::WriteStringToFile(source, "new"));
  ASSERT_TRUE(File::WriteStringToFile(target, "old"));

  EXPECT_FALSE(File::Copy(source, target, false));
  EXPECT_TRUE(Contains(log.Take(), "Copy: failed " + source + " --> " + target + " (preserve): "));
  EXPECT_EQ(Read(target), "old");
  EXPECT_TRUE(File::Copy(source, target, true));
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(File::Copy(source, source, false)) << "a file copied onto itself";
  EXPECT_EQ(Read(source), "new");

  ASSERT_TRUE(File::CreateDirs(folder / "tree/sub"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "tree/sub/leaf", "leaf"));
  EXPECT_TRUE(File::Copy(folder / "tree", folder / "tree-copy"));
  EXPECT_EQ(Read(folder / "tree-copy/sub/leaf"), "leaf");

  ASSERT_TRUE(File::WriteStringToFile(source, "newer"));
  EXPECT_TRUE(File::CopyRegularFile(source, target));
  EXPECT_EQ(Read(target), "newer");
  EXPECT_EQ(log.Take(), "");
  EXPECT_FALSE(File::CopyRegularFile(folder / "missing", target));
  EXPECT_TRUE(Contains(log.Take(), "CopyRegularFile: failed " + folder / "missing" + " --> "));
  EXPECT_EQ(Read(target), "newer");
}

TEST(FileUtilTest, DeleteDirRecursively)
{
  TempFolder folder;
  LogCapture log{"COMMON", "IOS_FS"};
  ASSERT_TRUE(File::CreateDirs(folder / "tree/sub"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "tree/sub/leaf", "leaf"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "single", "x"));

  EXPECT_TRUE(File::DeleteDirRecursively(folder / "tree"));
  EXPECT_FALSE(File::Exists(folder / "tree"));
  EXPECT_TRUE(File::DeleteDirRecursively(folder / "single"));
  EXPECT_FALSE(File::Exists(folder / "single"));
  EXPECT_TRUE(File::DeleteDirRecursively(folder / "missing"));
  EXPECT_EQ(log.Take(), "");
}

TEST(FileUtilTest, RenameReplacesAndCrossesVolumes)
{
  TempFolder folder;
  TempFolder other_volume("/dev/shm");
  LogCapture log{"COMMON", "IOS_FS"};
  const std::string source = folder / "source";
  const std::string target = folder / "target";
  ASSERT_TRUE(File::WriteStringToFile(source, "moved"));
  ASSERT_TRUE(File::WriteStringToFile(target, "replaced"));

  EXPECT_TRUE(File::Rename(source, target));
  EXPECT_EQ(Read(target), "moved");
  EXPECT_FALSE(File::Exists(source));

  const std::string far = other_volume / "far";
  EXPECT_TRUE(File::RenameSync(target, far));
  EXPECT_EQ(Read(far), "moved");
  EXPECT_FALSE(File::Exists(target));
  EXPECT_EQ(log.Take(), "");

  EXPECT_FALSE(File::Rename(source, target));
  EXPECT_TRUE(Contains(log.Take(), "Rename failed: " + source + " --> " + target + ": "));
  EXPECT_FALSE(File::RenameSync(source, target));
}

TEST(FileUtilTest, MoveWithOverwriteMergesFolderTreesAcrossVolumes)
{
  TempFolder source_volume("/dev/shm");
  TempFolder folder;
  LogCapture log{"COMMON", "IOS_FS"};
  const std::string source = source_volume / "tree";
  const std::string target = folder / "tree";
  ASSERT_TRUE(File::CreateDirs(source + "/sub"));
  ASSERT_TRUE(File::WriteStringToFile(source + "/top", "new top"));
  ASSERT_TRUE(File::WriteStringToFile(source + "/sub/leaf", "new leaf"));
  ASSERT_TRUE(File::CreateDirs(target + "/sub"));
  ASSERT_TRUE(File::WriteStringToFile(target + "/top", "old top"));
  ASSERT_TRUE(File::WriteStringToFile(target + "/kept", "kept"));

  EXPECT_TRUE(File::MoveWithOverwrite(source, target));
  EXPECT_FALSE(File::Exists(source));
  EXPECT_EQ(Read(target + "/top"), "new top");
  EXPECT_EQ(Read(target + "/sub/leaf"), "new leaf");
  EXPECT_EQ(Read(target + "/kept"), "kept");
  EXPECT_EQ(log.Take(), "");

  EXPECT_FALSE(File::MoveWithOverwrite(source, target));
  EXPECT_TRUE(Contains(log.Take(), "MoveWithOverwrite: failed " + source + " --> " + target));
}

TEST(FileUtilTest, ScanDirectoryTreeCountsEntries)
{
  TempFolder folder;
  ASSERT_TRUE(File::CreateDirs(folder / "root/sub"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "root/file", "123"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "root/sub/a", "1"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "root/sub/b", "12"));
  const std::string root = folder / "root";

  const auto find = [](const File::TreeEntry& parent, const std::string& name)
  {
    for (const File::TreeEntry& child : parent.children)
    {
      if (child.virtual_name == name)
        return &child;
    }
    return static_cast<const File::TreeEntry*>(nullptr);
  };

  const File::TreeEntry tree = File::ScanDirectoryTree(root, true);
  EXPECT_TRUE(tree.is_directory);
  EXPECT_EQ(tree.physical_name, root);
  EXPECT_EQ(tree.virtual_name, "");
  EXPECT_EQ(tree.size, 4u);
  const File::TreeEntry* sub = find(tree, "sub");
  const File::TreeEntry* file = find(tree, "file");
  ASSERT_TRUE(sub && file);
  EXPECT_EQ(sub->size, 2u);
  EXPECT_EQ(sub->physical_name, root + "/sub");
  EXPECT_EQ(file->size, 3u);
  EXPECT_FALSE(file->is_directory);
  ASSERT_NE(find(*sub, "b"), nullptr);
  EXPECT_EQ(find(*sub, "b")->size, 2u);
  EXPECT_EQ(find(*sub, "b")->physical_name, root + "/sub/b");

  const File::TreeEntry flat = File::ScanDirectoryTree(root, false);
  EXPECT_EQ(flat.size, 2u);
  ASSERT_NE(find(flat, "sub"), nullptr);
  EXPECT_EQ(find(flat, "sub")->size, 0u);
  EXPECT_TRUE(find(flat, "sub")->children.empty());
}

TEST(FileUtilTest, ScanDirectoryTreeReportsUnreadableFolders)
{
  TempFolder folder;
  ASSERT_TRUE(File::CreateDirs(folder / "root/locked"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "root/file", "123"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "root/locked/hidden", "1"));
  fs::permissions(folder.Path(), fs::perms::all);
  fs::permissions(folder / "root", fs::perms::all);
  fs::permissions(folder / "root/locked", fs::perms::none);
  const std::string root = folder / "root";

  const int status = RunInChild(
      [&root]
      {
        LogCapture log{"COMMON", "IOS_FS"};
        const File::TreeEntry tree = File::ScanDirectoryTree(root, true);
        const std::string text = log.Take();
        // What was gathered before the failure comes back; the failure is logged.
        const bool ok = tree.children.size() <= 2 &&
                        text.find("ScanDirectoryTree error on " + root) != std::string::npos;
        return ok ? 0 : 1;
      },
      true);
  EXPECT_EQ(status, 0);

  LogCapture log{"COMMON", "IOS_FS"};
  const File::TreeEntry missing = File::ScanDirectoryTree(folder / "missing", true);
  EXPECT_TRUE(missing.children.empty());
  EXPECT_EQ(missing.size, 0u);
  EXPECT_TRUE(Contains(log.Take(), "ScanDirectoryTree error on " + folder / "missing"));
}

TEST(FileUtilTest, WholeFileStrings)
{
  TempFolder folder;
  LogCapture log{"COMMON", "IOS_FS"};
  const std::string path = folder / "data";
  const std::string bytes("a\0b\r\nc", 6);

  ASSERT_TRUE(File::WriteStringToFile(path, bytes));
  EXPECT_EQ(Read(path), bytes);
  ASSERT_TRUE(File::WriteStringToFile(path, ""));
  EXPECT_TRUE(File::IsFile(path));
  EXPECT_EQ(File::GetSizeByPath(path), 0u);
  std::string text = "untouched";
  EXPECT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text, "");

  EXPECT_FALSE(File::ReadFileToString(folder / "missing", text));
  EXPECT_FALSE(File::ReadFileToString(folder.Path().string(), text));
  EXPECT_FALSE(File::WriteStringToFile(folder / "no/such/folder", "x"));

  ASSERT_TRUE(File::WriteStringToFile(path, "content"));
  EXPECT_TRUE(File::CreateEmptyFile(path));
  EXPECT_EQ(File::GetSizeByPath(path), 0u);
  EXPECT_EQ(log.Take(), "");
  EXPECT_FALSE(File::CreateEmptyFile(folder / "no/such/file"));
  EXPECT_TRUE(Contains(log.Take(), "CreateEmptyFile: failed " + folder / "no/such/file" +
                                       ": No such file or directory"));
}

TEST(FileUtilTest, StreamSizeOfAnUnseekableStream)
{
  LogCapture log{"COMMON", "IOS_FS"};
  std::FILE* pipe = popen("printf abc", "r");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(File::GetSize(pipe), 0u);
  EXPECT_TRUE(Contains(log.Take(), "GetSize: seek failed 0x"));
  pclose(pipe);
}

TEST(FileUtilTest, HostPaths)
{
  TempFolder folder;
  const fs::path previous = fs::current_path();
  fs::current_path(folder.Path());
  EXPECT_EQ(File::GetTempFilenameForAtomicWrite("settings.ini"),
            (folder.Path() / "settings.ini").string() + ".xxx");
  fs::current_path(previous);
  EXPECT_EQ(File::GetTempFilenameForAtomicWrite("/abs/name"), "/abs/name.xxx");

  EXPECT_EQ(File::GetExeDirectory(), fs::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(File::NativePathToUTF8(fs::path("/a/b")), "/a/b");
}

// Empty contents touch no buffer: an empty view may hold a null pointer.
TEST(FileUtilTest, EmptyContentsWriteAndReadBack)
{
  TempFolder folder;
  const std::string path = folder / "empty";
  ASSERT_TRUE(File::WriteStringToFile(path, std::string_view{}));
  EXPECT_EQ(fs::file_size(path), 0u);
  std::string text = "old";
  EXPECT_TRUE(File::ReadFileToString(path, text));
  EXPECT_EQ(text, "");
}
