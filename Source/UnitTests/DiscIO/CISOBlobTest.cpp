/*
 * Opens CISO images through CreateBlobReader and compares what they read with bytes known
 * beforehand, first for an image made by wit and then for small ones built in memory. SmallCISO
 * builds a valid image, which the last two tests write to a temporary folder, one as it stands and
 * one after damaging its length or block size.
 */
#include "DiscIO/Blob/CISOBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/ImageFixture.h"

using namespace DiscTest;

TEST(CISOBlob, ReadsWitImagesLikeTheSource)
{
  GameDisc disc;
  const std::string ciso = disc.temp / "game.ciso";
  disc.Wit("copy -C " + Quote(disc.iso) + " " + Quote(ciso));
  ExpectImageReadsAs(disc, ciso, DiscIO::BlobType::CISO, ReadFile(disc.iso));

  auto reader = DiscIO::CreateBlobReader(ciso);
  ASSERT_TRUE(reader);
  // The header is 4 bytes of magic, 4 of block size and 32760 map bytes, 0x8000 in total. The size
  // comes from the map's capacity, so it is an upper bound and not the disc's length.
  EXPECT_EQ(reader->GetDataSize(), reader->GetBlockSize() * 32760);
  EXPECT_EQ(reader->GetDataSizeType(), DiscIO::DataSizeType::UpperBound);
}

namespace
{
void PutLE32(std::vector<u8>& bytes, size_t offset, u32 value)
{
  for (size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

// Blocks of 16 bytes; disc blocks 0 and 3 stored, 1, 2 (map byte 2) and 4 (0xFF) absent.
std::vector<u8> SmallCISO()
{
  std::vector<u8> file(0x8000, 0);
  std::memcpy(file.data(), "CISO", 4);
  PutLE32(file, 4, 16);
  file[8 + 0] = 1;
  file[8 + 2] = 2;
  file[8 + 3] = 1;
  file[8 + 4] = 0xFF;
  // Two stored blocks follow the header, 0xA0 to 0xAF for disc block 0 and 0xB0 to 0xBF for block
  // 3.
  for (u8 i = 0; i < 32; ++i)
    file.push_back(static_cast<u8>(0xA0 + i));
  return file;
}
} // namespace

TEST(CISOBlob, AbsentBlocksReadAsZerosAndBoundsHold)
{
  TempFolder temp;
  const std::string path = temp / "small.ciso";
  WriteFile(path, SmallCISO());
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetBlobType(), DiscIO::BlobType::CISO);

  // The 0xEE fill shows that absent blocks are written as zeros and not skipped. Bytes 8 to 87
  // cover 8 stored, 32 absent, 16 stored and 24 absent.
  std::vector<u8> bytes(80, 0xEE);
  ASSERT_TRUE(reader->Read(8, bytes.size(), bytes.data()));
  std::vector<u8> expected;
  for (u8 i = 8; i < 16; ++i)
    expected.push_back(static_cast<u8>(0xA0 + i));
  expected.resize(8 + 32, 0);
  for (u8 i = 16; i < 32; ++i)
    expected.push_back(static_cast<u8>(0xA0 + i));
  expected.resize(80, 0);
  EXPECT_EQ(bytes, expected);

  u8 byte;
  EXPECT_TRUE(reader->Read(16 * 32760 - 1, 1, &byte));
  EXPECT_FALSE(reader->Read(16 * 32760 - 1, 2, &byte));
}

TEST(CISOBlob, RejectsShortFilesAndNeverDividesByAZeroBlockSize)
{
  TempFolder temp;
  const std::string path = temp / "bad.ciso";
  std::vector<u8> file = SmallCISO();
  // One byte short of the 0x8000-byte header.
  file.resize(0x7FFF);
  WriteFile(path, file);
  EXPECT_FALSE(DiscIO::CreateBlobReader(path)) << "no fall-back to the plain reader";

  file = SmallCISO();
  PutLE32(file, 4, 0);
  WriteFile(path, file);
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  u8 byte;
  EXPECT_FALSE(reader->Read(0, 1, &byte));
}
