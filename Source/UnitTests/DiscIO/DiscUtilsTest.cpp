/*
 * Compares the boot structure sizes read from a disc image with those the wit tool lists for the
 * same image, then covers bare images that lack the structures. WitSize turns a line of the
 * listing into a number for the first test. The second test writes single header words by hand and
 * checks the fallback values.
 */
#include "DiscIO/DiscUtils.h"

#include <gtest/gtest.h>

#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LineMatcher.h"

using namespace DiscTest;

namespace
{
u64 WitSize(const std::string& listing, const std::string& name)
{
  const TestSupport::LineMatcher line(R"(\n\s*[0-9a-f]+\+\s+([0-9a-f]+)\s+\d+\s+P-DKVN/)" + name);
  const auto match = line.Search(listing);
  EXPECT_TRUE(match) << name;
  // A missing line fails the test but still returns 0, so the other sizes are compared as well.
  return match ? std::stoull((*match)[1], nullptr, 16) : 0;
}
} // namespace

TEST(DiscUtils, BootStructureSizesAgreeWithWit)
{
  GameDisc disc;
  auto volume = DiscIO::CreateDisc(disc.iso);
  ASSERT_TRUE(volume);
  const std::string listing = disc.Wit("files -ll " + Quote(disc.iso));
  const auto p = DiscIO::PARTITION_NONE;

  EXPECT_EQ(DiscIO::GetApploaderSize(*volume, p), WitSize(listing, "sys/apploader.img"));
  const std::optional<u64> dol_offset = DiscIO::GetBootDOLOffset(*volume, p);
  ASSERT_TRUE(dol_offset);
  EXPECT_EQ(DiscIO::GetBootDOLSize(*volume, p, *dol_offset), WitSize(listing, "sys/main.dol"));
  EXPECT_EQ(DiscIO::GetFSTSize(*volume, p), WitSize(listing, "sys/fst.bin"));

  // The last file ends where the disc's last byte is.
  const auto last = volume->GetFileSystem(p)->FindFileInfoByPath("_x");
  ASSERT_TRUE(last);
  EXPECT_EQ(DiscIO::GetHighestReferencedOffset(*volume), last->GetOffset() + last->GetSize());

  std::vector<u8> out(16);
  EXPECT_EQ(DiscIO::ReadPartitionFile(*volume, p, "dir1/sub/deep.txt", out.data(), out.size()),
            16u);
  EXPECT_EQ(DiscIO::ReadPartitionFile(*volume, p, "dir1/sub/deep.txt", out.data(), out.size(), 100),
            0u);
  // Reads are clipped at the file's end: 40000 - 39990 leaves 10 of the 16 bytes asked for.
  EXPECT_EQ(DiscIO::ReadPartitionFile(*volume, p, "b.bin", out.data(), out.size(), 39990), 10u);
  EXPECT_EQ(DiscIO::ReadPartitionFile(*volume, p, "dir1", out.data(), out.size()), 0u);
  EXPECT_EQ(DiscIO::ReadPartitionFile(*volume, p, "none", out.data(), out.size()), 0u);
}

TEST(DiscUtils, MissingStructures)
{
  TempFolder temp;
  std::vector<u8> image(0x2460, 0);
  PutBE32(image, 0x1C, 0xC2339F3D);
  PutBE32(image, 0x2454, 0x1000);
  PutBE32(image, 0x2458, 0x200);
  WriteFile(temp / "bare.iso", image);
  auto volume = DiscIO::CreateDisc(temp / "bare.iso");
  ASSERT_TRUE(volume);
  const auto p = DiscIO::PARTITION_NONE;
  // The two size words plus 0x20: 0x1000 + 0x200 + 0x20 = 0x1220.
  EXPECT_EQ(DiscIO::GetApploaderSize(*volume, p), 0x1220u);
  EXPECT_FALSE(DiscIO::GetBootDOLOffset(*volume, p));
  // A zero offset word is handed back as 0 here, while the DOL's gives no value.
  EXPECT_EQ(DiscIO::GetFSTOffset(*volume, p), 0u);
  EXPECT_EQ(DiscIO::GetHighestReferencedOffset(*volume), 0x460u);

  // A header that cannot be read at all still gives the start value.
  image.resize(0x20);
  // The cut keeps the word at 0x1C, which ends at 0x20, so the disc still opens, but the size
  // words at 0x2454 are gone.
  WriteFile(temp / "bare.iso", image);
  volume = DiscIO::CreateDisc(temp / "bare.iso");
  ASSERT_TRUE(volume);
  EXPECT_FALSE(DiscIO::GetApploaderSize(*volume, p));
  EXPECT_EQ(DiscIO::GetHighestReferencedOffset(*volume), 0x460u);
}
