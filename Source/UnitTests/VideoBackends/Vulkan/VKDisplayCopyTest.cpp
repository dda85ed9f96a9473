// Display copies encoded by the Vulkan backend from a known EFB, against the reference model of
// the console's YUYV encoder (the software renderer's tests check that renderer against it).

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/EFBCopyFilterCoefficients.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VulkanTestBackend.h"

namespace
{
using VKDisplayCopyTest = VulkanTestBackend;
using TestPeer::ShellQuote;

constexpr u32 kEfbWidth = 640;
constexpr u32 kEfbHeight = 528;

constexpr Rectangle kCopies[] = {
    {0, 0, 64, 4}, {16, 8, 80, 11}, {322, 100, 354, 102}, {576, 520, 640, 528}};

// Pokes opaque colours of every channel value, different in each texel, into the copies'
// rectangles and the column left of each, and reads the EFB back as R, G, B bytes.
std::vector<u8> PokeNoise(AbstractTexture& efb)
{
  u32 state = 12345;
  for (const Rectangle& rect : kCopies)
  {
    for (int y = rect.top; y < rect.bottom; ++y)
    {
      for (int x = std::max(rect.left - 1, 0); x < rect.right; ++x)
      {
        state = state * 1664525u + 1013904223u;
        g_framebuffer_manager->PokeEFBColor(static_cast<u32>(x), static_cast<u32>(y),
                                            0xFF000000u | (state >> 8));
      }
    }
  }
  g_framebuffer_manager->FlushEFBPokes();
  std::unique_ptr<AbstractStagingTexture> staging = g_gfx->CreateStagingTexture(
      StagingTextureType::Readback, TextureConfig(kEfbWidth, kEfbHeight, 1, 1, 1, efb.GetFormat(),
                                                  0, AbstractTextureType::Texture_2DArray));
  if (!staging)
    return {};
  const Rectangle whole{0, 0, static_cast<int>(kEfbWidth), static_cast<int>(kEfbHeight)};
  staging->CopyFromTexture(&efb, whole, 0, 0, whole);
  std::vector<u8> rgba(kEfbWidth * kEfbHeight * 4);
  staging->ReadTexels(whole, rgba.data(), kEfbWidth * 4);
  std::vector<u8> rgb;
  rgb.reserve(kEfbWidth * kEfbHeight * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

std::vector<u8> ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

// Rectangles at the EFB's left edge and inside it: the chroma filter reads the texel left of each
// pair, except in the rectangle's first column, where the first texel stands in for it.
TEST_F(VKDisplayCopyTest, DisplayCopiesAreTheConsolesYUYVBytes)
{
  g_config.iEFBScale = 1;
  ASSERT_TRUE(Start());
  AbstractTexture* efb = g_framebuffer_manager->GetEFBColorTexture();
  ASSERT_NE(efb, nullptr);
  ASSERT_EQ(efb->GetFormat(), AbstractTextureFormat::RGBA8);
  const std::vector<u8> rgb = PokeNoise(*efb);
  ASSERT_EQ(rgb.size(), kEfbWidth * kEfbHeight * 3);
  const std::string plane = m_user_folder / "plane.rgb";
  std::ofstream(plane, std::ios::binary)
      .write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));

  const EFBCopyParams params{
      PixelFormat::RGB8_Z24, EFBCopyFormat::XFB, false, false, false, false, false};
  // The filter's middle weight alone, 64: each row's colours pass unchanged.
  const EFBCopyFilterCoefficients filter{0, 64, 0};
  for (const Rectangle& rect : kCopies)
  {
    SCOPED_TRACE(fmt::format("({}, {}) to ({}, {})", rect.left, rect.top, rect.right, rect.bottom));
    const u32 width = static_cast<u32>(rect.GetWidth());
    const u32 rows = static_cast<u32>(rect.GetHeight());
    const u32 bytes_per_row = (width + 15) / 16 * 32;
    std::unique_ptr<AbstractStagingTexture> staging = g_gfx->CreateStagingTexture(
        StagingTextureType::Readback,
        TextureConfig(bytes_per_row / 4, rows, 1, 1, 1, AbstractTextureFormat::BGRA8, 0,
                      AbstractTextureType::Texture_2DArray));
    ASSERT_TRUE(staging);
    g_texture_cache->CopyEFB(staging.get(), params, width, bytes_per_row, rows, bytes_per_row, rect,
                             false, false, 1.0f, 1.0f, false, false, filter);
    std::vector<u8> encoded(static_cast<std::size_t>(bytes_per_row) * rows);
    staging->ReadTexels(
        Rectangle{0, 0, static_cast<int>(bytes_per_row / 4), static_cast<int>(rows)},
        encoded.data(), bytes_per_row);

    const std::string model = m_user_folder / "model.yuyv";
    bool ok = false;
    const std::string out = TestPeer::Run(
        fmt::format("python3 {} {} {} {} {} {} {} 0 0 32 32 0 0 0 1 1 1 1.0 1.0 {} 2>&1",
                    ShellQuote(VELMORA_TEST_SOURCE_DIR "/VideoBackends/Software/xfb_reference.py"),
                    ShellQuote(plane), ShellQuote(model), rect.left, rect.top, rect.right,
                    rect.bottom, width * rows * 2),
        &ok);
    ASSERT_TRUE(ok) << out;
    const std::vector<u8> expected = ReadBytes(model);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(width) * rows * 2);
    for (u32 row = 0; row < rows; ++row)
    {
      for (u32 i = 0; i < width * 2; ++i)
      {
        const u8 want = expected[row * width * 2 + i];
        const u8 got = encoded[row * bytes_per_row + i];
        ASSERT_EQ(got, want) << "pixel " << i / 2 << " of row " << row << ", byte " << i % 4;
      }
    }
  }
}
