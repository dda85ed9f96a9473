// The framebuffer manager over the texel-keeping device: the peek cache's tiles, batched pokes,
// clears, the EFB scale, invalidation and its own savestate section.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Config/GraphicsSettings.h"

#include "Common/Config/Config.h"

#include "Common/ChunkFile.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/TexelEFB.h"
#include "TestSupport/Video/TexelGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"

namespace
{
// Holds no framebuffer until a test calls Start, so that a test can first change the backend
// capabilities the manager is built with. Calling Start again in the same test replaces the
// device, the textures and the manager together, and references taken from the earlier one are
// then dangling.
class FramebufferManagerTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    SetDirectReadbackCapabilities();
  }

  // The EFB on the texel device; the backend capabilities are those set before.
  ScopedTexelEFB& Start(int scale = 1)
  {
    // The previous one goes first: it puts back what it replaced.
    m_efb.reset();
    m_efb = std::make_unique<ScopedTexelEFB>(*m_console, Manager(), scale);
    // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(m_efb->initialized());
    return *m_efb;
  }
  void TearDown() override
  {
    // The EFB was built on the console, so it goes before the base fixture is torn down.
    m_efb.reset();
    VideoFixture::TearDown();
  }

  // Valid only after Start, as it dereferences m_efb.
  FramebufferManager& Fbm() { return m_efb->manager(); }

  std::unique_ptr<ScopedTexelEFB> m_efb;
};

TEST_F(FramebufferManagerTest, PeekCacheTilesCoverTheEFB)
{
  Start();
  struct Case
  {
    u32 tile_size, row_stride, tile_count, x, y, tile;
  };
  // Partial tiles count as whole ones. Size 64 gives 640 / 64 = 10 columns and 528 / 64 = 8.25, so
  // 9 rows and 90 tiles; pixel (639, 527) is in row 8, column 9, tile 8 * 10 + 9 = 89. Size 100
  // gives 7 columns and 6 rows, last tile 5 * 7 + 6 = 41. Size 0 means one tile for the whole EFB.
  const Case cases[] = {
      {0, 1, 1, 639, 527, 0},  {64, 10, 90, 639, 527, 89}, {64, 10, 90, 64, 0, 1},
      {64, 10, 90, 0, 64, 10}, {100, 7, 42, 639, 527, 41}, {1000, 1, 1, 639, 527, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.tile_size);
    Fbm().SetEFBCacheTileSize(c.tile_size);
    EXPECT_EQ(Fbm().GetEFBCacheTileRowStride(), c.row_stride);
    EXPECT_EQ(Fbm().GetEFBCacheTileCount(), c.tile_count);
    EXPECT_EQ(Fbm().GetEFBCacheTileIndex(c.x, c.y), c.tile);
  }
}

TEST_F(FramebufferManagerTest, PeeksReadWhatPokesAndClearsWrote)
{
  ScopedTexelEFB& efb = Start();
  // Runs once with a single tile for the whole EFB and once with 64-pixel tiles. The clear at the
  // top wipes the pokes of the round before.
  for (const u32 tile_size : {0u, 64u})
  {
    SCOPED_TRACE(tile_size);
    Fbm().SetEFBCacheTileSize(tile_size);
    Fbm().ClearEFB({0, 0, 640, 528}, true, true, true, 0x80102030, 0x400000,
                   static_cast<u32>(PixelFormat::RGBA6_Z24));
    // ARGB in, RGBA8 stored.
    EXPECT_EQ(Fbm().PeekEFBColor(639, 527), 0x80302010u);
    // Depth is stored reversed: 0x400000 of the 24-bit range is 0.25, kept as 0.75.
    EXPECT_FLOAT_EQ(Fbm().PeekEFBDepth(0, 0), 1.0f - 0.25f);

    // Unlike the clear, pokes take values as they are stored: the colour isn't reordered and the
    // depth isn't reversed.
    Fbm().PokeEFBColor(639, 527, 0x11223344);
    Fbm().PokeEFBDepth(5, 6, 0.375f);
    // A present tile sees the poke before it is drawn.
    EXPECT_EQ(Fbm().PeekEFBColor(639, 527), 0x11223344u);
    Fbm().PokeEFBColor(100, 200, 0x55667788);
    Fbm().FlushEFBPokes();
    EXPECT_EQ(efb.color().ReadColor(100, 200), 0x55667788u);
    EXPECT_FLOAT_EQ(efb.depth().ReadDepth(5, 6), 0.375f);
    // Dropping the cached tiles forces the next peeks to fetch from the textures, so they prove
    // the drawn pokes and not the cached copies.
    Fbm().InvalidatePeekCache(true);
    EXPECT_EQ(Fbm().PeekEFBColor(100, 200), 0x55667788u);
    EXPECT_FLOAT_EQ(Fbm().PeekEFBDepth(5, 6), 0.375f);
    // Outside the EFB nothing is read or written.
    EXPECT_EQ(Fbm().PeekEFBColor(640, 0), 0u);
    // Row 528 is the first one past the end. The count is 0 because the flush emptied the list and
    // this poke added nothing.
    Fbm().PokeEFBColor(0, 528, 1);
    EXPECT_EQ(Fbm().GetPendingColorPokeVertices(), 0u);
  }
}

TEST_F(FramebufferManagerTest, PokesFlushBothListsPast32762Vertices)
{
  ScopedTexelEFB& efb = Start();
  // One waiting depth poke shows that a full colour list flushes the depth list as well.
  Fbm().PokeEFBDepth(0, 0, 0.5f);
  // With large points a poke is one vertex. Each pixel gets its own index as colour, the last one
  // being 32761 at column 121 of row 51.
  for (u32 i = 0; i < 32762; ++i)
    Fbm().PokeEFBColor(i % 640, i / 640, i);
  EXPECT_EQ(efb.gfx().points_drawn, 0);
  // At 32762 it only appends.
  Fbm().PokeEFBColor(1, 100, 1);
  EXPECT_EQ(Fbm().GetPendingColorPokeVertices(), 32763u);
  EXPECT_EQ(efb.gfx().points_drawn, 0);
  // At 32763 both lists are drawn first, colour before depth.
  Fbm().PokeEFBColor(2, 100, 0xABCDEF01);
  EXPECT_EQ(Fbm().GetPendingColorPokeVertices(), 1u);
  EXPECT_EQ(Fbm().GetPendingDepthPokeVertices(), 0u);
  // 32763 colour points and 1 depth point; the poke that caused the flush is still waiting.
  EXPECT_EQ(efb.gfx().points_drawn, 32764);
  EXPECT_EQ(efb.color().ReadColor(639, 50), 50u * 640 + 639);
  EXPECT_FLOAT_EQ(efb.depth().ReadDepth(0, 0), 0.5f);
}

TEST_F(FramebufferManagerTest, PokesWithoutLargePointsDrawTwoTriangles)
{
  // Set before Start, since the manager is built there.
  g_backend_info.bSupportsLargePoints = false;
  Start(2);
  Fbm().PokeEFBColor(639, 0, 7);
  // Two triangles of three vertices for a single poke.
  ASSERT_EQ(Fbm().GetPendingColorPokeVertices(), 6u);
  Fbm().FlushEFBPokes();
  // Looks at the pipeline created last, so this check depends on the order of creation.
  const AbstractPipelineConfig& pipeline = m_efb->gfx().pipelines_created.back();
  EXPECT_EQ(pipeline.rasterization_state.primitive, static_cast<u32>(PrimitiveType::Triangles));
}

TEST_F(FramebufferManagerTest, ClearsAreClampedAndForceAlphaWithoutAnAlphaChannel)
{
  ScopedTexelEFB& efb = Start(2);
  struct Case
  {
    PixelFormat format;
    bool alpha_in;
    bool alpha_out;
    u32 color_out;
  };
  // Formats without alpha get the alpha write switched on and the colour's alpha byte set to 0,
  // even though the caller left alpha off. RGBA6_Z24 passes both through as given.
  const Case cases[] = {
      {PixelFormat::RGB8_Z24, false, true, 0x00BBCCDD},
      {PixelFormat::RGB565_Z16, false, true, 0x00BBCCDD},
      {PixelFormat::Z24, false, true, 0x00BBCCDD},
      {PixelFormat::RGBA6_Z24, false, false, 0xAABBCCDD},
      {PixelFormat::RGBA6_Z24, true, true, 0xAABBCCDD},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<u32>(c.format));
    // Each case must count only its own clear.
    efb.gfx().region_clears.clear();
    Fbm().ClearEFB({-10, 5, 700, 600}, true, c.alpha_in, false, 0xAABBCCDD, 0x123456,
                   static_cast<u32>(c.format));
    ASSERT_EQ(efb.gfx().region_clears.size(), 1u);
    const TexelGfx::RegionClear& clear = efb.gfx().region_clears[0];
    // Clamped first to 0, 5, 640, 528, then doubled for scale 2.
    EXPECT_EQ(clear.rect, (Rectangle{0, 10, 1280, 1056}));
    EXPECT_EQ(clear.alpha_enable, c.alpha_out);
    EXPECT_EQ(clear.color, c.color_out);
  }
}

TEST_F(FramebufferManagerTest, TheScaleIsCappedAtTheTextureLimit)
{
  // At scale 4 the width would be 640 * 4 = 2560, over 2000. Scale 3 gives 1920 and fits.
  g_backend_info.MaxTextureSize = 2000;
  Start(4);
  EXPECT_EQ(Fbm().GetEFBScale(), 3);
  EXPECT_EQ(Fbm().GetEFBWidth(), 1920u);
  EXPECT_EQ(Fbm().GetEFBHeight(), 1584u);
  EXPECT_FLOAT_EQ(Fbm().EFBToScaledXf(1.0f), 3.0f);
  EXPECT_EQ(Fbm().ConvertEFBRectangle({1, 2, 3, 4}), (Rectangle{3, 6, 9, 12}));
  // A poke covers the scaled pixel.
  Fbm().PokeEFBColor(4, 4, 0x01020304);
  Fbm().FlushEFBPokes();
  // At scale 3 EFB pixel 4 covers columns 12 to 14; column 15 already belongs to pixel 5 and must
  // stay untouched.
  for (const u32 x : {12u, 14u})
    EXPECT_EQ(m_efb->color().ReadColor(x, 12), 0x01020304u);
  EXPECT_EQ(m_efb->color().ReadColor(15, 12), 0u);
}

TEST_F(FramebufferManagerTest, OnlyScaledOrUnreadableEFBsNeedCacheTextures)
{
  // Reads through m_efb on each call, so after another Start it gives the names of the new device.
  const auto names = [this] { return m_efb->gfx().texture_names; };
  const auto has = [](const std::vector<std::string>& list, const std::string& name)
  { return std::find(list.begin(), list.end(), name) != list.end(); };
  Start(1);
  EXPECT_FALSE(has(names(), "EFB color cache"));
  EXPECT_FALSE(has(names(), "EFB depth cache"));
  Start(2);
  EXPECT_TRUE(has(names(), "EFB color cache"));
  EXPECT_TRUE(has(names(), "EFB depth cache"));
  g_backend_info.bSupportsDepthReadback = false;
  Start(1);
  EXPECT_FALSE(has(names(), "EFB color cache"));
  EXPECT_TRUE(has(names(), "EFB depth cache"));
}

TEST_F(FramebufferManagerTest, DrawsInvalidateThePeekCacheUnlessDeferred)
{
  ScopedTexelEFB& efb = Start();
  Fbm().SetEFBCacheTileSize(64);
  // This first peek fills the tile; without it there would be no stale copy to test.
  EXPECT_EQ(Fbm().PeekEFBColor(10, 10), 0u);
  // Written straight into the texture, as a draw would change it without the peek cache knowing.
  efb.color().Texel(10, 10)[0] = 9;

  g_active_config.bEFBAccessDeferInvalidation = true;
  Fbm().FlagPeekCacheAsOutOfDate();
  // Still the old 0: with deferral on, flagging alone leaves the tile in use.
  EXPECT_EQ(Fbm().PeekEFBColor(10, 10), 0u);
  // Draw done or a token: the unforced invalidation, then the tiles read lately come back
  // without waiting.
  Fbm().InvalidatePeekCache(false);
  const std::size_t flushes = efb.gfx().Count(RecordingGfx::Call::Flush);
  Fbm().RefreshPeekCache();
  EXPECT_EQ(efb.gfx().Count(RecordingGfx::Call::Flush), flushes + 1);
  EXPECT_EQ(Fbm().PeekEFBColor(10, 10), 9u);

  g_active_config.bEFBAccessDeferInvalidation = false;
  efb.color().Texel(10, 10)[0] = 10;
  // With deferral off, the flag is enough and the next peek fetches the new value.
  Fbm().FlagPeekCacheAsOutOfDate();
  EXPECT_EQ(Fbm().PeekEFBColor(10, 10), 10u);
}

TEST_F(FramebufferManagerTest, ReinterpretationSwapsTheColorTargets)
{
  ScopedTexelEFB& efb = Start();
  // efb.color() gives the current target, so a different address afterwards shows the swap.
  TexelTexture* before = &efb.color();
  efb.gfx().draws.clear();
  EXPECT_TRUE(Fbm().ReinterpretPixelData(EFBReinterpretType::RGB8ToRGBA6));
  EXPECT_NE(&efb.color(), before);
  EXPECT_EQ(efb.gfx().draws.size(), 1u);
  // A value without a conversion is reported as false.
  EXPECT_FALSE(Fbm().ReinterpretPixelData(static_cast<EFBReinterpretType>(6)));
}

TEST_F(FramebufferManagerTest, SavestateSectionRoundTripsAndRefusesBadData)
{
  Start();
  Config::SetCurrent(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE, true);
  Fbm().StorePixelFormat(2);
  const auto do_state = [this](PointerWrap& p) { Fbm().DoState(p); };
  std::vector<u8> saved = SaveToBuffer(do_state);
  // A different format, so that reading 2 after the load proves it came from the saved data.
  Fbm().StorePixelFormat(5);
  const std::size_t draws = m_efb->gfx().draws.size();
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(Fbm().GetPrevPixelFormat(), 2u);
  // The saved colour and depth are drawn over the EFB once.
  EXPECT_EQ(m_efb->gfx().draws.size(), draws + 1);
  // Saving again must give identical bytes, which also covers the colour and depth contents.
  EXPECT_EQ(SaveToBuffer(do_state), saved);

  // Cut short: refused, not read past the end.
  std::vector<u8> truncated(saved.begin(), saved.end() - 1);
  EXPECT_FALSE(LoadFromBuffer(truncated, do_state));

  // The EFB's colour and depth travel as two texture records; without the setting the section
  // is the pixel format and a 0 flag.
  Config::SetCurrent(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE, false);
  const std::vector<u8> bare = SaveToBuffer(do_state);
  // Back on before the load below, which shows that the short section loads even while the setting
  // asks for textures.
  Config::SetCurrent(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE, true);
  EXPECT_EQ(bare.size(), sizeof(u32) + 1);
  // Two images of 640 * 528 texels at 4 bytes make 2703360 bytes; the records add more on top.
  EXPECT_GT(saved.size(), bare.size() + 2 * 640 * 528 * 4);
  std::vector<u8> bare_copy = bare;
  EXPECT_TRUE(LoadFromBuffer(bare_copy, do_state));
}

TEST_F(FramebufferManagerTest, DeviceFailuresAreReportedAndLeaveNothingHalfUsable)
{
  struct Case
  {
    bool textures;
    bool pipelines;
    const char* alert;
  };
  for (const Case& c : {Case{true, false, "Failed to create EFB framebuffer"},
                        Case{false, true, "Failed to compile EFB readback pipelines"}})
  {
    SCOPED_TRACE(c.alert);
    auto gfx = std::make_unique<TexelGfx>();
    // The failures are armed before Initialize, which is where textures and pipelines are created.
    gfx->fail_textures = c.textures;
    gfx->fail_pipelines = c.pipelines;
    auto previous = std::exchange(g_gfx, std::move(gfx));
    {
      // The inner scope destroys the manager while the failing device is still installed.
      AlertRecorder alerts;
      FramebufferManager manager(*m_console);
      EXPECT_FALSE(manager.Initialize(1));
      EXPECT_TRUE(alerts.Saw(c.alert));
    }
    g_gfx = std::move(previous);
  }

  // A failed re-creation alerts; what is missing is then neither read nor written.
  ScopedTexelEFB& efb = Start();
  // Armed only now, so Start succeeds and the re-creation is what fails.
  efb.gfx().fail_textures = true;
  AlertRecorder alerts;
  Fbm().RecreateEFBFramebuffer(2);
  EXPECT_TRUE(alerts.Saw("Failed to recreate EFB framebuffer"));
  Fbm().PokeEFBColor(1, 1, 5);
  EXPECT_EQ(Fbm().PeekEFBColor(1, 1), 0u);
  EXPECT_FLOAT_EQ(Fbm().PeekEFBDepth(1, 1), 0.0f);
  Fbm().ClearEFB({0, 0, 640, 528}, true, true, true, 0, 0, 0);
  EXPECT_TRUE(efb.gfx().region_clears.empty());
}

TEST_F(FramebufferManagerTest, SettingChangesRebuildTheCacheAndTheTargets)
{
  Start();
  // The edited settings outlive the test; only the active ones are restored.
  const VideoConfig saved = g_config;
  // Starts from the active settings, so that each check below sees just the field changed before
  // it.
  g_config = g_active_config;
  g_config.iEFBAccessTileSize = 0;
  CheckForConfigChanges(*m_console);
  EXPECT_EQ(Fbm().GetEFBCacheTileCount(), 1u);
  // A negative size is taken as 0, the single-tile case.
  g_config.iEFBAccessTileSize = -5;
  CheckForConfigChanges(*m_console);
  EXPECT_EQ(Fbm().GetEFBCacheTileSize(), 0u);

  g_config.iEFBScale = 2;
  CheckForConfigChanges(*m_console);
  EXPECT_EQ(Fbm().GetEFBScale(), 2);
  EXPECT_EQ(Fbm().GetEFBWidth(), 1280u);
  // Stereo needs a layer per eye, hence two.
  g_config.stereo_mode = 1;
  CheckForConfigChanges(*m_console);
  EXPECT_EQ(Fbm().GetEFBLayers(), 2u);
  // The checks above are EXPECTs, so a failed one doesn't return early and skip this restore.
  g_config = saved;
}
} // namespace
