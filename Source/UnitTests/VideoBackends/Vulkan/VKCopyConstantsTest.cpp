// EFB copies drawn one after another into one target, as the texture cache draws the copies of a
// pass: every copy must see its own constants, though nothing but the constants changes between
// them, and the copies of a run bind their constants' buffer once, each drawing with the index of
// its own entry.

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
#include "VideoCommon/AbstractFramebuffer.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/AbstractStagingTexture.h"
#include "VideoCommon/AbstractTexture.h"
#include "VideoCommon/BPMemory.h"
#include "VideoCommon/EFBCopyFilterCoefficients.h"
#include "VideoCommon/FramebufferManager.h"
#include "VideoCommon/Rectangle.h"
#include "VideoCommon/RenderState.h"
#include "VideoCommon/ShaderCache.h"
#include "VideoCommon/TextureConverterShaderGen.h"
#include "VideoCommon/TextureDecoder.h"
#include "VideoCommon/VertexManagerBase.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VulkanTestBackend.h"

namespace
{
// Other utility constants uploaded between the first copy and the second: none, a block that
// leaves the second copy's entry in the window the first bound, and one that pushes it past the
// window's end.
struct Interleaved
{
  const char* name;
  u32 bytes;
  // Descriptor-set binds over the four copies.
  unsigned binds;
};
void PrintTo(const Interleaved& interleaved, std::ostream* out)
{
  *out << interleaved.name;
}
constexpr Interleaved kInterleaved[] = {
    {"nothing", 0, 1}, {"a small block", 80, 1}, {"a block longer than a window", 20000, 2}};

class VKCopyConstantsTest : public VulkanTestBackend,
                            public ::testing::WithParamInterface<Interleaved>
{
};

constexpr u32 kEfbWidth = 640;
constexpr u32 kEfbHeight = 528;
constexpr int kCopySize = 8;

// Sources at different places of the EFB, each drawn into its own column of the target.
constexpr std::array<Rectangle, 4> kSources = {
    {{0, 0, 8, 8}, {40, 16, 48, 24}, {300, 200, 308, 208}, {632, 520, 640, 528}}};

// The constants block of a copy to a texture, as the texture cache fills it.
struct CopyConstants
{
  float src_left, src_top, src_width, src_height;
  u32 filter_upper, filter_middle, filter_lower;
  float gamma_rcp, clamp_top, clamp_bottom, pixel_height;
  u32 copy_mode;
};

std::vector<u8> ReadBack(AbstractTexture& texture, const Rectangle& rect)
{
  const TextureConfig& config = texture.GetConfig();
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

TEST_P(VKCopyConstantsTest, EachCopyOfAPassReadsItsOwnSource)
{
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
        state = state * 1664525u + 1013904223u;
        g_framebuffer_manager->PokeEFBColor(static_cast<u32>(x), static_cast<u32>(y),
                                            0xFF000000u | (state >> 8));
      }
    }
  }
  g_framebuffer_manager->FlushEFBPokes();
  const Rectangle whole{0, 0, static_cast<int>(kEfbWidth), static_cast<int>(kEfbHeight)};
  const std::vector<u8> efb_texels = ReadBack(*efb, whole);
  ASSERT_EQ(efb_texels.size(), std::size_t{kEfbWidth} * kEfbHeight * 4);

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
  g_gfx->SetAndDiscardFramebuffer(framebuffer.get());
  const unsigned binds_before = m_shim.Calls("vkCmdBindDescriptorSets");
  for (std::size_t i = 0; i < kSources.size(); ++i)
  {
    if (i == 1 && GetParam().bytes > 0)
    {
      const std::vector<u8> other(GetParam().bytes, 0xA5);
      g_vertex_manager->UploadUtilityUniforms(other.data(), GetParam().bytes);
    }
    const Rectangle& src = kSources[i];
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
    g_vertex_manager->UploadUtilityUniforms(&constants, sizeof(constants));
    const int left = static_cast<int>(i) * kCopySize;
    g_gfx->SetViewportAndScissor(Rectangle{left, 0, left + kCopySize, kCopySize});
    g_gfx->SetPipeline(pipeline);
    g_gfx->SetTexture(0, efb);
    g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
    g_gfx->Draw(0, 3);
  }
  const unsigned binds = m_shim.Calls("vkCmdBindDescriptorSets") - binds_before;
  g_gfx->EndUtilityDrawing();
  target->FinishedRendering();
  EXPECT_EQ(binds, GetParam().binds);

  const std::vector<u8> copied = ReadBack(*target, target->GetConfig().GetRect());
  ASSERT_EQ(copied.size(), std::size_t{target_width} * kCopySize * 4);
  for (std::size_t i = 0; i < kSources.size(); ++i)
  {
    const Rectangle& src = kSources[i];
    SCOPED_TRACE(fmt::format("copy {} of ({}, {})", i, src.left, src.top));
    for (int y = 0; y < kCopySize; ++y)
    {
      for (int x = 0; x < kCopySize; ++x)
      {
        const std::size_t want = (static_cast<std::size_t>(src.top + y) * kEfbWidth +
                                  static_cast<std::size_t>(src.left + x)) *
                                 4;
        const std::size_t got =
            (static_cast<std::size_t>(y) * target_width + i * kCopySize + x) * 4;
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
                           std::string name = info.param.name;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

namespace
{
class VKSharedCopyShaderTest : public VulkanTestBackend
{
protected:
  void TearDown() override
  {
    bpmem[BPMEM_ZCOMPARE] = m_saved_zcompare;
    VulkanTestBackend::TearDown();
  }
  u32 m_saved_zcompare = bpmem[BPMEM_ZCOMPARE];
};

// The steps a copy's own shader bakes in, each taken by the shared shader from the copy's mode.
struct CopySteps
{
  const char* name;
  bool intensity;
  float gamma_rcp;
  EFBCopyFilterCoefficients filter;
  PixelFormat efb_format;
};
constexpr CopySteps kCopySteps[] = {
    {"plain", false, 1.0f, {0, 64, 0}, PixelFormat::RGB8_Z24},
    {"intensity and gamma", true, 1.0f / 2.2f, {0, 64, 0}, PixelFormat::RGB8_Z24},
    {"neighbour rows that overflow", false, 1.0f, {32, 64, 32}, PixelFormat::RGB8_Z24},
    {"weights that overflow alone", true, 1.0f, {0, 127, 1}, PixelFormat::RGB8_Z24},
    {"the EFB's alpha", false, 1.0f / 1.7f, {10, 40, 14}, PixelFormat::RGBA6_Z24},
    {"the EFB's alpha, intensity", true, 1.0f, {0, 64, 0}, PixelFormat::RGBA6_Z24},
};
constexpr EFBCopyFormat kColourFormats[] = {
    EFBCopyFormat::R4,     EFBCopyFormat::R8_1,   EFBCopyFormat::RA4,   EFBCopyFormat::RA8,
    EFBCopyFormat::RGB565, EFBCopyFormat::RGB5A3, EFBCopyFormat::RGBA8, EFBCopyFormat::A8,
    EFBCopyFormat::R8,     EFBCopyFormat::G8,     EFBCopyFormat::B8,    EFBCopyFormat::RG8,
    EFBCopyFormat::GB8,    EFBCopyFormat::XFB};
} // namespace

// Every colour copy drawn with its own shader and with the shared shader given the copy's mode:
// the bytes must be the same, and the shared copies, one pipeline for all formats, bind nothing
// after the first.
TEST_F(VKSharedCopyShaderTest, TheSharedShaderEqualsEachCopysOwnShader)
{
  g_config.iEFBScale = 1;
  ASSERT_TRUE(Start());
  AbstractTexture* efb = g_framebuffer_manager->GetEFBColorTexture();
  ASSERT_NE(efb, nullptr);

  // A source with rows above and below it for the filter, and channels past the RGBA6 steps.
  const Rectangle source{100, 60, 100 + kCopySize, 60 + kCopySize};
  u32 state = 77;
  for (int y = source.top - 1; y <= source.bottom; ++y)
  {
    for (int x = source.left; x < source.right; ++x)
    {
      state = state * 1664525u + 1013904223u;
      g_framebuffer_manager->PokeEFBColor(static_cast<u32>(x), static_cast<u32>(y), state);
    }
  }
  g_framebuffer_manager->FlushEFBPokes();

  struct Copy
  {
    std::string name;
    const AbstractPipeline* own;
    CopyConstants constants;
  };
  std::vector<Copy> copies;
  for (const CopySteps& steps : kCopySteps)
  {
    bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(steps.efb_format);
    for (const EFBCopyFormat format : kColourFormats)
    {
      const TCShaderUid uid = TextureConverterShaderGen::GetShaderUid(
          format, false, steps.intensity, false, steps.gamma_rcp, steps.filter);
      const AbstractPipeline* own = g_shader_cache->GetEFBCopyToVRAMPipeline(uid);
      ASSERT_NE(own, nullptr);
      copies.push_back({fmt::format("{}, format {}", steps.name, static_cast<u32>(format)), own,
                        CopyConstants{static_cast<float>(source.left) / kEfbWidth,
                                      static_cast<float>(source.top) / kEfbHeight,
                                      static_cast<float>(kCopySize) / kEfbWidth,
                                      static_cast<float>(kCopySize) / kEfbHeight,
                                      steps.filter.upper, steps.filter.middle, steps.filter.lower,
                                      steps.gamma_rcp, 0.0f, 1.0f, 1.0f / kEfbHeight,
                                      TextureConverterShaderGen::GetCopyMode(*uid.GetUidData())}});
    }
  }
  const TCShaderUid shared_uid = TextureConverterShaderGen::GetRunningShaderUid(
      APIType::Vulkan,
      TextureConverterShaderGen::GetShaderUid(EFBCopyFormat::RGBA8, false, false, false, 1.0f,
                                              {0, 64, 0}),
      true);
  ASSERT_TRUE(shared_uid.GetUidData()->mode_from_constants);
  const AbstractPipeline* shared = g_shader_cache->GetEFBCopyToVRAMPipeline(shared_uid);
  ASSERT_NE(shared, nullptr);

  // Own shaders in the top row, the shared one below.
  const int target_width = kCopySize * static_cast<int>(copies.size());
  std::unique_ptr<AbstractTexture> target = g_gfx->CreateTexture(
      TextureConfig(target_width, 2 * kCopySize, 1, 1, 1, AbstractTextureFormat::RGBA8,
                    AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray),
      "copy target");
  ASSERT_TRUE(target);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      g_gfx->CreateFramebuffer(target.get(), nullptr, {});
  ASSERT_TRUE(framebuffer);

  g_gfx->BeginUtilityDrawing();
  efb->FinishedRendering();
  g_gfx->SetAndDiscardFramebuffer(framebuffer.get());
  unsigned shared_binds = 0;
  for (const bool use_shared : {false, true})
  {
    const unsigned binds_before = m_shim.Calls("vkCmdBindDescriptorSets");
    for (std::size_t i = 0; i < copies.size(); ++i)
    {
      CopyConstants constants = copies[i].constants;
      if (!use_shared)
        constants.copy_mode = 0;
      g_vertex_manager->UploadUtilityUniforms(&constants, sizeof(constants));
      const int left = static_cast<int>(i) * kCopySize;
      const int top = use_shared ? kCopySize : 0;
      g_gfx->SetViewportAndScissor(Rectangle{left, top, left + kCopySize, top + kCopySize});
      g_gfx->SetPipeline(use_shared ? shared : copies[i].own);
      g_gfx->SetTexture(0, efb);
      g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
      g_gfx->Draw(0, 3);
    }
    if (use_shared)
      shared_binds = m_shim.Calls("vkCmdBindDescriptorSets") - binds_before;
  }
  g_gfx->EndUtilityDrawing();
  target->FinishedRendering();
  EXPECT_LE(shared_binds, 1u);

  const std::vector<u8> copied = ReadBack(*target, target->GetConfig().GetRect());
  ASSERT_EQ(copied.size(), std::size_t{static_cast<u32>(target_width)} * 2 * kCopySize * 4);
  for (std::size_t i = 0; i < copies.size(); ++i)
  {
    SCOPED_TRACE(copies[i].name);
    for (int y = 0; y < kCopySize; ++y)
    {
      for (int x = 0; x < kCopySize; ++x)
      {
        const std::size_t own =
            (static_cast<std::size_t>(y) * target_width + i * kCopySize + x) * 4;
        const std::size_t by_mode =
            own + std::size_t{static_cast<u32>(target_width)} * kCopySize * 4;
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(copied[by_mode + c], copied[own + c])
              << "texel " << x << ", " << y << " channel " << c;
      }
    }
  }
}
