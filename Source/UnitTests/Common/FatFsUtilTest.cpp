#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FatFsUtil.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace fs = std::filesystem;

namespace
{
const auto kNever = [] { return false; };

void WriteFile(const fs::path& path, const std::string& text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `root` as "relative path: contents", folders as "relative path/".
std::vector<std::string> Listing(const fs::path& root)
{
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root))
  {
    const std::string relative = fs::relative(entry.path(), root).string();
    lines.push_back(entry.is_directory() ? relative + "/"
                                         : relative + ": " + ReadFile(entry.path()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Pattern(size_t size, int seed)
{
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i)
    text[i] = char((i * 131 + seed) % 251);
  return text;
}

class FatFsUtilTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_folder = m_dir.Path() / "WiiSDSync";
    m_image = (m_dir.Path() / "WiiSD.raw").string();
    File::SetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX, m_folder.string());
    File::SetUserPath(File::F_WIISDCARDIMAGE_IDX, m_image);
  }

  void MakeSampleFolder()
  {
    WriteFile(m_folder / "readme.txt", "hello");
    WriteFile(m_folder / "A rather long file name with spaces.data", Pattern(70000, 1));
    WriteFile(m_folder / "private/wii/title/Velmora Tidecoat save.bin", Pattern(33000, 2));
    WriteFile(m_folder / "Ünïcode ナ名前.txt", "utf8");
    WriteFile(m_folder / "empty.bin", "");
    fs::create_directories(m_folder / "empty folder");
  }

  std::string Mtools(const std::string& command, bool* ok)
  {
    return TestPeer::Run("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1", ok);
  }

  TestPeer::ScratchDir m_dir;
  fs::path m_folder;
  std::string m_image;
};
} // namespace

TEST_F(FatFsUtilTest, PackedImageReadsInFsckAndMtools)
{
  MakeSampleFolder();
  ASSERT_TRUE(Common::PackSDFolderToImage(kNever, true, 0));
  EXPECT_EQ(fs::file_size(m_image), 512u * 1024 * 1024);

  bool ok = false;
  const std::string fsck = TestPeer::Run("fsck.fat -n " + m_image + " 2>&1", &ok);
  EXPECT_TRUE(ok) << fsck;

  // mtools copies the whole image out: the same names and contents as the folder.
  const fs::path out = m_dir.Path() / "mcopy";
  fs::create_directories(out);
  const std::string copy = Mtools("mcopy -s -n -i " + m_image + " ::/ " + out.string(), &ok);
  ASSERT_TRUE(ok) << copy;
  EXPECT_EQ(Listing(out), Listing(m_folder));

  // Deterministic packs of the same folder are byte-identical.
  const std::string first = m_image + ".first";
  fs::rename(m_image, first);
  ASSERT_TRUE(Common::PackSDFolderToImage(kNever, true, 0));
  EXPECT_TRUE(TestPeer::Run("cmp " + first + " " + m_image + " && echo same") == "same\n");
}

TEST_F(FatFsUtilTest, UnpackRoundTripsAndReadsMtoolsImages)
{
  MakeSampleFolder();
  const std::vector<std::string> original = Listing(m_folder);
  ASSERT_TRUE(Common::PackSDFolderToImage(kNever, false, 64 * 1024 * 1024));
  fs::remove_all(m_folder);
  WriteFile(m_folder / "stale.txt", "replaced by the unpack");
  ASSERT_TRUE(Common::UnpackSDImageToFolder(kNever));
  EXPECT_EQ(Listing(m_folder), original);

  // An image written by mtools, long names included.
  bool ok = false;
  fs::remove(m_image);
  const std::string made = Mtools("mkfs.fat -F 32 -C " + m_image + " 65536", &ok);
  ASSERT_TRUE(ok) << made;
  const fs::path source = m_dir.Path() / "source";
  WriteFile(source / "Mixed Case Name.txt", "from mtools");
  WriteFile(source / "sub dir/inner file with a long name.bin", Pattern(40000, 3));
  const std::string copy =
      Mtools("mcopy -s -i " + m_image + " '" + (source / "Mixed Case Name.txt").string() + "' '" +
                 (source / "sub dir").string() + "' ::/",
             &ok);
  ASSERT_TRUE(ok) << copy;
  ASSERT_TRUE(Common::UnpackSDImageToFolder(kNever));
  EXPECT_EQ(Listing(m_folder), Listing(source));
}

TEST_F(FatFsUtilTest, DamagedImagesFailAndKeepTheFolder)
{
  WriteFile(m_folder / "dir/xy", "payload");
  ASSERT_TRUE(Common::PackSDFolderToImage(kNever, true, 64 * 1024 * 1024));
  const std::vector<std::string> before = Listing(m_folder);

  std::string bytes = ReadFile(m_image);
  const std::string name{"x\0y\0\0\0", 6};
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);

  // A child named ".." inside a subdirectory.
  std::string traversal = bytes;
  traversal.replace(at, 4, std::string{".\0.\0", 4});
  // Keep the long-name checksum valid: the short name is unchanged, so only the text differs.
  {
    std::ofstream(m_image, std::ios::binary) << traversal;
  }
  LogCapture log({"COMMON"});
  EXPECT_FALSE(Common::UnpackSDImageToFolder(kNever));
  EXPECT_NE(log.Take().find("Path traversal attack detected in directory dir in SD image, child "
                            "filename is .."),
            std::string::npos);
  EXPECT_EQ(Listing(m_folder), before);

  // A folder whose entry points back at the root: a cycle, cut off instead of followed forever.
  std::string cycle = bytes;
  const size_t short_entry = cycle.find("DIR~1      ");
  ASSERT_NE(short_entry, std::string::npos);
  cycle[short_entry + 20] = cycle[short_entry + 21] = 0;
  cycle[short_entry + 26] = 2;
  cycle[short_entry + 27] = 0;
  {
    std::ofstream(m_image, std::ios::binary) << cycle;
  }
  EXPECT_FALSE(Common::UnpackSDImageToFolder(kNever));
  EXPECT_NE(log.Take().find("folders nest too deeply"), std::string::npos);
  EXPECT_EQ(Listing(m_folder), before);

  // Not a FAT volume at all.
  {
    std::ofstream(m_image, std::ios::binary) << std::string(1 << 20, '\x5A');
  }
  EXPECT_FALSE(Common::UnpackSDImageToFolder(kNever));
  EXPECT_NE(log.Take().find("Failed to mount SD image file system: There is no valid FAT volume"),
            std::string::npos);
  EXPECT_EQ(Listing(m_folder), before);
}

TEST_F(FatFsUtilTest, TreeChecksAndEstimate)
{
  LogCapture log({"COMMON"});
  // Host names stop at 255 bytes, so the tree is built by hand.
  File::TreeEntry tree;
  tree.is_directory = true;
  tree.physical_name = "folder";
  tree.children.resize(1);
  tree.children[0].virtual_name = std::string(255, 'n');
  EXPECT_TRUE(Common::CheckTreeForFAT(tree));
  tree.children[0].virtual_name += "n";
  EXPECT_FALSE(Common::CheckTreeForFAT(tree));
  EXPECT_NE(log.Take().find("(in directory folder) is too long (256)"), std::string::npos);

  // Sparse files: the estimate counts their sizes, a 4 GiB file is refused before any image.
  fs::create_directories(m_folder);
  fs::resize_file((WriteFile(m_folder / "big.bin", ""), m_folder / "big.bin"), 3ull << 30);
  EXPECT_EQ(Common::EstimateImageSize(File::ScanDirectoryTree(m_folder.string(), true)),
            (3ull << 30) + 32 * 1024);
  fs::resize_file(m_folder / "big.bin", 4ull << 30);
  EXPECT_FALSE(Common::PackSDFolderToImage(kNever, true, 0));
  EXPECT_NE(log.Take().find("is too large (4294967296)"), std::string::npos);
  EXPECT_FALSE(File::Exists(m_image));

  // An empty folder packs into a 512 MiB image with an empty root.
  fs::remove(m_folder / "big.bin");
  ASSERT_TRUE(Common::PackSDFolderToImage(kNever, true, 0));
  EXPECT_EQ(fs::file_size(m_image), 512u << 20);

  // Cancelling fails the packing and keeps the previous image.
  WriteFile(m_folder / "file", "x");
  EXPECT_FALSE(Common::PackSDFolderToImage([] { return true; }, true, 0));
  EXPECT_EQ(fs::file_size(m_image), 512u << 20);
  EXPECT_STREQ(Common::FatFsErrorText(13), "There is no valid FAT volume");
  EXPECT_STREQ(Common::FatFsErrorText(20), "Unknown error");
}

// A long name whose first unit is NUL is damage, not the end of the directory: the entry is
// unpacked under its short name and the entries after it are not lost.
TEST_F(FatFsUtilTest, AnEmptyLongNameFallsBackToTheShortName)
{
  WriteFile(m_folder / "aaaa damaged long name.txt", "first");
  WriteFile(m_folder / "bbbb second long name.txt", "second");
  WriteFile(m_folder / "cccc third long name.txt", "third");
  ASSERT_TRUE(Common::PackSDFolderToImage(kNever, true, 64 * 1024 * 1024));

  std::string bytes = ReadFile(m_image);
  const std::string units{"a\0a\0a\0a\0", 8};
  const size_t at = bytes.find(units);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = '\0';
  {
    std::ofstream(m_image, std::ios::binary) << bytes;
  }
  fs::remove_all(m_folder);
  ASSERT_TRUE(Common::UnpackSDImageToFolder(kNever));
  const std::vector<std::string> listing = Listing(m_folder);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_TRUE(listing[0].ends_with(": first") && listing[0].find('~') != std::string::npos)
      << listing[0];
  EXPECT_EQ(listing[1], "bbbb second long name.txt: second");
  EXPECT_EQ(listing[2], "cccc third long name.txt: third");
}
