// The texture cache's own EFB copy draws on a recording device: a copy to video memory draws
// the EFB into the new entry through the copy pipeline, a copy to guest memory encodes it into
// the encoding texture and reads that back.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/Video/RecordingGfx.h"
#include "TestSupport/Video/TexelEFB.h"
#include "TestSupport/Video/TexelGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// Runs a real texture cache against a recording device and checks the draws, bindings, uploads and
// uniforms it issues, rather than the pixels that result. The fixture puts its own cache into
// g_texture_cache and builds copy requests that land at this address. A test first sets the
// backend and config flags that choose a path, then copies, loads or fetches an XFB, and then
// reads what the recorder logged. Tests that expect texel data also swap a
// TexelBufferVertexManager into g_vertex_manager around the call being checked.
constexpr u32 kCopyAddr = 0x00200000;

// Takes texel data as a backend with texel buffers does, and keeps the utility uniforms.
class TexelBufferVertexManager final : public VertexManagerBase
{
public:
  using VertexManagerBase::UploadTexelBuffer;
  // Keeps the size and format of each upload and ignores the data. The offset handed back is a
  // fixed non-zero 7, so a test can recognise it when the cache passes it on in the uniforms.
  bool UploadTexelBuffer(const void*, u32 data_size, TexelBufferFormat format,
                         u32* out_offset) override
  {
    uploads.emplace_back(data_size, format);
    *out_offset = 7;
    return true;
  }
  // Copies the bytes, so they stay readable after the caller's buffer is gone. Each call replaces
  // the previous contents, so tests see the last upload only.
  void UploadUtilityUniforms(const void* data, u32 data_size) override
  {
    uniforms.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + data_size);
  }

  // Size in bytes first, then format, in upload order.
  std::vector<std::pair<u32, TexelBufferFormat>> uploads;
  std::vector<u8> uniforms;
};

// Owns the recording EFB and the cache under test for the length of one test, and parks the cache
// that was installed before in m_previous_cache.
class TextureCacheCopyTest : public VideoFixture
{
protected:
  // The order matters: the flags and the recording device must be in place before the cache
  // creates its utility textures, because those come from whatever device is current.
  void SetUp() override
  {
    VideoFixture::SetUp();
    SetDirectReadbackCapabilities();
    g_backend_info.bSupportsCopyToVram = true;
    g_active_config.bDeferEFBCopies = false;
    m_efb = std::make_unique<ScopedTexelEFB>(*m_console, Manager());
    ASSERT_TRUE(m_efb->initialized());
    // The cache's encoding texture comes from the recording device too.
    m_previous_cache =
        std::exchange(g_texture_cache, std::make_unique<TextureCacheBase>(*m_console));
    ASSERT_TRUE(g_texture_cache->CreateUtilityTextures());
  }
  // Undoes SetUp in reverse. The test's cache is shut down and destroyed while the recording
  // device that made its textures still exists, and only then is the EFB released.
  void TearDown() override
  {
    g_texture_cache->Shutdown();
    g_texture_cache = std::move(m_previous_cache);
    m_efb.reset();
    VideoFixture::TearDown();
  }

  // Builds an unscaled copy: the source rectangle starts at the EFB's origin and has the same size
  // as the request. The stride is in bytes, for example 640 pixels x 2 = 1280 for an XFB. The
  // three middle filter coefficients add up to 64 and the outer ones are zero, so only the middle
  // three carry weight.
  static TextureCacheBase::CopyRequest Copy(EFBCopyFormat format, u32 w, u32 h, u32 stride)
  {
    TextureCacheBase::CopyRequest r{};
    r.dst_addr = kCopyAddr;
    r.copy_format = static_cast<u32>(format);
    r.width = w;
    r.height = h;
    r.dst_stride = stride;
    r.src_rect = {0, 0, static_cast<int>(w), static_cast<int>(h)};
    r.y_scale = 1.0f;
    r.gamma = 1.0f;
    r.filter_coefficients = {0, 0, 21, 22, 21, 0, 0};
    return r;
  }

  // Goes through m_efb on every call, so it follows a test that replaces the EFB. A reference kept
  // across such a replacement would dangle.
  RecordingGfx& Gfx() { return m_efb->gfx(); }
  // Searches everything recorded so far, not just the current binding, so a texture bound by an
  // earlier step still counts until textures_set is cleared.
  bool SetOnUnit(u32 unit, const AbstractTexture* texture)
  {
    const auto& set = Gfx().textures_set;
    return std::find(set.begin(), set.end(),
                     std::pair<u32, const AbstractTexture*>{unit, texture}) != set.end();
  }
  bool SetOnUnit0(const AbstractTexture* texture) { return SetOnUnit(0, texture); }

  std::unique_ptr<ScopedTexelEFB> m_efb;
  std::unique_ptr<TextureCacheBase> m_previous_cache;
};
} // namespace

TEST_F(TextureCacheCopyTest, ACopyToVideoMemoryDrawsTheEFBIntoItsEntry)
{
  g_active_config.bSkipXFBCopyToRam = true;
  // Draws are compared with a count taken beforehand, so anything recorded earlier does not
  // matter.
  const std::size_t draws = Gfx().draws.size();
  g_texture_cache->CopyRenderTargetToTexture(Copy(EFBCopyFormat::XFB, 640, 480, 1280));
  const std::vector<RcTcacheEntry> entries = g_texture_cache->EntriesAt(kCopyAddr);
  ASSERT_EQ(entries.size(), 1u);
  const RcTcacheEntry& entry = entries[0];
  EXPECT_TRUE(entry->xfb_copy);

  // One full-screen triangle into the entry, the EFB colour on unit 0, inside one utility
  // drawing.
  ASSERT_EQ(Gfx().draws.size(), draws + 1);
  EXPECT_EQ(Gfx().draws.back(), (RecordingGfx::PlainDraw{0, 3}));
  // The entry is drawn into, then the EFB is bound again for GX drawing.
  const std::vector<AbstractFramebuffer*>& framebuffers = Gfx().framebuffers_set;
  // Guards the unsigned size() - 2 below, which would wrap around with fewer than two entries.
  ASSERT_GE(framebuffers.size(), 2u);
  EXPECT_EQ(framebuffers[framebuffers.size() - 2], entry->framebuffer.get());
  EXPECT_EQ(framebuffers.back(), g_framebuffer_manager->GetEFBFramebuffer());
  EXPECT_TRUE(SetOnUnit0(g_framebuffer_manager->GetEFBColorTexture()));
  ASSERT_FALSE(Gfx().pipelines_set.empty());
  EXPECT_NE(Gfx().pipelines_set.back(), nullptr);
  EXPECT_EQ(Gfx().Count(RecordingGfx::Call::BeginUtilityDrawing),
            Gfx().Count(RecordingGfx::Call::EndUtilityDrawing));
}

TEST_F(TextureCacheCopyTest, ACopyToGuestMemoryEncodesIntoTheEncodingTexture)
{
  g_active_config.bSkipEFBCopyToRam = false;
  // With the video memory copy off and the guest memory copy on, no entry may appear at the
  // address, and the single draw has to be the encode.
  g_active_config.bDisableCopyToVRAM = true;
  const std::size_t draws = Gfx().draws.size();
  // An RGB565 copy of 16 x 8 texels: 4 blocks of 32 bytes per row, 2 block rows.
  g_texture_cache->CopyRenderTargetToTexture(Copy(EFBCopyFormat::RGB565, 16, 8, 128));
  EXPECT_TRUE(g_texture_cache->EntriesAt(kCopyAddr).empty());
  ASSERT_EQ(Gfx().draws.size(), draws + 1);
  // The encode rectangle is bytes per row / 4 wide and one row per block row.
  const std::vector<Rectangle>& scissors = Gfx().scissors_set;
  // Here 128 / 4 gives a width of 32, and 8 rows in blocks 4 high give a height of 2.
  EXPECT_NE(std::find(scissors.begin(), scissors.end(), Rectangle{0, 0, 32, 2}), scissors.end());
  EXPECT_TRUE(SetOnUnit0(g_framebuffer_manager->GetEFBColorTexture()));

  // A depth copy reads the EFB's depth.
  TextureCacheBase::CopyRequest depth = Copy(EFBCopyFormat::R8, 16, 8, 128);
  depth.is_depth_copy = true;
  // Without this the colour texture bound by the first copy would still be found, and the check
  // that it is absent would fail.
  Gfx().textures_set.clear();
  g_texture_cache->CopyRenderTargetToTexture(depth);
  // Two more than the start, because the count was taken before both copies.
  ASSERT_EQ(Gfx().draws.size(), draws + 2);
  EXPECT_FALSE(SetOnUnit0(g_framebuffer_manager->GetEFBColorTexture()));
  EXPECT_TRUE(SetOnUnit0(g_framebuffer_manager->GetEFBDepthTexture()));
}

TEST_F(TextureCacheCopyTest, ACopySeenThroughAPaletteIsDrawnWithIt)
{
  g_backend_info.bSupportsPaletteConversion = true;
  g_active_config.bSkipEFBCopyToRam = true;
  const struct
  {
    // The palette size is the number of indices times two bytes: 256 x 2 = 512 for C8 and 16 x 2 =
    // 32 for C4. The multiplier is the highest index, 255 or 15, which turns a sampled 0 to 1
    // value back into an index.
    EFBCopyFormat copy_format;
    TextureFormat looked_up_as;
    u32 palette_bytes;
    float multiplier;
  } cases[] = {
      {EFBCopyFormat::R8, TextureFormat::C8, 512, 255.0f},
      {EFBCopyFormat::R4, TextureFormat::C4, 32, 15.0f},
  };
  for (const auto& c : cases)
  {
    // Both cases use the same address and each leaves two entries there, so the second would not
    // find exactly one copy without this.
    g_texture_cache->InvalidateAll();
    g_texture_cache->CopyRenderTargetToTexture(Copy(c.copy_format, 8, 8, 32));
    const std::vector<RcTcacheEntry> copies = g_texture_cache->EntriesAt(kCopyAddr);
    ASSERT_EQ(copies.size(), 1u);

    std::unique_ptr<VertexManagerBase> vertices = std::make_unique<TexelBufferVertexManager>();
    auto& manager = static_cast<TexelBufferVertexManager&>(*vertices);
    std::unique_ptr<VertexManagerBase> previous = std::move(g_vertex_manager);
    g_vertex_manager = std::move(vertices);
    // Stage 0 samples an 8 x 8 texture at the copy's address.
    bpmem[BPMEM_TX_SETMODE0 + 8] = 7 | 7 << 10 | static_cast<u32>(c.looked_up_as) << 20;
    // The register holds the address in units of 32 bytes, so 0x00200000 is stored as 0x10000.
    bpmem[BPMEM_TX_SETMODE0 + 20] = kCopyAddr / 32;
    bpmem[BPMEM_TX_SETMODE0 + 24] = 0;
    bpmem[BPMEM_TX_SETMODE0] = 0;
    TMEM::InvalidateAll();
    const std::size_t draws = Gfx().draws.size();
    const RcTcacheEntry entry = g_texture_cache->Load(0);
    // Puts the old manager back before any ASSERT can leave the test early. The test's manager
    // moves back into vertices, which keeps the manager reference valid for the checks below.
    vertices = std::exchange(g_vertex_manager, std::move(previous));

    ASSERT_TRUE(entry);
    // The lookup must give a new, converted entry instead of the raw copy, whose texels are still
    // palette indices.
    EXPECT_NE(entry, copies[0]);
    EXPECT_FALSE(entry->efb_copy);
    ASSERT_EQ(manager.uploads.size(), 1u);
    EXPECT_EQ(manager.uploads[0], std::make_pair(c.palette_bytes, TexelBufferFormat::R16));
    ASSERT_EQ(manager.uniforms.size(), 16u);
    float multiplier = 0;
    u32 offset = 0;
    // The multiplier is a float in the first four bytes and the palette's texel buffer offset
    // follows it.
    std::memcpy(&multiplier, manager.uniforms.data(), 4);
    std::memcpy(&offset, manager.uniforms.data() + 4, 4);
    EXPECT_EQ(multiplier, c.multiplier);
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(Gfx().draws.size(), draws + 1);
    // The copy is the source of the conversion draw and is bound on unit 1.
    EXPECT_TRUE(SetOnUnit(1, copies[0]->texture.get()));
    // The converted entry is added beside the copy, which stays in the cache.
    EXPECT_EQ(g_texture_cache->EntriesAt(kCopyAddr).size(), 2u);
  }
}

TEST_F(TextureCacheCopyTest, GpuDecodingUploadsTheTextureAndItsSizesToTheComputeShader)
{
  g_backend_info.bSupportsGPUTextureDecoding = true;
  g_active_config.bEnableGPUTextureDecoding = true;
  g_active_config.bArbitraryMipmapDetection = false;
  // SetUp created these textures before GPU decoding was switched on, so they are created again
  // under the new flags.
  ASSERT_TRUE(g_texture_cache->CreateUtilityTextures());

  std::unique_ptr<VertexManagerBase> vertices = std::make_unique<TexelBufferVertexManager>();
  auto& manager = static_cast<TexelBufferVertexManager&>(*vertices);
  std::unique_ptr<VertexManagerBase> previous = std::move(g_vertex_manager);
  g_vertex_manager = std::move(vertices);
  // A 12 x 6 RGB565 texture: 4 x 4 blocks of 32 bytes, aligned to 12 x 8, 3 blocks per row.
  bpmem[BPMEM_TX_SETMODE0 + 8] = 11 | 5 << 10 | static_cast<u32>(TextureFormat::RGB565) << 20;
  bpmem[BPMEM_TX_SETMODE0 + 20] = kCopyAddr / 32;
  bpmem[BPMEM_TX_SETMODE0] = 0;
  TMEM::InvalidateAll();
  const RcTcacheEntry entry = g_texture_cache->Load(0);
  vertices = std::exchange(g_vertex_manager, std::move(previous));

  ASSERT_TRUE(entry);
  ASSERT_EQ(manager.uploads.size(), 1u);
  // The upload covers whole blocks: 3 across x 2 down x 32 bytes = 192, not the 12 x 6 x 2 = 144
  // bytes of visible texels.
  EXPECT_EQ(manager.uploads[0], std::make_pair(6u * 32u, TexelBufferFormat::R16));
  ASSERT_EQ(manager.uniforms.size(), 32u);
  u32 words[8];
  std::memcpy(words, manager.uniforms.data(), sizeof(words));
  // Guest size, aligned size, offset, row stride in 16-bit elements (3 blocks x 32 bytes / 2).
  EXPECT_EQ(std::vector<u32>(words, words + 8), (std::vector<u32>{12, 6, 12, 8, 7, 48, 0, 0}));
}

TEST_F(TextureCacheCopyTest, AnXfbStitchedFromScaledCopiesIsRescaledToTheEFBScale)
{
  // Resetting first destroys the old EFB before the new one is built; a plain assignment would
  // construct the new one while the old one still existed.
  m_efb.reset();
  m_efb = std::make_unique<ScopedTexelEFB>(*m_console, Manager(), 2);
  ASSERT_TRUE(m_efb->initialized());
  g_active_config.bSkipXFBCopyToRam = false;
  g_active_config.bCopyEFBScaled = true;
  // The XFB in two halves, each at twice the guest size.
  constexpr u32 kStride = 640 * 2;
  TextureCacheBase::CopyRequest top = Copy(EFBCopyFormat::XFB, 640, 240, kStride);
  TextureCacheBase::CopyRequest bottom = top;
  // The lower half starts where the upper one ends, 240 x 1280 = 307200 bytes further on.
  bottom.dst_addr += 240 * kStride;
  bottom.src_rect = {0, 240, 640, 480};
  g_texture_cache->CopyRenderTargetToTexture(top);
  g_texture_cache->CopyRenderTargetToTexture(bottom);
  ASSERT_EQ(g_texture_cache->EntriesAt(kCopyAddr).at(0)->GetWidth(), 1280u);

  // Taken after both copies, so the difference at the end comes from the fetch alone.
  const std::size_t pool = g_texture_cache->GetPoolCount();
  Rectangle display;
  // Neither copy covers all 480 rows, so the fetch has to combine them; the result links both.
  const RcTcacheEntry xfb =
      g_texture_cache->FetchXfbTexture(kCopyAddr, 640, 480, kStride, &display);
  ASSERT_TRUE(xfb);
  EXPECT_TRUE(xfb->xfb_container);
  EXPECT_EQ(xfb->GetWidth(), 1280u);
  EXPECT_EQ(xfb->GetHeight(), 960u);
  EXPECT_EQ(display, (Rectangle{0, 0, 1280, 960}));
  EXPECT_EQ(xfb->linked_entries.size(), 2u);
  // The guest-size texture it was loaded into went back to the pool.
  EXPECT_EQ(g_texture_cache->GetPoolCount(), pool + 1);
}

TEST_F(TextureCacheCopyTest, AnXfbFromMemoryGoesToTheComputeDecoderWhenItFitsItsTexture)
{
  g_backend_info.bSupportsGPUTextureDecoding = true;
  g_active_config.bEnableGPUTextureDecoding = true;
  g_active_config.bArbitraryMipmapDetection = false;
  ASSERT_TRUE(g_texture_cache->CreateUtilityTextures());
  // Rows 64 bytes apart beyond their pixels; the decoding texture is 1024 x 1024.
  struct Case
  {
    u32 width, height;
    bool on_gpu;
  };
  // The first case fits, the second is too wide and the third too high, so each limit is tested by
  // itself.
  const Case cases[] = {{640, 480, true}, {1040, 8, false}, {16, 1030, false}};
  u32 address = kCopyAddr;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    // Two bytes per pixel plus 64 bytes of padding, so 640 pixels give 1344.
    const u32 stride = c.width * 2 + 64;
    std::unique_ptr<VertexManagerBase> vertices = std::make_unique<TexelBufferVertexManager>();
    auto& manager = static_cast<TexelBufferVertexManager&>(*vertices);
    std::unique_ptr<VertexManagerBase> previous = std::move(g_vertex_manager);
    g_vertex_manager = std::move(vertices);
    Rectangle display;
    const RcTcacheEntry xfb =
        g_texture_cache->FetchXfbTexture(address, c.width, c.height, stride, &display);
    vertices = std::exchange(g_vertex_manager, std::move(previous));
    // Moves past the whole XFB, so the next case cannot overlap the entry this one left in the
    // cache.
    address += c.height * stride;

    ASSERT_TRUE(xfb);
    EXPECT_EQ(display, (Rectangle{0, 0, static_cast<int>(c.width), static_cast<int>(c.height)}));
    if (!c.on_gpu)
    {
      // An XFB that is too large is still returned at its full size, but nothing is uploaded for
      // the compute shader.
      EXPECT_TRUE(manager.uploads.empty());
      continue;
    }
    // The rows the XFB covers, up to the last one's pixels, as YUYV pairs of four bytes.
    ASSERT_EQ(manager.uploads.size(), 1u);
    // For 640 x 480 this is 479 x 1344 + 1280 = 645056 bytes; the padding after the last row is
    // left out.
    EXPECT_EQ(manager.uploads[0],
              std::make_pair((c.height - 1) * stride + c.width * 2, TexelBufferFormat::RGBA8));
    ASSERT_EQ(manager.uniforms.size(), 32u);
    u32 words[8];
    std::memcpy(words, manager.uniforms.data(), sizeof(words));
    // The size appears twice because nothing is rounded up to blocks here. The row stride counts
    // four-byte elements, 1344 / 4 = 336.
    EXPECT_EQ(std::vector<u32>(words, words + 8),
              (std::vector<u32>{c.width, c.height, c.width, c.height, 7, stride / 4, 0, 0}));
  }
}
