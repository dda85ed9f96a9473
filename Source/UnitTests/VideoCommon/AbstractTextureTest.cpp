/*
 * Checks the texture layer without a GPU. The format tests compare static size, block and stride
 * functions and plain configs with tables of expected values. The staging tests write and read
 * texels through the null device's staging texture, including ranges that do not fit. The save
 * test is the one that needs an installed device, so it swaps g_gfx itself and puts it back at its
 * end. Where a call is expected to be refused, an AlertRecorder is alive around it to collect the
 * alert.
 */
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/Image.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/NullTexture.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace
{
using F = AbstractTextureFormat;

// One mip level and no flags, so a config from here is neither a render target nor a compute image
// until a test sets a flag.
TextureConfig Config(u32 width, u32 height, F format = F::RGBA8)
{
  return TextureConfig(width, height, 1, 1, 1, format, 0, AbstractTextureType::Texture_2DArray);
}
} // namespace

TEST(AbstractTextureTest, FormatTable)
{
  // For compressed formats the byte count is that of a whole block: DXT1 stores 4x4 texels in 8
  // bytes and the other three use 16. For the rest, a block is one texel.
  const struct
  {
    F format;
    u32 bytes;
    u32 block;
    bool compressed, depth, stencil;
  } cases[] = {
      {F::RGBA8, 4, 1, false, false, false},    {F::BGRA8, 4, 1, false, false, false},
      {F::RGB10_A2, 4, 1, false, false, false}, {F::RGBA16F, 8, 1, false, false, false},
      {F::DXT1, 8, 4, true, false, false},      {F::DXT3, 16, 4, true, false, false},
      {F::DXT5, 16, 4, true, false, false},     {F::BPTC, 16, 4, true, false, false},
      {F::R16, 2, 1, false, false, false},      {F::D16, 2, 1, false, true, false},
      {F::D24_S8, 4, 1, false, true, true},     {F::R32F, 4, 1, false, false, false},
      {F::D32F, 4, 1, false, true, false},      {F::D32F_S8, 8, 1, false, true, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(static_cast<u32>(c.format));
    EXPECT_EQ(AbstractTexture::GetTexelSizeForFormat(c.format), c.bytes);
    EXPECT_EQ(AbstractTexture::GetBlockSizeForFormat(c.format), c.block);
    EXPECT_EQ(AbstractTexture::IsCompressedFormat(c.format), c.compressed);
    EXPECT_EQ(AbstractTexture::IsDepthFormat(c.format), c.depth);
    EXPECT_EQ(AbstractTexture::IsStencilFormat(c.format), c.stencil);
  }
}

TEST(AbstractTextureTest, RowStrides)
{
  // Compressed rows count whole blocks, rounded down but never below one. BPTC with 7 texels gives
  // 7 / 4 = 1 block, 16 bytes, DXT5 with 8 gives 2 blocks, 32 bytes, and DXT3 with 0 still gives
  // 16.
  const struct
  {
    F format;
    u32 row_length;
    u32 stride;
  } cases[] = {
      {F::DXT1, 3, 8},  {F::DXT1, 8, 16},  {F::BPTC, 7, 16}, {F::DXT5, 8, 32},
      {F::DXT3, 0, 16}, {F::RGBA8, 3, 12}, {F::R16, 5, 10},  {F::D32F_S8, 2, 16},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(AbstractTexture::CalculateStrideForFormat(c.format, c.row_length), c.stride)
        << static_cast<u32>(c.format) << " x " << c.row_length;
  }
  // Each level halves both sides and stops at 1. Level 40 matters because shifting a 32-bit size
  // that far is undefined in C++, so it cannot be left to a plain shift.
  EXPECT_EQ(Config(16, 8).GetMipRect(5), (Rectangle{0, 0, 1, 1}));
  EXPECT_EQ(Config(16, 8).GetMipRect(1), (Rectangle{0, 0, 8, 4}));
  EXPECT_EQ(Config(16, 8).GetMipRect(40), (Rectangle{0, 0, 1, 1}));
  // Level 2 of a 16-wide texture is 4 texels wide, one DXT1 block of 8 bytes.
  EXPECT_EQ(Config(16, 8, F::DXT1).GetMipStride(2), 8u);
  EXPECT_EQ(Config(10, 8, F::RGBA16F).GetStride(), 80u);
}

TEST(AbstractTextureTest, AFormatOutsideTheTableHasNoSize)
{
  AlertRecorder alerts;
  EXPECT_EQ(AbstractTexture::GetTexelSizeForFormat(F::Undefined), 0u);
  // A value with no enumerator takes the same path as Undefined: the result is 0 and the caller
  // must cope with an empty size.
  EXPECT_EQ(AbstractTexture::CalculateStrideForFormat(static_cast<F>(99), 16), 0u);
  EXPECT_TRUE(alerts.Saw("Unhandled texture format."));
}

TEST(AbstractTextureTest, OnlyTwoDepthFormatsShareAColourLayout)
{
  EXPECT_TRUE(AbstractTexture::IsCompatibleDepthAndColorFormats(F::D16, F::R16));
  EXPECT_TRUE(AbstractTexture::IsCompatibleDepthAndColorFormats(F::D32F, F::R32F));
  // The depth format comes first, so the same pair in the other order is refused.
  EXPECT_FALSE(AbstractTexture::IsCompatibleDepthAndColorFormats(F::R16, F::D16));
  // An equal texel size is not enough: both of these take 4 bytes.
  EXPECT_FALSE(AbstractTexture::IsCompatibleDepthAndColorFormats(F::D24_S8, F::RGBA8));
  EXPECT_FALSE(AbstractTexture::IsCompatibleDepthAndColorFormats(F::D32F, F::R16));
}

TEST(AbstractTextureTest, ConfigsCompareEveryField)
{
  const TextureConfig base = Config(4, 4);
  TextureConfig other = base;
  EXPECT_EQ(base, other);
  other.type = AbstractTextureType::Texture_2D;
  EXPECT_NE(base, other);
  // Starts again from the base, so that the flags are the only difference.
  other = base;
  other.flags = AbstractTextureFlag_RenderTarget;
  EXPECT_NE(base, other);
  EXPECT_TRUE(other.IsRenderTarget());
  EXPECT_FALSE(other.IsComputeImage());
}

TEST(AbstractStagingTextureTest, TexelsWrittenReadBackAndTheRestReadZero)
{
  Null::NullStagingTexture staging(StagingTextureType::Mutable, Config(4, 3));
  // Four texels of 4 bytes each.
  EXPECT_EQ(staging.GetMappedStride(), 16u);

  const u32 texel = 0x11223344;
  staging.WriteTexel(2, 1, &texel);
  // Set to a value no read should return, so a read that writes nothing cannot pass. For the
  // second read the texel from the first plays that part.
  u32 out = 0xFFFFFFFF;
  staging.ReadTexel(2, 1, &out);
  EXPECT_EQ(out, texel);
  staging.ReadTexel(1, 1, &out);
  EXPECT_EQ(out, 0u);

  // A 2x2 region with a caller stride wider than its rows, then the whole image at once.
  const std::array<u32, 6> in = {1, 2, 0xEE, 3, 4, 0xEE};
  // The stride of 12 bytes spans three values, so the 0xEE at the end of each row is skipped.
  // Right and bottom are exclusive: the rows land at indexes 5, 6 and 9, 10 of the 4-wide image,
  // replacing the texel written earlier at index 6.
  staging.WriteTexels({1, 1, 3, 3}, in.data(), 12);
  std::array<u32, 12> whole{};
  staging.ReadTexels({0, 0, 4, 3}, whole.data(), 16);
  EXPECT_EQ(whole, (std::array<u32, 12>{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));
}

TEST(AbstractStagingTextureTest, AccessOutsideTheTextureTouchesNothing)
{
  AlertRecorder alerts;
  Null::NullStagingTexture staging(StagingTextureType::Mutable, Config(4, 2));
  // Big enough to take the 8x2 read if it did go through, so a read that is not refused shows up
  // as a changed value and not as an overrun.
  std::array<u32, 16> guard{};
  guard.fill(0xAAAAAAAA);
  staging.ReadTexels({0, 0, 8, 2}, guard.data(), 32);
  staging.ReadTexels({-1, 0, 2, 2}, guard.data(), 32);
  staging.ReadTexel(4, 0, guard.data());
  // Each of the three reads would store its first texel here.
  EXPECT_EQ(guard[0], 0xAAAAAAAAu);
  // Row 1 exists and row 2 does not. The write must be refused as a whole rather than clipped,
  // which is why the texture still reads all zeros below.
  staging.WriteTexels({0, 1, 4, 3}, guard.data(), 16);
  staging.WriteTexel(0, 2, guard.data());
  std::array<u32, 8> whole{};
  staging.ReadTexels({0, 0, 4, 2}, whole.data(), 16);
  EXPECT_EQ(whole, (std::array<u32, 8>{}));
  EXPECT_FALSE(alerts.texts().empty());
}

TEST(AbstractStagingTextureTest, APendingCopyIsWaitedForBeforeAccess)
{
  Null::NullStagingTexture staging(StagingTextureType::Readback, Config(2, 2));
  const Null::NullTexture source(Config(2, 2));
  staging.CopyFromTexture(&source);
  EXPECT_TRUE(staging.NeedsFlush());
  u32 out = 1;
  // The read itself completes the outstanding copy, so callers need no explicit flush first.
  staging.ReadTexel(0, 0, &out);
  EXPECT_FALSE(staging.NeedsFlush());
  EXPECT_EQ(out, 0u);
}

TEST(AbstractTextureTest, SaveWritesOneLevelAsAnRGBAPNG)
{
  // Save works through the installed device, so a null one stands in for the length of the test.
  std::unique_ptr<AbstractGfx> saved = std::exchange(g_gfx, std::make_unique<Null::NullGfx>());
  const TestPeer::ScratchDir dir;
  Null::NullTexture texture(
      TextureConfig(20, 12, 3, 1, 1, F::RGBA8, 0, AbstractTextureType::Texture_2DArray));
  const std::string path = dir.File("level1.png");
  // The null device's staging memory reads zeros: a 10x6 black, transparent image.
  ASSERT_TRUE(texture.Save(path, 1, 6));
  std::string bytes;
  ASSERT_TRUE(File::ReadFileToString(path, bytes));
  std::vector<u8> pixels;
  u32 width = 0, height = 0;
  ASSERT_TRUE(Common::LoadPNG(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()),
                              &pixels, &width, &height));
  // Level 1 halves 20x12 to 10x6.
  EXPECT_EQ(width, 10u);
  EXPECT_EQ(height, 6u);
  EXPECT_EQ(pixels, std::vector<u8>(10 * 6 * 4, 0));

  // Levels that are not there and formats a PNG cannot hold write nothing.
  AlertRecorder alerts;
  // Three levels are numbered 0 to 2, so 3 is the first that does not exist.
  EXPECT_FALSE(texture.Save(dir.File("level3.png"), 3, 6));
  Null::NullTexture compressed(
      TextureConfig(16, 16, 1, 1, 1, F::DXT1, 0, AbstractTextureType::Texture_2DArray));
  EXPECT_FALSE(compressed.Save(dir.File("dxt1.png"), 0, 6));
  // The alerts quote the failed conditions word for word, so rewording those conditions means
  // changing these strings too.
  EXPECT_TRUE(alerts.Saw("level < m_config.levels"));
  EXPECT_TRUE(alerts.Saw("!IsCompressedFormat(m_config.format)"));
  // The refusal comes before any output, leaving no empty file behind.
  EXPECT_FALSE(File::Exists(dir.File("level3.png")));
  g_gfx = std::move(saved);
}
