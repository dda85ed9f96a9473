#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/SDCardUtil.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
std::vector<u8> ReadHead(const std::string& path, size_t bytes)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<u8> data(bytes);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes));
  return data;
}

u32 Get32(const std::vector<u8>& data, size_t offset)
{
  u32 value;
  std::memcpy(&value, &data[offset], 4);
  return value;
}
} // namespace

// fsck.fat and mtools accept the image; the fields are the FAT32 layout's own.
TEST(SDCardUtilTest, ImageIsValidFAT32)
{
  TestPeer::ScratchDir dir;
  const std::string path = dir.File("WiiSD.raw");
  ASSERT_TRUE(Common::SDCardCreate(128, path));
  EXPECT_EQ(std::filesystem::file_size(path), 134217728u);

  const std::vector<u8> head = ReadHead(path, 8 * 512);
  EXPECT_EQ(Get32(head, 0x20), 262144u);        // total sectors
  EXPECT_EQ(head[0x0D], 1);                     // sectors per cluster
  EXPECT_EQ(Get32(head, 0x24), 2032u);          // sectors per FAT
  EXPECT_EQ(Get32(head, 512 + 0x1E8), 258047u); // free clusters: data clusters minus the root
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 1024, head.begin() + 6 * 512));

  bool ok = false;
  const std::string fsck = TestPeer::Run("fsck.fat -n " + path + " 2>&1", &ok);
  EXPECT_TRUE(ok) << fsck;
  EXPECT_EQ(fsck.find("Free cluster summary wrong"), std::string::npos) << fsck;
  const std::string listing =
      TestPeer::Run("MTOOLS_SKIP_CHECK=1 mdir -i " + path + " :: 2>&1", &ok);
  EXPECT_TRUE(ok) << listing;
  EXPECT_NE(listing.find("ORVEXSD"), std::string::npos) << listing;
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
}

TEST(SDCardUtilTest, ClusterSizeBySize)
{
  TestPeer::ScratchDir dir;
  for (const auto& [mib, sectors] : {std::pair{259, 1}, std::pair{260, 4}})
  {
    const std::string path = dir.File("card" + std::to_string(mib));
    ASSERT_TRUE(Common::SDCardCreate(mib, path));
    EXPECT_EQ(ReadHead(path, 512)[0x0D], sectors) << mib;
    bool ok = false;
    const std::string fsck = TestPeer::Run("fsck.fat -n " + path + " 2>&1", &ok);
    EXPECT_TRUE(ok) << fsck;
    std::filesystem::remove(path);
  }
}

TEST(SDCardUtilTest, RefusedSizesAndFailedWrites)
{
  TestPeer::ScratchDir dir;
  LogCapture log({"COMMON"});
  EXPECT_FALSE(Common::SDCardCreate(7, dir.File("small")));
  EXPECT_FALSE(Common::SDCardCreate(32769, dir.File("large")));
  EXPECT_FALSE(File::Exists(dir.File("small")));
  EXPECT_FALSE(Common::SDCardCreate(8, dir.File("missing/folder/card")));
  const std::string text = log.Take();
  EXPECT_NE(text.find("Trying to create SD Card image of size 7MB is out of range (8MB-32GB)"),
            std::string::npos);
  EXPECT_NE(text.find("Trying to create SD Card image of size 32769MB is out of range"),
            std::string::npos);
  EXPECT_NE(
      text.find("Could not create file '" + dir.File("missing/folder/card") + "', aborting..."),
      std::string::npos);

  // A disk that fills up leaves no partial image behind.
  const std::string full = dir.File("full");
  const int status = RunInChild(
      [&]
      {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
        return Common::SDCardCreate(8, full) ? 1 : 0;
      });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(File::Exists(full));
}
