/*
 * Checks the software backend's textures byte by byte: level sizes, loading with a wide row pitch,
 * copies through a staging texture, and rectangles that don't fit. FillLevel writes a number into
 * each texel that encodes its own position, and TexelAt reads it back, so a copied texel tells
 * where it came from. Reported errors are counted through an AlertRecorder created ahead of the
 * failing call.
 */
#include "VideoBackends/Software/SWTexture.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"

namespace
{
using Software::SWStagingTexture;
using Software::SWTexture;

TextureConfig Config(u32 width, u32 height, u32 levels = 1, u32 layers = 1)
{
  return TextureConfig(width, height, levels, layers, 1, AbstractTextureFormat::RGBA8, 0,
                       AbstractTextureType::Texture_2DArray);
}

// Texel (x, y) of a width-wide level holds the 32-bit value y * 100 + x.
void FillLevel(SWTexture& texture, u32 layer, u32 level, u32 width)
{
  // The width has to be that of the level, not of the texture: level 1 of an 8-wide texture takes
  // 4.
  std::span<u8> data = texture.GetLevel(layer, level);
  for (std::size_t i = 0; i < data.size() / 4; ++i)
  {
    const u32 v = static_cast<u32>((i / width) * 100 + i % width);
    std::memcpy(&data[i * 4], &v, 4);
  }
}

u32 TexelAt(std::span<const u8> data, u32 stride_texels, u32 x, u32 y)
{
  u32 v;
  std::memcpy(&v, &data[(y * stride_texels + x) * 4], 4);
  return v;
}

TEST(SWTextureTest, EveryLevelHoldsAtLeastOneTexel)
{
  // 1 >> 1 and 1 >> 2 are both 0, so without a minimum of 1 the smaller levels would be empty
  // instead of one 4-byte texel.
  SWTexture tiny(Config(1, 1, 3, 2));
  for (u32 layer = 0; layer < 2; ++layer)
    for (u32 level = 0; level < 3; ++level)
      EXPECT_EQ(tiny.GetLevel(layer, level).size(), 4u);
  SWTexture texture(Config(16, 4, 3));
  EXPECT_EQ(texture.GetLevel(0, 1).size(), 8u * 2 * 4);
  EXPECT_EQ(texture.GetLevel(0, 2).size(), 4u * 1 * 4);
  EXPECT_EQ(texture.GetData(0, 3), nullptr);
  EXPECT_EQ(texture.GetData(1, 0), nullptr);
}

TEST(SWTextureTest, LoadTakesRowsRowLengthApart)
{
  SWTexture texture(Config(4, 2));
  std::vector<u8> source(2 * 32);
  std::iota(source.begin(), source.end(), u8{0});
  // Rows lie 8 texels or 32 bytes apart, but only 4 texels or 16 bytes are taken from each, so the
  // second row starts at byte 32.
  texture.Load(0, 4, 2, 8, source.data(), source.size(), 0);
  const std::span<const u8> level = texture.GetLevel(0, 0);
  EXPECT_EQ(std::vector<u8>(level.begin(), level.begin() + 16),
            std::vector<u8>(source.begin(), source.begin() + 16));
  EXPECT_EQ(std::vector<u8>(level.begin() + 16, level.end()),
            std::vector<u8>(source.begin() + 32, source.begin() + 48));

  // A buffer too short for the rows it claims is reported and not read.
  AlertRecorder alerts;
  // The second row would end at byte 32 + 16 = 48, past the 40 given.
  texture.Load(0, 4, 2, 8, source.data(), 40, 0);
  EXPECT_EQ(alerts.texts().size(), 1u);
}

TEST(SWTextureTest, CopiesBetweenTexturesAndStaging)
{
  SWTexture source(Config(8, 8, 2));
  FillLevel(source, 0, 0, 8);
  FillLevel(source, 0, 1, 4);
  SWTexture target(Config(8, 8));
  // Right and bottom are exclusive: 3 x 2 texels move by (+2, +3), so (2, 3) lands at (4, 6) and
  // (4, 4) at (6, 7). Column 3 lies outside and stays 0.
  target.CopyRectangleFromTexture(&source, {2, 3, 5, 5}, 0, 0, {4, 6, 7, 8}, 0, 0);
  EXPECT_EQ(TexelAt(target.GetLevel(0, 0), 8, 4, 6), 302u);
  EXPECT_EQ(TexelAt(target.GetLevel(0, 0), 8, 6, 7), 404u);
  EXPECT_EQ(TexelAt(target.GetLevel(0, 0), 8, 3, 6), 0u);

  SWStagingTexture staging(StagingTextureType::Mutable, Config(4, 4));
  EXPECT_EQ(staging.GetMappedStride(), 16u);
  EXPECT_TRUE(staging.Map());
  EXPECT_TRUE(staging.IsMapped());
  // Level 1 of the source (4 x 4) into the staging texture at (1, 1).
  staging.CopyFromTexture(&source, {0, 0, 3, 3}, 0, 1, {1, 1, 4, 4});
  EXPECT_TRUE(staging.NeedsFlush());
  staging.Unmap();
  EXPECT_TRUE(staging.IsMapped());
  staging.Flush();
  EXPECT_FALSE(staging.NeedsFlush());
  EXPECT_EQ(TexelAt(staging.GetBuffer(), 4, 1, 1), 0u);
  // Texel (2, 2) of source level 1 holds 2 * 100 + 2 and moves by (1, 1).
  EXPECT_EQ(TexelAt(staging.GetBuffer(), 4, 3, 3), 202u);

  SWTexture back(Config(4, 4));
  staging.CopyToTexture({1, 1, 4, 4}, &back, {0, 0, 3, 3}, 0, 0);
  EXPECT_TRUE(staging.NeedsFlush());
  EXPECT_EQ(TexelAt(back.GetLevel(0, 0), 4, 2, 2), 202u);
}

TEST(SWTextureTest, RectanglesOutsideALevelAreReportedAndSkipped)
{
  SWTexture source(Config(4, 4));
  FillLevel(source, 0, 0, 4);
  SWTexture target(Config(4, 4));
  AlertRecorder alerts;
  // The target corner (6, 6) lies outside 4 x 4; the next call names source level 3 of a one-level
  // texture. Each gives one alert and leaves the target zero.
  target.CopyRectangleFromTexture(&source, {0, 0, 4, 4}, 0, 0, {2, 2, 6, 6}, 0, 0);
  target.CopyRectangleFromTexture(&source, {0, 0, 2, 2}, 0, 3, {0, 0, 2, 2}, 0, 0);
  EXPECT_EQ(alerts.texts().size(), 2u);
  const std::span<const u8> level = target.GetLevel(0, 0);
  EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](u8 b) { return b == 0; }));
}
} // namespace
