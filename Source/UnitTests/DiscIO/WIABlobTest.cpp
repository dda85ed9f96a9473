#include "DiscIO/WIABlob.h"

#include <gtest/gtest.h>

#include "Common/Crypto/SHA1.h"
#include "ImageFixture.h"

using namespace DiscTest;

namespace
{
const std::string kTool = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/rvz_tool.py";

u32 BE32(const std::vector<u8>& bytes, size_t offset)
{
  return Common::swap32(bytes.data() + offset);
}

u64 BE64(const std::vector<u8>& bytes, size_t offset)
{
  return Common::swap64(bytes.data() + offset);
}

void PutBE64(std::vector<u8>& bytes, size_t offset, u64 value)
{
  PutBE32(bytes, offset, static_cast<u32>(value >> 32));
  PutBE32(bytes, offset + 4, static_cast<u32>(value));
}

// Recomputes both header hashes after a test changed header fields.
void RehashHeaders(std::vector<u8>& image)
{
  const u32 header_2_size = BE32(image, 0x0C);
  const auto h2 = Common::SHA1::CalculateDigest(image.data() + 0x48, header_2_size);
  std::copy(h2.begin(), h2.end(), image.begin() + 0x10);
  const auto h1 = Common::SHA1::CalculateDigest(image.data(), 0x34);
  std::copy(h1.begin(), h1.end(), image.begin() + 0x34);
}
} // namespace

class WIABlobWit : public testing::TestWithParam<std::pair<const char*, const char*>>
{
};

TEST_P(WIABlobWit, ReadsWitImagesLikeTheSource)
{
  const auto [mode, method] = GetParam();
  GameDisc disc;
  const std::string wia = disc.temp / "game.wia";
  disc.Wit(std::string("copy --wia=") + mode + " " + Quote(disc.iso) + " " + Quote(wia));
  ExpectImageReadsAs(disc, wia, DiscIO::BlobType::WIA, ReadFile(disc.iso));

  auto reader = DiscIO::CreateBlobReader(wia);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetCompressionMethod(), method);
  EXPECT_TRUE(reader->GetCompressionLevel().has_value());
  EXPECT_EQ(reader->GetDataSize(), ReadFile(disc.iso).size());
  EXPECT_EQ(reader->GetDataSizeType(), DiscIO::DataSizeType::Accurate);
  EXPECT_EQ(reader->GetBlockSize() % 0x200000, 0u);
  u8 byte;
  EXPECT_TRUE(reader->Read(reader->GetDataSize(), 0, &byte));
  EXPECT_FALSE(reader->Read(reader->GetDataSize() - 1, 2, &byte));
}

INSTANTIATE_TEST_SUITE_P(Methods, WIABlobWit,
                         testing::Values(std::pair{"NONE", ""}, std::pair{"PURGE", "Purge"},
                                         std::pair{"BZIP2", "bzip2"}, std::pair{"LZMA", "LZMA"},
                                         std::pair{"LZMA2", "LZMA2"}));
