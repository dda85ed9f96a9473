/*
 * Checks how a disc image is opened and how its blocks are cached. The first test gives the
 * factory small files and a game folder and looks at the kind of reader that comes back, if any.
 * The second drives the shared block cache through a fake reader that counts its decodes, so a
 * cache hit or an eviction shows as a number.
 */
#include "DiscIO/Blob/Blob.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

TEST(Blob, FactoryPicksTheReader)
{
  GameDisc disc(std::vector<GameFile>{});
  const TempFolder& temp = disc.temp;
  WriteFile(temp / "three", {1, 2, 3});
  WriteFile(temp / "plain.bin", Pattern(100, 1));
  WriteFile(temp / "ciso", {'C', 'I', 'S', 'O', 0, 0, 0, 0});

  // A folder, a missing path, a file of three bytes and a CISO magic without a full header each
  // give a null reader.
  EXPECT_FALSE(DiscIO::CreateBlobReader(temp.Path().string()));
  EXPECT_FALSE(DiscIO::CreateBlobReader(temp / "missing"));
  EXPECT_FALSE(DiscIO::CreateBlobReader(temp / "three"));
  EXPECT_FALSE(DiscIO::CreateBlobReader(temp / "ciso"));

  auto plain = DiscIO::CreateBlobReader(temp / "plain.bin");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetBlobType(), DiscIO::BlobType::Plain);
  EXPECT_EQ(plain->GetDataSize(), 100u);

  // Naming the game's DOL opens the folder around it as a disc.
  auto directory = DiscIO::CreateBlobReader(disc.dol.string());
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->GetBlobType(), DiscIO::BlobType::Directory);
  EXPECT_EQ(directory->GetRawSize(), 0u);
}

namespace
{
// Blocks of 16 bytes whose bytes all hold the block number; counts the decodes.
class CountingSectorReader final : public DiscIO::SectorReader
{
public:
  explicit CountingSectorReader(u64 blocks) : m_blocks(blocks) { SetSectorSize(16); }

  DiscIO::BlobType GetBlobType() const override { return DiscIO::BlobType::GCZ; }
  std::unique_ptr<DiscIO::BlobReader> CopyReader() const override { return nullptr; }
  u64 GetRawSize() const override { return 0; }
  u64 GetDataSize() const override { return m_blocks * 16; }
  DiscIO::DataSizeType GetDataSizeType() const override { return DiscIO::DataSizeType::Accurate; }
  u64 GetBlockSize() const override { return 16; }
  bool HasFastRandomAccessInBlock() const override { return false; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }

  // Counts the call and fills the buffer even for a block past the end; the return value alone
  // reports the failure.
  bool GetBlock(u64 block, u8* out) override
  {
    ++decodes[block];
    std::fill(out, out + 16, static_cast<u8>(block));
    return block < m_blocks;
  }

  std::map<u64, int> decodes;

private:
  u64 m_blocks;
};
} // namespace

TEST(SectorReader, CachesBlocksAndEvictsTheLeastRecent)
{
  CountingSectorReader reader(64);
  u8 out[40];
  // Bytes 10 to 49: block 0 gives six bytes, so out[6] is the first of block 1, and out[39], byte
  // 49, lies in block 3.
  ASSERT_TRUE(reader.Read(10, 40, out)); // blocks 0 to 3
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[6], 1);
  EXPECT_EQ(out[39], 3);

  for (u64 block = 4; block < 32; ++block)
    ASSERT_TRUE(reader.Read(block * 16, 1, out));
  // Touch block 0 again so that block 1 becomes the oldest.
  ASSERT_TRUE(reader.Read(0, 1, out));
  // Blocks 0 to 31 fill the cache's 32 places, so block 32 pushes one out.
  ASSERT_TRUE(reader.Read(32 * 16, 1, out));
  for (const auto& [block, count] : reader.decodes)
    EXPECT_EQ(count, 1) << block;

  ASSERT_TRUE(reader.Read(0, 16, out));
  EXPECT_EQ(reader.decodes[0], 1);
  ASSERT_TRUE(reader.Read(16, 1, out));
  EXPECT_EQ(reader.decodes[1], 2);

  EXPECT_TRUE(reader.Read(64 * 16, 0, out));
  EXPECT_FALSE(reader.Read(64 * 16, 1, out));
  // The end of this range wraps around to 1, which must not pass for a small offset.
  EXPECT_FALSE(reader.Read(UINT64_MAX, 2, out));
}
