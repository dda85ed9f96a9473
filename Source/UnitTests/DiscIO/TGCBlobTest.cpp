#include "DiscIO/TGCBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/ImageFixture.h"

using namespace DiscTest;

namespace
{
constexpr u32 kImageOffset = 0x8000;
constexpr u32 kFileAreaOffset = kImageOffset + 0x3000;
constexpr u32 kFileAreaBase = 0x1000;
// Stored file offsets are the disc's minus file area offset - image offset - base.
constexpr u32 kShift = kFileAreaOffset - kImageOffset - kFileAreaBase;

struct TGC
{
  std::vector<u8> file;
  u32 fst_offset;
  u32 fst_size;
};

// The fixture's disc embedded after a TGC header: the disc header's DOL and FST pointers are
// garbage and the FST's file offsets are stored moved by -kShift, as TGC files keep them.
TGC MakeTGC(const std::vector<u8>& iso)
{
  TGC tgc;
  std::vector<u8> image = iso;
  const u32 dol_offset = Common::swap32(image.data() + 0x420);
  tgc.fst_offset = Common::swap32(image.data() + 0x424);
  tgc.fst_size = Common::swap32(image.data() + 0x428);
  PutBE32(image, 0x420, 0xDEADBEEF);
  PutBE32(image, 0x424, 0xCAFEF00D);
  const u32 entries = Common::swap32(image.data() + tgc.fst_offset + 8);
  for (u32 i = 0; i < entries; ++i)
  {
    const size_t entry = tgc.fst_offset + 12 * size_t{i};
    if (image[entry] == 0)
      PutBE32(image, entry + 4, Common::swap32(image.data() + entry + 4) - kShift);
  }

  tgc.file.assign(kImageOffset, 0);
  const u8 magic[] = {0xAE, 0x0F, 0x38, 0xA2};
  std::copy(std::begin(magic), std::end(magic), tgc.file.begin());
  PutBE32(tgc.file, 0x08, kImageOffset);
  PutBE32(tgc.file, 0x10, kImageOffset + tgc.fst_offset);
  PutBE32(tgc.file, 0x14, tgc.fst_size);
  PutBE32(tgc.file, 0x1C, kImageOffset + dol_offset);
  PutBE32(tgc.file, 0x24, kFileAreaOffset);
  PutBE32(tgc.file, 0x34, kFileAreaBase);
  tgc.file.insert(tgc.file.end(), image.begin(), image.end());
  return tgc;
}
} // namespace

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
  EXPECT_EQ(reader->GetDataSize(), tgc.file.size() - kImageOffset);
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
      std::equal(bytes.begin(), bytes.end(), tgc.file.begin() + kImageOffset + tgc.fst_offset));

  // An FST size beyond the file is not allocated; the table then reads as stored.
  {
    DiscLogCapture log;
    PutBE32(tgc.file, 0x14, 0xFFFFFFF0);
    WriteFile(path, tgc.file);
    reader = DiscIO::CreateBlobReader(path);
    ASSERT_TRUE(reader);
    EXPECT_NE(log.Take().find("lies beyond the file"), std::string::npos);
    ASSERT_TRUE(reader->Read(tgc.fst_offset, bytes.size(), bytes.data()));
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), tgc.file.begin() + kImageOffset + tgc.fst_offset));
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
