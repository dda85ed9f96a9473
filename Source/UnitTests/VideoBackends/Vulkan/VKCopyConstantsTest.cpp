// EFB copies drawn one after another into one target, as the texture cache draws the copies of a
// pass: every copy must see its own constants, though nothing but the constants changes between
// them, and whatever other utility constants are uploaded between them.

#include <array>
#include <cctype>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Shaders/TextureConverterShaderGen.h"
#include "VideoCommon/Textures/EFBCopyFilterCoefficients.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"
#include "VulkanTestBackend.h"

namespace
{
// Other utility constants uploaded between the first copy and the second: none, a small block
// and one larger than the least uniform-buffer range every device offers.
struct Interleaved
{
  const char* name;
  // Zero means the test makes no upload at all between the two copies.
  u32 bytes;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would print the
// struct's raw bytes instead of the name.
void PrintTo(const Interleaved& interleaved, std::ostream* out)
{
  *out << interleaved.name;
}
constexpr Interleaved kInterleaved[] = {
    {"nothing", 0}, {"a small block", 80}, {"a block longer than 16 KiB", 20000}};

class VKCopyConstantsTest : public VulkanTestBackend,
                            public ::testing::WithParamInterface<Interleaved>
{
};

constexpr u32 kEfbWidth = 640;
constexpr u32 kEfbHeight = 528;
// Width and height of every rectangle in kSources; the target's columns and the final comparison
// both rely on it.
constexpr int kCopySize = 8;

// Sources at different places of the EFB, each drawn into its own column of the target.
constexpr std::array<Rectangle, 4> kSources = {
    {{0, 0, 8, 8}, {40, 16, 48, 24}, {300, 200, 308, 208}, {632, 520, 640, 528}}};

// The constants block of a copy to a texture, as the texture cache fills it.
struct CopyConstants
{
  // Twelve four-byte scalars, 48 bytes with the padding. The test fills them by position, so
  // reordering a field silently changes what the shader receives.
  float src_left, src_top, src_width, src_height;
  u32 filter_upper, filter_middle, filter_lower;
  float gamma_rcp, clamp_top, clamp_bottom, pixel_height;
  u32 padding;
};

// Returns the texels of rect tightly packed at four bytes each, or an empty vector if no staging
// texture could be made, which callers catch by checking the size.
std::vector<u8> ReadBack(AbstractTexture& texture, const Rectangle& rect)
{
  const TextureConfig& config = texture.GetConfig();
  // As large as the whole texture, so the same rect can serve as source, destination and read
  // area.
  std::unique_ptr<AbstractStagingTexture> staging =
      g_gfx->CreateStagingTexture(StagingTextureType::Readback,
                                  TextureConfig(config.width, config.height, 1, 1, 1, config.format,
                                                0, AbstractTextureType::Texture_2DArray));
  if (!staging)
    return {};
  staging->CopyFromTexture(&texture, rect, 0, 0, rect);
  std::vector<u8> rgba(static_cast<std::size_t>(rect.GetWidth()) * rect.GetHeight() * 4);
  staging->ReadTexels(rect, rgba.data(), static_cast<u32>(rect.GetWidth()) * 4);
  return rgba;
}
} // namespace

// Colours are poked into the EFB, the EFB is read back as the reference, the four sources are
// drawn side by side into one target, and the target is compared with the reference texel by
// texel.
TEST_P(VKCopyConstantsTest, EachCopyOfAPassReadsItsOwnSource)
{
  // One texel per EFB pixel, so that the native coordinates in kSources also index the readback.
  g_config.iEFBScale = 1;
  ASSERT_TRUE(Start());
  AbstractTexture* efb = g_framebuffer_manager->GetEFBColorTexture();
  ASSERT_NE(efb, nullptr);
  ASSERT_EQ(efb->GetWidth(), kEfbWidth);

  // A different opaque colour in every texel of every source.
  u32 state = 2024;
  for (const Rectangle& rect : kSources)
  {
    for (int y = rect.top; y < rect.bottom; ++y)
    {
      for (int x = rect.left; x < rect.right; ++x)
      {
        // A linear congruential step that wraps at 32 bits. The shift below drops the low bits,
        // the least random ones, and leaves 24 bits of colour under a full alpha byte.
        state = state * 1664525u + 1013904223u;
        g_framebuffer_manager->PokeEFBColor(static_cast<u32>(x), static_cast<u32>(y),
                                            0xFF000000u | (state >> 8));
      }
    }
  }
  g_framebuffer_manager->FlushEFBPokes();
  const Rectangle whole{0, 0, static_cast<int>(kEfbWidth), static_cast<int>(kEfbHeight)};
  // The expected texels are taken from the EFB itself, not from the poked values, so the
  // comparison doesn't depend on how a poke is stored.
  const std::vector<u8> efb_texels = ReadBack(*efb, whole);
  ASSERT_EQ(efb_texels.size(), std::size_t{kEfbWidth} * kEfbHeight * 4);

  // Four columns of 8 texels: 32 wide and 8 high.
  constexpr int target_width = kCopySize * static_cast<int>(kSources.size());
  std::unique_ptr<AbstractTexture> target = g_gfx->CreateTexture(
      TextureConfig(target_width, kCopySize, 1, 1, 1, AbstractTextureFormat::RGBA8,
                    AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray),
      "copy target");
  ASSERT_TRUE(target);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      g_gfx->CreateFramebuffer(target.get(), nullptr, {});
  ASSERT_TRUE(framebuffer);

  // The middle weight alone: each texel passes unchanged.
  const EFBCopyFilterCoefficients filter{0, 64, 0};
  const AbstractPipeline* pipeline =
      g_shader_cache->GetEFBCopyToVRAMPipeline(TextureConverterShaderGen::GetShaderUid(
          EFBCopyFormat::RGBA8, false, false, false, 1.0f, filter));
  ASSERT_NE(pipeline, nullptr);

  g_gfx->BeginUtilityDrawing();
  efb->FinishedRendering();
  // Bound once, before the loop, so that all copies go to the same target. Its old contents can be
  // dropped because the four columns cover it completely.
  g_gfx->SetAndDiscardFramebuffer(framebuffer.get());
  for (std::size_t i = 0; i < kSources.size(); ++i)
  {
    if (i == 1 && GetParam().bytes > 0)
    {
      // A fill that is no copy's constants, so a draw reading this block instead of its own gives
      // wrong texels.
      const std::vector<u8> other(GetParam().bytes, 0xA5);
      g_vertex_manager->UploadUtilityUniforms(other.data(), GetParam().bytes);
    }
    const Rectangle& src = kSources[i];
    // The source rectangle as fractions of the EFB: the second one has left 40 / 640 = 0.0625 and
    // width 8 / 640 = 0.0125. The casts matter, since integer division would give 0. Gamma 1 and
    // clamps of 0 and 1 leave the colours alone.
    const CopyConstants constants{static_cast<float>(src.left) / kEfbWidth,
                                  static_cast<float>(src.top) / kEfbHeight,
                                  static_cast<float>(src.GetWidth()) / kEfbWidth,
                                  static_cast<float>(src.GetHeight()) / kEfbHeight,
                                  filter.upper,
                                  filter.middle,
                                  filter.lower,
                                  1.0f,
                                  0.0f,
                                  1.0f,
                                  1.0f / kEfbHeight,
                                  0};
    // Uploaded before the draw that reads it; a later upload must not disturb a draw already
    // recorded.
    g_vertex_manager->UploadUtilityUniforms(&constants, sizeof(constants));
    const int left = static_cast<int>(i) * kCopySize;
    g_gfx->SetViewportAndScissor(Rectangle{left, 0, left + kCopySize, kCopySize});
    // Pipeline, texture and sampler are the same for each copy, so a backend that skips unchanged
    // state must still notice the new constants.
    g_gfx->SetPipeline(pipeline);
    g_gfx->SetTexture(0, efb);
    g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
    g_gfx->Draw(0, 3);
  }
  g_gfx->EndUtilityDrawing();
  target->FinishedRendering();

  const std::vector<u8> copied = ReadBack(*target, target->GetConfig().GetRect());
  // Stops here on a failed readback, before the loops index the vector.
  ASSERT_EQ(copied.size(), std::size_t{target_width} * kCopySize * 4);
  for (std::size_t i = 0; i < kSources.size(); ++i)
  {
    const Rectangle& src = kSources[i];
    SCOPED_TRACE(fmt::format("copy {} of ({}, {})", i, src.left, src.top));
    for (int y = 0; y < kCopySize; ++y)
    {
      for (int x = 0; x < kCopySize; ++x)
      {
        // For the second copy, texel (3, 2) is EFB texel (43, 18): (18 * 640 + 43) * 4 = 46252. In
        // the target it is (2 * 32 + 8 + 3) * 4 = 300.
        const std::size_t want = (static_cast<std::size_t>(src.top + y) * kEfbWidth +
                                  static_cast<std::size_t>(src.left + x)) *
                                 4;
        const std::size_t got =
            (static_cast<std::size_t>(y) * target_width + i * kCopySize + x) * 4;
        // Red, green and blue only; alpha is not compared.
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(copied[got + c], efb_texels[want + c]) << "texel " << x << ", " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UploadsBetweenCopies, VKCopyConstantsTest,
                         ::testing::ValuesIn(kInterleaved),
                         [](const ::testing::TestParamInfo<Interleaved>& info)
                         {
                           // Test names may hold only letters, digits and underscores, so "a small
                           // block" becomes "a_small_block". Names in kInterleaved must stay
                           // distinct after this.
                           std::string name = info.param.name;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
