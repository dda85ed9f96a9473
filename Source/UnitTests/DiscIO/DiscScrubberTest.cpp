#include "DiscIO/Volume/DiscScrubber.h"

#include <algorithm>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LineMatcher.h"

using namespace DiscTest;

TEST(DiscScrubber, UsedClustersAgreeWithWit)
{
  GameDisc disc;
  // Padded, so that most of the image is unused.
  const std::string padded = disc.temp / "padded.iso";
  disc.Wit("copy -I --disc-size 8M " + Quote(disc.iso) + " " + Quote(padded));
  const std::string dump = disc.Wit("dump " + Quote(padded));
  const auto match = TestSupport::LineMatcher(R"(Scrubbed size:\s+([0-9a-f]+)/hex)").Search(dump);
  ASSERT_TRUE(match);
  const u64 wit_scrubbed = std::stoull((*match)[1], nullptr, 16);

  auto volume = DiscIO::CreateDisc(padded);
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->GetDataSize(), 8u << 20);
  DiscIO::DiscScrubber scrubber;
  EXPECT_FALSE(scrubber.CanBlockBeScrubbed(0x100000));
  ASSERT_TRUE(scrubber.SetupScrub(*volume));
  u64 used = 0;
  for (u64 offset = 0; offset < volume->GetDataSize(); offset += DiscIO::DiscScrubber::CLUSTER_SIZE)
  {
    if (!scrubber.CanBlockBeScrubbed(offset))
      used += DiscIO::DiscScrubber::CLUSTER_SIZE;
  }
  EXPECT_EQ(used, wit_scrubbed);
  EXPECT_TRUE(scrubber.CanBlockBeScrubbed(volume->GetDataSize()));
}

TEST(DiscScrubber, EmptyFilesAndGaps)
{
  // The empty file sits at an unaligned offset only when the data before it is not padded,
  // which the folder layout never does; so it claims nothing beyond its neighbours here.
  GameDisc disc(std::vector<GameFile>{
      {"a.bin", Pattern(0x8000, 1)}, {"b.bin", {}}, {"c.bin", Pattern(1, 2)}});
  const std::string padded = disc.temp / "padded.iso";
  disc.Wit("copy -I --disc-size 1M " + Quote(disc.iso) + " " + Quote(padded));
  auto volume = DiscIO::CreateDisc(padded);
  ASSERT_TRUE(volume);
  DiscIO::DiscScrubber scrubber;
  ASSERT_TRUE(scrubber.SetupScrub(*volume));
  const auto file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  const u64 a = file_system->FindFileInfoByPath("a.bin")->GetOffset();
  const u64 c = file_system->FindFileInfoByPath("c.bin")->GetOffset();
  EXPECT_EQ(c, a + 0x8000);
  EXPECT_FALSE(scrubber.CanBlockBeScrubbed(0));
  EXPECT_FALSE(scrubber.CanBlockBeScrubbed(a));
  EXPECT_FALSE(scrubber.CanBlockBeScrubbed(c));
  EXPECT_TRUE(scrubber.CanBlockBeScrubbed(c + 0x8000));
  EXPECT_TRUE(scrubber.CanBlockBeScrubbed((1u << 20) - 1));

  // A disc without a file system cannot be scrubbed, and then nothing counts as scrubbable.
  TempFolder temp;
  std::vector<u8> image(0x10000, 0);
  PutBE32(image, 0x1C, 0xC2339F3D);
  WriteFile(temp / "bare.iso", image);
  auto bare = DiscIO::CreateDisc(temp / "bare.iso");
  DiscLogCapture log;
  DiscIO::DiscScrubber failed;
  EXPECT_FALSE(failed.SetupScrub(*bare));
  EXPECT_NE(log.Take().find("Failed to read file system for the partition at 0xfffffffffffffffe"),
            std::string::npos);
  EXPECT_FALSE(failed.CanBlockBeScrubbed(0x8000));
  EXPECT_FALSE(failed.CanBlockBeScrubbed(0x100000));
}

// A CISO image's data size is its block size times the map's 32760 blocks: with 2 GiB blocks the
// disc claims 64 TiB though the image holds a few hundred KiB. The scrubber's map follows what the
// disc's structures name, so it finds the same used clusters as in the plain image, without
// filling a map of two thousand million clusters.
TEST(DiscScrubber, ADiscThatClaimsTerabytesKeepsOnlyItsUsedClusters)
{
  GameDisc disc;
  const std::vector<u8> iso = ReadFile(disc.iso);
  std::vector<u8> ciso(0x8000 + iso.size(), 0);
  std::copy_n("CISO", 4, ciso.begin());
  ciso[7] = 0x80; // block size 0x80000000, little-endian
  ciso[8] = 1;    // block 0 stored, right after the header
  std::copy(iso.begin(), iso.end(), ciso.begin() + 0x8000);
  WriteFile(disc.temp / "huge.ciso", ciso);

  auto plain = DiscIO::CreateDisc(disc.iso);
  auto huge = DiscIO::CreateDisc(disc.temp / "huge.ciso");
  ASSERT_TRUE(plain && huge);
  ASSERT_EQ(huge->GetDataSize(), 0x80000000ull * 32760);
  DiscIO::DiscScrubber expected;
  DiscIO::DiscScrubber scrubber;
  ASSERT_TRUE(expected.SetupScrub(*plain));
  const auto peak_kib = []
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peak_kib();
  ASSERT_TRUE(scrubber.SetupScrub(*huge));
  // A map of every cluster the disc claims would take 2 GiB.
  EXPECT_LT(peak_kib() - before, 64 * 1024) << "KiB more at the peak";
  for (u64 offset = 0; offset < plain->GetDataSize(); offset += DiscIO::DiscScrubber::CLUSTER_SIZE)
    EXPECT_EQ(scrubber.CanBlockBeScrubbed(offset), expected.CanBlockBeScrubbed(offset)) << offset;
  EXPECT_TRUE(scrubber.CanBlockBeScrubbed(plain->GetDataSize() + (1ull << 40)));
  EXPECT_TRUE(scrubber.CanBlockBeScrubbed(huge->GetDataSize()));
}
