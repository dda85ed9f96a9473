/*
 * Reads GCZ images made by wit in two block sizes, then images that are damaged or built by hand.
 * The little-endian helpers read and patch the header and tables directly, so the tests can aim at
 * a single field or block. Two kinds of failure are told apart: a header that cannot fit its file
 * gives no reader, while a bad block lets the image open and fails when that block is read.
 */
#include "DiscIO/Blob/CompressedBlob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

namespace
{
// Builds the value byte by byte, so the host's byte order does not matter. Each byte is widened to
// 64 bits first, since shifting a promoted int by 32 or more is undefined.
u64 LE64(const std::vector<u8>& bytes, size_t offset)
{
  u64 value = 0;
  for (size_t i = 0; i < 8; ++i)
    value |= u64{bytes[offset + i]} << (8 * i);
  return value;
}

// Takes the low half of an eight-byte read, so eight bytes must be present at the offset and not
// just four.
u32 LE32(const std::vector<u8>& bytes, size_t offset)
{
  return static_cast<u32>(LE64(bytes, offset) & 0xFFFFFFFF);
}

void PutLE64(std::vector<u8>& bytes, size_t offset, u64 value)
{
  for (size_t i = 0; i < 8; ++i)
    bytes[offset + i] = static_cast<u8>(value >> (8 * i));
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
  // With 16 KiB blocks the first read starts at 49147 and takes 5 bytes from block 2 and 95 from
  // block 3. The next goes back to block 0, so blocks are not visited in order.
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
  // The data follows a 32-byte header and 12 bytes of tables per block, so ten blocks would put it
  // at 152. Block pointers count from here.
  const size_t data_start = 32 + 12 * size_t{blocks};

  // The first block is the disc header, which compresses well.
  const u64 pointer = LE64(image, 32);
  // A set top bit marks a block stored uncompressed. With it clear, the pointer can also be added
  // below as a plain offset.
  ASSERT_EQ(pointer >> 63, 0u) << "block 0 is expected to be compressed";
  image[data_start + pointer + 10] ^= 0x01;
  WriteFile(gcz, image);

  DiscLogCapture log;
  // Opening still succeeds because block hashes are checked when a block is read.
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
  // Builds an image with zeroed tables and the given amount of zeroed block data. One block and 64
  // data bytes give 32 + 12 + 64 = 108 bytes.
  const auto header = [](u64 data_size, u32 block_size, u32 blocks, size_t data_bytes = 0)
  {
    std::vector<u8> bytes(32 + 12 * size_t{blocks} + data_bytes, 0);
    PutLE32(bytes, 0, 0xB10BC001);
    PutLE64(bytes, 16, data_size);
    PutLE32(bytes, 24, block_size);
    PutLE32(bytes, 28, blocks);
    return bytes;
  };

  struct Case
  {
    const char* what;
    std::vector<u8> bytes;
  };
  std::vector<Case> refused = {
      {"tables larger than the file", header(0x8000, 0x8000, 1)},
      {"a 32-byte file with a 2 GiB block", header(0, 0x7FFFFFBF, 0)},
      {"a block beyond any writer's", header(0x2000000, 0x2000000, 1, 0x10000)},
      {"a block the file cannot hold", header(0x100000, 0x100000, 1, 64)},
      {"a block size of 0 with data", header(0x8000, 0, 1)},
      {"a data size past the blocks", header(0x8001, 0x8000, 1, 64)},
      {"a data size of 2^50", header(u64{1} << 50, 0x8000, 1, 64)},
      {"a data size of 2^64-1", header(~u64{0}, 0x8000, 1, 64)},
      {"too short for a header", std::vector<u8>(20, 0)},
  };
  // Patched after building, so the 12 GiB of tables that this block count implies are claimed but
  // not allocated.
  PutLE32(refused[0].bytes, 28, 0x40000000);
  // With the magic in place the 20 bytes are recognised as this format, and are refused for their
  // length instead of opening as a plain image.
  PutLE32(refused.back().bytes, 0, 0xB10BC001);
  for (const Case& c : refused)
  {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    // No reader, and no fall-back to a plain one.
    EXPECT_FALSE(DiscIO::CreateBlobReader(path));
  }

  // An image with no data opens with a block size of 0 and never divides by it.
  WriteFile(path, header(0, 0, 1));
  auto reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  u8 byte;
  EXPECT_TRUE(reader->Read(0, 0, &byte));
  EXPECT_FALSE(reader->Read(0, 1, &byte));

  // A stored size beyond the scratch buffer fails the block.
  std::vector<u8> image = header(0x8000, 0x8000, 1, 64);
  // Offset 8 holds the stored size. Opening accepts the value, so the failure has to come from the
  // read.
  PutLE32(image, 8, 0x7FFFFFFF);
  WriteFile(path, image);
  reader = DiscIO::CreateBlobReader(path);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->Read(0, 1, &byte));
}
