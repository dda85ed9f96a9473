#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Assets/CustomTextureData.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModAction.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Resources/CustomResourceManager.h"
#include "VideoCommon/Resources/MaterialResource.h"
#include "VideoCommon/Resources/TextureResource.h"
#include "VideoCommon/Shaders/CustomShaderCache.h"
#include "VideoCommon/Textures/HiresTextures.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureInfo.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
constexpr u32 kTexAddr = 0x00100000;

struct RectCopy
{
  const AbstractTexture* source;
  Rectangle src;
  Rectangle dst;
};

// Keeps its RGBA8 texels (every layer and level) and remembers the rectangle copies made into it.
class KeepingTexture final : public AbstractTexture
{
public:
  explicit KeepingTexture(const TextureConfig& config) : AbstractTexture(config)
  {
    for (u32 layer = 0; layer < config.layers; ++layer)
    {
      for (u32 level = 0; level < config.levels; ++level)
      {
        const Rectangle rect = config.GetMipRect(level);
        m_texels.emplace_back(static_cast<std::size_t>(
            AbstractTexture::CalculateStrideForFormat(config.format, rect.GetWidth()) *
            rect.GetHeight()));
      }
    }
  }

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32, u32,
                                const Rectangle& dst_rect, u32 dst_layer, u32) override
  {
    if (dst_layer == 0)
      copies.push_back({src, src_rect, dst_rect});
  }
  void ResolveFromTexture(const AbstractTexture*, const Rectangle&, u32, u32) override {}
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override
  {
    std::vector<u8>& dst = Texels(layer, level);
    const u32 stride = AbstractTexture::CalculateStrideForFormat(m_config.format, width);
    const u32 src_stride = AbstractTexture::CalculateStrideForFormat(m_config.format, row_length);
    for (u32 y = 0; y < height; ++y)
    {
      if (static_cast<std::size_t>(y) * src_stride + stride > buffer_size ||
          static_cast<std::size_t>(y + 1) * stride > dst.size())
        return;
      std::memcpy(dst.data() + y * stride, buffer + y * src_stride, stride);
    }
  }

  std::vector<u8>& Texels(u32 layer, u32 level)
  {
    return m_texels[layer * m_config.levels + level];
  }
  const std::vector<u8>& Texels(u32 layer, u32 level) const
  {
    return m_texels[layer * m_config.levels + level];
  }

  std::vector<RectCopy> copies;

private:
  std::vector<std::vector<u8>> m_texels;
};

// Reads a KeepingTexture's texels back; its own texels are what copies and tests wrote.
class KeepingStagingTexture final : public AbstractStagingTexture
{
public:
  KeepingStagingTexture(StagingTextureType type, const TextureConfig& config)
      : AbstractStagingTexture(type, config),
        m_buffer(static_cast<std::size_t>(config.width) * config.height * m_texel_size)
  {
    m_map_pointer = m_buffer.data();
    m_map_stride = static_cast<std::size_t>(config.width) * m_texel_size;
  }

  using AbstractStagingTexture::CopyFromTexture;
  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override
  {
    const auto* keeping = dynamic_cast<const KeepingTexture*>(src);
    if (!keeping)
      return;
    const std::vector<u8>& texels = keeping->Texels(src_layer, src_level);
    const u32 row = AbstractTexture::CalculateStrideForFormat(
        src->GetFormat(), src->GetConfig().GetMipRect(src_level).GetWidth());
    for (int y = 0; y < src_rect.GetHeight(); ++y)
    {
      std::memcpy(m_buffer.data() + (dst_rect.top + y) * m_map_stride +
                      dst_rect.left * m_texel_size,
                  texels.data() + (src_rect.top + y) * row + src_rect.left * m_texel_size,
                  static_cast<std::size_t>(src_rect.GetWidth()) * m_texel_size);
    }
  }
  void CopyToTexture(const Rectangle&, AbstractTexture*, const Rectangle&, u32, u32) override {}
  bool Map() override { return true; }
  void Unmap() override {}
  void Flush() override {}

private:
  std::vector<char> m_buffer;
};

class KeepingGfx final : public Null::NullGfx
{
public:
  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view) override
  {
    ++textures_created;
    if (fail_textures)
      return nullptr;
    return std::make_unique<KeepingTexture>(config);
  }
  std::unique_ptr<AbstractStagingTexture> CreateStagingTexture(StagingTextureType type,
                                                               const TextureConfig& config) override
  {
    return std::make_unique<KeepingStagingTexture>(type, config);
  }
  void SetTexture(u32 index, const AbstractTexture* texture) override
  {
    textures_set.emplace_back(index, texture);
  }
  void SetPipeline(const AbstractPipeline* pipeline) override { pipelines_set.push_back(pipeline); }
  void SetSamplerState(u32 index, const SamplerState& state) override
  {
    samplers_set.emplace_back(index, state);
  }
  void Draw(u32, u32 num_vertices) override { draws.push_back(num_vertices); }

  std::vector<std::pair<u32, const AbstractTexture*>> textures_set;
  std::vector<const AbstractPipeline*> pipelines_set;
  std::vector<std::pair<u32, SamplerState>> samplers_set;
  std::vector<u32> draws;

  int textures_created = 0;
  bool fail_textures = false;
};

// The cache with the two GPU draws of EFB copies replaced: the guest-memory encode writes
// `ram_pattern` bytes, the video-memory draw counts itself.
class TestTextureCache final : public TextureCacheBase
{
public:
  using TextureCacheBase::TextureCacheBase;

  void CopyEFB(AbstractStagingTexture* dst, const EFBCopyParams&, u32, u32 bytes_per_row,
               u32 num_blocks_y, u32, const Rectangle&, bool, bool, float, float, bool, bool,
               const EFBCopyFilterCoefficients&) override
  {
    const std::vector<u8> row(bytes_per_row, ram_pattern);
    for (u32 y = 0; y < num_blocks_y; ++y)
      dst->WriteTexels(
          {0, static_cast<int>(y), static_cast<int>(bytes_per_row / 4), static_cast<int>(y + 1)},
          row.data(), bytes_per_row);
  }
  void CopyEFBToCacheEntry(RcTcacheEntry&, bool, const Rectangle&, bool, bool, EFBCopyFormat, bool,
                           float, bool, bool, const EFBCopyFilterCoefficients&) override
  {
    ++vram_draws;
  }

  u8 ram_pattern = 0xAB;
  int vram_draws = 0;
};

class TextureCacheTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    auto gfx = std::make_unique<KeepingGfx>();
    m_gfx = gfx.get();
    g_gfx = std::move(gfx);
    g_backend_info.bSupportsCopyToVram = true;
    g_backend_info.bSupportsPaletteConversion = false;
    g_active_config.bSkipEFBCopyToRam = true;
    g_active_config.bSkipXFBCopyToRam = true;
    g_active_config.bDeferEFBCopies = false;
    g_active_config.iSafeTextureCache_ColorSamples = 128;
    auto cache = std::make_unique<TestTextureCache>(*m_console);
    m_cache = cache.get();
    g_texture_cache = std::move(cache);
    ASSERT_TRUE(m_cache->CreateUtilityTextures());
  }
  void TearDown() override
  {
    Config::SetCurrent(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE, true);
    m_cache->Shutdown();
    g_texture_cache.reset();
    g_gfx.reset();
    VideoFixture::TearDown();
  }

  u8* Mem(u32 address, u32 size = 1) { return m_console->GetPointerForRange(address, size); }
  u32 Mem1End() const { return m_system.GetMemory().GetRamSizeReal(); }

  // Stage 0 samples a w x h texture of `format` at `address`, palette 0 in TMEM.
  void SetTexture(u32 address, u32 w, u32 h, TextureFormat format, u32 stage = 0)
  {
    const u32 bank = stage < 4 ? BPMEM_TX_SETMODE0 : BPMEM_TX_SETMODE0_4;
    bpmem[bank + 8 + (stage & 3)] = (w - 1) | (h - 1) << 10 | static_cast<u32>(format) << 20;
    bpmem[bank + 20 + (stage & 3)] = address / 32;
    bpmem[bank + 24 + (stage & 3)] = 0;
    bpmem[bank + (stage & 3)] = 0;
    // A fresh stage configuration: the bound entry is checked again.
    TMEM::InvalidateAll();
  }
  void Fill(u32 address, u32 size, u8 value) { std::memset(Mem(address, size), value, size); }

  TextureCacheBase::CopyRequest Copy(u32 address, EFBCopyFormat format, u32 w, u32 h, u32 stride)
  {
    TextureCacheBase::CopyRequest r{};
    r.dst_addr = address;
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

  RcTcacheEntry Load(u32 stage = 0) { return m_cache->Load(stage); }
  // The end of a frame as the presenter's count would age it.
  void EndFrame()
  {
    m_cache->FlushEFBCopies();
    m_cache->AgeEntries(++m_frame);
  }

  KeepingGfx* m_gfx = nullptr;
  TestTextureCache* m_cache = nullptr;
  u32 m_frame = 0;
};
} // namespace

TEST_F(TextureCacheTest, TexturesAreDecodedOnceAndFoundByAddressOrHash)
{
  // An 8x8 I8 texture: two 8x4 blocks, 64 bytes.
  Fill(kTexAddr, 64, 0x40);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const RcTcacheEntry first = Load();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->IsCopy());
  EXPECT_EQ(first->guest_width, 8u);
  const auto& texels = static_cast<KeepingTexture*>(first->texture.get())->Texels(0, 0);
  EXPECT_EQ(texels[0], 0x40);
  EXPECT_EQ(texels[3], 0x40);

  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  EXPECT_EQ(Load(), first);
  EXPECT_EQ(m_cache->GetEntryCount(), 1u);

  // The same bytes at another address: the hash covers every byte, so the entry serves there too.
  Fill(kTexAddr + 0x1000, 64, 0x40);
  SetTexture(kTexAddr + 0x1000, 8, 8, TextureFormat::I8);
  EXPECT_EQ(Load(), first);

  // A second texture at the first address in the same frame gets an entry of its own, and the
  // next frame finds each by its hash.
  Fill(kTexAddr, 64, 0x41);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const RcTcacheEntry second = Load();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(m_cache->EntriesAt(kTexAddr).size(), 2u);
  EndFrame();
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  EXPECT_EQ(Load(), second);
  Fill(kTexAddr, 64, 0x40);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  EXPECT_EQ(Load(), first);
}

TEST_F(TextureCacheTest, TheOldestEntryAtAnAddressMakesRoomAndPalettesNeverEvictEachOther)
{
  const auto load_filled = [&](u8 value)
  {
    Fill(kTexAddr, 64, value);
    SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
    return Load();
  };
  const RcTcacheEntry one = load_filled(1);
  const RcTcacheEntry two = load_filled(2);
  EndFrame();
  EXPECT_EQ(load_filled(2), two);
  EndFrame();
  // Both stamped, `one` a frame earlier: a third texture evicts it.
  const RcTcacheEntry three = load_filled(3);
  const std::vector<RcTcacheEntry> at = m_cache->EntriesAt(kTexAddr);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_TRUE(std::find(at.begin(), at.end(), one) == at.end());
  EXPECT_TRUE(one->removed);
  EXPECT_TRUE(std::find(at.begin(), at.end(), two) != at.end());
  EXPECT_TRUE(std::find(at.begin(), at.end(), three) != at.end());
}

TEST_F(TextureCacheTest, ABoundStageIsKeptWithoutHashingWhileTexureMemoryCachesIt)
{
  Fill(kTexAddr, 64, 0x10);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const RcTcacheEntry entry = Load();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(TMEM::IsCached(0));
  // Guest memory changes, the stage registers do not: the TMEM copy still holds the texels.
  Fill(kTexAddr, 64, 0x11);
  EXPECT_EQ(Load(), entry);
  EXPECT_EQ(m_cache->GetEntryCount(), 1u);

  // Without the cached state the bound entry must hash equal, which it no longer does.
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const RcTcacheEntry fresh = Load();
  EXPECT_NE(fresh, entry);
  EXPECT_EQ(static_cast<KeepingTexture*>(fresh->texture.get())->Texels(0, 0)[0], 0x11);

  m_cache->ResetUncachedBindings();
  EXPECT_EQ(m_cache->GetBoundEntry(0), fresh);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  m_cache->ResetUncachedBindings();
  EXPECT_FALSE(m_cache->GetBoundEntry(0));
}

TEST_F(TextureCacheTest, EFBCopiesServeTheLookupRules)
{
  struct Case
  {
    const char* name;
    TextureFormat looked_up_as;
    bool palette_support;
    bool uses_copy;
    bool copy_stays;
    // The texture is drawn from the copy (directly or reinterpreted), not decoded.
    bool from_copy;
    // A new entry drawn from the copy through the palette, which keeps the copy's format.
    bool palette_converted;
  };
  const Case cases[] = {
      {"I8 as I8", TextureFormat::I8, false, true, true, true, false},
      {"I8 as C8", TextureFormat::C8, false, false, false, false, false},
      {"I8 as C8, palette support", TextureFormat::C8, true, false, true, false, true},
      {"I8 as IA4", TextureFormat::IA4, false, false, true, true, false},
      // 64 bytes of RGB565 never hash like the copy's 32.
      {"I8 as RGB565", TextureFormat::RGB565, false, false, false, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_cache->InvalidateAll();
    g_backend_info.bSupportsPaletteConversion = c.palette_support;
    // An I8 copy of 8x4 texels is one 32-byte block row.
    m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 4, 32));
    const std::vector<RcTcacheEntry> copies = m_cache->EntriesAt(kTexAddr);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(copies[0]->efb_copy);

    LogCapture log({"Video"});
    SetTexture(kTexAddr, 8, 4, c.looked_up_as);
    const RcTcacheEntry entry = Load();
    const std::string text = log.Take();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry == copies[0], c.uses_copy);
    EXPECT_EQ(!copies[0]->removed, c.copy_stays);
    EXPECT_EQ(entry->efb_copy, c.from_copy);
    EXPECT_EQ(entry->Format(), c.palette_converted ? TextureFormat::I8 : c.looked_up_as);
    if (c.palette_converted)
    {
      // This vertex manager has no texel buffer for the palette: the entry is made and kept at
      // the copy's address, undrawn.
      EXPECT_NE(text.find("Texel buffer upload of 512 bytes failed"), std::string::npos) << text;
      EXPECT_EQ(m_cache->EntriesAt(kTexAddr).size(), 2u);
    }
  }

  // A copy whose memory changed is dropped by the first lookup at its address.
  m_cache->InvalidateAll();
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 4, 32));
  const RcTcacheEntry copy = m_cache->EntriesAt(kTexAddr).at(0);
  Fill(kTexAddr, 4, 0x99);
  SetTexture(kTexAddr, 8, 4, TextureFormat::I8);
  EXPECT_NE(Load(), copy);
  EXPECT_TRUE(copy->removed);
}

TEST_F(TextureCacheTest, CopiesOverPartOfATextureAreDrawnInAtTheirBlockOffset)
{
  // A 16x8 I8 texture: 2 blocks per row (64 bytes), 2 block rows.
  Fill(kTexAddr, 128, 0x20);
  SetTexture(kTexAddr, 16, 8, TextureFormat::I8);
  ASSERT_TRUE(Load());

  struct Case
  {
    u32 offset;
    Rectangle dst;
  };
  for (const Case& c : {Case{32, {8, 0, 16, 4}}, Case{64, {0, 4, 8, 8}}})
  {
    SCOPED_TRACE(c.offset);
    m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + c.offset, EFBCopyFormat::R8, 8, 4, 64));
    const RcTcacheEntry copy = m_cache->EntriesAt(kTexAddr + c.offset).back();
    SetTexture(kTexAddr, 16, 8, TextureFormat::I8);
    const RcTcacheEntry entry = Load();
    ASSERT_TRUE(entry);
    const auto& copies = static_cast<KeepingTexture*>(entry->texture.get())->copies;
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.back().source, copy->texture.get());
    EXPECT_EQ(copies.back().src, (Rectangle{0, 0, 8, 4}));
    EXPECT_EQ(copies.back().dst, c.dst);
    EXPECT_TRUE(entry->linked_entries.contains(copy.get()));

    // Linked: the next lookup does not draw it again.
    const std::size_t drawn = copies.size();
    SetTexture(kTexAddr, 16, 8, TextureFormat::I8);
    EXPECT_EQ(Load(), entry);
    EXPECT_EQ(copies.size(), drawn);
  }
}

TEST_F(TextureCacheTest, CopyDestinationsFollowTheSettings)
{
  struct Case
  {
    const char* name;
    EFBCopyFormat format;
    bool skip_ram;
    bool defer;
    std::array<u8, 2> row_start;
    bool pending;
  };
  const Case cases[] = {
      {"EFB to texture", EFBCopyFormat::RGB565, true, false, {0x00, 0x00}, false},
      {"XFB to texture", EFBCopyFormat::XFB, true, false, {0x01, 0xFE}, false},
      {"EFB to memory", EFBCopyFormat::RGB565, false, false, {0xAB, 0xAB}, false},
      {"EFB deferred", EFBCopyFormat::RGB565, false, true, {0x77, 0x77}, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    g_active_config.bSkipEFBCopyToRam = c.skip_ram;
    g_active_config.bSkipXFBCopyToRam = c.skip_ram;
    g_active_config.bDeferEFBCopies = c.defer;
    Fill(kTexAddr, 0x1000, 0x77);
    // 16 pixels wide: 128 bytes a row for RGB565 (four 4x4 blocks) and 32 for the XFB.
    m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, c.format, 16, 8, 256));
    const u32 bytes_per_row = c.format == EFBCopyFormat::XFB ? 32 : 128;
    // A row of the XFB is a line; one of RGB565 a row of 4x4 blocks.
    const u32 rows = c.format == EFBCopyFormat::XFB ? 8 : 2;
    // Every byte of every row, each row from its own start; nothing between the rows.
    u32 wrong = 0;
    for (u32 row = 0; row < rows; ++row)
    {
      const u8* bytes = Mem(kTexAddr + row * 256, 256);
      for (u32 i = 0; i < bytes_per_row; ++i)
        wrong += bytes[i] != c.row_start[i % 2];
      wrong += row + 1 < rows && bytes[bytes_per_row] != 0x77;
      wrong += row + 1 < rows && bytes[255] != 0x77;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(m_cache->GetPendingCopyCount(), c.pending ? 1u : 0u);
    m_cache->FlushEFBCopies();
    if (c.pending)
    {
      EXPECT_EQ(Mem(kTexAddr)[0], 0xAB);
    }
    EXPECT_EQ(m_cache->GetPendingCopyCount(), 0u);
    m_cache->InvalidateAll();
  }
}

TEST_F(TextureCacheTest, DeferredCopiesReachMemoryUnlessReplaced)
{
  g_active_config.bSkipEFBCopyToRam = false;
  g_active_config.bDeferEFBCopies = true;
  Fill(kTexAddr, 256, 0);

  // Two copies to one address: the second discards the first's pending write.
  m_cache->ram_pattern = 0x11;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 4, 32));
  m_cache->ram_pattern = 0x22;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 4, 32));
  EXPECT_EQ(m_cache->GetPendingCopyCount(), 1u);
  m_cache->FlushEFBCopies();
  EXPECT_EQ(Mem(kTexAddr)[0], 0x22);

  // A pending copy whose entry a lookup removes still reaches memory, and is not rehashed.
  m_cache->ram_pattern = 0x33;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 4, 32));
  const RcTcacheEntry copy = m_cache->EntriesAt(kTexAddr).at(0);
  const u64 hash = copy->full_hash;
  Fill(kTexAddr, 4, 0x44);
  SetTexture(kTexAddr, 8, 4, TextureFormat::I8);
  Load();
  EXPECT_TRUE(copy->removed);
  EXPECT_EQ(m_cache->GetPendingCopyCount(), 1u);
  m_cache->FlushEFBCopies();
  EXPECT_EQ(Mem(kTexAddr)[5], 0x33);
  EXPECT_EQ(copy->full_hash, hash);

  // Too small a stride leaves no video-memory entry to defer with: written at once.
  LogCapture log({"Video"});
  m_cache->ram_pattern = 0x55;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x800, EFBCopyFormat::RGB565, 8, 4, 32));
  EXPECT_NE(log.Take().find("Memory stride too small (32 < 64)"), std::string::npos);
  EXPECT_TRUE(m_cache->EntriesAt(kTexAddr + 0x800).empty());
  EXPECT_EQ(m_cache->GetPendingCopyCount(), 0u);
  EXPECT_EQ(Mem(kTexAddr + 0x800)[0], 0x55);
}

TEST_F(TextureCacheTest, CopiesAndXfbReadsCheckTheBytesTheyTouch)
{
  // Stride 0: the two rows of 64 bytes land on one another, at the end of MEM1.
  const u32 end = Mem1End();
  Fill(end - 32, 32, 0x66);
  LogCapture log({"Video"});
  m_cache->CopyRenderTargetToTexture(Copy(end - 32, EFBCopyFormat::RGB565, 8, 8, 0));
  EXPECT_NE(log.Take().find("Trying to copy from EFB to invalid address"), std::string::npos);
  EXPECT_EQ(Mem(end - 32)[0], 0x66);
  EXPECT_TRUE(m_cache->EntriesAt(end - 32).empty());

  // An XFB of 320 pixels (640 bytes a row) with stride 0 reads 640 bytes, not 0.
  EXPECT_FALSE(m_cache->FetchXfbTexture(end - 32, 320, 2, 0, nullptr));
  EXPECT_NE(log.Take().find("Trying to load XFB texture from invalid address"), std::string::npos);
}

TEST_F(TextureCacheTest, AnEntrysHashReadsEveryRowItCovers)
{
  // Two block rows of a 16-texel I8 copy: 64 bytes a row. With stride 0 both rows are the same
  // 64 bytes, which run past the end of MEM1 when they start 32 bytes before it.
  const auto hash_at = [](u32 address, u32 stride)
  {
    TCacheEntry entry;
    entry.address = address;
    entry.texture_format = static_cast<u32>(TextureFormat::I8);
    entry.guest_width = 16;
    entry.guest_height = 8;
    entry.force_full_hash = true;
    entry.efb_copy = true;
    entry.memory_stride = stride;
    entry.size_in_memory = stride * entry.BlockRows();
    return entry.ComputeHash();
  };
  const u32 end = Mem1End();
  Fill(end - 0x100, 0x100, 0x5A);
  EXPECT_NE(hash_at(end - 0x100, 0), 0u);
  EXPECT_EQ(hash_at(end - 32, 0), 0u);
  // Stride 32: rows × stride is 64 bytes, but the second row ends 96 bytes in.
  EXPECT_EQ(hash_at(end - 64, 32), 0u);
  EXPECT_NE(hash_at(end - 96, 32), 0u);
  EXPECT_NE(hash_at(end - 128, 64), 0u);
}

TEST_F(TextureCacheTest, XfbCopiesAreStitchedInCopyOrder)
{
  constexpr u32 width = 16, height = 8, stride = width * 2;
  Fill(kTexAddr, stride * height, 0x80);
  Rectangle rect;
  const RcTcacheEntry container = m_cache->FetchXfbTexture(kTexAddr, width, height, stride, &rect);
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->xfb_container);
  EXPECT_EQ(rect, (Rectangle{0, 0, 16, 8}));
  EXPECT_EQ(m_cache->FetchXfbTexture(kTexAddr, width, height, stride, &rect), container);

  // The bottom half is copied first, then the top: the newer copy is drawn last.
  const u32 half = stride * height / 2;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + half, EFBCopyFormat::XFB, width, 4, stride));
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::XFB, width, 4, stride));
  const RcTcacheEntry bottom = m_cache->EntriesAt(kTexAddr + half).back();
  const RcTcacheEntry stitched = m_cache->FetchXfbTexture(kTexAddr, width, height, stride, &rect);
  ASSERT_TRUE(stitched);
  const auto& copies = static_cast<KeepingTexture*>(stitched->texture.get())->copies;
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].source, bottom->texture.get());
  EXPECT_EQ(copies[0].dst, (Rectangle{0, 4, 16, 8}));
  EXPECT_EQ(copies[1].dst, (Rectangle{0, 0, 16, 4}));
}

TEST_F(TextureCacheTest, EntriesCopiesAndPoolTexturesAge)
{
  Fill(kTexAddr, 64, 5);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const RcTcacheEntry plain = Load();
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x1000, EFBCopyFormat::R8, 8, 4, 32));
  const RcTcacheEntry copy = m_cache->EntriesAt(kTexAddr + 0x1000).at(0);

  const u32 f = 10;
  m_cache->AgeEntries(f);
  EXPECT_EQ(plain->last_used_frame, f);
  m_cache->AgeEntries(f + 64);
  EXPECT_FALSE(plain->removed);
  m_cache->AgeEntries(f + 65);
  EXPECT_TRUE(plain->removed);
  EXPECT_FALSE(copy->removed);

  // A copy is tested at f + 65, f + 129, ...: changed memory between tests waits for the next.
  Fill(kTexAddr + 0x1000, 4, 0x12);
  m_cache->AgeEntries(f + 66);
  EXPECT_FALSE(copy->removed);
  m_cache->AgeEntries(f + 129);
  EXPECT_TRUE(copy->removed);

  // The pool: plain textures wait for the next stamp, and live through f + 3.
  m_cache->InvalidateAll();
  const TextureConfig plain_config(4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                   AbstractTextureType::Texture_2DArray);
  RcTcacheEntry temp = m_cache->NewEntry(plain_config);
  const AbstractTexture* texture = temp->texture.get();
  temp.reset();
  EXPECT_EQ(m_cache->GetPoolCount(), 1u);
  RcTcacheEntry again = m_cache->NewEntry(plain_config);
  EXPECT_NE(again->texture.get(), texture);
  again.reset();
  m_cache->AgeEntries(f);
  m_cache->AgeEntries(f + 3);
  EXPECT_EQ(m_cache->GetPoolCount(), 2u);
  again = m_cache->NewEntry(plain_config);
  EXPECT_EQ(m_cache->GetPoolCount(), 1u);
  m_cache->AgeEntries(f + 4);
  EXPECT_EQ(m_cache->GetPoolCount(), 0u);
}

TEST_F(TextureCacheTest, SamplerStatesFollowTheFilteringSettings)
{
  struct Case
  {
    const char* name;
    u32 mode0;
    int force_filtering;
    int anisotropy;
    bool custom;
    bool arbitrary;
    u32 min, mag, mip, aniso, max_lod;
    int lod_bias;
  };
  // Mode 0: bit 4 linear magnification, bits 5-6 mipmaps, bit 7 linear minification.
  const Case cases[] = {
      {"forced nearest", 0xF0, 1, -1, false, false, 0, 0, 0, 0, 0, 0},
      {"forced linear, no mipmaps", 0x00, 2, -1, false, false, 1, 1, 0, 0, 0, 0},
      {"forced linear, mipmaps", 0x20, 2, -1, false, false, 1, 1, 1, 0, 0, 0},
      {"anisotropy on a linear stage", 0x10, 0, 4, false, false, 1, 1, 0, 4, 0, 0},
      {"anisotropy on a point stage", 0x00, 0, 4, false, false, 0, 0, 0, 0, 0, 0},
      {"custom texture", 0x00, 0, -1, true, false, 0, 0, 0, 0, 255, 0},
      {"arbitrary mipmaps at scale 4", 0x30, 0, 4, true, true, 1, 1, 1, 0, 255, -512},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < 8; ++i)
      bpmem[BPMEM_TX_SETMODE0 + i] = 0;
    bpmem[BPMEM_TX_SETMODE0] = c.mode0;
    bpmem[BPMEM_TX_SETMODE0 + 4] = 0;
    g_active_config.iForceTextureFiltering = c.force_filtering;
    g_active_config.iMaxAnisotropy = c.anisotropy;
    const SamplerState s = m_cache->GetSamplerState(0, 4.0f, c.custom, c.arbitrary);
    EXPECT_EQ(s.tm0.min_filter, c.min);
    EXPECT_EQ(s.tm0.mag_filter, c.mag);
    EXPECT_EQ(s.tm0.mipmap_filter, c.mip);
    EXPECT_EQ(s.tm0.anisotropic_filtering, c.aniso);
    EXPECT_EQ(s.tm1.max_lod, c.max_lod);
    EXPECT_EQ(s.tm0.lod_bias, c.lod_bias);
  }
}

TEST_F(TextureCacheTest, SavestatesRoundTripCopiesAndTheirLinks)
{
  Fill(kTexAddr, 128, 0x20);
  SetTexture(kTexAddr, 16, 8, TextureFormat::I8);
  Load();
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 32, EFBCopyFormat::R8, 8, 4, 64));
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x4000, EFBCopyFormat::RGBA8, 4, 4, 64));
  static_cast<KeepingTexture*>(m_cache->EntriesAt(kTexAddr + 0x4000).at(0)->texture.get())
      ->Texels(0, 0)[0] = 0x5A;
  SetTexture(kTexAddr, 16, 8, TextureFormat::I8);
  Load();

  const auto do_state = [&](PointerWrap& p) { m_cache->DoState(p); };
  std::vector<u8> first = SaveToBuffer(do_state);
  ASSERT_TRUE(LoadFromBuffer(first, do_state));
  const std::vector<RcTcacheEntry> loaded = m_cache->EntriesAt(kTexAddr + 0x4000);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0]->efb_copy);
  EXPECT_EQ(static_cast<KeepingTexture*>(loaded[0]->texture.get())->Texels(0, 0)[0], 0x5A);
  EXPECT_EQ(SaveToBuffer(do_state), first);

  Config::SetCurrent(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE, false);
  const std::vector<u8> empty = SaveToBuffer(do_state);
  // Serial, a count of 0, the marker, four empty lists.
  ASSERT_EQ(empty.size(), 8u + 4 + 4 + 4 * 4);
  EXPECT_EQ(empty[12], 66);
  EXPECT_TRUE(std::all_of(empty.begin() + 16, empty.end(), [](u8 b) { return b == 0; }));
}

TEST_F(TextureCacheTest, SavestatesWithImplausibleContentLoadNothingWrong)
{
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::RGBA8, 4, 4, 64));
  const auto do_state = [&](PointerWrap& p) { m_cache->DoState(p); };
  const std::vector<u8> good = SaveToBuffer(do_state);
  // Offsets: serial 8, count 4, texture config at 12 (width, height, levels, ...).
  struct Case
  {
    const char* name;
    std::size_t offset;
    u32 value;
  };
  const Case cases[] = {
      {"huge width", 12, 0x40000000},
      {"zero levels", 20, 0},
      {"many layers", 24, 0xFFFF},
      {"format 14", 32, 14},
      {"entry count past the bytes", 8, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<u8> state = good;
    std::memcpy(state.data() + c.offset, &c.value, 4);
    AlertRecorder alerts;
    LoadFromBuffer(state, do_state);
    EXPECT_TRUE(m_cache->EntriesAt(kTexAddr).empty());
    EXPECT_TRUE(alerts.texts().empty());
  }

  // A binding to unit 8 is ignored; the entry stays in the address map.
  std::vector<u8> state = good;
  const u32 one = 1, unit = 8, id = 0;
  std::vector<u8> tail(12);
  std::memcpy(tail.data(), &one, 4);
  std::memcpy(tail.data() + 4, &unit, 4);
  std::memcpy(tail.data() + 8, &id, 4);
  // The good state ends with an empty binding list (its count): the tail replaces it.
  ASSERT_GE(state.size(), 4u);
  state.erase(state.end() - 4, state.end());
  state.insert(state.end(), tail.begin(), tail.end());
  ASSERT_TRUE(LoadFromBuffer(state, do_state));
  EXPECT_EQ(m_cache->EntriesAt(kTexAddr).size(), 1u);
  for (u32 u = 0; u < 8; ++u)
    EXPECT_FALSE(m_cache->GetBoundEntry(u));
}

TEST_F(TextureCacheTest, MipLevelsThatAreNotDownscalesAreDetected)
{
  g_active_config.bArbitraryMipmapDetection = true;
  // 16x8 I8 (128 bytes) and its 8x4 level 1 (32 bytes) right after it.
  for (const auto& [level1, arbitrary] : {std::pair{u8{0x40}, false}, std::pair{u8{0xF0}, true}})
  {
    SCOPED_TRACE(arbitrary);
    m_cache->InvalidateAll();
    Fill(kTexAddr, 128, 0x40);
    Fill(kTexAddr + 128, 32, level1);
    SetTexture(kTexAddr, 16, 8, TextureFormat::I8);
    bpmem[BPMEM_TX_SETMODE0] = 0x20;
    bpmem[BPMEM_TX_SETMODE0 + 4] = 16 << 8;
    const RcTcacheEntry entry = Load();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->guest_levels, 2u);
    EXPECT_EQ(entry->arbitrary_mipmaps, arbitrary);
    EXPECT_EQ(static_cast<KeepingTexture*>(entry->texture.get())->Texels(0, 1)[0], level1);
  }
}

TEST_F(TextureCacheTest, DrawsLoadAndBindTheUnitsTheirStagesSample)
{
  // One TEV stage sampling map 2, and one indirect stage whose lookup samples map 5.
  const u32 saved_genmode = bpmem[BPMEM_GENMODE];
  bpmem[BPMEM_GENMODE] = (saved_genmode & ~(0xFu << 10) & ~(7u << 16)) | 1u << 16;
  bpmem[BPMEM_TREF] = 1u << 6 | 2;
  bpmem[BPMEM_IND_CMD] = 1u << 7;
  bpmem[BPMEM_IREF] = 5;
  Fill(kTexAddr, 64, 0x31);
  Fill(kTexAddr + 0x1000, 64, 0x32);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8, 2);
  SetTexture(kTexAddr + 0x1000, 8, 8, TextureFormat::I8, 5);

  constexpr u32 stride = 12;
  Manager().PrepareForAdditionalData(OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES, 3, stride, false);
  Manager().AddIndices(OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES, 3);
  Manager().AddVertices(3, stride);
  m_gfx->textures_set.clear();
  Manager().Flush();
  bpmem[BPMEM_GENMODE] = saved_genmode;

  ASSERT_TRUE(m_cache->GetBoundEntry(2));
  ASSERT_TRUE(m_cache->GetBoundEntry(5));
  for (u32 unit : {0u, 1u, 3u, 4u, 6u, 7u})
    EXPECT_FALSE(m_cache->GetBoundEntry(unit));
  const std::vector<std::pair<u32, const AbstractTexture*>> expected{
      {2, m_cache->GetBoundEntry(2)->texture.get()}, {5, m_cache->GetBoundEntry(5)->texture.get()}};
  EXPECT_EQ(m_gfx->textures_set, expected);
}

namespace
{
// The cache with a texture pack and a dump folder below a scratch user folder.
class TextureCacheCustomTest : public TextureCacheTest
{
protected:
  void SetUp() override
  {
    if (!TestPeer::ProgramOnPath("convert"))
      GTEST_SKIP() << "ImageMagick is not installed";
    TextureCacheTest::SetUp();
    m_saved_pack_root = File::GetUserPath(File::D_HIRESTEXTURES_IDX);
    m_saved_dump_root = File::GetUserPath(File::D_DUMPTEXTURES_IDX);
    File::SetUserPath(File::D_HIRESTEXTURES_IDX, (m_scratch.Path() / "Load/Textures/").string());
    File::SetUserPath(File::D_DUMPTEXTURES_IDX, (m_scratch.Path() / "Dump/Textures/").string());
    m_console->game_id_override = "DKVN35";
    HiresTexture::ClearAll();
  }
  void TearDown() override
  {
    if (!m_cache)
      return;
    TextureCacheTest::TearDown();
    VideoCommon::GetCustomResourceManager().Reset();
    File::SetUserPath(File::D_HIRESTEXTURES_IDX, m_saved_pack_root);
    File::SetUserPath(File::D_DUMPTEXTURES_IDX, m_saved_dump_root);
  }

  // Stage 0 samples an 8x8 I8 texture of `value` bytes; its full name.
  std::string SetGuestTexture(u8 value)
  {
    Fill(kTexAddr, 64, value);
    SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
    return TextureInfo::ForStage(*m_console, 0).ComputeNameDetails().GetFullName();
  }
  // An image made by ImageMagick in the game's pack folder.
  void MakePackImage(const std::string& file, const std::string& arguments)
  {
    const std::filesystem::path dir = m_scratch.Path() / "Load/Textures/DKVN35";
    std::filesystem::create_directories(dir);
    const TestPeer::PeerResult made = TestPeer::RunCommand(
        fmt::format("convert {} {} 2>&1", arguments, TestPeer::ShellQuote((dir / file).string())));
    ASSERT_EQ(made.status, 0) << made.out;
  }
  void EnablePack()
  {
    g_active_config.bHiresTextures = true;
    m_cache->OnConfigChanged(g_active_config);
  }

  TestPeer::ScratchDir m_scratch;
  std::string m_saved_pack_root;
  std::string m_saved_dump_root;
};
} // namespace

TEST_F(TextureCacheCustomTest, PackTexturesReplaceTheGuestTextureOnceLoaded)
{
  const std::string name = SetGuestTexture(0x31);
  // Twice the native size with a full DDS mip chain: five levels for a one-level guest texture.
  MakePackImage(name + ".dds", "-size 16x16 xc:'rgba(10,20,30,0.5)' -define dds:compression=none");
  EnablePack();
  const int created = m_gfx->textures_created;

  // The lookup decodes the guest texture while the file loads, then the load's stamp, newer than
  // the entry's, replaces it by the file's levels.
  const RcTcacheEntry custom = Load();
  ASSERT_TRUE(custom);
  EXPECT_EQ(m_cache->GetEntryCount(), 1u);
  EXPECT_EQ(m_gfx->textures_created, created + 2);
  EXPECT_TRUE(custom->custom_texture);
  EXPECT_NE(custom->hires_load_time, 0u);
  EXPECT_EQ(custom->GetWidth(), 16u);
  EXPECT_EQ(custom->texture->GetLevels(), 5u);
  EXPECT_EQ(custom->guest_levels, 1u);
  EXPECT_EQ(custom->guest_width, 8u);
  const auto* texels = dynamic_cast<const KeepingTexture*>(custom->texture.get());
  ASSERT_NE(texels, nullptr);
  // The file's level 0, as its reader gave it.
  const std::shared_ptr<VideoCommon::CustomTextureData> data =
      custom->hires_texture->GetResource()->GetData();
  ASSERT_TRUE(data);
  EXPECT_EQ(texels->Texels(0, 0), data->m_slices[0].m_levels[0].data);
  EXPECT_EQ(Load(), custom);
  EXPECT_EQ(m_cache->GetEntryCount(), 1u);
}

TEST_F(TextureCacheCustomTest, ARefusedPackTextureIsDecodedOnceFromTheGuest)
{
  const std::string name = SetGuestTexture(0x32);
  // 12x12 is no whole upscale of 8x8.
  MakePackImage(name + ".png", "-size 12x12 xc:red");
  EnablePack();
  LogCapture log({"Video"});
  ASSERT_TRUE(Load());
  const RcTcacheEntry guest = Load();
  ASSERT_TRUE(guest);
  EXPECT_FALSE(guest->custom_texture);
  EXPECT_NE(log.Take().find("Invalid texture data size 12x12"), std::string::npos);
  // The refusal is not repeated on every later load.
  const int created = m_gfx->textures_created;
  EXPECT_EQ(Load(), guest);
  EXPECT_EQ(Load(), guest);
  EXPECT_EQ(m_gfx->textures_created, created);
}

TEST_F(TextureCacheCustomTest, AnUnreadablePackFileIsReadAndReportedOnce)
{
  const std::string name = SetGuestTexture(0x33);
  MakePackImage(name + ".png", "-size 8x8 xc:red");
  const std::filesystem::path file = m_scratch.Path() / "Load/Textures/DKVN35" / (name + ".png");
  std::filesystem::resize_file(file, 20);
  EnablePack();
  LogCapture log({"Video"});
  const RcTcacheEntry guest = Load();
  ASSERT_TRUE(guest);
  EXPECT_FALSE(guest->custom_texture);
  for (int draw = 0; draw < 4; ++draw)
    EXPECT_EQ(Load(), guest);
  EXPECT_EQ(log.Count("could not load its texture"), 1u);
}

TEST_F(TextureCacheCustomTest, NewTexturesAreDumpedUnlessAPackHoldsThem)
{
  g_active_config.bDumpTextures = true;
  g_active_config.bDumpBaseTextures = true;
  const std::filesystem::path dumps = m_scratch.Path() / "Dump/Textures/DKVN35";

  const std::string dumped = SetGuestTexture(0x40);
  ASSERT_TRUE(Load());
  const std::filesystem::path png = dumps / (dumped + ".png");
  ASSERT_TRUE(std::filesystem::exists(png));
  if (TestPeer::ProgramOnPath("pngcheck"))
  {
    const TestPeer::PeerResult check = TestPeer::RunCommand(
        fmt::format("pngcheck -q {} 2>&1", TestPeer::ShellQuote(png.string())));
    EXPECT_EQ(check.status, 0) << check.out;
  }

  // A texture that the pack holds is not dumped, whether its file was taken or not.
  const std::string packed = SetGuestTexture(0x41);
  MakePackImage(packed + ".png", "-size 12x12 xc:red");
  EnablePack();
  ASSERT_TRUE(Load());
  EXPECT_FALSE(std::filesystem::exists(dumps / (packed + ".png")));
}

TEST_F(TextureCacheCustomTest, CopiesAndXfbsAreNamedAndDumpedInCountedFiles)
{
  g_active_config.bGraphicMods = true;
  g_active_config.bDumpEFBTarget = true;
  g_active_config.bDumpXFBTarget = true;
  const std::filesystem::path dumps = m_scratch.Path() / "Dump/Textures";
  // The dump files, in name order, with the six-digit counter of each cut out.
  const auto dumped = [&]
  {
    std::vector<std::pair<std::string, u32>> files;
    for (const auto& file : std::filesystem::directory_iterator(dumps))
    {
      std::string name = file.path().filename().string();
      const std::size_t n = name.find("_n");
      if (n == std::string::npos || n + 9 > name.size() || name[n + 8] != '_')
      {
        ADD_FAILURE() << name;
        continue;
      }
      const u32 counter = static_cast<u32>(std::stoul(name.substr(n + 2, 6)));
      files.emplace_back(name.erase(n, 8), counter);
    }
    std::sort(files.begin(), files.end());
    return files;
  };

  // Two EFB copies (RGBA8 is base format 6, R8 reads as I8, 1) and an XFB copy, then an XFB read
  // from memory: the EFB and XFB counts run apart.
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::RGBA8, 640, 528, 10240));
  EXPECT_EQ(m_cache->EntriesAt(kTexAddr).back()->texture_name, "efb1_640x528_6");
  m_cache->CopyRenderTargetToTexture(Copy(0x00400000, EFBCopyFormat::R8, 8, 4, 32));
  m_cache->CopyRenderTargetToTexture(Copy(0x00500000, EFBCopyFormat::XFB, 320, 240, 640));
  EXPECT_EQ(m_cache->EntriesAt(0x00500000).back()->texture_name, "xfb1_320x240");
  constexpr u32 xfb = 0x00600000;
  for (u32 i = 0; i < 16 * 8 * 2; ++i)
    *Mem(xfb + i) = static_cast<u8>(i * 37 + 11);
  const RcTcacheEntry read = m_cache->FetchXfbTexture(xfb, 16, 8, 32, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->texture_name, "xfb1_16x8");

  const auto files = dumped();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].first, "efb1_640x528_6.png");
  EXPECT_EQ(files[1].first, "efb1_8x4_1.png");
  EXPECT_EQ(files[1].second, files[0].second + 1);
  EXPECT_EQ(files[2].first, "xfb1_16x8.png");
  EXPECT_EQ(files[3].first, "xfb1_320x240.png");
  EXPECT_EQ(files[2].second, files[3].second + 1);

  // The XFB read from memory is dumped as it was decoded.
  const std::string png = (dumps / fmt::format("xfb1_n{:06}_16x8.png", files[2].second)).string();
  if (TestPeer::ProgramOnPath("pngcheck"))
  {
    const TestPeer::PeerResult check =
        TestPeer::RunCommand(fmt::format("pngcheck -q {} 2>&1", TestPeer::ShellQuote(png)));
    EXPECT_EQ(check.status, 0) << check.out;
  }
  // Debian's Pillow is installed for the system interpreter.
  const TestPeer::PeerResult pixels = TestPeer::RunCommand(
      fmt::format("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                  "sys.stdout.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes().hex())' {}",
                  TestPeer::ShellQuote(png)));
  ASSERT_EQ(pixels.status, 0) << pixels.out;
  const std::vector<u8>& texels =
      static_cast<const KeepingTexture*>(read->texture.get())->Texels(0, 0);
  std::string hex;
  for (u8 byte : texels)
    hex += fmt::format("{:02x}", byte);
  EXPECT_EQ(pixels.out, hex);
}

namespace
{
// Records the hooks it sees; on a draw start it does what the test set.
class RecordingModAction final : public GraphicsModAction
{
public:
  void OnDrawStarted(GraphicsModActionData::DrawStarted* data) override
  {
    draw_units.push_back(*data->texture_units);
    *data->skip = skip_draw;
    if (shade)
      *data->custom_pixel_shader = CustomPixelShader{"// shade", "// uniforms"};
  }
  void OnEFB(GraphicsModActionData::EFB* data) override
  {
    efb_sizes.emplace_back(data->texture_width, data->texture_height);
    *data->skip = skip_copy;
    if (scaled_width != 0)
      *data->scaled_width = scaled_width;
  }
  void OnXFB() override { ++xfbs; }
  void OnEFBMaterial(VideoCommon::MaterialResource** slot) override
  {
    ++material_hooks;
    if (material)
      *slot = material;
  }
  void OnTextureLoad(GraphicsModActionData::TextureLoad* data) override
  {
    loads.emplace_back(data->texture_name);
  }
  void OnTextureCreate(GraphicsModActionData::TextureCreate* data) override
  {
    creates.push_back(
        fmt::format("{} {}x{}", data->texture_name, data->texture_width, data->texture_height));
  }

  bool skip_draw = false;
  bool shade = false;
  bool skip_copy = false;
  u32 scaled_width = 0;
  std::vector<std::vector<u32>> draw_units;
  std::vector<std::pair<u32, u32>> efb_sizes;
  int xfbs = 0;
  VideoCommon::MaterialResource* material = nullptr;
  int material_hooks = 0;
  std::vector<std::string> loads;
  std::vector<std::string> creates;
};

class TextureCacheModTest : public TextureCacheTest
{
protected:
  void SetUp() override
  {
    TextureCacheTest::SetUp();
    g_active_config.bGraphicMods = true;
  }
  void TearDown() override
  {
    g_graphics_mod_manager.Reset();
    TextureCacheTest::TearDown();
  }
  // One triangle drawn with map `unit` in TEV stage 0.
  void DrawWithMap(u32 unit)
  {
    const u32 saved_genmode = bpmem[BPMEM_GENMODE];
    bpmem[BPMEM_GENMODE] = saved_genmode & ~(0xFu << 10) & ~(7u << 16);
    bpmem[BPMEM_TREF] = 1u << 6 | unit;
    constexpr u32 stride = 12;
    Manager().PrepareForAdditionalData(OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES, 3, stride,
                                       false);
    Manager().AddIndices(OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES, 3);
    Manager().AddVertices(3, stride);
    Manager().Flush();
    bpmem[BPMEM_GENMODE] = saved_genmode;
  }

  RecordingModAction m_action;
};
} // namespace

TEST_F(TextureCacheModTest, TextureActionsSeeEachTextureOnceByName)
{
  Fill(kTexAddr, 64, 0x51);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const std::string name = TextureInfo::ForStage(*m_console, 0).ComputeNameDetails().GetFullName();
  Fill(kTexAddr + 0x1000, 64, 0x52);
  SetTexture(kTexAddr + 0x1000, 8, 8, TextureFormat::I8);
  const std::string other = TextureInfo::ForStage(*m_console, 0).ComputeNameDetails().GetFullName();
  for (const std::string& n : {name, other})
  {
    g_graphics_mod_manager.AddTextureCreateAction(n, &m_action);
    g_graphics_mod_manager.AddTextureLoadAction(n, &m_action);
  }

  // A new texture is named, and created, at once; found again it is neither a second time.
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8);
  const RcTcacheEntry entry = Load();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->texture_name, name);
  TMEM::InvalidateAll();
  EXPECT_EQ(Load(), entry);
  EXPECT_EQ(m_action.creates, std::vector<std::string>{name + " 8x8"});
  EXPECT_TRUE(m_action.loads.empty());

  // One made while mods were off is named, and loaded, when it is first used with them on.
  g_active_config.bGraphicMods = false;
  SetTexture(kTexAddr + 0x1000, 8, 8, TextureFormat::I8);
  const RcTcacheEntry unnamed = Load();
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->texture_name.empty());
  g_active_config.bGraphicMods = true;
  TMEM::InvalidateAll();
  EXPECT_EQ(Load(), unnamed);
  TMEM::InvalidateAll();
  EXPECT_EQ(Load(), unnamed);
  EXPECT_EQ(unnamed->texture_name, other);
  EXPECT_EQ(m_action.loads, std::vector<std::string>{other});
  EXPECT_EQ(m_action.creates.size(), 1u);
}

TEST_F(TextureCacheModTest, CopyActionsMatchSizeAndFormatAndMaySkipOrRescale)
{
  g_active_config.bSkipEFBCopyToRam = false;
  // Height first: 4 rows of 8 texels of an I8 copy.
  g_graphics_mod_manager.AddEFBAction({4, 8, TextureFormat::I8}, &m_action);
  g_graphics_mod_manager.AddEFBAction({2, 16, TextureFormat::XFB}, &m_action);

  // Another size is not this action's.
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 8, 32));
  EXPECT_TRUE(m_action.efb_sizes.empty());

  m_action.scaled_width = 16;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x400, EFBCopyFormat::R8, 8, 4, 32));
  ASSERT_EQ(m_action.efb_sizes.size(), 1u);
  EXPECT_EQ(m_action.efb_sizes[0], (std::pair<u32, u32>{8, 4}));
  ASSERT_EQ(m_cache->EntriesAt(kTexAddr + 0x400).size(), 1u);
  EXPECT_EQ(m_cache->EntriesAt(kTexAddr + 0x400)[0]->GetWidth(), 16u);

  // A skipped copy makes no entry and leaves zeros where the guest asked for its bytes.
  m_action.skip_copy = true;
  Fill(kTexAddr + 0x800, 128, 0x77);
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x800, EFBCopyFormat::R8, 8, 4, 32));
  EXPECT_TRUE(m_cache->EntriesAt(kTexAddr + 0x800).empty());
  EXPECT_TRUE(std::all_of(Mem(kTexAddr + 0x800, 32), Mem(kTexAddr + 0x800, 32) + 32,
                          [](u8 b) { return b == 0; }));

  // XFB copies call the XFB hook and are never skipped.
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0xC00, EFBCopyFormat::XFB, 16, 2, 32));
  EXPECT_EQ(m_action.xfbs, 1);
  EXPECT_EQ(m_cache->EntriesAt(kTexAddr + 0xC00).size(), 1u);
}

TEST_F(TextureCacheModTest, MaterialsDrawTheCopyThroughThemInTheirOrder)
{
  g_active_config.bSkipEFBCopyToRam = false;
  // Two actions for the copy: the first puts material A, chained to B, into the slot; the
  // second leaves the slot as it is, so the chain is applied after each of them.
  RecordingModAction second;
  g_graphics_mod_manager.AddEFBAction({4, 8, TextureFormat::I8}, &m_action);
  g_graphics_mod_manager.AddEFBAction({4, 8, TextureFormat::I8}, &second);
  const std::unique_ptr<AbstractPipeline> pipeline_a = m_gfx->CreatePipeline({}, nullptr, 0);
  const std::unique_ptr<AbstractPipeline> pipeline_b = m_gfx->CreatePipeline({}, nullptr, 0);
  ASSERT_TRUE(pipeline_a && pipeline_b);
  const std::unique_ptr<AbstractTexture> lookup = m_gfx->CreateTexture(
      {4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0, AbstractTextureType::Texture_2DArray}, "");
  SamplerState linear = RenderState::GetLinearSamplerState();
  VideoCommon::MaterialResource a;
  VideoCommon::MaterialResource b;
  VideoCommon::MaterialResource empty;
  a.SetData({pipeline_a.get(), {1, 2, 3, 4, 5, 6, 7, 8}, {{linear, 3, lookup.get()}}, &b});
  b.SetData({pipeline_b.get(), {}, {}, nullptr});

  // A material without data draws nothing.
  m_action.material = &empty;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr, EFBCopyFormat::R8, 8, 4, 32));
  EXPECT_EQ(m_action.material_hooks, 1);
  EXPECT_EQ(second.material_hooks, 1);
  EXPECT_TRUE(m_gfx->draws.empty());

  m_action.material = &a;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x400, EFBCopyFormat::R8, 8, 4, 32));
  ASSERT_EQ(m_cache->EntriesAt(kTexAddr + 0x400).size(), 1u);
  const RcTcacheEntry entry = m_cache->EntriesAt(kTexAddr + 0x400)[0];
  EXPECT_EQ(m_gfx->pipelines_set,
            (std::vector<const AbstractPipeline*>{pipeline_a.get(), pipeline_b.get(),
                                                  pipeline_a.get(), pipeline_b.get()}));
  EXPECT_EQ(m_gfx->draws, (std::vector<u32>{3, 3, 3, 3}));

  // Each draw samples the copy as the draw before left it on unit 0 with the point sampler, and
  // A's texture on its own unit; the entry keeps the last draw's texture.
  std::vector<const AbstractTexture*> sources;
  for (const auto& [unit, texture] : m_gfx->textures_set)
  {
    if (unit == 0)
      sources.push_back(texture);
    else
      EXPECT_TRUE(unit == 3 && texture == lookup.get()) << unit;
  }
  ASSERT_EQ(sources.size(), 4u);
  for (std::size_t i = 1; i < sources.size(); ++i)
    EXPECT_NE(sources[i], sources[i - 1]) << i;
  EXPECT_NE(entry->texture.get(), sources.back());
  EXPECT_EQ(m_gfx->samplers_set.size(), 6u);
  for (const auto& [unit, state] : m_gfx->samplers_set)
    EXPECT_EQ(state, unit == 3 ? linear : RenderState::GetPointSamplerState()) << unit;

  // The block ahead of A's own uniform bytes: the copy's size as source and target, the region,
  // the API and the EFB scale; B has none of its own.
  const std::vector<std::vector<u8>>& blocks = Manager().utility_uniforms;
  ASSERT_GE(blocks.size(), 4u);
  const std::vector<u8>& block_a = blocks[blocks.size() - 4];
  ASSERT_EQ(block_a.size(), 136u);
  std::array<float, 16> floats{};
  std::memcpy(floats.data(), block_a.data(), sizeof(floats));
  EXPECT_EQ((std::array<float, 4>{floats[0], floats[1], floats[2], floats[3]}),
            (std::array<float, 4>{8, 4, 0.125f, 0.25f}));
  EXPECT_EQ((std::array<float, 4>{floats[4], floats[5], floats[6], floats[7]}),
            (std::array<float, 4>{8, 4, 0.125f, 0.25f}));
  EXPECT_EQ((std::array<float, 4>{floats[12], floats[13], floats[14], floats[15]}),
            (std::array<float, 4>{0, 0, 1, 1}));
  std::array<u32, 16> words{};
  std::memcpy(words.data(), block_a.data() + 64, sizeof(words));
  EXPECT_EQ(words[0], 0u); // the layer
  EXPECT_EQ(words[4], 0u); // the time
  EXPECT_EQ(words[8], static_cast<u32>(g_backend_info.api_type));
  EXPECT_EQ(words[12], 1u); // the EFB scale
  EXPECT_EQ(std::vector<u8>(block_a.begin() + 128, block_a.end()),
            (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(blocks[blocks.size() - 3].size(), 128u);

  // XFB copies, and copies while mods are off, see no material hook.
  const int hooks = m_action.material_hooks;
  g_graphics_mod_manager.AddEFBAction({2, 16, TextureFormat::XFB}, &m_action);
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0x800, EFBCopyFormat::XFB, 16, 2, 32));
  g_active_config.bGraphicMods = false;
  m_cache->CopyRenderTargetToTexture(Copy(kTexAddr + 0xC00, EFBCopyFormat::R8, 8, 4, 32));
  EXPECT_EQ(m_action.material_hooks, hooks);
  EXPECT_EQ(m_gfx->draws.size(), 4u);
}

TEST_F(TextureCacheModTest, DrawStartedActionsSeeTheDrawsTexturesAndMaySkipIt)
{
  Fill(kTexAddr, 64, 0x52);
  SetTexture(kTexAddr, 8, 8, TextureFormat::I8, 3);
  const std::string name = TextureInfo::ForStage(*m_console, 3).ComputeNameDetails().GetFullName();
  g_graphics_mod_manager.AddDrawStartedAction(name, &m_action);

  DrawWithMap(3);
  ASSERT_EQ(m_action.draw_units.size(), 1u);
  EXPECT_EQ(m_action.draw_units[0], std::vector<u32>{3});
  const std::size_t drawn = Manager().commits.size();

  // A skipped draw still binds its textures but is not drawn.
  m_action.skip_draw = true;
  m_gfx->textures_set.clear();
  DrawWithMap(3);
  EXPECT_EQ(m_action.draw_units.size(), 2u);
  EXPECT_EQ(Manager().commits.size(), drawn);
  ASSERT_EQ(m_gfx->textures_set.size(), 1u);
  EXPECT_EQ(m_gfx->textures_set[0].first, 3u);

  // Without mods no action runs.
  g_active_config.bGraphicMods = false;
  DrawWithMap(3);
  EXPECT_EQ(m_action.draw_units.size(), 2u);
}
