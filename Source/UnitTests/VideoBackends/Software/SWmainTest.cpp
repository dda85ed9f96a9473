/*
 * Runs the software backend through its public entry points, from start-up to shutdown, mostly
 * without a window. Tests that need it running call Start; on success globals such as g_gfx and
 * g_texture_cache exist, and the tests drive clears, scaling, EFB copies and XFB output through
 * them. Register values are written straight into bpmem, and results are read back from the EFB,
 * guest memory, textures or a dumped PNG. SetUp saves the globals the tests change, and TearDown
 * restores them once the backend is down.
 */
#include "VideoBackends/Software/SWmain.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/SWPerfQuery.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoBackends/Software/SWVertexLoader.h"
#include "VideoBackends/Software/TextureEncoder.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/FrameDumper.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
namespace EfbInterface = Software::EfbInterface;

// The machine without a started video backend; each test starts the software one itself.
class SWmainTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
    m_saved_config = g_active_config;
    m_saved_backend_info = g_backend_info;
    m_saved_bp = bpmem;
  }

  void TearDown() override
  {
    // A test may have shut the backend down itself, or its start may have failed, hence the check.
    // Shutdown comes before the restoring below, so the backend ends with the settings it ran
    // with.
    if (m_backend.IsInitialized())
      m_backend.Shutdown();
    g_active_config = m_saved_config;
    g_backend_info = m_saved_backend_info;
    bpmem = m_saved_bp;
    HardwareFixture::TearDown();
  }

  bool Start(const WindowSystemInfo& wsi)
  {
    // Both steps get the same window description, the backend info first. Tests that go on to use
    // g_gfx have to assert the result, as it stays null when the start fails.
    m_backend.InitBackendInfo(wsi);
    return m_backend.Initialize(m_system.GetVideoConsole(), wsi);
  }

  Software::VideoBackend m_backend;

private:
  VideoConfig m_saved_config;
  BackendInfo m_saved_backend_info;
  std::array<u32, 256> m_saved_bp{};
};

std::unique_ptr<AbstractTexture> MakeTexture(u32 width, u32 height)
{
  // Needs a started backend, since it goes through g_gfx. The render target flag lets the texture
  // be attached to a framebuffer.
  return g_gfx->CreateTexture(TextureConfig(width, height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                            AbstractTextureFlag_RenderTarget,
                                            AbstractTextureType::Texture_2DArray),
                              "");
}

u32 TexelAt(const AbstractTexture& texture, u32 x, u32 y)
{
  // The cast holds because the software g_gfx made the texture. Rows follow each other without
  // padding, so the width is also the stride. The first byte, red, ends up on top, which is why
  // callers shift by 24.
  const u8* texel = static_cast<const Software::SWTexture&>(texture).GetData(0, 0) +
                    (y * texture.GetWidth() + x) * 4;
  return static_cast<u32>(texel[0]) << 24 | texel[1] << 16 | texel[2] << 8 | texel[3];
}

TEST_F(SWmainTest, NamesAndWarning)
{
  EXPECT_EQ(m_backend.GetName(), "Software Renderer");
  EXPECT_EQ(m_backend.GetDisplayName(), "Software Renderer");
  const auto warning = m_backend.GetWarningMessage();
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->find("only recommended for debugging purposes.\n\nDo you really want"),
            std::string::npos);
}

TEST_F(SWmainTest, WithoutAWindowNothingStarts)
{
  // No GL context serves this window system.
  WindowSystemInfo wsi;
  wsi.type = WindowSystemType::Haiku;
  // A failed start must leave nothing behind: g_gfx stays null and IsInitialized false, so
  // TearDown skips Shutdown.
  EXPECT_FALSE(Start(wsi));
  EXPECT_TRUE(m_alerts.Saw("Failed to create OpenGL window"));
  EXPECT_FALSE(m_backend.IsInitialized());
  EXPECT_EQ(g_gfx, nullptr);
}

TEST_F(SWmainTest, AHeadlessStartHasASurfacelessContextAndTheSoftwareObjects)
{
  ASSERT_TRUE(Start({}));
  EXPECT_TRUE(m_backend.IsInitialized());
  EXPECT_TRUE(g_gfx->IsHeadless());
  EXPECT_FALSE(g_gfx->SupportsUtilityDrawing());
  // The surfaceless context has no size: the surface is one pixel.
  const AbstractGfx::SurfaceInfo info = g_gfx->GetSurfaceInfo();
  EXPECT_EQ(info.width, 1u);
  EXPECT_EQ(info.height, 1u);
  EXPECT_EQ(info.scale, 1.0f);
  EXPECT_EQ(info.format, AbstractTextureFormat::RGBA8);
  // The casts check the concrete class behind each global, which a null check would not.
  EXPECT_NE(dynamic_cast<Software::SWVertexLoader*>(g_vertex_manager.get()), nullptr);
  EXPECT_NE(dynamic_cast<Software::PerfQuery*>(g_perf_query.get()), nullptr);
  EXPECT_NE(dynamic_cast<Software::SWEFBInterface*>(g_efb_interface.get()), nullptr);
  ASSERT_NE(g_texture_cache, nullptr);

  // A pending resize is taken, once; BindBackbuffer always succeeds.
  EXPECT_TRUE(g_gfx->BindBackbuffer({}));
  // Leaves a flag that the next BindBackbuffer has to consume; the test-and-clear call after it
  // would return true if the flag were still set.
  g_presenter->ResizeSurface();
  EXPECT_TRUE(g_gfx->BindBackbuffer({}));
  EXPECT_FALSE(g_presenter->SurfaceResizedTestAndClear());

  m_backend.Shutdown();
  EXPECT_FALSE(m_backend.IsInitialized());
  EXPECT_EQ(g_gfx, nullptr);
  EXPECT_EQ(g_texture_cache, nullptr);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(SWmainTest, ClearRegionClearsTheCopySourceRectangleWhateverItIsAsked)
{
  ASSERT_TRUE(Start({}));
  bpmem[BPMEM_ZCOMPARE] = 0;        // RGB8_Z24
  bpmem[BPMEM_BLENDMODE] = 3u << 3; // colour and alpha updates
  bpmem[BPMEM_ZMODE] = 1u << 4;     // depth updates
  bpmem[BPMEM_CLEAR_AR] = 0x0012;   // R 0x12
  bpmem[BPMEM_CLEAR_GB] = 0x3456;   // G 0x34, B 0x56
  bpmem[BPMEM_CLEAR_Z] = 0xABCDEF;
  // The corner is x 10, y 20 and the size is stored minus one, so the 4 x 3 pixels cover x 10 to
  // 13 and y 20 to 22.
  bpmem[BPMEM_EFB_TL] = 10 | 20 << 10;
  bpmem[BPMEM_EFB_WH] = (4 - 1) | (3 - 1) << 10;
  // Zeroes the rectangle and a margin of at least two pixels, so a clear that spills over an edge
  // is seen.
  for (u16 y = 18; y < 26; ++y)
  {
    for (u16 x = 8; x < 16; ++x)
    {
      EfbInterface::WriteColorMasked(x, y, 0);
      EfbInterface::WriteDepthMasked(x, y, 0);
    }
  }

  // The arguments contradict the registers: a one-pixel region elsewhere, three false flags, white
  // and depth 0. The expected result comes from bpmem alone.
  g_gfx->ClearRegion({0, 0, 1, 1}, false, false, false, 0xFFFFFFFF, 0);
  for (u16 y = 18; y < 26; ++y)
  {
    for (u16 x = 8; x < 16; ++x)
    {
      const bool inside = x >= 10 && x < 14 && y >= 20 && y < 23;
      EXPECT_EQ(EfbInterface::PeekColorAt(x, y) & 0xFFFFFF, inside ? 0x123456u : 0u)
          << x << "," << y;
      EXPECT_EQ(EfbInterface::PeekDepthAt(x, y), inside ? 0xABCDEFu : 0u) << x << "," << y;
    }
  }
}

TEST_F(SWmainTest, ScaleTextureTakesTheNearestTexels)
{
  ASSERT_TRUE(Start({}));
  std::unique_ptr<AbstractTexture> source = MakeTexture(4, 4);
  std::unique_ptr<AbstractTexture> target = MakeTexture(2, 2);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      g_gfx->CreateFramebuffer(target.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  auto& texels = static_cast<Software::SWTexture&>(*source);
  for (u32 i = 0; i < 16; ++i)
    texels.GetData(0, 0)[i * 4] = static_cast<u8>(i + 1);

  // The scale is 2, so target (1, 1) takes source (2, 2): index 2 * 4 + 2 = 10, red 11. Averaging
  // the 2 x 2 block would give 13.5 instead.
  g_gfx->ScaleTexture(framebuffer.get(), {0, 0, 2, 2}, source.get(), {0, 0, 4, 4});
  // Texels 0 and 2 of rows 0 and 2.
  EXPECT_EQ(TexelAt(*target, 0, 0) >> 24, 1u);
  EXPECT_EQ(TexelAt(*target, 1, 0) >> 24, 3u);
  EXPECT_EQ(TexelAt(*target, 0, 1) >> 24, 9u);
  EXPECT_EQ(TexelAt(*target, 1, 1) >> 24, 11u);
}

TEST_F(SWmainTest, EfbCopiesReachGuestMemoryEncodedAndMakeNoCacheEntry)
{
  ASSERT_TRUE(Start({}));
  bpmem[BPMEM_ZCOMPARE] = 0;
  for (u32 y = 0; y < 16; ++y)
  {
    // The top two bytes step by 16 with x and y, so all 256 pixels differ and a misplaced row or
    // block shows. A pixel takes three bytes in the EFB, hence the offset times 3.
    for (u32 x = 0; x < 16; ++x)
      EfbInterface::StoreColorAndAlpha((y * EfbInterface::EFB_WIDTH + x) * 3,
                                       (x * 16) << 24 | (y * 16) << 16 | 0x8000 | 0x3F);
  }
  // 16 x 8 RGBA8 texels: four 4 x 4 blocks a row, 64 bytes each.
  constexpr u32 kStride = 4 * 64;
  constexpr u32 kAddress = 0x00200000;
  // The size is stored minus one, and the stride in units of 32 bytes: 256 / 32 = 8.
  bpmem[BPMEM_EFB_WH] = (16 - 1) | (8 - 1) << 10;
  bpmem[BPMEM_EFB_STRIDE] = kStride / 32;
  bpmem[BPMEM_TRIGGER_EFB_COPY] = 0;
  // Two block rows of 256 bytes hold all 16 * 8 * 4 = 512 bytes. The 0xCC fill makes a copy that
  // never arrives fail the comparison.
  std::vector<u8> guest(2 * kStride, 0xCC);
  m_system.GetMemory().CopyToEmu(kAddress, guest.data(), guest.size());

  TextureCacheBase::CopyRequest request{};
  request.dst_addr = kAddress;
  request.copy_format = static_cast<u32>(EFBCopyFormat::RGBA8);
  request.width = 16;
  request.height = 8;
  request.dst_stride = kStride;
  request.src_rect = {0, 0, 16, 8};
  request.y_scale = 1.0f;
  request.gamma = 1.0f;
  g_texture_cache->CopyRenderTargetToTexture(request);
  // Has to come before guest memory is read, as the copy may still be pending.
  g_texture_cache->FlushEFBCopies();

  Software::SWStagingTexture expected(StagingTextureType::Readback,
                                      TextureConfig(kStride / 4, 2, 1, 1, 1,
                                                    AbstractTextureFormat::RGBA8, 0,
                                                    AbstractTextureType::Texture_2DArray));
  const EFBCopyParams params{
      PixelFormat::RGB8_Z24, EFBCopyFormat::RGBA8, false, false, false, false, false};
  // The encoder itself supplies the expected bytes, so the test covers the way from request to
  // guest memory, not the encoding. The staging texture is 64 texels wide to give the same
  // 256-byte stride.
  Software::TextureEncoder::Encode(&expected, params, 640, 4 * 64, 2, kStride, {0, 0, 16, 8}, false,
                                   1.0f, 1.0f);
  m_system.GetMemory().CopyFromEmu(guest.data(), kAddress, guest.size());
  const std::span<u8> encoded = expected.GetBuffer();
  EXPECT_TRUE(std::equal(guest.begin(), guest.end(), encoded.begin()));
  EXPECT_EQ(g_texture_cache->GetEntryCount(), 0u);
}

TEST_F(SWmainTest, AHeadlessStartFillsFrameDumps)
{
  TempFolder folder;
  const std::string saved_frames = File::GetUserPath(File::D_DUMPFRAMES_IDX);
  File::SetUserPath(File::D_DUMPFRAMES_IDX, folder / "Frames/");
  ASSERT_TRUE(File::CreateDir(folder / "Frames"));
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, true);
  ASSERT_TRUE(Start({}));

  // A 64 x 48 XFB: its left half one flat colour, its right half another.
  constexpr u32 kWidth = 64;
  constexpr u32 kHeight = 48;
  constexpr u32 kAddress = 0x00300000;
  std::vector<u8> xfb(kWidth * 2 * kHeight);
  for (u32 y = 0; y < kHeight; ++y)
  {
    // Two neighbouring pixels share four bytes, with a luma each and common chroma, so x advances
    // by 2.
    for (u32 x = 0; x < kWidth; x += 2)
    {
      const bool left = x < kWidth / 2;
      const std::array<u8, 4> yuyv = left ? std::array<u8, 4>{0x51, 0x5A, 0x51, 0xF0}
                                          : std::array<u8, 4>{0x91, 0x36, 0x91, 0x22};
      std::copy(yuyv.begin(), yuyv.end(), xfb.begin() + (y * kWidth + x) * 2);
    }
  }
  m_system.GetMemory().CopyToEmu(kAddress, xfb.data(), xfb.size());
  std::vector<u8> decoded(kWidth * kHeight * 4);
  // The reference is decoded from the same XFB bytes, so no RGB values need to be written down
  // here.
  ASSERT_TRUE(TextureDecoder::DecodeXFB(decoded, xfb, kWidth, kHeight, kWidth * 2));

  // The video interface's field, as it reaches every backend.
  m_backend.Video_OutputXFB(kAddress, kWidth, kWidth * 2, kHeight, 0);
  VideoEvents::FrameEndEvent.Trigger(m_system.GetVideoConsole());
  // Ends the dump so that the PNG is finished before it is opened below.
  g_frame_dumper->ShutdownFrameDumping();
  m_backend.Shutdown();
  // Put back ahead of the assertions that follow, since a failing ASSERT leaves the test at once.
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, false);
  File::SetUserPath(File::D_DUMPFRAMES_IDX, saved_frames);

  const std::string path = folder / "Frames/framedump_1.png";
  ASSERT_TRUE(File::Exists(path));
  // The colours at a quarter and three quarters of the width, as PIL reads the PNG.
  const std::string described = TestPeer::Run(
      "/usr/bin/python3 -c " +
      TestPeer::ShellQuote(
          "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
          "w, h = im.size\nfor x in (w // 4, 3 * w // 4):\n"
          "    print(*im.getpixel((x, h // 2)))") +
      " " + TestPeer::ShellQuote(path));
  // Formats a pixel of row 24 as Python's print does, newline included. The points are x 16 and x
  // 48, well away from the border between the halves at x 32. The script uses fractions of the
  // image's own width, so the comparison doesn't depend on the dump keeping the size of the XFB.
  auto rgb = [&](u32 x)
  {
    const u8* p = &decoded[(kHeight / 2 * kWidth + x) * 4];
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  };
  EXPECT_EQ(described, rgb(kWidth / 4) + rgb(3 * kWidth / 4));
}
} // namespace
