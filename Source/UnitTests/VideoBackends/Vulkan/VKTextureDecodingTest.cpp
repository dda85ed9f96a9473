/*
 * The test decodes the same random texture data twice, once through the texture cache with GPU
 * decoding switched on and once with the CPU decoder, and requires identical RGBA8 bytes. Noise
 * supplies texels and palettes, and ReadBack fetches the cache entry's texture through a staging
 * texture. The backend has to be started with the settings already in place, since the shader
 * cache, the texture cache and g_gfx are used through globals.
 */
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureInfo.h"
#include "VulkanTestBackend.h"

namespace
{
using VKTextureDecodingTest = VulkanTestBackend;

// A linear congruential generator: the same seed gives the same bytes, so a failure can be
// repeated. Unsigned overflow is the intended wrap-around, and the top byte is used because the
// low bits of such a generator repeat after short periods.
std::vector<u8> Noise(std::size_t size, u32 seed)
{
  std::vector<u8> bytes(size);
  u32 state = seed * 2654435761u + 1;
  for (u8& b : bytes)
  {
    state = state * 1664525u + 1013904223u;
    b = static_cast<u8>(state >> 24);
  }
  return bytes;
}

// The texels of level 0 of the texture, read back as RGBA8 rows.
std::vector<u8> ReadBack(const AbstractTexture& texture, u32 width, u32 height)
{
  std::unique_ptr<AbstractStagingTexture> staging = g_gfx->CreateStagingTexture(
      StagingTextureType::Readback,
      TextureConfig(width, height, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                    AbstractTextureType::Texture_2DArray));
  // The empty result fails the caller's size check, so no texels are compared.
  if (!staging)
    return {};
  const Rectangle rect{0, 0, static_cast<int>(width), static_cast<int>(height)};
  staging->CopyFromTexture(&texture, rect, 0, 0, rect);
  std::vector<u8> texels(static_cast<std::size_t>(width) * height * 4);
  // A stride of width * 4 packs the rows without gaps, the layout in which the result is compared
  // with the CPU decoder's output.
  staging->ReadTexels(rect, texels.data(), width * 4);
  return texels;
}
} // namespace

// Every format that has a compute decoder, each palette format for the indexed ones: the entry
// the cache decodes on the GPU holds the CPU decoder's texels, byte for byte.
TEST_F(VKTextureDecodingTest, ComputeDecodersGiveTheCpuDecodersTexels)
{
  g_config.bEnableGPUTextureDecoding = true;
  g_config.bArbitraryMipmapDetection = false;
  ASSERT_TRUE(Start());
  // Both flags are asserted because with GPU decoding off the comparison would say nothing about
  // the compute shaders.
  ASSERT_TRUE(g_backend_info.bSupportsGPUTextureDecoding);
  ASSERT_TRUE(g_active_config.bEnableGPUTextureDecoding);

  struct Case
  {
    TextureFormat format;
    TLUTFormat tlut;
  };
  std::vector<Case> cases;
  for (TextureFormat format :
       {TextureFormat::I4, TextureFormat::I8, TextureFormat::IA4, TextureFormat::IA8,
        TextureFormat::RGB565, TextureFormat::RGB5A3, TextureFormat::RGBA8, TextureFormat::CMPR})
  {
    // Direct formats have no palette, so this value only fills the field. The list comes to 8
    // direct cases and 3 * 3 indexed ones, 17 in all.
    cases.push_back({format, TLUTFormat::IA8});
  }
  for (TextureFormat format : {TextureFormat::C4, TextureFormat::C8, TextureFormat::C14X2})
  {
    for (TLUTFormat tlut : {TLUTFormat::IA8, TLUTFormat::RGB565, TLUTFormat::RGB5A3})
      cases.push_back({format, tlut});
  }

  constexpr u32 width = 32;
  constexpr u32 height = 32;
  u32 address = 0x00200000;
  u32 seed = 1;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("{} with palette {}", c.format, static_cast<u32>(c.tlut)));
    const bool indexed = c.format == TextureFormat::C4 || c.format == TextureFormat::C8 ||
                         c.format == TextureFormat::C14X2;
    ASSERT_NE(TextureConversionShader::GetDecodingShaderInfo(c.format), nullptr);
    ASSERT_NE(g_shader_cache->GetTextureDecodingShader(
                  c.format, indexed ? std::optional<TLUTFormat>(c.tlut) : std::nullopt),
              nullptr);

    // Four bytes per texel, 4096 in all, are enough for RGBA8, the widest format; the others use
    // only the front part. The palette's 0x8000 bytes are 16384 two-byte entries, one for each
    // 14-bit index.
    const std::vector<u8> data = Noise(width * height * 4, seed++);
    // Room for every index of C14X2.
    const std::vector<u8> palette = indexed ? Noise(0x8000, seed++) : std::vector<u8>{};
    const TextureInfo info(0, data, palette, address, c.format, c.tlut, width, height, false, {},
                           {}, std::nullopt);
    // Each case gets its own address, further apart than the 0x1000 bytes of data, so the cache
    // cannot answer with an earlier case's entry.
    address += 0x10000;
    const RcTcacheEntry entry = g_texture_cache->FindOrCreateEntry(0, info);
    ASSERT_TRUE(entry);

    std::vector<u8> expected(width * height * 4);
    ASSERT_TRUE(TextureDecoder::Decode(expected, data, width, height, c.format, palette, c.tlut));
    const std::vector<u8> texels = ReadBack(*entry->texture, width, height);
    ASSERT_EQ(texels.size(), expected.size());
    std::size_t first_difference = 0;
    while (first_difference < texels.size() &&
           texels[first_difference] == expected[first_difference])
      ++first_difference;
    // Equal buffers leave the index at texels.size(). The message would then read past the end,
    // but gtest evaluates it only on failure. Byte 22, for example, is reported as texel 5,
    // channel 2.
    EXPECT_EQ(first_difference, texels.size())
        << "texel " << first_difference / 4 << " channel " << first_difference % 4 << ": GPU "
        << static_cast<int>(texels[first_difference]) << ", CPU "
        << static_cast<int>(expected[first_difference]);
  }
}
