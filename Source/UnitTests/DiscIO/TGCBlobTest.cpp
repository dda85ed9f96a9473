#include "DiscIO/Blob/TGCBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/ImageFixture.h"
#include "TestSupport/Disc/TGCImage.h"

using namespace DiscTest;

TEST(TGCBlob, ReadsTheEmbeddedDiscWithItsOffsetsMoved)
{
  GameDisc disc;
  const std::vector<u8> iso = ReadFile(disc.iso);
  const TGC tgc = MakeTGC(iso);
  const std::string path = disc.temp / "game.tgc";
  WriteFile(path, tgc.file);
  ExpectImageReadsAs(disc, path, DiscIO::BlobType::TGC, iso, disc.iso);

  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetDataSize(), tgc.file.size() - kTGCImageOffset);
  // The last two bytes of the DOL pointer and the first two of the FST pointer.
  std::vector<u8> bytes(4);
  ASSERT_TRUE(reader->Read(0x422, 4, bytes.data()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), iso.begin() + 0x422));
  // A read starting inside the FST; the root directory entry keeps its bytes.
  bytes.resize(40);
  ASSERT_TRUE(reader->Read(tgc.fst_offset + 2, bytes.size(), bytes.data()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), iso.begin() + tgc.fst_offset + 2));
}

TEST(TGCBlob, BadHeadersAreHandled)
{
  GameDisc disc;
  const std::vector<u8> iso = ReadFile(disc.iso);
  const std::string path = disc.temp / "game.tgc";

  // An FST of 11 bytes is served as stored.
  TGC tgc = MakeTGC(iso);
  PutBE32(tgc.file, 0x14, 11);
  WriteFile(path, tgc.file);
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  std::vector<u8> bytes(12 * 3);
  ASSERT_TRUE(reader->Read(tgc.fst_offset, bytes.size(), bytes.data()));
  EXPECT_TRUE(
      std::equal(bytes.begin(), bytes.end(), tgc.file.begin() + kTGCImageOffset + tgc.fst_offset));

  // An FST size beyond the file is not allocated; the table then reads as stored.
  {
    DiscLogCapture log;
    PutBE32(tgc.file, 0x14, 0xFFFFFFF0);
    WriteFile(path, tgc.file);
    reader = DiscIO::CreateBlobReader(path);
    ASSERT_TRUE(reader);
    EXPECT_NE(log.Take().find("lies beyond the file"), std::string::npos);
    ASSERT_TRUE(reader->Read(tgc.fst_offset, bytes.size(), bytes.data()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(),
                           tgc.file.begin() + kTGCImageOffset + tgc.fst_offset));
  }

  // An image offset beyond the file would give a negative data size.
  DiscLogCapture log;
  PutBE32(tgc.file, 0x08, 0x7FFFFFFF);
  WriteFile(path, tgc.file);
  EXPECT_FALSE(DiscIO::CreateBlobReader(path));
  EXPECT_NE(log.Take().find("image offset"), std::string::npos);

  // A header cut short.
  WriteFile(path, std::vector<u8>(tgc.file.begin(), tgc.file.begin() + 0x20));
  EXPECT_FALSE(DiscIO::CreateBlobReader(path));
}
