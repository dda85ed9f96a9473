#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/AbstractStagingTexture.h"
#include "VideoCommon/AbstractTexture.h"
#include "VideoCommon/BPMemory.h"
#include "VideoCommon/NullGfx.h"
#include "VideoCommon/OpcodeDecoding.h"
#include "VideoCommon/TMEM.h"
#include "VideoCommon/TextureCacheBase.h"
#include "VideoCommon/TextureDecoder.h"
#include "VideoCommon/VertexManagerBase.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"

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

  std::vector<std::pair<u32, const AbstractTexture*>> textures_set;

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
    EXPECT_EQ(Mem(kTexAddr)[0], c.row_start[0]);
    EXPECT_EQ(Mem(kTexAddr)[1], c.row_start[1]);
    EXPECT_EQ(Mem(kTexAddr + 256)[0], c.row_start[0]);
    // Nothing between the rows is touched.
    EXPECT_EQ(Mem(kTexAddr + bytes_per_row)[0], 0x77);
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
