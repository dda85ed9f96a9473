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

namespace
{
struct RVZImage
{
  std::string junk_iso;
  std::string wia;
  std::string rvz;
  std::string stats;
};

// The fixture's disc with junk in two unused areas and 128 KiB of zeros appended, as a wit WIA
// and as the RVZ our tool transcodes it to.
RVZImage MakeRVZ(const GameDisc& disc, u32 chunk_size)
{
  RVZImage image;
  const std::string padded = disc.temp / "padded.iso";
  std::vector<u8> bytes = ReadFile(disc.iso);
  bytes.resize(bytes.size() + 0x20000, 0);
  WriteFile(padded, bytes);
  image.junk_iso = disc.temp / "junk.iso";
  image.wia = disc.temp / "junk.wia";
  image.rvz = disc.temp / "junk.rvz";
  bool ok = false;
  Shell("python3 " + Quote(kTool) + " junk " + Quote(padded) + " " + Quote(image.junk_iso) +
            " 0x31388-0x38000 0x51170-0x58000",
        &ok);
  EXPECT_TRUE(ok);
  disc.Wit("copy --wia=NONE " + Quote(image.junk_iso) + " " + Quote(image.wia));
  image.stats = Shell("python3 " + Quote(kTool) + " transcode " + Quote(image.wia) + " " +
                          Quote(image.rvz) + " " + std::to_string(chunk_size),
                      &ok);
  EXPECT_TRUE(ok) << image.stats;
  return image;
}

int Stat(const std::string& stats, const std::string& name)
{
  const size_t at = stats.find(name + " ");
  return at == std::string::npos ? -1 : std::stoi(stats.substr(at + name.size() + 1));
}
} // namespace

class RVZBlob : public testing::TestWithParam<u32>
{
};

TEST_P(RVZBlob, ReadsTranscodedImagesWithJunkAndZeroGroups)
{
  GameDisc disc;
  const RVZImage image = MakeRVZ(disc, GetParam());
  const std::vector<u8> source = ReadFile(image.junk_iso);
  // The junk reached the image.
  ASSERT_NE(std::vector<u8>(source.begin() + 0x51170, source.begin() + 0x58000),
            std::vector<u8>(0x58000 - 0x51170, 0));
  EXPECT_GT(Stat(image.stats, "packed"), 0) << image.stats;
  EXPECT_GT(Stat(image.stats, "compressed"), 0) << image.stats;
  if (GetParam() == 0x8000)
  {
    EXPECT_GT(Stat(image.stats, "zero"), 0) << image.stats;
    EXPECT_GT(Stat(image.stats, "stored"), 0) << image.stats;
  }

  ExpectImageReadsAs(disc, image.rvz, DiscIO::BlobType::RVZ, source, image.wia);
  auto reader = DiscIO::CreateBlobReader(image.rvz);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetCompressionMethod(), "Zstandard");
  EXPECT_EQ(reader->GetCompressionLevel(), 3);
  EXPECT_EQ(reader->GetBlockSize(), GetParam());

  // Junk read alone, from inside a junk record and across its end.
  std::vector<u8> piece(0x300);
  ASSERT_TRUE(reader->Read(0x57E00, piece.size(), piece.data()));
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), source.begin() + 0x57E00));
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, RVZBlob, testing::Values(0x8000u, 0x200000u));
