#include "DiscIO/Blob/WbfsBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/ImageFixture.h"

using namespace DiscTest;

TEST(WbfsBlob, ReadsWitImagesLikeTheSource)
{
  GameDisc disc;
  const std::string wbfs = disc.temp / "game.wbfs";
  disc.Wit("copy -B " + Quote(disc.iso) + " " + Quote(wbfs));
  ExpectImageReadsAs(disc, wbfs, DiscIO::BlobType::WBFS, ReadFile(disc.iso));

  auto reader = DiscIO::CreateBlobReader(wbfs);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetDataSize(), 9399959552u);
  EXPECT_EQ(reader->GetBlockSize(), 0x200000u) << "wit writes 2 MiB WBFS sectors";
  DiscLogCapture log;
  u8 byte = 0xCC;
  EXPECT_TRUE(reader->Read(9399959552u - 1, 1, &byte));
  // Past the game wit stores no blocks: they read as zeros, not as the container's header.
  EXPECT_EQ(byte, 0);
  std::vector<u8> unused(0x10000, 0xCC);
  EXPECT_TRUE(reader->Read(0x100000000u, unused.size(), unused.data()));
  EXPECT_EQ(unused, std::vector<u8>(0x10000, 0));
  EXPECT_FALSE(reader->Read(9399959552u, 1, &byte));
  EXPECT_EQ(log.Take().find("Read beyond end of disc"), std::string::npos);
}

// wit splits WBFS files no finer than 100 MB and writes only the used sectors, so its 4 MiB
// container is cut into part files here, the cuts falling inside the disc's WBFS sector.
TEST(WbfsBlob, ReadsSplitContainers)
{
  GameDisc disc;
  const std::string wbfs = disc.temp / "split.wbfs";
  disc.Wit("copy -B " + Quote(disc.iso) + " " + Quote(wbfs));
  const std::vector<u8> whole = ReadFile(wbfs);
  ASSERT_EQ(whole.size(), 0x400000u);
  const size_t cuts[] = {0, 0x200000 + 0x1234, 0x200000 + 0x30001, whole.size()};
  const std::string names[] = {wbfs, disc.temp / "split.wbf1", disc.temp / "split.wbf2"};
  for (size_t i = 0; i < 3; ++i)
    WriteFile(names[i], std::vector<u8>(whole.begin() + cuts[i], whole.begin() + cuts[i + 1]));

  ExpectImageReadsAs(disc, wbfs, DiscIO::BlobType::WBFS, ReadFile(disc.iso), disc.iso);
  auto reader = DiscIO::CreateBlobReader(wbfs);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetRawSize(), whole.size());

  // Without its last part the container no longer matches its sector count.
  std::filesystem::remove(names[2]);
  EXPECT_FALSE(DiscIO::CreateBlobReader(wbfs));
}

namespace
{
// A 4 MiB container of 512-byte HD sectors whose block table maps disc block 0 to WBFS
// sector 1, which holds a pattern.
std::vector<u8> SmallWbfs(u8 hd_shift, u8 wbfs_shift)
{
  std::vector<u8> file(0x400000, 0);
  std::memcpy(file.data(), "WBFS", 4);
  PutBE32(file, 4, 0x400000 >> 9);
  file[8] = hd_shift;
  file[9] = wbfs_shift;
  file[12] = 1;
  file[512 + 257] = 1;
  const std::vector<u8> block = Pattern(0x8000, 9);
  if (wbfs_shift < 22)
    std::copy(block.begin(), block.end(), file.begin() + (size_t{1} << wbfs_shift));
  return file;
}
} // namespace

TEST(WbfsBlob, SectorShiftsAndSizesAreChecked)
{
  TempFolder temp;
  const std::string path = temp / "small.wbfs";
  WriteFile(path, SmallWbfs(9, 21));
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  std::vector<u8> bytes(0x8000);
  ASSERT_TRUE(reader->Read(0, bytes.size(), bytes.data()));
  EXPECT_EQ(bytes, Pattern(0x8000, 9));
  EXPECT_EQ(reader->GetBlockSize(), 0x200000u);
  WriteFile(path, SmallWbfs(9, 15));
  ASSERT_TRUE(DiscIO::CreateBlobReader(path)) << "32 KiB WBFS sectors are accepted";

  struct Case
  {
    u8 hd_shift;
    u8 wbfs_shift;
    bool logged;
  };
  // Shifts from the file of 32 and more would be undefined shifts; they are refused first.
  for (const Case& c : {Case{9, 14, false}, Case{9, 32, true}, Case{9, 255, true},
                        Case{40, 15, true}, Case{0, 15, true}, Case{10, 15, false}})
  {
    DiscLogCapture log;
    WriteFile(path, SmallWbfs(c.hd_shift, c.wbfs_shift));
    EXPECT_FALSE(DiscIO::CreateBlobReader(path)) << int(c.hd_shift) << " " << int(c.wbfs_shift);
    EXPECT_EQ(log.Take().find("out of range") != std::string::npos, c.logged);
  }

  std::vector<u8> file = SmallWbfs(9, 21);
  file.pop_back();
  WriteFile(path, file);
  EXPECT_FALSE(DiscIO::CreateBlobReader(path)) << "one byte short of the sector count";
}
