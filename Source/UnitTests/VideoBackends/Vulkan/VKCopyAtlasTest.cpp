// EFB copies kept in the copy atlas and sampled there by GX draws: every sampler mode must give
// the pixels the same draw gives once the entry owns a texture of its own, at the rectangle's
// edges too, and an entry leaves the atlas with its pixels when it must (a sampler the atlas
// cannot serve, a partial overwrite read back, its page filled again).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "GXCommands.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"
#include "VulkanTestBackend.h"

namespace
{
constexpr u32 kEfbWidth = 640;
constexpr u32 kEfbHeight = 528;
// The copied texture: 32x32 texels of noise at the EFB's corner, at kTextureAddress.
constexpr u32 kSize = 32;
constexpr u32 kTextureAddress = 0x00100000;
// RGBA8: blocks of 4x4 texels, 64 bytes each.
constexpr u32 kStride = kSize / 4 * 64;
// Where the draws land in the EFB, clear of every copy's source.
constexpr int kQuadLeft = 320;
constexpr int kQuadTop = 280;
constexpr int kQuadSize = 100;

// A sampler mode and the texture coordinates the quad spans on both axes.
struct SamplerCase
{
  const char* name;
  u32 wrap_s;
  u32 wrap_t;
  bool linear;
  float from;
  float to;
  // Whether the atlas serves it; otherwise the entry takes its own texture at the draw.
  bool in_place;
};

// GX wrap modes: 0 clamp, 1 repeat, 2 mirror. The coordinates reach past both edges, and the
// quad's size is no multiple of the texture's, so that filtered samples fall between texels.
constexpr SamplerCase kCases[] = {
    {"ClampPoint", 0, 0, false, -0.6f, 1.7f, true},
    {"RepeatPoint", 1, 1, false, -1.3f, 2.2f, true},
    {"MirrorPoint", 2, 2, false, -1.3f, 2.2f, true},
    {"RepeatAndMirrorPoint", 1, 2, false, -0.45f, 1.55f, true},
    {"ClampLinear", 0, 0, true, -0.35f, 1.4f, true},
    {"RepeatLinear", 1, 1, true, -0.7f, 1.6f, false},
    {"MirrorAndClampLinear", 2, 0, true, -0.7f, 1.6f, false},
};

class VKCopyAtlasTest : public VulkanTestBackend
{
protected:
  void StartBackend()
  {
    g_config.iEFBScale = 1;
    g_config.bSkipEFBCopyToRam = true;
    g_config.bFastTextureSampling = true;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(g_backend_info.bDefersCopiesFromRenderTarget);
    AbstractTexture* efb = g_framebuffer_manager->GetEFBColorTexture();
    ASSERT_NE(efb, nullptr);
    ASSERT_EQ(efb->GetWidth(), kEfbWidth);
    // A different opaque colour in every texel the copies read.
    u32 state = 77;
    for (u32 y = 0; y < 256; ++y)
    {
      for (u32 x = 0; x < 256; ++x)
      {
        state = state * 1664525u + 1013904223u;
        g_framebuffer_manager->PokeEFBColor(x, y, 0xFF000000u | (state >> 8));
      }
    }
    g_framebuffer_manager->FlushEFBPokes();
    SetUpDrawing();
  }

  // An RGBA8 copy of the EFB rectangle (0, top)-(width, top + height) to video memory only.
  static void Copy(u32 address, u32 width, u32 height, u32 top = 0)
  {
    TextureCacheBase::CopyRequest request{};
    request.dst_addr = address;
    request.copy_format = 6;
    request.width = width;
    request.height = height;
    request.dst_stride = width / 4 * 64;
    request.src_rect = {0, static_cast<int>(top), static_cast<int>(width),
                        static_cast<int>(top + height)};
    request.y_scale = 1.0f;
    request.gamma = 1.0f;
    request.filter_coefficients = {0, 0, 21, 22, 21, 0, 0};
    g_texture_cache->CopyRenderTargetToTexture(request);
  }

  static RcTcacheEntry EntryAt(u32 address)
  {
    const std::vector<RcTcacheEntry> entries = g_texture_cache->EntriesAt(address);
    return entries.empty() ? nullptr : entries.back();
  }

  // One-stage TEV passing texture 0 through, an orthographic projection in EFB pixels, no depth.
  void SetUpDrawing()
  {
    GXCommands c;
    // Vertex: position XYZ float, texture coordinate ST float, both direct.
    c.CP(0x50, 1u << 9);
    c.CP(0x60, 1);
    c.CP(0x70, 1 | 4u << 1 | 1u << 21 | 4u << 22 | 1u << 30);
    c.CP(0x80, 1u << 31);
    c.CP(0x30, 0);
    c.CP(0x40, 0);
    c.XF(0x1018, {0, 0});
    c.XF(0x0000, {std::bit_cast<u32>(1.0f), 0, 0, 0, 0, std::bit_cast<u32>(1.0f), 0, 0, 0, 0,
                  std::bit_cast<u32>(1.0f), 0});
    // Clip x, y = (px - 320) / 320, (264 - py) / 264 land on EFB pixel (px, py).
    const auto f = [](float v) { return std::bit_cast<u32>(v); };
    c.XF(0x101A, {f(320.0f), f(-264.0f), f(16777215.0f), f(342.0f + 320.0f), f(342.0f + 264.0f),
                  f(16777215.0f)});
    c.XF(0x1020, {f(1.0f), 0, f(1.0f), 0, f(1.0f), 0, 1});
    c.XF(0x1009, {0});
    c.XF(0x1012, {0});
    c.XF(0x103F, {1});
    // Regular texgen from TEX0, ST, through the identity matrix 0.
    c.XF(0x1040, {5u << 7});
    c.XF(0x1050, {0});
    // One texgen, no colour channel, one stage.
    c.BP(0x00, 1);
    c.BP(0x20, 342u << 12 | 342u);
    c.BP(0x21, (342u + kEfbHeight - 1) << 12 | (342u + kEfbWidth - 1));
    c.BP(0x59, 171u | 171u << 10);
    c.BP(0x28, 0 | 0 << 3 | 1u << 6 | 7u << 7);
    c.BP(0xC0, 8 | 15u << 4 | 15u << 8 | 15u << 12 | 1u << 19);
    c.BP(0xC1, 4u << 4 | 7u << 7 | 7u << 10 | 7u << 13 | 1u << 19);
    c.BP(0xF6, 1u << 2);
    c.BP(0xF7, 2 | 3u << 2);
    c.BP(0xF3, 7u << 16 | 7u << 19);
    c.BP(0x40, 0);
    c.BP(0x41, 0x18);
    c.BP(0x43, 0);
    Run(c);
  }

  // A quad over the draw area sampling the texture of kSize texels at `address` with the mode.
  void DrawQuad(u32 address, const SamplerCase& mode, u32 size = kSize)
  {
    GXCommands c;
    const u32 filter = mode.linear ? 1 : 0;
    // Magnification bit 4, minification 5-7 (4: linear without mipmaps); the texture cache
    // looks the texture up again after the invalidation.
    c.BP(0x66, 0);
    c.BP(0x80, mode.wrap_s | mode.wrap_t << 2 | filter << 4 | filter << 7);
    c.BP(0x84, 0);
    c.BP(0x88, (size - 1) | (size - 1) << 10 | 6u << 20);
    c.BP(0x8C, 0 | 3u << 15 | 3u << 18);
    c.BP(0x90, 0x4000 | 3u << 15 | 3u << 18);
    c.BP(0x94, address >> 5);
    c.BP(0x30, size - 1);
    c.BP(0x31, size - 1);
    c.U8(0x80);
    c.U16(4);
    const auto vertex = [&](int px, int py, float s, float t)
    {
      c.F32((static_cast<float>(px) - 320.0f) / 320.0f);
      c.F32((264.0f - static_cast<float>(py)) / 264.0f);
      c.F32(-0.5f);
      c.F32(s);
      c.F32(t);
    };
    constexpr int r = kQuadLeft + kQuadSize;
    constexpr int b = kQuadTop + kQuadSize;
    vertex(kQuadLeft, kQuadTop, mode.from, mode.from);
    vertex(r, kQuadTop, mode.to, mode.from);
    vertex(r, b, mode.to, mode.to);
    vertex(kQuadLeft, b, mode.from, mode.to);
    Run(c);
    g_vertex_manager->Flush();
  }

  void Run(const GXCommands& commands)
  {
    const std::vector<u8>& bytes = commands.bytes;
    OpcodeDecoder::RunFifo(m_system.GetVideoConsole(), bytes.data(), bytes.data() + bytes.size(),
                           nullptr);
  }

  // R, G, B, A of the EFB rectangle.
  static std::vector<u8> ReadEfb(const Rectangle& rect)
  {
    AbstractTexture* efb = g_framebuffer_manager->GetEFBColorTexture();
    efb->FinishedRendering();
    std::unique_ptr<AbstractStagingTexture> staging =
        g_gfx->CreateStagingTexture(StagingTextureType::Readback,
                                    TextureConfig(kEfbWidth, kEfbHeight, 1, 1, 1, efb->GetFormat(),
                                                  0, AbstractTextureType::Texture_2DArray));
    if (!staging)
      return {};
    staging->CopyFromTexture(efb, rect, 0, 0, rect);
    std::vector<u8> rgba(static_cast<std::size_t>(rect.GetWidth()) * rect.GetHeight() * 4);
    staging->ReadTexels(rect, rgba.data(), static_cast<u32>(rect.GetWidth()) * 4);
    return rgba;
  }

  static std::vector<u8> DrawnQuad()
  {
    return ReadEfb({kQuadLeft, kQuadTop, kQuadLeft + kQuadSize, kQuadTop + kQuadSize});
  }

  // The first pixel where two readbacks of the quad differ, or an empty text.
  static std::string FirstDifference(const std::vector<u8>& got, const std::vector<u8>& want)
  {
    if (got.size() != want.size())
      return fmt::format("{} bytes against {}", got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); i += 4)
    {
      for (std::size_t c = 0; c < 3; ++c)
      {
        if (got[i + c] != want[i + c])
        {
          const std::size_t pixel = i / 4;
          return fmt::format("pixel ({}, {}) of the quad: {:02x}{:02x}{:02x} against {:02x}{:02x}"
                             "{:02x}",
                             pixel % kQuadSize, pixel / kQuadSize, got[i], got[i + 1], got[i + 2],
                             want[i], want[i + 1], want[i + 2]);
        }
      }
    }
    return {};
  }
};

TEST_F(VKCopyAtlasTest, EachSamplerModeDrawsTheCopiedEntrysPixels)
{
  StartBackend();
  for (const SamplerCase& mode : kCases)
  {
    SCOPED_TRACE(mode.name);
    Copy(kTextureAddress, kSize, kSize);
    const RcTcacheEntry entry = EntryAt(kTextureAddress);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->InAtlas()) << "a small RGBA8 copy is kept in the atlas";
    const u64 copy_outs = g_texture_cache->GetAtlasCopyOutCount();

    DrawQuad(kTextureAddress, mode);
    const std::vector<u8> drawn = DrawnQuad();
    EXPECT_EQ(entry->InAtlas(), mode.in_place);
    EXPECT_EQ(g_texture_cache->GetAtlasCopyOutCount(), copy_outs + (mode.in_place ? 0 : 1));

    g_texture_cache->OwnPixels(*entry);
    ASSERT_FALSE(entry->InAtlas());
    DrawQuad(kTextureAddress, mode);
    const std::vector<u8> reference = DrawnQuad();
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(FirstDifference(drawn, reference), "");
  }
}

TEST_F(VKCopyAtlasTest, ManualSamplingReadsTheAtlasInEveryMode)
{
  g_config.bFastTextureSampling = false;
  g_config.iEFBScale = 1;
  g_config.bSkipEFBCopyToRam = true;
  ASSERT_TRUE(Start());
  u32 state = 5;
  for (u32 y = 0; y < kSize; ++y)
  {
    for (u32 x = 0; x < kSize; ++x)
    {
      state = state * 1664525u + 1013904223u;
      g_framebuffer_manager->PokeEFBColor(x, y, 0xFF000000u | (state >> 8));
    }
  }
  g_framebuffer_manager->FlushEFBPokes();
  SetUpDrawing();
  for (const SamplerCase& mode : kCases)
  {
    SCOPED_TRACE(mode.name);
    Copy(kTextureAddress, kSize, kSize);
    const RcTcacheEntry entry = EntryAt(kTextureAddress);
    ASSERT_TRUE(entry);
    DrawQuad(kTextureAddress, mode);
    const std::vector<u8> drawn = DrawnQuad();
    EXPECT_TRUE(entry->InAtlas()) << "the shader's own filtering serves every mode";
    g_texture_cache->OwnPixels(*entry);
    DrawQuad(kTextureAddress, mode);
    EXPECT_EQ(FirstDifference(drawn, DrawnQuad()), "");
  }
}

TEST_F(VKCopyAtlasTest, APartlyOverwrittenCopyIsReadWithTheNewerRowsOverIt)
{
  StartBackend();
  constexpr SamplerCase kOneToOne{"", 0, 0, false, 0.0f, 1.0f, true};
  Copy(kTextureAddress, kSize, kSize);
  const RcTcacheEntry first = EntryAt(kTextureAddress);
  ASSERT_TRUE(first && first->InAtlas());
  DrawQuad(kTextureAddress, kOneToOne);
  const std::vector<u8> before = DrawnQuad();

  // The top 8 rows again, from other EFB rows: same address and stride, 2 of the 8 block rows.
  Copy(kTextureAddress, kSize, 8, 100);
  const RcTcacheEntry second = EntryAt(kTextureAddress);
  ASSERT_TRUE(second && second != first);
  DrawQuad(kTextureAddress, kOneToOne);
  const std::vector<u8> after = DrawnQuad();
  EXPECT_FALSE(first->InAtlas()) << "read into the texture made of both copies";

  ASSERT_EQ(after.size(), before.size());
  // Each texel covers 100/32 pixels; rows of the quad below texel row 8 come from the first copy,
  // rows above it from the second, which differ from the first there.
  const auto row_bytes = static_cast<std::size_t>(kQuadSize) * 4;
  const std::size_t lower = static_cast<std::size_t>(kQuadSize) * 9 / kSize + 1;
  const std::size_t upper = static_cast<std::size_t>(kQuadSize) * 7 / kSize;
  for (std::size_t row = lower; row < kQuadSize; ++row)
  {
    ASSERT_TRUE(std::equal(after.begin() + row * row_bytes, after.begin() + (row + 1) * row_bytes,
                           before.begin() + row * row_bytes))
        << "row " << row << " of the quad changed";
  }
  EXPECT_FALSE(std::equal(after.begin(), after.begin() + upper * row_bytes, before.begin()))
      << "the newer rows are not drawn";
}

TEST_F(VKCopyAtlasTest, AnEntryStillBoundKeepsItsPixelsWhenItsPageIsFilledAgain)
{
  StartBackend();
  constexpr SamplerCase kMode{"", 1, 2, false, -0.4f, 1.3f, true};
  Copy(kTextureAddress, kSize, kSize);
  const RcTcacheEntry entry = EntryAt(kTextureAddress);
  ASSERT_TRUE(entry && entry->InAtlas());
  ASSERT_EQ(entry->atlas_page, 0);
  DrawQuad(kTextureAddress, kMode);
  const std::vector<u8> in_place = DrawnQuad();

  // Copies of 256x256 at addresses of their own, until the pages come round to the first.
  u32 copies = 0;
  while (entry->InAtlas() && copies < 100)
  {
    Copy(0x00200000 + copies * 0x40000, 256, 256);
    ++copies;
  }
  EXPECT_FALSE(entry->InAtlas());
  EXPECT_EQ(g_texture_cache->GetAtlasPageCount(), 4u);
  EXPECT_GT(copies, 48u) << "the other pages are taken before the first is filled again";
  // The region the entry had now holds a newer copy; the entry draws its own pixels.
  DrawQuad(kTextureAddress, kMode);
  EXPECT_EQ(FirstDifference(DrawnQuad(), in_place), "");
}
} // namespace
