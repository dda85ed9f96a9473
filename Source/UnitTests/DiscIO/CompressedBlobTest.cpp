#include "DiscIO/CompressedBlob.h"

#include <gtest/gtest.h>

#include "DiscFixture.h"

using namespace DiscTest;

namespace
{
u64 LE64(const std::vector<u8>& bytes, size_t offset)
{
  u64 value = 0;
  for (size_t i = 0; i < 8; ++i)
    value |= u64{bytes[offset + i]} << (8 * i);
  return value;
}

u32 LE32(const std::vector<u8>& bytes, size_t offset)
{
  return static_cast<u32>(LE64(bytes, offset) & 0xFFFFFFFF);
}

void PutLE32(std::vector<u8>& bytes, size_t offset, u32 value)
{
  for (size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}
} // namespace

class CompressedBlobWit : public testing::TestWithParam<const char*>
{
};

TEST_P(CompressedBlobWit, ReadsWitImagesLikeTheSource)
{
  GameDisc disc;
  const std::string gcz = disc.temp / "game.gcz";
  disc.Wit(std::string("copy -G --gcz-block ") + GetParam() + " " + Quote(disc.iso) + " " +
           Quote(gcz));

  auto reader = DiscIO::CreateBlobReader(gcz);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetBlobType(), DiscIO::BlobType::GCZ);
  EXPECT_EQ(reader->GetCompressionMethod(), "Deflate");
  EXPECT_EQ(reader->GetRawSize(), ReadFile(gcz).size());
  const std::vector<u8> source = ReadFile(disc.iso);
  EXPECT_EQ(ReadAll(*reader), source);

  // Reads that straddle blocks, in no particular order, and through a copy.
  auto copy = reader->CopyReader();
  ASSERT_TRUE(copy);
  const u64 block = reader->GetBlockSize();
  for (const u64 offset : {block * 3 - 5, u64{7}, block * 9 + 1, source.size() - 100})
  {
    std::vector<u8> bytes(100);
    ASSERT_TRUE(copy->Read(offset, bytes.size(), bytes.data()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source.begin() + offset));
  }
  u8 byte;
  EXPECT_TRUE(reader->Read(source.size(), 0, &byte));
  EXPECT_FALSE(reader->Read(source.size() - 1, 2, &byte));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CompressedBlobWit, testing::Values("16K", "32K"));

TEST(CompressedBlob, FlippedByteInACompressedBlockFailsTheRead)
{
  GameDisc disc;
  const std::string gcz = disc.temp / "game.gcz";
  disc.Wit("copy -G --gcz-block 16K " + Quote(disc.iso) + " " + Quote(gcz));
  std::vector<u8> image = ReadFile(gcz);
  const u32 block_size = LE32(image, 24);
  const u32 blocks = LE32(image, 28);
  const size_t data_start = 32 + 12 * size_t{blocks};

  // The first block is the disc header, which compresses well.
  const u64 pointer = LE64(image, 32);
  ASSERT_EQ(pointer >> 63, 0u) << "block 0 is expected to be compressed";
  image[data_start + pointer + 10] ^= 0x01;
  WriteFile(gcz, image);

  DiscLogCapture log;
  auto reader = DiscIO::CreateBlobReader(gcz);
  ASSERT_TRUE(reader);
  std::vector<u8> bytes(64);
  EXPECT_FALSE(reader->Read(0, bytes.size(), bytes.data()));
  EXPECT_NE(log.Take().find("is corrupt.\nHash of block 0 is"), std::string::npos);
  // Blocks that are intact still read.
  const std::vector<u8> source = ReadFile(disc.iso);
  EXPECT_TRUE(reader->Read(block_size, bytes.size(), bytes.data()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source.begin() + block_size));
}

TEST(CompressedBlob, RejectsHeadersThatDoNotFitTheFile)
{
  TempFolder temp;
  const std::string path = temp / "bad.gcz";
  std::vector<u8> header(32 + 12, 0);
  PutLE32(header, 0, 0xB10BC001);
  PutLE32(header, 16, 0x8000);
  PutLE32(header, 24, 0x8000);

  // A block count whose tables would exceed the file.
  PutLE32(header, 28, 0x40000000);
  WriteFile(path, header);
  EXPECT_FALSE(DiscIO::CreateBlobReader(path));

  // A block size of 0 opens but never divides by zero.
  PutLE32(header, 24, 0);
  PutLE32(header, 28, 1);
  WriteFile(path, header);
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  u8 byte;
  EXPECT_FALSE(reader->Read(0, 1, &byte));

  // A stored size beyond the scratch buffer fails the block.
  PutLE32(header, 8, 0x7FFFFFFF);
  PutLE32(header, 24, 0x8000);
  WriteFile(path, header);
  reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->Read(0, 1, &byte));

  // Too short for a header: no reader, and no fall-back to a plain one.
  header.resize(20);
  WriteFile(path, header);
  EXPECT_FALSE(DiscIO::CreateBlobReader(path));
}
