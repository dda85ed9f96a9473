/*
 * Tests the loaders for custom textures with images that ImageMagick writes on the spot, both
 * whole and then cut short or patched at known header offsets. Convert runs the program in a
 * scratch directory and returns the file's bytes, which the loaders take directly from memory. The
 * fixture skips its tests where the program is missing. Size validation is tested apart from it on
 * hand-made data, since it needs no image file.
 */
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Assets/CustomTextureData.h"

namespace
{
using Level = VideoCommon::CustomTextureData::ArraySlice::Level;
using VideoCommon::CustomTextureData;

// The bytes of an image ImageMagick writes from `arguments` to a file named `name`.
std::vector<u8> Convert(const TestPeer::ScratchDir& dir, const std::string& arguments,
                        const std::string& name)
{
  // The arguments reach the shell as they are, so a colour with parentheses must bring its own
  // quotes, while the path is quoted here. The extension of the name picks the format written, and
  // 2>&1 puts the program's messages into the failure text.
  const std::string path = dir.File(name);
  const TestPeer::PeerResult result = TestPeer::RunCommand(
      fmt::format("convert {} {} 2>&1", arguments, TestPeer::ShellQuote(path)));
  EXPECT_EQ(result.status, 0) << result.out;
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(path, text));
  return {text.begin(), text.end()};
}

// The chunk checksum of PNG (CRC-32, reflected, polynomial 0xEDB88320).
u32 PngCrc(std::span<const u8> bytes)
{
  // Starts from all ones and is inverted at the end, as the standard asks. In the inner loop 0 -
  // (crc & 1) is either all ones or zero, so the polynomial is mixed in just when the bit shifted
  // out is set.
  u32 crc = 0xFFFFFFFF;
  for (const u8 byte : bytes)
  {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Stores the highest byte first, as PNG does: 0x4000 becomes 00 00 40 00. Four bytes must exist
// from the offset on, as nothing here checks it.
void PutBigEndian(std::vector<u8>* bytes, std::size_t offset, u32 value)
{
  for (int i = 0; i < 4; ++i)
    (*bytes)[offset + i] = static_cast<u8>(value >> (24 - 8 * i));
}

class CustomTextureDataTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A skip in SetUp keeps the test body from running, so the bodies can rely on the program.
    if (!TestPeer::ProgramOnPath("convert"))
      GTEST_SKIP() << "ImageMagick is not installed";
  }
  TestPeer::ScratchDir m_dir;
};
} // namespace

TEST_F(CustomTextureDataTest, DDSMipChainsKeepTheirFormatSizesAndBytes)
{
  struct Case
  {
    const char* arguments;
    AbstractTextureFormat format;
    u32 levels;
  };
  // A full chain from 16x8 runs 8x4, 4x2, 2x1, 1x1, five levels in all. The last case asks for no
  // mipmaps and so has the base level alone.
  const Case cases[] = {
      {"-size 16x8 xc:red -define dds:compression=dxt1", AbstractTextureFormat::DXT1, 5},
      {"-size 16x8 xc:'rgba(255,0,0,0.5)' -define dds:compression=dxt5",
       AbstractTextureFormat::DXT5, 5},
      {"-size 16x8 xc:'rgba(10,20,30,0.5)' -define dds:compression=none",
       AbstractTextureFormat::BGRA8, 5},
      {"-size 16x8 xc:red -define dds:compression=dxt1 -define dds:mipmaps=0",
       AbstractTextureFormat::DXT1, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.arguments);
    const std::vector<u8> file = Convert(m_dir, c.arguments, "image.dds");
    CustomTextureData::ArraySlice slice;
    ASSERT_TRUE(VideoCommon::LoadDDSTexture(file, &slice));
    ASSERT_EQ(slice.m_levels.size(), c.levels);
    // The 4-byte magic and the 124-byte DDS header.
    std::size_t total = 128;
    for (u32 i = 0; i < c.levels; ++i)
    {
      const Level& level = slice.m_levels[i];
      EXPECT_EQ(level.format, c.format);
      // The shorter side reaches 1 first and must stay there: at level 4, 8 >> 4 would be 0.
      EXPECT_EQ(level.width, std::max(1u, 16u >> i));
      EXPECT_EQ(level.height, std::max(1u, 8u >> i));
      total += level.data.size();
    }
    // Every byte after the header belongs to a level.
    EXPECT_EQ(total, file.size());
    if (c.format == AbstractTextureFormat::BGRA8)
    {
      EXPECT_EQ(slice.m_levels[0].row_length, 16u);
      // The bytes are in blue, green, red order, so the colour 10, 20, 30 reads backwards.
      EXPECT_EQ(slice.m_levels[0].data[0], 30);
      EXPECT_EQ(slice.m_levels[0].data[1], 20);
      EXPECT_EQ(slice.m_levels[0].data[2], 10);
    }
  }
}

TEST_F(CustomTextureDataTest, DDSReaderRejectsShortFilesAndImpossibleChains)
{
  const std::vector<u8> file =
      Convert(m_dir, "-size 16x8 xc:red -define dds:compression=dxt1", "image.dds");
  CustomTextureData::ArraySlice slice;
  // A marker level: if it is still the only one after a failed load, the loader left its output
  // alone.
  slice.m_levels.resize(1);
  // Any cut loses part of the header or of a level.
  for (std::size_t size = 0; size < file.size(); ++size)
  {
    ASSERT_FALSE(VideoCommon::LoadDDSTexture(std::span(file).first(size), &slice)) << size;
    ASSERT_EQ(slice.m_levels.size(), 1u);
  }

  struct Patch
  {
    std::size_t offset;
    u32 value;
    const char* what;
  };
  // Offsets count from the start of the file, so the 4 is the magic and the rest is the place
  // within the header. The first patch claims 6 levels where 16x8 allows 5.
  const Patch patches[] = {
      {4 + 24, 6, "more levels than halvings to 1x1"},
      {4 + 8, 0, "zero height"},
      {4 + 12, 0x80000000, "huge width"},
      {0, 0x20534444 ^ 1, "bad magic"},
      {4 + 80, 0x34545844, "unknown four-character code"},
  };
  for (const Patch& p : patches)
  {
    // A fresh copy each time, so each rejection has a single cause.
    std::vector<u8> bad = file;
    std::memcpy(bad.data() + p.offset, &p.value, sizeof(p.value));
    EXPECT_FALSE(VideoCommon::LoadDDSTexture(bad, &slice)) << p.what;
  }
}

TEST_F(CustomTextureDataTest, PNGGivesRGBAOrFailsWhole)
{
  const std::vector<u8> file = Convert(m_dir, "-size 4x2 xc:'rgba(1,2,3,0.6)'", "image.png");
  Level level;
  ASSERT_TRUE(VideoCommon::LoadPNGTexture(file, &level));
  EXPECT_EQ(level.format, AbstractTextureFormat::RGBA8);
  EXPECT_EQ(level.width, 4u);
  EXPECT_EQ(level.height, 2u);
  ASSERT_EQ(level.data.size(), 4u * 2 * 4);
  EXPECT_EQ(level.data[0], 1);
  EXPECT_EQ(level.data[1], 2);
  EXPECT_EQ(level.data[2], 3);
  // The alpha of 0.6 is 0.6 * 255 = 153.
  EXPECT_EQ(level.data[3], 153);

  Level untouched;
  EXPECT_FALSE(VideoCommon::LoadPNGTexture(std::span(file).first(file.size() / 2), &untouched));
  EXPECT_TRUE(untouched.data.empty());

  // A small file whose (well-formed) header claims a huge image is refused before anything is
  // allocated for it.
  for (const u32 side : {0x10000u, 0x4000u})
  {
    // PNG keeps the width at offset 16 and the height at 20. The checksum at 29 covers 17 bytes
    // from offset 12, the chunk type and its 13 data bytes. It is computed again so that the size
    // is the reason for refusal, not a bad checksum. A side of 0x10000 gives 2^32 pixels, which
    // wraps to 0 in 32 bits, and 0x4000 gives 2^30 bytes at 4 per pixel.
    std::vector<u8> huge = file;
    PutBigEndian(&huge, 16, side);
    PutBigEndian(&huge, 20, side);
    PutBigEndian(&huge, 29, PngCrc(std::span(huge).subspan(12, 17)));
    EXPECT_FALSE(VideoCommon::LoadPNGTexture(huge, &untouched)) << side;
    EXPECT_TRUE(untouched.data.empty());
  }
}

TEST(CustomTextureDataValidation, LevelZeroMustBeAWholeUpscaleOfTheNativeSize)
{
  struct Case
  {
    u32 width;
    u32 height;
    bool valid;
  };
  // Against the native 64x32, the rejected sizes are 1.5 times as wide or 1.5 times as high, so
  // each axis is checked by itself.
  const Case cases[] = {{64, 32, true}, {128, 64, true}, {96, 32, false}, {64, 48, false}};
  for (const Case& c : cases)
  {
    CustomTextureData data;
    data.m_slices.resize(1);
    // The pixel data is left empty, as the verdict rests on the dimensions.
    data.m_slices[0].m_levels.push_back(
        {{}, AbstractTextureFormat::RGBA8, c.width, c.height, c.width});
    LogCapture log({"Video"});
    EXPECT_EQ(VideoCommon::ValidateTextureData("tex", data, 64, 32), c.valid) << c.width;
    // The message must appear exactly when the data is rejected, so a valid size logs no such
    // complaint.
    EXPECT_EQ(
        log.Contains(fmt::format("Invalid texture data size {}x{} for asset 'tex'. Please use "
                                 "an integer upscaling factor based on the native size "
                                 "64x32.",
                                 c.width, c.height)),
        !c.valid);
  }
}
