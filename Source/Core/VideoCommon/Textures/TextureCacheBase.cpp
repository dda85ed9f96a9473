/*
 * Turns guest textures, EFB copies and XFBs into host textures and keeps them for reuse. Load
 * looks for an entry by unit, by address and by content hash before it decodes a new one;
 * CopyRenderTargetToTexture makes copy entries and settles which older entries survive;
 * FetchXfbTexture finds or assembles the picture to show. Entries live in the address map, some
 * also in the hash map, and give their textures back to a pool when they die. Small copies may
 * have their pixels on a shared atlas page, so code that reads an entry's own texture has to call
 * OwnPixels first.
 */
#include "VideoCommon/Textures/TextureCacheBase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Common/MsgHandler.h"
#include "Core/Config/GraphicsSettings.h"
#include "VideoCommon/Assets/CustomTextureData.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModAction.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModManager.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Resources/MaterialResource.h"
#include "VideoCommon/Resources/TextureResource.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Shaders/TextureConverterShaderGen.h"
#include "VideoCommon/Textures/EFBCopyFilterCoefficients.h"
#include "VideoCommon/Textures/HiresTextures.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureInfo.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

// Entries reach the cache through this pointer, for guest memory in ComputeHash and for the pool
// in their destructor, so it has to stay set while entries with a texture are alive.
std::unique_ptr<TextureCacheBase> g_texture_cache;

namespace
{
// The largest guest texture; entries starting this far below an address may still reach it.
constexpr u32 kMaxTextureBytes = 0x400000;
constexpr std::size_t kInitialDecodeBufferSize = 0x1000000;
// Unused entries live this many frames; copies are rehashed once per this many frames.
constexpr u32 kEntryLifetime = 64;
constexpr u32 kPoolLifetime = 3;
constexpr u32 kNoCandidateFrame = 0x7fffffff;
constexpr u32 kTextureCacheMarker = 66;
// Layers of a texture in a state: far more than stereo needs, few enough to create.
constexpr u32 kMaxStateLayers = 256;
// XFB rows cleared for a copy that stays in video memory: Y = 1, U = V = 254.
constexpr std::array<u8, 2> kXfbClearPattern{0x01, 0xFE};

// One factor, the horizontal one, serves widths and heights alike. Without a framebuffer manager
// sizes stay at the guest's scale.
u32 EFBToScaled(u32 value)
{
  if (!g_framebuffer_manager)
    return value;
  return static_cast<u32>(g_framebuffer_manager->EFBToScaledX(static_cast<int>(value)));
}

bool IsPaletted(TextureFormat format)
{
  return format == TextureFormat::C4 || format == TextureFormat::C8 ||
         format == TextureFormat::C14X2;
}

// Whether a copy of `from` serves a texture of `to` unchanged.
bool CanUseDirectly(TextureFormat from, TextureFormat to)
{
  if (from == to)
    return true;
  const auto either = [](TextureFormat f, TextureFormat a, TextureFormat b)
  { return f == a || f == b; };
  // I4 and C4 have the same texel size, and so have I8 and C8: an index is stored like an
  // intensity, so a copy made as one can be read as the other.
  if (either(from, TextureFormat::I4, TextureFormat::C4))
    return either(to, TextureFormat::I4, TextureFormat::C4);
  if (either(from, TextureFormat::I8, TextureFormat::C8))
    return either(to, TextureFormat::I8, TextureFormat::C8);
  return false;
}

// Whether a copy of `from` serves a texture of `to` after a reinterpreting draw.
bool CanReinterpret(TextureFormat from, TextureFormat to)
{
  const auto in = [](TextureFormat f, std::initializer_list<TextureFormat> set)
  { return std::find(set.begin(), set.end(), f) != set.end(); };
  // Each group has one texel size, 8 bits here and 16 bits below. The reinterpreting draw changes
  // the meaning of a texel's bits, not their number, so it cannot cross between the groups.
  if (from == TextureFormat::I8 || from == TextureFormat::IA4)
    return in(to, {TextureFormat::I8, TextureFormat::IA4});
  const std::initializer_list<TextureFormat> sixteen_bit{TextureFormat::IA8, TextureFormat::RGB565,
                                                         TextureFormat::RGB5A3};
  return in(from, sixteen_bit) && in(to, sixteen_bit);
}

bool FormatsMatch(const TCacheEntry& entry, TextureFormat format, TLUTFormat tlut_format)
{
  if (entry.Format() != format)
    return false;
  // The same indices give other colours under another palette format, so for paletted textures
  // that format has to match too; for the rest it plays no part.
  return !IsPaletted(format) || entry.tlut_format == static_cast<u32>(tlut_format);
}

u32 TextureModeRegister(u32 unit)
{
  // The registers of units 4 to 7 form a second group: unit 5 is BPMEM_TX_SETMODE0_4 + 1.
  return unit < 4 ? BPMEM_TX_SETMODE0 + unit : BPMEM_TX_SETMODE0_4 + (unit - 4);
}

// The decoded levels of one texture, to tell mip levels that are not downscales of level 0.
class MipmapDetector
{
public:
  // Keeps the pointer, not the pixels, so the decode buffer must stay unchanged until
  // HasArbitraryMipmaps has run. Levels have to be added in order from level 0, because each one
  // is compared with what comes from the one before.
  void AddLevel(u32 width, u32 height, u32 row_length, const u8* pixels)
  {
    m_levels.push_back({width, height, row_length, pixels});
  }

  // Bytes of scratch HasArbitraryMipmaps uses: two images of level 1.
  static std::size_t ScratchBytes(u32 level1_row_length, u32 level1_height)
  {
    return std::size_t{2} * level1_row_length * level1_height * 4;
  }

  // Each level is compared with the box downsample of the one before (the downsample, not the
  // real level, after the first).
  bool HasArbitraryMipmaps(u8* scratch) const
  {
    // With fewer than two levels there is nothing to compare, and m_levels[1] below would not
    // exist.
    if (m_levels.size() < 2 || !g_active_config.bArbitraryMipmapDetection)
      return false;
    u8* src = scratch;
    // Both scratch images have the size of level 1, the largest downsample made here. Later ones
    // are smaller and reuse the same space, and the swap at the end of the loop turns each output
    // into the next input.
    u8* dst = scratch + std::size_t{m_levels[1].row_length} * m_levels[1].height * 4;
    float total = 0.0f;
    for (std::size_t i = 0; i + 1 < m_levels.size(); ++i)
    {
      const Level& level = m_levels[i];
      const Level& mip = m_levels[i + 1];
      const u64 level_pixel_count = u64{level.width} * level.height;
      ASSERT_MSG(VIDEO, level_pixel_count < (std::numeric_limits<u64>::max() / (255 * 255 * 4)),
                 "HasArbitraryMipmaps");
      const u8* from = i == 0 ? level.pixels : src;
      const std::size_t from_row = std::size_t{level.row_length} * 4;
      const std::size_t to_row = std::size_t{mip.row_length} * 4;
      u64 squared = 0;
      for (u32 y = 0; y < mip.height; ++y)
      {
        for (u32 x = 0; x < mip.width; ++x)
        {
          for (u32 c = 0; c < 4; ++c)
          {
            // A 2 by 2 box: texel (x, y) averages (2x, 2y) with its right, lower and diagonal
            // neighbours, and the added 2 rounds to nearest, so 10, 11, 11 and 11 give (43 + 2) /
            // 4 = 11.
            const u8* top = from + 2 * y * from_row + 2 * x * 4 + c;
            const u32 sum = top[0] + top[4] + top[from_row] + top[from_row + 4];
            const u8 value = static_cast<u8>((sum + 2) / 4);
            dst[y * to_row + x * 4 + c] = value;
            const int d = static_cast<int>(mip.pixels[y * to_row + x * 4 + c]) - value;
            squared += static_cast<u64>(d * d);
          }
        }
      }
      const double count = static_cast<double>(mip.width) * mip.height * 4;
      // The root mean square of the channel differences, scaled so that 256 would be 100: a level
      // whose channels all differ by 64 adds 25. The threshold is compared with the mean of these
      // values over the levels below level 0. A level with no texels adds 0 and does not divide by
      // zero.
      total += static_cast<float>(std::sqrt(count == 0 ? 0.0 : squared / count) / 2.56);
      std::swap(src, dst);
    }
    return total / static_cast<float>(m_levels.size() - 1) >
           g_active_config.fArbitraryMipmapDetectionThreshold;
  }

private:
  struct Level
  {
    u32 width;
    u32 height;
    u32 row_length;
    const u8* pixels;
  };
  std::vector<Level> m_levels;
};

// Copies dumped so far in this run, one count for EFB copies and one for XFBs (copied or read
// from memory); each names its dumps' files.
u32 s_efb_dump_counter = 0;
u32 s_xfb_dump_counter = 0;

u32 BytesPerBlock(TextureFormat format)
{
  // The texel size is in nibbles, hence the half: a 4 by 4 block of 8-nibble texels takes 16 * 8 /
  // 2 = 64 bytes, an 8 by 8 block of 1-nibble texels 64 * 1 / 2 = 32.
  return GetBlockWidthInTexels(format) * GetBlockHeightInTexels(format) *
         GetTexelSizeInNibbles(format) / 2;
}
} // namespace

TCacheEntry::TCacheEntry() = default;

// A position equal to the end of the hash map means that the entry is not in that map. RemoveEntry
// tests for it before it erases, so new entries have to start with it.
TCacheEntry::TCacheEntry(std::unique_ptr<AbstractTexture> tex,
                         std::unique_ptr<AbstractFramebuffer> fb, HashMap::iterator hash_end)
    : texture(std::move(tex)), framebuffer(std::move(fb)), hash_map_position(hash_end)
{
}

TCacheEntry::~TCacheEntry()
{
  // Links are raw pointers held on both sides, so a dying entry takes itself out of its partners'
  // sets first; they would keep a dangling pointer otherwise.
  for (TCacheEntry* other : linked_entries)
    other->linked_entries.erase(this);
  linked_entries.clear();
  // An entry whose texture already went back to the pool, or that was given none, has nothing to
  // return.
  if (!texture)
    return;
  ASSERT_MSG(VIDEO, g_texture_cache, "Texture cache destroyed before TCacheEntry was destroyed");
  if (g_texture_cache)
    g_texture_cache->ReturnToPool(*this);
}

TextureFormat TCacheEntry::Format() const
{
  return static_cast<TextureFormat>(texture_format);
}

u32 TCacheEntry::BlocksPerRow() const
{
  const u32 bw = GetBlockWidthInTexels(Format());
  // Rounds up to whole blocks: 65 texels in blocks 8 wide take (65 + 7) / 8 = 9 blocks.
  return (guest_width + bw - 1) / bw;
}

u32 TCacheEntry::BlockRows() const
{
  const u32 bh = GetBlockHeightInTexels(Format());
  return (guest_height + bh - 1) / bh;
}

u32 TCacheEntry::BytesPerRow() const
{
  return BlocksPerRow() * (Format() == TextureFormat::RGBA8 ? 64 : 32);
}

bool TCacheEntry::Overlaps(u32 other_address, u32 size) const
{
  // Both ranges are half-open: an entry at 0x1000 with 0x100 bytes does not overlap a range that
  // starts at 0x1100.
  return address < other_address + size && other_address < address + size_in_memory;
}

void TCacheEntry::Link(TCacheEntry& other)
{
  linked_entries.insert(&other);
  other.linked_entries.insert(this);
}

// Needs the format and the guest size to be set already, since BytesPerRow and BlockRows derive
// from them. The span in memory counts a full stride for each row of blocks, the last one
// included.
void TCacheEntry::SetEfbCopy(u32 stride)
{
  efb_copy = true;
  xfb_copy = false;
  xfb_container = false;
  memory_stride = stride;
  ASSERT_MSG(VIDEO, memory_stride >= BytesPerRow(), "Memory stride is too small");
  size_in_memory = memory_stride * BlockRows();
}

void TCacheEntry::SetXfbCopy(u32 stride)
{
  // The shared setup goes first because it marks the entry as an EFB copy and clears xfb_copy. The
  // two flags are then turned round; in the other order the entry would end up as the wrong kind
  // of copy.
  SetEfbCopy(stride);
  efb_copy = false;
  xfb_copy = true;
}

u32 TCacheEntry::GetWidth() const
{
  return texture ? texture->GetWidth() : 0;
}

u32 TCacheEntry::GetHeight() const
{
  return texture ? texture->GetHeight() : 0;
}

u32 TCacheEntry::GetLayers() const
{
  return texture ? texture->GetLayers() : 0;
}

// Hashes the guest memory behind the entry, not the host texture, so a result that differs from
// the stored hash tells that this memory has been written since. Zero samples stand for hashing
// all of it, which force_full_hash asks for whatever the setting says. A range that cannot be
// mapped gives 0.
u64 TCacheEntry::ComputeHash() const
{
  const u32 samples =
      force_full_hash ? 0 : static_cast<u32>(g_active_config.iSafeTextureCache_ColorSamples);
  const u32 rows = BlockRows();
  const u32 bytes_per_row = BytesPerRow();
  // The rows read reach (rows - 1) * stride + bytes per row, which a stride below the row's
  // bytes puts past size_in_memory: ask for what is read.
  u64 read = size_in_memory;
  if (memory_stride != bytes_per_row && rows != 0)
    read = std::max<u64>(read, static_cast<u64>(rows - 1) * memory_stride + bytes_per_row);
  if (!g_texture_cache)
    return 0;
  const u8* data = g_texture_cache->GetConsole().GetPointerForRange(address, read);
  if (!data)
    return 0;
  if (memory_stride == bytes_per_row)
    return Common::GetHash64(data, size_in_memory, samples);
  // Rows that do not lie back to back are hashed one by one, so that writes into gaps between them
  // do not count as a change. The multiplication makes the order of the rows matter. The samples
  // are shared out among the rows with at least 4 for each: 128 samples over 60 rows would be 2
  // and become 4.
  u64 hash = size_in_memory;
  const u32 row_samples = samples == 0 ? 0 : std::max(samples / std::max(rows, 1u), 4u);
  for (u32 row = 0; row < rows; ++row)
  {
    hash = hash * 397 ^ Common::GetHash64(data, bytes_per_row, row_samples);
    data += memory_stride;
  }
  return hash;
}

// SaveState and LoadState both run through this one list, so adding, removing or moving a field
// changes the layout of the state. Links and map positions are not in it: LoadState rebuilds them
// from lists of ids.
void TCacheEntry::DoState(PointerWrap& p)
{
  p.Do(address);
  p.Do(size_in_memory);
  p.Do(data_hash);
  p.Do(full_hash);
  p.Do(texture_format);
  p.Do(tlut_format);
  p.Do(memory_stride);
  p.Do(efb_copy);
  p.Do(custom_texture);
  p.Do(needs_overlap_check);
  p.Do(removed);
  p.Do(arbitrary_mipmaps);
  p.Do(force_full_hash);
  p.Do(xfb_copy);
  p.Do(xfb_container);
  p.Do(serial);
  p.Do(source_changed);
  p.Do(guest_width);
  p.Do(guest_height);
  p.Do(guest_levels);
  p.Do(last_used_frame);
}

std::size_t TextureCacheBase::ConfigHash::operator()(const TextureConfig& config) const
{
  const u64 id = static_cast<u64>(config.width) | static_cast<u64>(config.height) << 16 |
                 static_cast<u64>(config.levels) << 32 | static_cast<u64>(config.layers) << 48 |
                 static_cast<u64>(config.format) << 50 | static_cast<u64>(config.flags) << 58;
  // FNV-1a over the eight bytes of the packed id. Fields may share bits in the id, and the sample
  // count and the type are left out; that can only make two configurations collide, as a lookup
  // still compares the keys themselves.
  u64 hash = 0xcbf29ce484222325;
  for (int i = 0; i < 8; ++i)
  {
    hash ^= (id >> (i * 8)) & 0xFF;
    hash *= 0x100000001b3;
  }
  return static_cast<std::size_t>(hash);
}

void TextureCacheBase::AlignedFree::operator()(u8* ptr) const
{
  Common::FreeAlignedMemory(ptr);
}

TextureCacheBase::TextureCacheBase(VideoCommon::ConsoleServices& console) : m_console(console)
{
  SnapshotConfig(g_active_config);
  EnsureDecodeBuffer(kInitialDecodeBufferSize);
  TextureDecoder::SetFormatOverlayOptions(m_config_snapshot.overlay,
                                          m_config_snapshot.overlay_center);
  TMEM::InvalidateAll();
  // The hook captures this, so the destructor drops it before anything else.
  m_frame_end_hook =
      VideoEvents::FrameEndEvent.Register([this](VideoCommon::ConsoleServices&) { EndOfFrame(); });
}

TextureCacheBase::~TextureCacheBase()
{
  m_frame_end_hook.reset();
  m_decode_buffer.reset();
  m_decode_buffer_size = 0;
  // Entries return their textures to the pool while they go, so they go first.
  m_pending_copies.clear();
  m_bound_entries = {};
  m_hash_map.clear();
  m_address_map.clear();
}

void TextureCacheBase::Shutdown()
{
  // Pending copies are dropped here, not written to guest memory: the list is empty by the time
  // InvalidateAll flushes it. The atlas pages go without their pixels being copied out, since the
  // maps are emptied right after.
  m_pending_copies.clear();
  ForgetAtlasPages();
  HiresTexture::Release();
  InvalidateAll();
}

bool TextureCacheBase::EnsureDecodeBuffer(std::size_t size)
{
  if (m_decode_buffer && m_decode_buffer_size >= size)
    return true;
  // The old buffer is freed before the new one is allocated, so nothing in it survives growing,
  // and callers have to ask for the full size before they decode. After a failed allocation the
  // size is 0, and the next call tries again.
  m_decode_buffer.reset();
  m_decode_buffer.reset(static_cast<u8*>(Common::AllocateAlignedMemory(size, 16)));
  m_decode_buffer_size = m_decode_buffer ? size : 0;
  return m_decode_buffer != nullptr;
}

// Holds the settings that OnConfigChanged compares. A setting whose change has to empty the cache
// must be copied here, or the change goes unnoticed.
void TextureCacheBase::SnapshotConfig(const VideoConfig& config)
{
  m_config_snapshot.samples = config.iSafeTextureCache_ColorSamples;
  m_config_snapshot.overlay = config.bTexFmtOverlayEnable;
  m_config_snapshot.overlay_center = config.bTexFmtOverlayCenter;
  m_config_snapshot.hires = config.bHiresTextures;
  m_config_snapshot.cache_hires = config.bCacheHiresTextures;
  m_config_snapshot.gpu_decoding = config.bEnableGPUTextureDecoding;
  m_config_snapshot.disable_vram_copies = config.bDisableCopyToVRAM;
  m_config_snapshot.arbitrary_mipmaps = config.bArbitraryMipmapDetection;
  m_config_snapshot.mods = config.bGraphicMods;
  m_config_snapshot.mod_changes = 0;
}

void TextureCacheBase::OnConfigChanged(const VideoConfig& config)
{
  ConfigSnapshot before = m_config_snapshot;
  SnapshotConfig(config);
  // Both are copies, so blanking a field for the comparison below leaves the member with the real
  // value for the next call.
  ConfigSnapshot after = m_config_snapshot;
  if (before.hires != after.hires || before.cache_hires != after.cache_hires)
    HiresTexture::Update(m_console.GetGameID());
  // The custom-texture cache setting alone only rescans the custom textures.
  before.cache_hires = after.cache_hires = false;
  if (before != after)
  {
    InvalidateAll();
    TextureDecoder::SetFormatOverlayOptions(after.overlay, after.overlay_center);
  }
}

void TextureCacheBase::InvalidateAll()
{
  // The pending copies go to guest memory first, while their entries are still in the maps and can
  // be hashed again.
  FlushEFBCopies();
  TMEM::InvalidateAll();
  m_bound_entries = {};
  m_hash_map.clear();
  // An entry can outlive the maps through a reference held elsewhere. Clearing the hash map has
  // made the old positions invalid, so each entry is told that it is in that map no longer.
  for (auto& [address, entry] : m_address_map)
    entry->hash_map_position = m_hash_map.end();
  m_address_map.clear();
  // Last, because entries destroyed by the clears above hand their textures back to the pool.
  m_texture_pool.clear();
}

std::optional<TextureCacheBase::PoolTexture>
TextureCacheBase::TakePoolTexture(const TextureConfig& config)
{
  auto [first, last] = m_texture_pool.equal_range(config);
  for (auto it = first; it != last; ++it)
  {
    // A texture that came back since the last AgeEntries has last_used_frame 0 until that method
    // stamps it. Render targets are taken again at once, while others wait for the stamp, so that
    // no upload replaces pixels which draws of the same frame sample.
    if (it->first.IsRenderTarget() || it->second.last_used_frame != 0)
    {
      PoolTexture result = std::move(it->second);
      m_texture_pool.erase(it);
      return result;
    }
  }

  std::unique_ptr<AbstractTexture> texture = g_gfx->CreateTexture(config, "");
  if (!texture)
  {
    WARN_LOG_FMT(VIDEO, "Failed to allocate a {}x{}x{} texture", config.width, config.height,
                 config.layers);
    return std::nullopt;
  }
  std::unique_ptr<AbstractFramebuffer> framebuffer;
  if (config.IsRenderTarget())
  {
    framebuffer = g_gfx->CreateFramebuffer(texture.get(), nullptr);
    if (!framebuffer)
    {
      WARN_LOG_FMT(VIDEO, "Failed to allocate a {}x{}x{} framebuffer", config.width, config.height,
                   config.layers);
      return std::nullopt;
    }
  }
  ++g_stats.num_textures_created;
  return PoolTexture{std::move(texture), std::move(framebuffer), 0};
}

RcTcacheEntry TextureCacheBase::NewEntry(const TextureConfig& config)
{
  std::optional<PoolTexture> pooled = TakePoolTexture(config);
  if (!pooled)
    return nullptr;
  auto entry = std::make_shared<TCacheEntry>(std::move(pooled->texture),
                                             std::move(pooled->framebuffer), m_hash_map.end());
  // The serial rises with each entry, and StitchXfbEntry sorts by it to lay later copies over
  // earlier ones. The entry is in neither map yet: the caller fills in its fields and inserts it.
  entry->serial = m_next_serial++;
  return entry;
}

void TextureCacheBase::ReturnToPool(TCacheEntry& entry)
{
  if (!entry.texture)
    return;
  // The configuration is the pool's key and is copied before the texture moves out. That move also
  // makes a second call for the same entry do nothing, as when RemoveEntry has returned the
  // texture and the destructor runs later.
  const TextureConfig config = entry.texture->GetConfig();
  m_texture_pool.emplace(config,
                         PoolTexture{std::move(entry.texture), std::move(entry.framebuffer), 0});
}

// Takes an entry out of both maps and returns the position after it, so that loops over the
// address map can go on from there. With discard_pending_copy the data waiting in the staging
// texture is lost; without it the copy stays in the pending list, and FlushPendingCopy still
// writes it to guest memory.
TextureCacheBase::AddressMap::iterator TextureCacheBase::RemoveEntry(AddressMap::iterator it,
                                                                     bool discard_pending_copy)
{
  if (it == m_address_map.end())
    return it;
  TCacheEntry& entry = *it->second;
  if (entry.hash_map_position != m_hash_map.end())
  {
    m_hash_map.erase(entry.hash_map_position);
    entry.hash_map_position = m_hash_map.end();
  }
  if (entry.pending_copy)
  {
    if (discard_pending_copy)
    {
      ReturnStagingTexture(std::move(entry.pending_copy));
      const auto pending = std::find_if(m_pending_copies.begin(), m_pending_copies.end(),
                                        [&](const RcTcacheEntry& e) { return e.get() == &entry; });
      if (pending != m_pending_copies.end())
        m_pending_copies.erase(pending);
    }
    else if (!entry.IsLocked())
    {
      // The copy's data already sits in the staging texture.
      ReturnToPool(entry);
    }
  }
  // Set before the erase, which may destroy the entry. Whoever still holds it, such as a bound
  // unit or the pending list, can tell by the flag that it is out of the maps.
  entry.removed = true;
  return m_address_map.erase(it);
}

std::pair<TextureCacheBase::AddressMap::iterator, TextureCacheBase::AddressMap::iterator>
TextureCacheBase::FindOverlapping(u32 address, u32 size)
{
  // The map is ordered by start address alone, so the range begins early enough for the largest
  // texture to reach in: for address 0x00500000 and 0x1000 bytes it runs from 0x00100000 to
  // 0x00501000. It is a superset, and callers still have to test Overlaps. An end beyond 32 bits
  // runs to the end of the map.
  const u32 low = address > kMaxTextureBytes ? address - kMaxTextureBytes : 0;
  const u64 high = static_cast<u64>(address) + size;
  auto first = m_address_map.lower_bound(low);
  auto last = high > std::numeric_limits<u32>::max()
                  ? m_address_map.end()
                  : m_address_map.upper_bound(static_cast<u32>(high));
  return {first, last};
}

void TextureCacheBase::AgeEntries(u32 frame)
{
  for (auto it = m_address_map.begin(); it != m_address_map.end();)
  {
    TCacheEntry& entry = *it->second;
    // 0 stands for "used since the last pass". The entry gets the current frame here, and its age
    // counts from then.
    if (entry.last_used_frame == 0)
    {
      entry.last_used_frame = frame;
      ++it;
      continue;
    }
    // An entry stamped at frame 100 and not used again goes at frame 165, the first that is more
    // than 64 later.
    if (frame > entry.last_used_frame + kEntryLifetime)
    {
      if (!entry.IsCopy())
      {
        it = RemoveEntry(it, false);
        continue;
      }
      // A copy may hold pixels that guest memory did not receive, so age alone does not remove it.
      // Its memory is hashed again at the ages 65, 129, 193 and so on, once per lifetime and not
      // at each frame end, and a changed hash removes it.
      if ((frame - entry.last_used_frame) % kEntryLifetime == 1 &&
          entry.ComputeHash() != entry.full_hash)
      {
        it = RemoveEntry(it, false);
        continue;
      }
    }
    ++it;
  }

  for (auto it = m_texture_pool.begin(); it != m_texture_pool.end();)
  {
    // The pool works alike: a texture is stamped in the first pass after its return and freed four
    // frames after that if nobody has taken it. A short lifetime suits it, as it holds no content
    // anyone looks for.
    if (it->second.last_used_frame == 0)
      it->second.last_used_frame = frame;
    if (frame > it->second.last_used_frame + kPoolLifetime)
      it = m_texture_pool.erase(it);
    else
      ++it;
  }
}

void TextureCacheBase::EndOfFrame()
{
  // The copies have to reach guest memory before AgeEntries, which hashes that memory to judge old
  // copies.
  FlushEFBCopies();
  if (g_presenter)
    AgeEntries(static_cast<u32>(g_presenter->GetFrameCount()));
}

// Hands out references of its own, so the result stays usable while the address map changes.
std::vector<RcTcacheEntry> TextureCacheBase::EntriesAt(u32 address) const
{
  std::vector<RcTcacheEntry> result;
  auto [first, last] = m_address_map.equal_range(address);
  for (auto it = first; it != last; ++it)
    result.push_back(it->second);
  return result;
}

namespace
{
// The custom resource's load time as the entry keeps it: 0 before any load.
u64 LoadStamp(const VideoCommon::TextureResource& resource)
{
  return static_cast<u64>(resource.GetLoadTime().time_since_epoch().count());
}
} // namespace

RcTcacheEntry TextureCacheBase::Load(u32 stage)
{
  RcTcacheEntry entry = LoadStage(stage, false);
  if (!entry || !entry->hires_texture)
    return entry;
  // A custom texture loaded (again) since the entry was made replaces it.
  const VideoCommon::TextureResource* resource = entry->hires_texture->GetResource();
  // A stamp that is not newer means that the entry was made with this load already in view,
  // including one that was refused as unusable, and there is nothing to replace.
  if (!resource || LoadStamp(*resource) <= entry->hires_load_time)
    return entry;
  // Other entries can share the address, so the exact one is looked up. The forced LoadStage then
  // passes over the bound entry, which it might return again otherwise.
  auto [first, last] = m_address_map.equal_range(entry->address);
  for (auto it = first; it != last; ++it)
  {
    if (it->second == entry)
    {
      RemoveEntry(it, false);
      break;
    }
  }
  return LoadStage(stage, true);
}

RcTcacheEntry TextureCacheBase::LoadStage(u32 stage, bool force)
{
  RcTcacheEntry& bound = m_bound_entries[stage];
  if (!force && TMEM::IsValid(stage) && bound)
  {
    // Texture memory still holds the data, so guest memory is not looked at: the draw gets the old
    // pixels even if the guest has overwritten them since or the entry has left the maps.
    if (TMEM::IsCached(stage))
      return bound;
    // The unit is still configured as before, but its data may have been displaced from texture
    // memory, so the entry is good only while it is in the maps and guest memory is unchanged.
    if (!bound->removed && bound->data_hash == bound->ComputeHash())
      return bound;
  }

  const TextureInfo info = TextureInfo::ForStage(m_console, stage);
  // A negative sample setting counts as 0, which hashes the whole texture.
  RcTcacheEntry entry = FindOrCreateEntry(
      static_cast<u32>(std::max(g_active_config.iSafeTextureCache_ColorSamples, 0)), info);
  if (!entry)
    return nullptr;
  // 0 tells AgeEntries that the entry is in use.
  entry->last_used_frame = 0;
  if (entry->texture_name.empty() && g_active_config.bGraphicMods)
  {
    entry->texture_name = info.ComputeNameDetails().GetFullName();
    GraphicsModActionData::TextureLoad load{entry->texture_name};
    for (GraphicsModAction* action :
         g_graphics_mod_manager.GetTextureLoadActions(entry->texture_name))
    {
      action->OnTextureLoad(&load);
    }
  }
  bound = entry;
  // The sizes go in as blocks, which TMEM counts with 32 bytes each. For RGBA8, whose blocks have
  // 64 bytes, the last argument brings in the odd bank for the other half.
  TMEM::Bind(stage, static_cast<int>(entry->BlocksPerRow()), static_cast<int>(entry->BlockRows()),
             entry->GetLayers() != 0 && entry->texture->GetLevels() > 1,
             entry->Format() == TextureFormat::RGBA8);
  return entry;
}

bool TextureCacheBase::HashCoversAll(u32 texture_size, u32 palette_size, u32 samples) const
{
  // A sample covers 8 bytes: with 128 samples, textures and palettes of up to 1024 bytes are
  // hashed in full. The hash map is used just in that case, because a partly sampled hash can be
  // the same for different content at another address.
  return samples == 0 ||
         static_cast<u64>(std::max(texture_size, palette_size)) <= static_cast<u64>(samples) * 8;
}

void TextureCacheBase::InsertIntoHashMap(const RcTcacheEntry& entry)
{
  entry->hash_map_position = m_hash_map.emplace(entry->full_hash, entry);
}

// Searches from cheap to costly: the entries at the same address, then copies there that need a
// reinterpreting or a palette draw, then any entry with the same content, and decodes at last.
// Null means that the texture data is unusable or that no texture could be made.
RcTcacheEntry TextureCacheBase::FindOrCreateEntry(u32 samples, const TextureInfo& info)
{
  const std::optional<u32> palette_size_opt = info.GetPaletteSize();
  const bool has_palette = palette_size_opt.has_value();
  if (!info.IsDataValid() || (has_palette && static_cast<u32>(info.GetTlutFormat()) > 2))
    return nullptr;

  const TextureFormat format = info.GetTextureFormat();
  const TLUTFormat tlut_format = info.GetTlutFormat();
  const u32 address = info.GetRawAddress();
  const u32 width = info.GetRawWidth();
  const u32 height = info.GetRawHeight();
  const u32 levels = info.GetLevelCount();
  const u32 texture_size = info.GetTextureSize();
  const u32 bytes_per_block = BytesPerBlock(format);

  // A recording has to bring along the guest memory that textures are read from, with all their
  // levels. Data that comes from texture memory does not lie at this address.
  if (FifoRecorder::IsRecording() && !info.IsFromTmem())
  {
    m_console.GetFifoRecorder().UseMemory(address, info.TotalLevelsSize(),
                                          MemoryUpdate::TEXTURE_MAP);
  }

  const u64 data_hash = Common::GetHash64(info.GetData().data(), texture_size, samples);
  u64 full_hash = data_hash;
  u32 palette_size = 0;
  const u8* palette = nullptr;
  if (has_palette)
  {
    palette_size = *palette_size_opt;
    palette = info.GetPaletteData().data();
    // The palette goes into full_hash alone. So data_hash can still be compared with a copy, which
    // was hashed without a palette, and two entries with the same texels under different palettes
    // stay apart.
    full_hash = data_hash ^ Common::GetHash64(palette, palette_size, samples);
  }

  // An entry of this texture's content, drawn over with the copies lying in its memory.
  const auto matches = [&](const TCacheEntry& e)
  {
    return FormatsMatch(e, format, tlut_format) && e.guest_levels >= levels &&
           e.guest_width == width && e.guest_height == height;
  };
  const auto reuse = [&](const RcTcacheEntry& e)
  {
    RcTcacheEntry found = ApplyOverlappingCopies(e, palette, tlut_format);
    if (found)
      found->texture->FinishedRendering();
    return found;
  };

  RcTcacheEntry oldest;
  u32 oldest_frame = kNoCandidateFrame;
  RcTcacheEntry palette_copy;
  RcTcacheEntry reinterpret_copy;
  auto [first, last] = m_address_map.equal_range(address);
  for (auto it = first; it != last;)
  {
    const RcTcacheEntry& e = it->second;
    if (e->efb_copy && e->guest_width == width && e->guest_height == height &&
        e->memory_stride == e->BytesPerRow() && !e->needs_overlap_check)
    {
      // This copy stands for exactly the wanted texture. If guest memory no longer has its hash,
      // or the host cannot apply the palette to it, it is removed and the search goes on, down to
      // decoding guest memory.
      const bool usable =
          e->full_hash == data_hash && (!has_palette || g_backend_info.bSupportsPaletteConversion);
      if (!usable)
      {
        it = RemoveEntry(it, false);
        continue;
      }
      if (!CanUseDirectly(e->Format(), format))
      {
        if (CanReinterpret(e->Format(), format))
          reinterpret_copy = e;
        ++it;
        continue;
      }
      // Without a palette the copy can be used as it is. With one it holds indices, which the draw
      // after the loop turns into colours.
      if (!(has_palette && g_backend_info.bSupportsPaletteConversion))
        return e;
      palette_copy = e;
    }
    else if (!e->efb_copy && e->full_hash == full_hash && matches(*e))
    {
      if (RcTcacheEntry found = reuse(e))
        return found;
    }
    // Remembers which entry to replace if nothing matches: the least recently used one that has
    // already been stamped by AgeEntries. Copies are exempt, and so are entries with the same
    // texels under another palette, which a guest that switches palettes may want again.
    if (e->last_used_frame != 0 && e->last_used_frame < oldest_frame && !e->IsCopy() &&
        !(has_palette && e->data_hash == data_hash))
    {
      oldest = e;
      oldest_frame = e->last_used_frame;
    }
    ++it;
  }

  if (reinterpret_copy)
  {
    if (RcTcacheEntry r = ReinterpretCopy(reinterpret_copy, format))
      return r;
  }
  if (palette_copy)
  {
    if (RcTcacheEntry r = ConvertCopyWithPalette(palette_copy, palette, tlut_format))
      return r;
  }

  // The same content may already be cached from another address; that entry then serves here as
  // well, and nothing is decoded.
  if (HashCoversAll(texture_size, palette_size, samples))
  {
    auto [hfirst, hlast] = m_hash_map.equal_range(full_hash);
    for (auto it = hfirst; it != hlast; ++it)
    {
      if (matches(*it->second))
      {
        if (RcTcacheEntry found = reuse(it->second))
          return found;
        break;
      }
    }
  }

  // Nothing matched, so the texture at this address probably has new content, and the old entry
  // makes room. This keeps a texture that changes all the time from piling up entries. The entry
  // is looked up afresh, because the steps above may have changed the map.
  if (oldest)
  {
    auto [ofirst, olast] = m_address_map.equal_range(address);
    for (auto it = ofirst; it != olast; ++it)
    {
      if (it->second == oldest)
      {
        RemoveEntry(it, false);
        break;
      }
    }
  }

  std::shared_ptr<HiresTexture> hires_texture;
  std::shared_ptr<VideoCommon::CustomTextureData> custom_data;
  u64 load_stamp = 0;
  bool custom_arbitrary_mipmaps = false;
  if (g_active_config.bHiresTextures)
  {
    hires_texture = HiresTexture::FindFor(info);
    if (hires_texture)
    {
      custom_arbitrary_mipmaps = hires_texture->ArbitraryMips();
      // The resource can be there without its data while the file is still loading. The guest
      // texture is decoded for the time being, and the stamp kept in the entry lets Load notice
      // the finished load and swap in the custom texture.
      if (const VideoCommon::TextureResource* resource = hires_texture->GetResource())
      {
        custom_data = resource->GetData();
        load_stamp = LoadStamp(*resource);
      }
      // Only the first slice is used; its level 0 must fit the backend.
      const u32 max_size = g_backend_info.MaxTextureSize;
      if (custom_data && (custom_data->m_slices.empty() ||
                          !VideoCommon::ValidateTextureData(hires_texture->AssetId(), *custom_data,
                                                            width, height) ||
                          custom_data->m_slices.front().m_levels.front().width > max_size ||
                          custom_data->m_slices.front().m_levels.front().height > max_size))
      {
        // The refused load keeps its stamp, so that only a reload of the file is tried again.
        custom_data.reset();
      }
    }
  }

  std::string texture_name;
  if (g_active_config.bGraphicMods)
  {
    texture_name = info.ComputeNameDetails().GetFullName();
    GraphicsModActionData::TextureCreate create{texture_name, width, height};
    for (GraphicsModAction* action : g_graphics_mod_manager.GetTextureCreateActions(texture_name))
      action->OnTextureCreate(&create);
  }

  // A guest texture that a pack already names is not dumped, even if its replacement has not been
  // loaded or was refused.
  RcTcacheEntry entry =
      DecodeNewEntry({data_hash, full_hash, bytes_per_block, palette_size}, info, samples,
                     custom_data.get(), custom_arbitrary_mipmaps, hires_texture != nullptr);
  if (!entry)
    return nullptr;
  entry->hires_texture = std::move(hires_texture);
  entry->hires_load_time = load_stamp;
  entry->texture_name = std::move(texture_name);
  return entry;
}

bool TextureCacheBase::GpuTextureDecodingOn()
{
  // The arbitrary-mipmap detector reads the decoded levels on the CPU.
  return g_backend_info.bSupportsGPUTextureDecoding && g_active_config.bEnableGPUTextureDecoding &&
         !g_active_config.bArbitraryMipmapDetection;
}

// Decodes one level with a compute shader into the shared decoding texture and copies it from
// there into the entry. Each false return comes before the dispatch and leaves the entry's texture
// untouched, so callers go on to decode that level on the CPU.
bool TextureCacheBase::DecodeOnGpu(TCacheEntry& entry, u32 level, const u8* data, u32 data_size,
                                   TextureFormat format, u32 width, u32 height, u32 aligned_width,
                                   u32 aligned_height, u32 row_stride, const u8* palette,
                                   TLUTFormat tlut_format)
{
  const TextureConversionShader::DecodingShaderInfo* info =
      TextureConversionShader::GetDecodingShaderInfo(format);
  if (!info || !m_gpu_decode_texture || !g_shader_cache)
    return false;
  const bool has_palette = info->palette_size != 0;
  const AbstractShader* shader = g_shader_cache->GetTextureDecodingShader(
      format, has_palette ? std::optional<TLUTFormat>(tlut_format) : std::nullopt);
  if (!shader)
    return false;

  // The shader's row stride counts buffer elements and not bytes: a row of 512 bytes in R16
  // elements gives 512 / 2 = 256.
  u32 bytes_per_element = 1;
  switch (info->buffer_format)
  {
  case TexelBufferFormat::R16:
    bytes_per_element = 2;
    break;
  case TexelBufferFormat::RGBA8:
    bytes_per_element = 4;
    break;
  case TexelBufferFormat::R32G32:
    bytes_per_element = 8;
    break;
  default:
    break;
  }

  u32 src_offset = 0;
  u32 palette_offset = 0;
  const bool uploaded =
      has_palette
          ? g_vertex_manager->UploadTexelBuffer(data, data_size, info->buffer_format, &src_offset,
                                                palette, info->palette_size, TexelBufferFormat::R16,
                                                &palette_offset)
          : g_vertex_manager->UploadTexelBuffer(data, data_size, info->buffer_format, &src_offset);
  if (!uploaded)
    return false;

  struct Uniforms
  {
    u32 dst_width, dst_height, src_width, src_height;
    u32 src_offset, src_row_stride, palette_offset, padding;
  };
  static_assert(sizeof(Uniforms) == 32);
  const Uniforms uniforms{width,          height,     aligned_width,
                          aligned_height, src_offset, row_stride / bytes_per_element,
                          palette_offset, 0};
  g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));
  g_gfx->SetComputeImageTexture(0, m_gpu_decode_texture.get(), false, true);
  const auto [groups_x, groups_y] =
      TextureConversionShader::GetDispatchCount(*info, aligned_width, aligned_height);
  g_gfx->DispatchComputeShader(shader, info->group_size_x, info->group_size_y, 1, groups_x,
                               groups_y, 1);

  // The shader worked on the block-aligned size. The copy takes just the real rectangle of the
  // level and so leaves the padding behind.
  const Rectangle rect = entry.texture->GetConfig().GetMipRect(level);
  entry.texture->CopyRectangleFromTexture(m_gpu_decode_texture.get(), rect, 0, 0, rect, 0, level);
  entry.texture->FinishedRendering();
  return true;
}

RcTcacheEntry TextureCacheBase::LoadCustomEntry(const VideoCommon::CustomTextureData& data,
                                                bool arbitrary_mipmaps)
{
  // Relies on FindOrCreateEntry to have refused data without slices, as front() of an empty list
  // is undefined.
  const auto& slice = data.m_slices.front();
  const auto& first = slice.m_levels.front();
  RcTcacheEntry entry =
      NewEntry({first.width, first.height, static_cast<u32>(slice.m_levels.size()), 1, 1,
                first.format, 0, AbstractTextureType::Texture_2DArray});
  if (!entry)
    return nullptr;
  // The number of levels comes from the file and not from the guest texture, so it can be larger
  // than the guest's level count.
  for (u32 i = 0; i < slice.m_levels.size(); ++i)
  {
    const auto& level = slice.m_levels[i];
    entry->texture->Load(i, level.width, level.height, level.row_length, level.data.data(),
                         level.data.size(), 0);
  }
  entry->arbitrary_mipmaps = arbitrary_mipmaps;
  entry->custom_texture = true;
  return entry;
}

RcTcacheEntry TextureCacheBase::DecodeGuestLevels(const TextureInfo& info, bool skip_dump)
{
  const TextureFormat format = info.GetTextureFormat();
  const TLUTFormat tlut_format = info.GetTlutFormat();
  const u32 levels = info.GetLevelCount();
  const u32 width = info.GetRawWidth();
  const u32 height = info.GetRawHeight();
  const u32 aligned_width = info.GetExpandedWidth();
  const u32 aligned_height = info.GetExpandedHeight();
  std::span<const u8> palette = info.GetPaletteData();

  RcTcacheEntry entry = NewEntry({width, height, levels, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                  AbstractTextureType::Texture_2DArray});
  if (!entry)
    return nullptr;

  // Level 0, each further level a quarter of the one before, then the mipmap detector's scratch.
  const std::size_t level0 = static_cast<std::size_t>(aligned_width) * aligned_height * 4;
  // For 64 by 64 texels and two levels this gives 16384 + 4096 bytes. The scratch below is the
  // larger of 64 * 64 * 20 / 16 = 5120 and, for a level 1 of 32 by 32, 2 * 32 * 32 * 4 = 8192, so
  // the buffer needs 28672 bytes in all.
  std::size_t needed = 0;
  std::size_t term = level0;
  for (u32 i = 0; i < levels; ++i, term /= 4)
    needed += term;
  // The detector compares two images of level 1 side by side.
  std::size_t scratch = static_cast<std::size_t>(aligned_width) * aligned_height * 20 / 16;
  if (levels > 1)
  {
    const TextureInfo::MipLevel level1 = *info.MipLevels().begin();
    scratch =
        std::max(scratch, MipmapDetector::ScratchBytes(level1.expanded_width, level1.raw_height));
  }
  needed += scratch;
  if (!EnsureDecodeBuffer(needed))
    return nullptr;

  std::span<u8> buffer(m_decode_buffer.get(), m_decode_buffer_size);
  // RGBA8 data in texture memory is split over two banks. The compute decoder takes a single
  // source, so this case goes to the CPU decoder that is given both parts.
  const bool gpu_decoding =
      GpuTextureDecodingOn() && !(info.IsFromTmem() && format == TextureFormat::RGBA8);
  const u32 bytes_per_block = BytesPerBlock(format);
  const auto row_stride = [&](u32 level_aligned_width)
  { return level_aligned_width / info.GetBlockWidth() * bytes_per_block; };
  MipmapDetector detector;
  if (!gpu_decoding || !DecodeOnGpu(*entry, 0, info.GetData().data(), info.GetTextureSize(), format,
                                    width, height, aligned_width, aligned_height,
                                    row_stride(aligned_width), palette.data(), tlut_format))
  {
    if (info.IsFromTmem() && format == TextureFormat::RGBA8)
    {
      TextureDecoder::DecodeRGBA8FromTmem(buffer, info.GetData(), info.GetTmemOddData(),
                                          static_cast<int>(aligned_width),
                                          static_cast<int>(aligned_height));
    }
    else
    {
      TextureDecoder::Decode(buffer, info.GetData(), static_cast<int>(aligned_width),
                             static_cast<int>(aligned_height), format, palette, tlut_format);
    }
    // The buffer has rows of the block-aligned width, of which the texture takes the first width
    // texels; hence the separate row length.
    entry->texture->Load(0, width, height, aligned_width, buffer.data(), level0, 0);
    detector.AddLevel(width, height, aligned_width, buffer.data());
  }
  // The further levels go behind level 0 and do not overwrite it, because the mipmap detector
  // needs all the decoded levels in the buffer at the same time.
  std::size_t offset = level0;

  for (const TextureInfo::MipLevel& level : info.MipLevels())
  {
    if (!level.valid)
    {
      ERROR_LOG_FMT(VIDEO, "Trying to use an invalid mipmap address {:#010x}",
                    info.GetRawAddress());
      continue;
    }
    if (gpu_decoding &&
        DecodeOnGpu(*entry, level.level, level.data, level.texture_size, format, level.raw_width,
                    level.raw_height, level.expanded_width, level.expanded_height,
                    row_stride(level.expanded_width), palette.data(), tlut_format))
    {
      continue;
    }
    const std::size_t size =
        static_cast<std::size_t>(level.expanded_width) * level.expanded_height * 4;
    // Levels are rounded up to whole blocks, so the smallest can take more than the quarter they
    // were counted with: a 2 by 2 level in blocks of 8 by 4 takes 8 * 4 * 4 = 128 bytes and not
    // 16. The check ends the loop before a level could run past the buffer.
    if (offset + size > m_decode_buffer_size)
      break;
    std::span<u8> dst = buffer.subspan(offset, size);
    TextureDecoder::Decode(dst, std::span<const u8>(level.data, level.texture_size),
                           static_cast<int>(level.expanded_width),
                           static_cast<int>(level.expanded_height), format, palette, tlut_format);
    entry->texture->Load(level.level, level.raw_width, level.raw_height, level.expanded_width,
                         dst.data(), size, 0);
    detector.AddLevel(level.raw_width, level.raw_height, level.expanded_width, dst.data());
    offset += size;
  }
  // The detector writes its two images behind the last decoded level. If they do not fit there, it
  // is not run, and the mipmaps count as ordinary ones.
  entry->arbitrary_mipmaps = offset + scratch <= m_decode_buffer_size &&
                             detector.HasArbitraryMipmaps(buffer.data() + offset);
  if (g_active_config.bDumpTextures && !skip_dump && levels > 0)
    DumpLevels(*entry, info, levels);
  return entry;
}

void TextureCacheBase::DumpLevels(TCacheEntry& entry, const TextureInfo& info, u32 levels)
{
  const std::string base_name = info.ComputeNameDetails().GetFullName();
  if (g_active_config.bDumpBaseTextures)
    m_texture_dumper.WriteLevel(*entry.texture, base_name, 0, entry.arbitrary_mipmaps);
  if (g_active_config.bDumpMipmapTextures)
  {
    for (u32 level = 1; level < levels; ++level)
      m_texture_dumper.WriteLevel(*entry.texture, base_name, level, entry.arbitrary_mipmaps);
  }
}

RcTcacheEntry TextureCacheBase::DecodeNewEntry(const CreationRecord& record,
                                               const TextureInfo& info, u32 samples,
                                               const VideoCommon::CustomTextureData* custom_data,
                                               bool custom_arbitrary_mipmaps, bool skip_dump)
{
  const TextureFormat format = info.GetTextureFormat();
  const TLUTFormat tlut_format = info.GetTlutFormat();
  const u32 levels = info.GetLevelCount();
  const u32 width = info.GetRawWidth();
  const u32 height = info.GetRawHeight();
  std::span<const u8> palette = info.GetPaletteData();

  RcTcacheEntry entry;
  if (custom_data)
    entry = LoadCustomEntry(*custom_data, custom_arbitrary_mipmaps);
  else
    entry = DecodeGuestLevels(info, skip_dump);
  if (!entry)
    return nullptr;

  m_address_map.emplace(info.GetRawAddress(), entry);
  // InsertIntoHashMap uses full_hash as its key, so the hash has to be set before. An entry whose
  // hash covers just samples of the data stays out of the hash map and is found by its address
  // alone.
  entry->full_hash = record.full_hash;
  if (HashCoversAll(info.GetTextureSize(), record.palette_size, samples))
    InsertIntoHashMap(entry);
  entry->address = info.GetRawAddress();
  entry->size_in_memory = info.GetTextureSize();
  entry->texture_format = static_cast<u32>(format);
  entry->tlut_format = static_cast<u32>(tlut_format);
  entry->force_full_hash = false;
  entry->guest_width = width;
  entry->guest_height = height;
  entry->guest_levels = levels;
  entry->data_hash = record.data_hash;
  entry->efb_copy = false;
  entry->xfb_copy = false;
  entry->xfb_container = false;
  // Comes last because BytesPerRow works from the format and the guest width set above. A stride
  // equal to the row size lets ComputeHash read the memory in one piece.
  entry->memory_stride = entry->BytesPerRow();

  ++g_stats.num_textures_uploaded;
  g_stats.num_textures_alive = static_cast<u32>(m_address_map.size());

  // Copies made earlier may lie in the texture's memory, and with copies to guest memory turned
  // off that memory does not hold their pixels. They are drawn over the decoded texels before the
  // first use.
  RcTcacheEntry result = ApplyOverlappingCopies(entry, palette.data(), tlut_format);
  if (result)
    result->texture->FinishedRendering();
  return result;
}

// Draws the copies that lie in the entry's memory over its texture, so that a texture partly made
// of EFB copies shows them at host quality, and also when guest memory did not receive them. An
// applied copy is linked with the entry, and the link keeps it from being applied again. Null is
// returned for a locked entry alone.
RcTcacheEntry TextureCacheBase::ApplyOverlappingCopies(RcTcacheEntry entry, const u8* palette,
                                                       TLUTFormat tlut_format)
{
  if (!entry->needs_overlap_check)
    return entry;
  // Cleared before the work, so later calls return at once until CopyRenderTargetToTexture sets it
  // again for a new copy in this memory.
  entry->needs_overlap_check = false;
  if (entry->IsCopy())
    return entry;
  if (entry->IsLocked())
  {
    PanicAlertFmt("TextureCache: PartialTextureUpdates of locked textures is not implemented");
    return nullptr;
  }

  const TextureFormat format = entry->Format();
  const u32 bw = GetBlockWidthInTexels(format);
  const u32 bh = GetBlockHeightInTexels(format);
  const u32 block_size = BytesPerBlock(format);
  const u32 blocks_per_row = (entry->guest_width + bw - 1) / bw;
  if (block_size == 0 || blocks_per_row == 0)
    return entry;

  auto [first, last] = FindOverlapping(entry->address, entry->size_in_memory);
  for (auto it = first; it != last;)
  {
    RcTcacheEntry candidate = it->second;
    // The placement below counts in blocks and rows of blocks, so a copy can be used just when its
    // rows lie as far apart in memory as the entry's; with another stride its rows would land on
    // the wrong texels.
    if (candidate == entry || !candidate->IsCopy() ||
        entry->linked_entries.contains(candidate.get()) ||
        !candidate->Overlaps(entry->address, entry->size_in_memory) ||
        candidate->memory_stride != blocks_per_row * block_size)
    {
      ++it;
      continue;
    }
    // The memory was written after the copy was made, so its pixels no longer stand for what lies
    // there.
    if (candidate->ComputeHash() != candidate->full_hash)
    {
      it = RemoveEntry(it, false);
      continue;
    }

    RcTcacheEntry source = candidate;
    if (!CanUseDirectly(candidate->Format(), format))
    {
      RcTcacheEntry reinterpreted;
      if (CanReinterpret(candidate->Format(), format))
        reinterpreted = ReinterpretCopy(candidate, format);
      if (!reinterpreted)
      {
        ++it;
        continue;
      }
      it->second = reinterpreted;
      source = reinterpreted;
    }
    const bool paletted = IsPaletted(format);
    if (paletted)
    {
      RcTcacheEntry converted = ConvertCopyWithPalette(source, palette, tlut_format);
      if (!converted)
      {
        ++it;
        continue;
      }
      source->Link(*entry);
      source->last_used_frame = 0;
      it->second = converted;
      source = converted;
    }

    u32 src_x = 0, src_y = 0, dst_x = 0, dst_y = 0;
    if (source->address >= entry->address)
    {
      // The distance in blocks becomes a place in the entry: with 8 blocks to a row and blocks of
      // 4 by 4 texels, block 19 is column 3 of row 2, which is texel (12, 8).
      const u32 block_offset = (source->address - entry->address) / block_size;
      dst_x = (block_offset % blocks_per_row) * bw;
      dst_y = (block_offset / blocks_per_row) * bh;
    }
    else
    {
      const u32 block_offset = (entry->address - source->address) / block_size;
      const u32 block_x = (0u - block_offset) % blocks_per_row;
      src_y = ((block_offset + block_x) / blocks_per_row) * bh;
      dst_x = block_x * bw;
    }
    // The inner minimum keeps the unsigned subtraction from wrapping round when the start lies
    // beyond the edge. The size is 0 in that case, and nothing is copied.
    u32 copy_width = std::min(source->guest_width - std::min(src_x, source->guest_width),
                              entry->guest_width - std::min(dst_x, entry->guest_width));
    u32 copy_height = std::min(source->guest_height - std::min(src_y, source->guest_height),
                               entry->guest_height - std::min(dst_y, entry->guest_height));

    // Copies at the EFB scale meet guest-size textures: both go to the EFB scale.
    if (entry->GetWidth() != entry->guest_width || entry->GetHeight() != entry->guest_height ||
        source->GetWidth() != source->guest_width || source->GetHeight() != source->guest_height)
    {
      RescaleEntry(*entry, EFBToScaled(entry->guest_width), EFBToScaled(entry->guest_height));
      RescaleEntry(*source, EFBToScaled(source->guest_width), EFBToScaled(source->guest_height));
      src_x = EFBToScaled(src_x);
      src_y = EFBToScaled(src_y);
      dst_x = EFBToScaled(dst_x);
      dst_y = EFBToScaled(dst_y);
      copy_width = EFBToScaled(copy_width);
      copy_height = EFBToScaled(copy_height);
    }
    // RescaleEntry leaves a texture as it is when the new size is too large or no texture can be
    // made. The scaled rectangles may then reach outside, so they are tested against the real
    // sizes, with sums in 64 bits.
    const bool in_range = static_cast<u64>(src_x) + copy_width <= source->GetWidth() &&
                          static_cast<u64>(src_y) + copy_height <= source->GetHeight() &&
                          static_cast<u64>(dst_x) + copy_width <= entry->GetWidth() &&
                          static_cast<u64>(dst_y) + copy_height <= entry->GetHeight();
    if (in_range && copy_width != 0 && copy_height != 0)
    {
      const Rectangle src_rect{static_cast<int>(src_x), static_cast<int>(src_y),
                               static_cast<int>(src_x + copy_width),
                               static_cast<int>(src_y + copy_height)};
      const Rectangle dst_rect{static_cast<int>(dst_x), static_cast<int>(dst_y),
                               static_cast<int>(dst_x + copy_width),
                               static_cast<int>(dst_y + copy_height)};
      const u32 layers = std::min(entry->GetLayers(), source->GetLayers());
      OwnPixels(*source);
      for (u32 layer = 0; layer < layers; ++layer)
      {
        entry->texture->CopyRectangleFromTexture(source->texture.get(), src_rect, layer, 0,
                                                 dst_rect, layer, 0);
      }
    }
    else if (!paletted)
    {
      ++it;
      continue;
    }

    if (paletted)
    {
      it = RemoveEntry(it, false);
      continue;
    }
    // From now on the test of linked_entries passes over this copy. The 0 counts it as used, so a
    // copy that is visible just through other textures does not grow old.
    source->Link(*entry);
    source->last_used_frame = 0;
    ++it;
  }
  return entry;
}

// Draws one triangle that covers the whole target. Point sampling hands each source texel to the
// conversion unblended, as a mixture of two indices or bit patterns would mean something else. The
// caller uploads any uniforms before and brackets the call with BeginUtilityDrawing and
// EndUtilityDrawing.
void TextureCacheBase::DrawUtility(TCacheEntry& target, const AbstractPipeline* pipeline,
                                   const AbstractTexture* source, u32 unit)
{
  g_gfx->SetAndDiscardFramebuffer(target.framebuffer.get());
  g_gfx->SetViewportAndScissor(target.texture->GetConfig().GetRect());
  g_gfx->SetPipeline(pipeline);
  g_gfx->SetTexture(unit, source);
  g_gfx->SetSamplerState(unit, RenderState::GetPointSamplerState());
  g_gfx->Draw(0, 3);
}

RcTcacheEntry TextureCacheBase::ConvertCopyWithPalette(const RcTcacheEntry& copy, const u8* palette,
                                                       TLUTFormat tlut_format)
{
  const AbstractPipeline* pipeline =
      g_shader_cache ? g_shader_cache->GetPaletteConversionPipeline(tlut_format) : nullptr;
  if (!pipeline)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to get conversion pipeline for format {}", tlut_format);
    return nullptr;
  }
  OwnPixels(*copy);
  TextureConfig config = copy->texture->GetConfig();
  // The result has one level, and the flag makes it a render target, because TakePoolTexture
  // creates a framebuffer for those alone and the draw needs one.
  config.levels = 1;
  config.flags |= AbstractTextureFlag_RenderTarget;
  RcTcacheEntry d = NewEntry(config);
  if (!d)
    return nullptr;
  d->address = copy->address;
  d->size_in_memory = copy->size_in_memory;
  d->texture_format = copy->texture_format;
  d->tlut_format = copy->tlut_format;
  d->guest_width = copy->guest_width;
  d->guest_height = copy->guest_height;
  d->data_hash = copy->data_hash;
  d->full_hash = copy->full_hash;
  d->needs_overlap_check = copy->needs_overlap_check;
  d->guest_levels = 1;
  d->memory_stride = copy->guest_width;
  d->last_used_frame = 0;
  d->force_full_hash = false;
  // The result holds colours under one particular palette, so it must not pass for a copy, whose
  // texels a lookup would take for indices.
  d->efb_copy = false;
  d->xfb_copy = false;
  d->xfb_container = false;

  // An I4 copy indexes 16 entries, every other format 256, of two bytes each.
  const bool is_i4 = copy->Format() == TextureFormat::I4;
  const u32 palette_bytes = is_i4 ? 32 : 512;
  g_gfx->BeginUtilityDrawing();
  u32 texel_buffer_offset = 0;
  if (!g_vertex_manager->UploadTexelBuffer(palette, palette_bytes, TexelBufferFormat::R16,
                                           &texel_buffer_offset))
  {
    ERROR_LOG_FMT(VIDEO, "Texel buffer upload of {} bytes failed", palette_bytes);
    g_gfx->EndUtilityDrawing();
  }
  else
  {
    struct Uniforms
    {
      float multiplier;
      u32 texel_buffer_offset;
      u32 padding[2];
    };
    static_assert(sizeof(Uniforms) == 16);
    // The multiplier turns a channel value between 0 and 1 into a palette index: 1.0 becomes 15
    // for I4 and 255 for the other formats. The offset tells the shader where in the texel buffer
    // this palette begins.
    const Uniforms uniforms{is_i4 ? 15.0f : 255.0f, texel_buffer_offset, {0, 0}};
    g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));
    DrawUtility(*d, pipeline, copy->texture.get(), 1);
    g_gfx->EndUtilityDrawing();
    d->texture->FinishedRendering();
  }
  m_address_map.emplace(d->address, d);
  return d;
}

// Draws a copy anew so that the same bits read as another format. The result is a new entry with
// the address and the hashes of the copy, which itself stays as it was.
RcTcacheEntry TextureCacheBase::ReinterpretCopy(const RcTcacheEntry& copy, TextureFormat new_format)
{
  const AbstractPipeline* pipeline =
      g_shader_cache ? g_shader_cache->GetTextureReinterpretPipeline(copy->Format(), new_format)
                     : nullptr;
  if (!pipeline)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to obtain texture reinterpreting pipeline from format {} to {}",
                  copy->Format(), new_format);
    return nullptr;
  }
  OwnPixels(*copy);
  TextureConfig config = copy->texture->GetConfig();
  config.levels = 1;
  config.flags |= AbstractTextureFlag_RenderTarget;
  RcTcacheEntry r = NewEntry(config);
  if (!r)
    return nullptr;
  r->address = copy->address;
  r->size_in_memory = copy->size_in_memory;
  r->force_full_hash = copy->force_full_hash;
  r->guest_width = copy->guest_width;
  r->guest_height = copy->guest_height;
  r->data_hash = copy->data_hash;
  r->full_hash = copy->full_hash;
  r->last_used_frame = copy->last_used_frame;
  r->efb_copy = copy->efb_copy;
  r->needs_overlap_check = copy->needs_overlap_check;
  r->texture_format = static_cast<u32>(new_format);
  r->tlut_format = 0;
  r->guest_levels = 1;
  r->memory_stride = copy->guest_width;
  r->xfb_copy = false;
  r->xfb_container = false;

  g_gfx->BeginUtilityDrawing();
  DrawUtility(*r, pipeline, copy->texture.get(), 0);
  g_gfx->EndUtilityDrawing();
  r->texture->FinishedRendering();
  m_address_map.emplace(r->address, r);
  return r;
}

// Runs a custom shader over a copy. The draw reads the entry's texture and writes a second one, as
// one texture cannot be source and target at once; then the two change places, and the next
// material of the chain starts from the result.
void TextureCacheBase::ApplyMaterial(const VideoCommon::MaterialResource& material,
                                     TCacheEntry& entry)
{
  const VideoCommon::MaterialResource::Data* data = material.GetData();
  if (!data)
    return;
  OwnPixels(entry);
  // Without a texture to draw into the copy stays as it is, and so do the materials after it.
  RcTcacheEntry result = NewEntry(entry.texture->GetConfig());
  if (!result)
    return;

  g_gfx->BeginUtilityDrawing();
  entry.texture->FinishedRendering();

  // The block every material's shader reads ahead of its own uniforms, 128 bytes.
  struct MaterialUniforms
  {
    std::array<float, 4> source_resolution;
    std::array<float, 4> target_resolution;
    std::array<float, 4> window_resolution;
    std::array<float, 4> source_region;
    s32 source_layer;
    std::array<u32, 3> padding0;
    u32 time;
    std::array<u32, 3> padding1;
    s32 graphics_api;
    std::array<u32, 3> padding2;
    u32 efb_scale;
    std::array<u32, 3> padding3;
  };
  static_assert(sizeof(MaterialUniforms) == 128);
  const auto resolution = [](float width, float height) {
    return std::array<float, 4>{width, height, 1.0f / width, 1.0f / height};
  };
  const TextureConfig& source = entry.texture->GetConfig();
  const TextureConfig& target = result->texture->GetConfig();
  const Rectangle window = g_presenter ? g_presenter->GetTargetRectangle() : Rectangle{};
  MaterialUniforms uniforms{};
  uniforms.source_resolution =
      resolution(static_cast<float>(source.width), static_cast<float>(source.height));
  uniforms.target_resolution =
      resolution(static_cast<float>(target.width), static_cast<float>(target.height));
  uniforms.window_resolution =
      resolution(static_cast<float>(window.GetWidth()), static_cast<float>(window.GetHeight()));
  uniforms.source_region = {0.0f, 0.0f, 1.0f, 1.0f};
  uniforms.graphics_api = static_cast<s32>(g_backend_info.api_type);
  uniforms.efb_scale =
      g_framebuffer_manager ? static_cast<u32>(g_framebuffer_manager->GetEFBScale()) : 1;
  // The material's own uniforms follow the fixed block directly, so they begin at byte 128, and
  // both go up as one upload.
  std::vector<u8> block(sizeof(uniforms) + data->uniforms.size());
  std::memcpy(block.data(), &uniforms, sizeof(uniforms));
  if (!data->uniforms.empty())
    std::memcpy(block.data() + sizeof(uniforms), data->uniforms.data(), data->uniforms.size());
  g_vertex_manager->UploadUtilityUniforms(block.data(), static_cast<u32>(block.size()));

  g_gfx->SetAndDiscardFramebuffer(result->framebuffer.get());
  g_gfx->SetViewportAndScissor(target.GetRect(), 0.0f, 1.0f);
  g_gfx->SetPipeline(data->pipeline);
  g_gfx->SetTexture(0, entry.texture.get());
  g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
  for (const VideoCommon::MaterialResource::TextureBinding& binding : data->textures)
  {
    g_gfx->SetTexture(binding.sampler_index, binding.texture);
    g_gfx->SetSamplerState(binding.sampler_index, binding.sampler_state);
  }
  g_gfx->Draw(0, 3);
  g_gfx->EndUtilityDrawing();
  result->texture->FinishedRendering();

  // The entry takes the drawn texture, and result is left with the old one. It goes back to the
  // pool at once, where the next material of the chain can take it as its target, so a long chain
  // gets by with two textures.
  std::swap(entry.texture, result->texture);
  std::swap(entry.framebuffer, result->framebuffer);
  ReturnToPool(*result);
  if (data->next)
    ApplyMaterial(*data->next, entry);
}

SamplerState TextureCacheBase::GetSamplerState(u32 index, float custom_tex_scale, bool custom_tex,
                                               bool has_arbitrary_mips) const
{
  SamplerState state{};
  state.Generate(bpmem, index);
  const u32 mode = bpmem[TextureModeRegister(index)];
  // Bits 5 and 6 of the mode register hold the mipmap filter, bit 4 the magnification filter and
  // bit 7 the minification filter. They are read from the register because the forced filters
  // below change the generated state.
  const bool has_mipmaps = (mode >> 5 & 3) != 0;
  const bool linear_mag = (mode >> 4 & 1) != 0;
  const bool linear_min = (mode >> 7 & 1) != 0;
  using Filter = SamplerState::Filter;
  const u32 linear = static_cast<u32>(Filter::Linear);
  const u32 point = static_cast<u32>(Filter::Point);

  if (g_active_config.iForceTextureFiltering == 1)
  {
    state.tm0.min_filter = point;
    state.tm0.mag_filter = point;
    state.tm0.mipmap_filter = point;
  }
  else if (g_active_config.iForceTextureFiltering == 2)
  {
    state.tm0.min_filter = linear;
    state.tm0.mag_filter = linear;
    // Forcing linear filters does not bring mipmap blending to a texture that the guest samples
    // without mipmaps.
    state.tm0.mipmap_filter = has_mipmaps ? linear : point;
  }
  // A custom texture can have more levels than the guest texture it replaces, so the guest's upper
  // limit is lifted.
  if (custom_tex)
    state.tm1.max_lod = 255;
  // A texture that the guest samples with point filters both ways gets no anisotropy from the
  // setting, since the block below turns on linear filters along with it. A setting of -1 keeps
  // what the generated state holds.
  if (g_active_config.iMaxAnisotropy != -1 && (linear_mag || linear_min))
    state.tm0.anisotropic_filtering = static_cast<u32>(g_active_config.iMaxAnisotropy) & 15;
  if (state.tm0.anisotropic_filtering != 0)
  {
    state.tm0.min_filter = linear;
    state.tm0.mag_filter = linear;
    if (has_mipmaps)
      state.tm0.mipmap_filter = linear;
  }
  if (has_arbitrary_mips && has_mipmaps)
  {
    const float efb_scale =
        g_framebuffer_manager ? static_cast<float>(g_framebuffer_manager->GetEFBScale()) : 1.0f;
    // The bias counts in 1/256 of a level: at EFB scale 4 and custom texture scale 1 it grows by
    // log2(4) * 256 = 512, two levels. That restores the level which the guest's own resolution
    // would select, and this matters when the levels hold different pictures.
    const int shift = static_cast<int>(std::log2(efb_scale / custom_tex_scale) * 256.0f);
    state.tm0.lod_bias = std::clamp(static_cast<int>(state.tm0.lod_bias) + shift, -32768, 32767);
    state.tm0.anisotropic_filtering = 0;
  }
  return state;
}

void TextureCacheBase::BindTextures(u32 used_textures, const std::array<SamplerState, 8>& samplers)
{
  PixelShaderManager& pixel_shader_manager = m_console.GetPixelShaderManager();
  for (u32 i = 0; i < m_bound_entries.size(); ++i)
  {
    const RcTcacheEntry& entry = m_bound_entries[i];
    if ((used_textures & (1u << i)) == 0)
      continue;
    if (!entry)
    {
      // Clears the rectangle, so that a unit without a texture does not keep the atlas placement
      // of an earlier draw.
      pixel_shader_manager.SetTexAtlasRect(static_cast<int>(i), {});
      continue;
    }
    const AbstractTexture* texture = entry->texture.get();
    int4 atlas_rect{};
    // A copy still on its atlas page is bound as the whole page, with a rectangle that tells the
    // shader where to look, which saves copying it out. If the sampler could read beyond the
    // rectangle, or the page is gone, the entry gets its own pixels first.
    if (entry->InAtlas() && static_cast<u32>(entry->atlas_page) < m_atlas_pages.size() &&
        SamplesInAtlas(samplers[i]))
    {
      texture = m_atlas_pages[entry->atlas_page].texture.get();
      const Rectangle& rect = entry->atlas_rect;
      atlas_rect = {rect.left, rect.top, rect.GetWidth(), rect.GetHeight()};
    }
    else
    {
      OwnPixels(*entry);
    }
    g_gfx->SetTexture(i, texture);
    pixel_shader_manager.SetTexDims(static_cast<int>(i), entry->guest_width, entry->guest_height);
    pixel_shader_manager.SetTexAtlasRect(static_cast<int>(i), atlas_rect);
    g_gfx->SetSamplerState(i, samplers[i]);
    pixel_shader_manager.SetSamplerState(static_cast<int>(i), samplers[i].tm0.hex,
                                         samplers[i].tm1.hex);
  }
  // Has to follow the binding of the whole draw: whether two units displace each other in texture
  // memory shows when both are known.
  TMEM::FinalizeBinds(used_textures);
}

void TextureCacheBase::ResetUncachedBindings()
{
  for (u32 i = 0; i < m_bound_entries.size(); ++i)
  {
    // A unit whose data still sits in texture memory keeps its entry, because that may be the last
    // holder of pixels which guest memory has lost. The others search again at their next Load.
    if (!TMEM::IsCached(i))
      m_bound_entries[i].reset();
  }
}

bool TextureCacheBase::CreateUtilityTextures()
{
  // One texel carries four encoded bytes, so a row has room for 2560 * 4 = 10240 bytes. A copy 640
  // texels wide in RGBA8 needs just that: 160 blocks of 64 bytes.
  const TextureConfig encoding_config(2560, 1024, 1, 1, 1, AbstractTextureFormat::BGRA8,
                                      AbstractTextureFlag_RenderTarget,
                                      AbstractTextureType::Texture_2DArray);
  m_efb_encoding_texture = g_gfx->CreateTexture(encoding_config, "EFB encoding texture");
  if (m_efb_encoding_texture)
    m_efb_encoding_framebuffer = g_gfx->CreateFramebuffer(m_efb_encoding_texture.get(), nullptr);
  bool ok = m_efb_encoding_texture && m_efb_encoding_framebuffer;
  // Made on demand of the backend's support alone, so DecodeOnGpu tests for the texture before it
  // uses it.
  if (ok && g_backend_info.bSupportsGPUTextureDecoding)
  {
    const TextureConfig decode_config(1024, 1024, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                      AbstractTextureFlag_ComputeImage,
                                      AbstractTextureType::Texture_2DArray);
    m_gpu_decode_texture = g_gfx->CreateTexture(decode_config, "GPU texture decoding texture");
    ok = m_gpu_decode_texture != nullptr;
  }
  if (!ok)
    PanicAlertFmt("Failed to create utility textures.");
  return ok;
}

u8* TextureCacheBase::GetCopyDestination(u32 address, u32 stride, u32 bytes_per_row, u32 rows) const
{
  // Rows of bytes_per_row bytes land stride apart, so the last row ends at
  // (rows - 1) * stride + bytes_per_row, whatever the stride.
  const u64 covered = rows == 0 ? 0 : static_cast<u64>(rows - 1) * stride + bytes_per_row;
  // Four rows of 640 bytes that start 1280 bytes apart need 3 * 1280 + 640 = 4480 bytes to be
  // mapped. With no rows there is no destination either, and the result is null.
  u8* dst = covered == 0 ? nullptr : m_console.GetPointerForRange(address, covered);
  if (!dst)
    ERROR_LOG_FMT(VIDEO, "Trying to copy from EFB to invalid address {:#010x}", address);
  return dst;
}

void TextureCacheBase::ClearCopyDestination(u8* dst, u32 stride, u32 bytes_per_row, u32 rows,
                                            bool xfb_pattern)
{
  if (rows == 0 || bytes_per_row == 0)
    return;
  if (!xfb_pattern)
  {
    for (u32 row = 0; row < rows; ++row, dst += stride)
      std::memset(dst, 0, bytes_per_row);
    return;
  }
  // Rows that overlap take the pattern from their own starts, one after another.
  if (stride < bytes_per_row)
  {
    for (u32 row = 0; row < rows; ++row, dst += stride)
    {
      for (u32 i = 0; i < bytes_per_row; ++i)
        dst[i] = kXfbClearPattern[i % kXfbClearPattern.size()];
    }
    return;
  }
  // A whole XFB a frame: the first row doubles the pattern it holds, the others copy that row.
  const std::size_t seed = std::min<std::size_t>(bytes_per_row, kXfbClearPattern.size());
  std::memcpy(dst, kXfbClearPattern.data(), seed);
  // Each pass copies what is already there behind itself: for a row of 10 bytes the filled part
  // grows from 2 to 4 to 8, and the last pass adds min(8, 2) = 2. Source and target do not
  // overlap, as memcpy demands.
  for (std::size_t filled = seed; filled < bytes_per_row; filled *= 2)
    std::memcpy(dst + filled, dst, std::min<std::size_t>(filled, bytes_per_row - filled));
  for (u32 row = 1; row < rows; ++row)
    std::memcpy(dst + static_cast<std::size_t>(row) * stride, dst, bytes_per_row);
}

void TextureCacheBase::NameAndDumpCopy(TCacheEntry& entry, bool is_xfb)
{
  const bool dump = is_xfb ? g_active_config.bDumpXFBTarget : g_active_config.bDumpEFBTarget;
  if (!dump && !g_active_config.bGraphicMods)
    return;
  const std::string_view prefix = is_xfb ? "xfb1" : "efb1";
  const std::string identifier =
      is_xfb ? fmt::format("{}x{}", entry.guest_width, entry.guest_height)
             : fmt::format("{}x{}_{}", entry.guest_width, entry.guest_height, entry.texture_format);
  // The name depends just on kind, size and format, so copies of the same shape share it and a
  // graphics mod can recognise them from frame to frame. The running number goes into the file
  // name alone.
  if (g_active_config.bGraphicMods)
    entry.texture_name = fmt::format("{}_{}", prefix, identifier);
  if (!dump)
    return;
  u32& counter = is_xfb ? s_xfb_dump_counter : s_efb_dump_counter;
  const std::string folder = File::GetUserPath(File::D_DUMPTEXTURES_IDX);
  File::CreateFullPath(folder);
  OwnPixels(entry);
  entry.texture->Save(fmt::format("{}{}_n{:06}_{}.png", folder, prefix, counter, identifier), 0, 6);
  ++counter;
}

std::unique_ptr<AbstractStagingTexture> TextureCacheBase::TakeStagingTexture()
{
  // All staging textures are made with the configuration of the encoding texture, so any free one
  // will do.
  if (!m_staging_pool.empty())
  {
    std::unique_ptr<AbstractStagingTexture> tex = std::move(m_staging_pool.back());
    m_staging_pool.pop_back();
    return tex;
  }
  const TextureConfig config =
      m_efb_encoding_texture
          ? m_efb_encoding_texture->GetConfig()
          : TextureConfig(2560, 1024, 1, 1, 1, AbstractTextureFormat::BGRA8,
                          AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractStagingTexture> tex =
      g_gfx->CreateStagingTexture(StagingTextureType::Readback, config);
  if (!tex)
    WARN_LOG_FMT(VIDEO, "Failed to create EFB copy staging texture");
  return tex;
}

void TextureCacheBase::ReturnStagingTexture(std::unique_ptr<AbstractStagingTexture> tex)
{
  if (tex)
    m_staging_pool.push_back(std::move(tex));
}

void TextureCacheBase::WriteCopyToGuestMemory(u8* dst, u32 width_in_words, u32 rows, u32 stride,
                                              std::unique_ptr<AbstractStagingTexture> staging)
{
  if (dst && staging)
  {
    staging->ReadTexels({0, 0, static_cast<int>(width_in_words), static_cast<int>(rows)}, dst,
                        stride);
  }
  // The staging texture goes back to the pool in either case, also when the destination is no
  // longer valid and nothing was written.
  ReturnStagingTexture(std::move(staging));
}

namespace
{
// The EFB the copy reads, resolved over the framebuffer rectangle of the scaled source.
struct CopySource
{
  AbstractTexture* texture;
  Rectangle framebuffer_rect;
  float clamp_top;
  float clamp_bottom;
};

CopySource ResolveCopySource(bool is_depth_copy, const Rectangle& src_rect, bool clamp_top,
                             bool clamp_bottom)
{
  const Rectangle scaled_rect = g_framebuffer_manager->ConvertEFBRectangle(src_rect);
  const Rectangle framebuffer_rect =
      g_gfx->ConvertFramebufferRectangle(scaled_rect, g_framebuffer_manager->GetEFBFramebuffer());
  AbstractTexture* texture = is_depth_copy
                                 ? g_framebuffer_manager->ResolveEFBDepthTexture(framebuffer_rect)
                                 : g_framebuffer_manager->ResolveEFBColorTexture(framebuffer_rect);
  const float height = static_cast<float>(g_framebuffer_manager->GetEFBColorTexture()->GetHeight());
  // The limits lie at the centres of texel rows. With 528 rows and no clamping they are 0.5 / 528
  // and 527.5 / 528; clamping at a rectangle that ends at row 100 moves the lower one to 99.5 /
  // 528. They keep the rows that the vertical filter adds above and below inside the permitted
  // area.
  return {texture, framebuffer_rect,
          (static_cast<float>(clamp_top ? framebuffer_rect.top : 0) + 0.5f) / height,
          (static_cast<float>(clamp_bottom ? framebuffer_rect.bottom : static_cast<int>(height)) -
           1.0f + 0.5f) /
              height};
}
} // namespace

// Encodes a part of the EFB into the guest's texture format with one draw into the encoding
// texture and copies the result to the staging texture. Guest memory is not touched here:
// WriteCopyToGuestMemory does that, at once or when the copy is flushed.
void TextureCacheBase::CopyEFB(AbstractStagingTexture* dst, const EFBCopyParams& params,
                               u32 native_width, u32 bytes_per_row, u32 num_blocks_y,
                               u32 /*memory_stride*/, const Rectangle& src_rect, bool scale_by_half,
                               bool linear_filter, float y_scale, float gamma, bool clamp_top,
                               bool clamp_bottom,
                               const EFBCopyFilterCoefficients& filter_coefficients)
{
  if (!g_framebuffer_manager || !g_shader_cache)
    return;
  // Writes to the EFB by the emulated CPU may still be queued, and the copy would miss them.
  g_framebuffer_manager->FlushEFBPokes();
  const AbstractPipeline* pipeline = g_shader_cache->GetEFBCopyToRAMPipeline(params);
  if (!pipeline || !m_efb_encoding_framebuffer)
  {
    WARN_LOG_FMT(VIDEO, "Skipping EFB copy to VRAM due to missing pipeline.");
    return;
  }

  const CopySource source = ResolveCopySource(params.depth, src_rect, clamp_top, clamp_bottom);
  g_gfx->BeginUtilityDrawing();
  source.texture->FinishedRendering();

  struct Uniforms
  {
    s32 src_left, src_top, src_width, ratio;
    float y_scale, gamma_rcp, clamp_top, clamp_bottom;
    u32 filter_upper, filter_middle, filter_lower, padding;
  };
  static_assert(sizeof(Uniforms) == 48);
  const Uniforms uniforms{src_rect.left,
                          src_rect.top,
                          static_cast<s32>(native_width),
                          scale_by_half ? 2 : 1,
                          y_scale,
                          1.0f / gamma,
                          source.clamp_top,
                          source.clamp_bottom,
                          filter_coefficients.upper,
                          filter_coefficients.middle,
                          filter_coefficients.lower,
                          0};
  g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));

  // An output texel is four bytes and an output row is one row of blocks: 120 rows of 5120 bytes
  // give a rectangle of 1280 by 120.
  const Rectangle encode_rect{0, 0, static_cast<int>(bytes_per_row / 4),
                              static_cast<int>(num_blocks_y)};
  g_gfx->SetAndDiscardFramebuffer(m_efb_encoding_framebuffer.get());
  g_gfx->SetViewportAndScissor(encode_rect);
  g_gfx->SetPipeline(pipeline);
  g_gfx->SetTexture(0, source.texture);
  g_gfx->SetSamplerState(0, linear_filter ? RenderState::GetLinearSamplerState()
                                          : RenderState::GetPointSamplerState());
  g_gfx->Draw(0, 3);
  dst->CopyFromTexture(m_efb_encoding_texture.get(), encode_rect, 0, 0, encode_rect);
  g_gfx->EndUtilityDrawing();
  g_vertex_manager->OnEFBCopyToRAM();
}

namespace
{
// The side of an atlas page, the largest copy kept there (larger ones, the XFB, take a pass of
// their own anyway) and the most pages kept.
constexpr u32 kAtlasSize = 1024;
constexpr u32 kLargestAtlasCopy = 256;
constexpr u32 kAtlasPages = 4;
} // namespace

bool TextureCacheBase::AddAtlasPage(u32 layers)
{
  AtlasPage page;
  page.texture =
      g_gfx->CreateTexture({kAtlasSize, kAtlasSize, 1, layers, 1, AbstractTextureFormat::RGBA8,
                            AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray},
                           "EFB copy target");
  if (page.texture)
    page.framebuffer = g_gfx->CreateFramebuffer(page.texture.get(), nullptr);
  if (!page.framebuffer)
    return false;
  m_atlas_pages.push_back(std::move(page));
  return true;
}

void TextureCacheBase::ReclaimAtlasPage(u32 index)
{
  AtlasPage& page = m_atlas_pages[index];
  // Moved out first: owning the pixels does not touch the list, but stays safe if it did.
  const std::vector<std::weak_ptr<TCacheEntry>> entries = std::move(page.entries);
  page.entries.clear();
  for (const std::weak_ptr<TCacheEntry>& weak : entries)
  {
    // An entry may have left this page since it was listed and may even lie on another one, so
    // just those that still name this page are copied out.
    if (const RcTcacheEntry entry = weak.lock();
        entry && entry->atlas_page == static_cast<s32>(index))
      OwnPixels(*entry);
  }
  // The packing starts again at the top left. This must come after the loop, as the space is free
  // once its entries have their own pixels.
  page.x = page.y = page.row_height = 0;
}

void TextureCacheBase::OwnAllAtlasPixels()
{
  for (u32 i = 0; i < m_atlas_pages.size(); ++i)
    ReclaimAtlasPage(i);
}

// Drops the pages without saving anything: an entry set to -1 falls back to its own texture,
// whatever that holds. A caller that still needs the pixels has to call OwnAllAtlasPixels first,
// as TakeCopyTargetRegion does.
void TextureCacheBase::ForgetAtlasPages()
{
  for (AtlasPage& page : m_atlas_pages)
  {
    for (const std::weak_ptr<TCacheEntry>& weak : page.entries)
    {
      if (const RcTcacheEntry entry = weak.lock())
        entry->atlas_page = -1;
    }
  }
  m_atlas_pages.clear();
  m_atlas_current = 0;
}

const AbstractTexture* TextureCacheBase::GetAtlasPage(u32 page) const
{
  return page < m_atlas_pages.size() ? m_atlas_pages[page].texture.get() : nullptr;
}

void TextureCacheBase::OwnPixels(TCacheEntry& entry)
{
  if (!entry.InAtlas())
    return;
  const u32 index = static_cast<u32>(entry.atlas_page);
  // Cleared before the copying, so that a further call does nothing. The rectangle was made with
  // the size of the entry's texture, so the copy fills that texture completely, layer by layer.
  entry.atlas_page = -1;
  if (index >= m_atlas_pages.size() || !entry.texture)
    return;
  const AbstractTexture* page = m_atlas_pages[index].texture.get();
  const TextureConfig& config = entry.texture->GetConfig();
  for (u32 layer = 0; layer < config.layers; ++layer)
  {
    entry.texture->CopyRectangleFromTexture(page, entry.atlas_rect, layer, 0, config.GetRect(),
                                            layer, 0);
  }
  entry.texture->FinishedRendering();
  ++m_atlas_copy_outs;
}

bool TextureCacheBase::SamplesInAtlas(const SamplerState& sampler)
{
  // The pixel shader's own filtering reads texels by index, within the rectangle, in any mode.
  if (!g_active_config.bFastTextureSampling)
    return true;
  // The hardware sampler picks the minification or the magnification filter per pixel: both
  // must be the same for the shader to place the coordinates. A linear filter reads neighbours,
  // which only clamping keeps within the rectangle.
  const auto& tm0 = sampler.tm0;
  const bool valid_wrap = tm0.wrap_u <= 2 && tm0.wrap_v <= 2;
  if (tm0.anisotropic_filtering != 0 || tm0.min_filter != tm0.mag_filter || !valid_wrap)
    return false;
  return tm0.mag_filter == 0 || (tm0.wrap_u == 0 && tm0.wrap_v == 0);
}

std::optional<TextureCacheBase::AtlasRegion>
TextureCacheBase::TakeCopyTargetRegion(const TextureConfig& config)
{
  // No region means that the caller draws straight into the entry. The conditions on levels,
  // samples and format follow from how AddAtlasPage makes its pages.
  if (!g_backend_info.bDefersCopiesFromRenderTarget || config.width > kLargestAtlasCopy ||
      config.height > kLargestAtlasCopy || config.levels != 1 || config.samples != 1 ||
      config.format != AbstractTextureFormat::RGBA8)
  {
    return std::nullopt;
  }
  // Pixels move layer by layer between a page and an entry, so both need the same number of
  // layers. When that number changes, the entries take their pixels off the old pages before these
  // are dropped.
  if (!m_atlas_pages.empty() && m_atlas_pages.front().texture->GetLayers() != config.layers)
  {
    OwnAllAtlasPixels();
    ForgetAtlasPages();
  }
  if (m_atlas_pages.empty() && !AddAtlasPage(config.layers))
    return std::nullopt;

  // Copies are packed from left to right in rows. At x = 900 a copy 200 wide would end at 1100,
  // beyond 1024, so it starts a new row below the tallest copy of the current one. An emptied page
  // has room for any copy let in here, as none is larger than 256 either way.
  const auto fits = [&](const AtlasPage& page)
  {
    const bool new_row = page.x + config.width > kAtlasSize;
    const u32 y = new_row ? page.y + page.row_height : page.y;
    return y + config.height <= kAtlasSize;
  };
  if (!fits(m_atlas_pages[m_atlas_current]))
  {
    // The next page: a new one while there may be more, else the oldest, filled again.
    const u32 next = m_atlas_current + 1;
    if (next == m_atlas_pages.size() && next < kAtlasPages && AddAtlasPage(config.layers))
    {
      m_atlas_current = next;
    }
    else
    {
      // Also the way out when a new page cannot be made: with a single page next is 1, and 1 % 1
      // leads back to page 0, which is then emptied and filled again.
      m_atlas_current = next % static_cast<u32>(m_atlas_pages.size());
      ReclaimAtlasPage(m_atlas_current);
    }
  }

  // Handing out a region again is safe at any time: its entries own their pixels by then, and
  // the backend ends the pass before a draw over a region whose copy out still waits.
  AtlasPage& page = m_atlas_pages[m_atlas_current];
  if (page.x + config.width > kAtlasSize)
  {
    page.x = 0;
    page.y += page.row_height;
    page.row_height = 0;
  }
  const Rectangle rect{static_cast<int>(page.x), static_cast<int>(page.y),
                       static_cast<int>(page.x + config.width),
                       static_cast<int>(page.y + config.height)};
  page.x += config.width;
  page.row_height = std::max(page.row_height, config.height);
  return AtlasRegion{m_atlas_current, rect};
}

void TextureCacheBase::CopyEFBToCacheEntry(RcTcacheEntry& entry, bool is_depth_copy,
                                           const Rectangle& src_rect, bool scale_by_half,
                                           bool linear_filter, EFBCopyFormat dst_format,
                                           bool is_intensity, float gamma, bool clamp_top,
                                           bool clamp_bottom,
                                           const EFBCopyFilterCoefficients& filter_coefficients)
{
  if (!g_framebuffer_manager || !g_shader_cache || !entry->framebuffer)
    return;
  g_framebuffer_manager->FlushEFBPokes();
  const TextureConverterShaderGen::TCShaderUid uid = TextureConverterShaderGen::GetShaderUid(
      dst_format, is_depth_copy, is_intensity, scale_by_half, 1.0f / gamma, filter_coefficients);
  const AbstractPipeline* pipeline = g_shader_cache->GetEFBCopyToVRAMPipeline(uid);
  if (!pipeline)
  {
    WARN_LOG_FMT(VIDEO, "Skipping EFB copy to VRAM due to missing pipeline.");
    return;
  }

  const CopySource source = ResolveCopySource(is_depth_copy, src_rect, clamp_top, clamp_bottom);
  g_gfx->BeginUtilityDrawing();
  source.texture->FinishedRendering();

  struct Uniforms
  {
    float src_left, src_top, src_width, src_height;
    u32 filter_upper, filter_middle, filter_lower;
    float gamma_rcp, clamp_top, clamp_bottom, pixel_height;
    u32 padding;
  };
  static_assert(sizeof(Uniforms) == 48);
  const float efb_width =
      static_cast<float>(g_framebuffer_manager->GetEFBColorTexture()->GetWidth());
  const float efb_height =
      static_cast<float>(g_framebuffer_manager->GetEFBColorTexture()->GetHeight());
  const Rectangle& rect = source.framebuffer_rect;
  // The rectangle is given as fractions of the EFB texture: a left edge of 320 in a width of 1280
  // is 0.25. The last value but the padding is the distance between the rows that the vertical
  // filter blends, one host row for scaled copies and otherwise one row of the guest's EFB.
  const Uniforms uniforms{static_cast<float>(rect.left) / efb_width,
                          static_cast<float>(rect.top) / efb_height,
                          static_cast<float>(std::abs(rect.right - rect.left)) / efb_width,
                          static_cast<float>(std::abs(rect.bottom - rect.top)) / efb_height,
                          filter_coefficients.upper,
                          filter_coefficients.middle,
                          filter_coefficients.lower,
                          1.0f / gamma,
                          source.clamp_top,
                          source.clamp_bottom,
                          g_active_config.bCopyEFBScaled
                              ? 1.0f / efb_height
                              : 1.0f / static_cast<float>(EFBInterface::EFB_HEIGHT),
                          0};
  g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));

  // Drawn into a region of the atlas, where the backend lets consecutive copies share one pass
  // that way, and sampled there; else drawn straight into the entry. The other regions of the
  // page keep their pixels.
  OwnPixels(*entry);
  const TextureConfig& config = entry->texture->GetConfig();
  const std::optional<AtlasRegion> region = TakeCopyTargetRegion(config);
  if (region)
    g_gfx->SetFramebuffer(m_atlas_pages[region->page].framebuffer.get());
  else
    g_gfx->SetAndDiscardFramebuffer(entry->framebuffer.get());
  g_gfx->SetViewportAndScissor(region ? region->rect : config.GetRect());
  g_gfx->SetPipeline(pipeline);
  g_gfx->SetTexture(0, source.texture);
  g_gfx->SetSamplerState(0, linear_filter ? RenderState::GetLinearSamplerState()
                                          : RenderState::GetPointSamplerState());
  g_gfx->Draw(0, 3);
  g_gfx->EndUtilityDrawing();
  if (!region)
  {
    entry->texture->FinishedRendering();
    return;
  }
  // The page stays the target of the pass, for the copies after it; binding it for sampling
  // ends that pass.
  entry->atlas_page = static_cast<s32>(region->page);
  // OwnPixels and BindTextures find the pixels through the page number and the rectangle; the
  // entry's own texture has not been drawn to at this point.
  entry->atlas_rect = region->rect;
  std::vector<std::weak_ptr<TCacheEntry>>& entries = m_atlas_pages[region->page].entries;
  // Many small copies on one page: the list keeps only the entries still there.
  if (entries.size() >= 1024 && std::has_single_bit(entries.size()))
  {
    std::erase_if(entries,
                  [&](const std::weak_ptr<TCacheEntry>& weak)
                  {
                    const RcTcacheEntry e = weak.lock();
                    return !e || e->atlas_page != static_cast<s32>(region->page);
                  });
  }
  entries.push_back(entry);
  // The presenter shows an XFB copy from its own texture.
  if (entry->xfb_copy)
    OwnPixels(*entry);
}

// Performs one guest copy in a fixed order: find the destination, make the host entry, write or
// clear guest memory, settle the older entries in that memory and insert the new one. The order
// matters: the hash, for instance, has to be taken from memory as the copy leaves it.
void TextureCacheBase::CopyRenderTargetToTexture(const CopyRequest& request)
{
  const EFBCopyFormat format = static_cast<EFBCopyFormat>(request.copy_format);
  const bool is_xfb_copy =
      !request.is_depth_copy && !request.is_intensity && format == EFBCopyFormat::XFB;
  bool to_vram = g_backend_info.bSupportsCopyToVram && !g_active_config.bDisableCopyToVRAM;
  // When video memory gets no copy, guest memory receives it whatever the skip settings say, as
  // the copy would be lost altogether otherwise.
  const bool to_ram =
      !(is_xfb_copy ? g_active_config.bSkipXFBCopyToRam : g_active_config.bSkipEFBCopyToRam) ||
      !to_vram;

  u32 width = request.width;
  u32 height = request.height;
  u32 scaled_width = EFBToScaled(width);
  u32 scaled_height = EFBToScaled(height);
  if (request.scale_by_half)
  {
    width >>= 1;
    height >>= 1;
    scaled_width >>= 1;
    scaled_height >>= 1;
  }
  // Follows the halving, so that the guest size taken over here is already the halved one. XFB
  // copies keep the EFB scale whatever the setting says.
  if (!g_active_config.bCopyEFBScaled && !is_xfb_copy)
  {
    scaled_width = width;
    scaled_height = height;
  }

  const TextureFormat base_format = GetEFBCopyBaseFormat(format);
  const u32 block_width = GetBlockWidthInTexels(base_format);
  const u32 block_height = GetBlockHeightInTexels(base_format);
  // Sizes round up to whole blocks: 640 by 480 texels in 4 by 4 blocks of 32 bytes give 120 rows
  // of 160 * 32 = 5120 bytes.
  const u32 rows = (height + block_height - 1) / block_height;
  const u32 bytes_per_row =
      (width + block_width - 1) / block_width * (base_format == TextureFormat::RGBA8 ? 64 : 32);
  const u32 stride = request.dst_stride;
  const u32 address = request.dst_addr;
  const u32 covered = rows * stride;

  // A destination that cannot be mapped ends the copy here, before an entry has been made or
  // removed.
  u8* dst = GetCopyDestination(address, stride, bytes_per_row, rows);
  if (!dst)
    return;

  if (g_active_config.bGraphicMods)
  {
    const FBInfo info{height, width, base_format};
    const std::vector<GraphicsModAction*>& actions = g_graphics_mod_manager.GetEFBActions(info);
    if (is_xfb_copy)
    {
      for (GraphicsModAction* action : actions)
        action->OnXFB();
    }
    else
    {
      bool skip = false;
      // The actions get pointers to the scaled size and may change it. The guest size goes in by
      // value, because the layout in guest memory depends on it.
      GraphicsModActionData::EFB efb{width, height, &skip, &scaled_width, &scaled_height};
      for (GraphicsModAction* action : actions)
        action->OnEFB(&efb);
      // An action can cancel the copy. The guest memory that it would have filled is zeroed in
      // that case, and no entry is made.
      if (skip)
      {
        if (to_ram)
          ClearCopyDestination(dst, stride, bytes_per_row, rows, false);
        return;
      }
    }
  }

  // SetEfbCopy asserts that the stride is at least one row of blocks, so a copy whose rows overlap
  // in memory must not become an entry.
  if (stride < bytes_per_row)
  {
    ERROR_LOG_FMT(VIDEO, "Memory stride too small ({} < {})", stride, bytes_per_row);
    to_vram = false;
  }

  // Depth values are not blended, since the mean of two depths belongs to neither surface. Colour
  // is filtered when source and output differ in resolution: halved, scaled back from a larger EFB
  // or stretched vertically.
  const bool linear_filter =
      !request.is_depth_copy &&
      (request.scale_by_half ||
       (g_framebuffer_manager && g_framebuffer_manager->GetEFBScale() != 1) ||
       request.y_scale > 1.0f);

  RcTcacheEntry entry;
  if (to_vram)
  {
    const u32 layers = g_framebuffer_manager ? g_framebuffer_manager->GetEFBLayers() : 1;
    entry = NewEntry({scaled_width, scaled_height, 1, layers, 1, AbstractTextureFormat::RGBA8,
                      AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray});
    if (entry)
    {
      entry->address = address;
      entry->size_in_memory = 0;
      entry->texture_format = static_cast<u32>(base_format);
      entry->tlut_format = 0;
      entry->force_full_hash = is_xfb_copy;
      entry->guest_width = width;
      entry->guest_height = height;
      entry->guest_levels = 1;
      entry->last_used_frame = 0;
      // Has to come before the draw, as CopyEFBToCacheEntry looks at xfb_copy to decide whether
      // the pixels leave the atlas at once. It also replaces the size of 0 above, working from the
      // format and the guest size.
      if (is_xfb_copy)
        entry->SetXfbCopy(stride);
      else
        entry->SetEfbCopy(stride);
      entry->needs_overlap_check = false;
      entry->custom_texture = false;
      CopyEFBToCacheEntry(entry, request.is_depth_copy, request.src_rect, request.scale_by_half,
                          linear_filter, format, request.is_intensity, request.gamma,
                          request.clamp_top, request.clamp_bottom,
                          EFBCopyFilterCoefficients::ForVRAMCopy(
                              request.filter_coefficients, g_active_config.bDisableCopyFilter));
      if (!is_xfb_copy && g_active_config.bGraphicMods)
      {
        VideoCommon::MaterialResource* material = nullptr;
        for (GraphicsModAction* action :
             g_graphics_mod_manager.GetEFBActions({height, width, base_format}))
        {
          action->OnEFBMaterial(&material);
          if (material)
            ApplyMaterial(*material, *entry);
        }
      }
      NameAndDumpCopy(*entry, is_xfb_copy);
    }
  }

  if (!to_ram)
  {
    // Guest memory gets a fixed filling in place of the pixels. The entry's hash is then taken
    // from this filling, so a later write by the guest still shows up as a change.
    ClearCopyDestination(dst, stride, bytes_per_row, rows, is_xfb_copy);
  }
  else
  {
    // For the weights 0, 0, 21, 22, 21, 0, 0 the three rows become 0, 64, 0, so the shader needs
    // no neighbour rows and cannot overflow. The two answers help to choose the pipeline below;
    // the weights themselves reach the shader as uniforms.
    const EFBCopyFilterCoefficients ram_coefficients =
        EFBCopyFilterCoefficients::ForRAMCopy(request.filter_coefficients);
    const EFBCopyParams params{static_cast<PixelFormat>(bpmem[BPMEM_ZCOMPARE] & 7),
                               format,
                               request.is_depth_copy,
                               request.is_intensity,
                               ram_coefficients.UsesNeighbourRows(),
                               ram_coefficients.CanOverflow(),
                               request.gamma != 1.0f};
    if (std::unique_ptr<AbstractStagingTexture> staging = TakeStagingTexture())
    {
      CopyEFB(staging.get(), params, width, bytes_per_row, rows, stride, request.src_rect,
              request.scale_by_half, linear_filter, request.y_scale, request.gamma,
              request.clamp_top, request.clamp_bottom, ram_coefficients);
      // A deferred copy needs its entry to travel with; without one it is written at once.
      if (entry && to_vram && g_active_config.bDeferEFBCopies)
      {
        // The size travels with the entry, in encoding texels of four bytes, because
        // FlushPendingCopy has nothing else to go by.
        entry->pending_copy = std::move(staging);
        entry->pending_copy_width = bytes_per_row / 4;
        entry->pending_copy_rows = rows;
        m_pending_copies.push_back(entry);
      }
      else
      {
        WriteCopyToGuestMemory(dst, bytes_per_row / 4, rows, stride, std::move(staging));
      }
    }
  }

  auto [first, last] = FindOverlapping(address, covered);
  for (auto it = first; it != last;)
  {
    TCacheEntry& c = *it->second;
    // Entries linked with the XFB copy at this address were put together from its old pixels. The
    // flag makes FindXfbCopy turn them down.
    if (c.address == address && c.xfb_copy)
    {
      for (TCacheEntry* linked : c.linked_entries)
        linked->source_changed = true;
    }
    if (c.Overlaps(address, covered))
    {
      const u64 c_end = static_cast<u64>(c.address) + c.size_in_memory;
      const u64 d_end = static_cast<u64>(address) + covered;
      const u64 overlap = std::min(c_end, d_end) - std::max(c.address, address);
      // An older entry goes when nothing of it can remain: the new copy spans all its bytes and
      // either starts at the same address or leaves no gaps between its rows. It also goes when
      // the new copy could not be laid over it later, for want of an entry or because the strides
      // differ.
      if (!to_vram || c.memory_stride != stride ||
          (c.size_in_memory == overlap && (c.address == address || bytes_per_row == stride)))
      {
        it = RemoveEntry(it, true);
        continue;
      }
      // A partly covered entry stays, and the new copy is drawn over it at its next use. Its key
      // in the hash map no longer describes its content, so it leaves that map below; a container
      // is stitched at each fetch and needs no mark.
      if (!c.xfb_container)
        c.needs_overlap_check = true;
      // This copy has just changed the memory under the older XFB copy. Without a new hash
      // StitchXfbEntry would take that copy for outdated and remove it.
      if (c.xfb_copy && to_ram)
        c.full_hash = c.ComputeHash();
      if (c.hash_map_position != m_hash_map.end())
      {
        m_hash_map.erase(c.hash_map_position);
        c.hash_map_position = m_hash_map.end();
      }
    }
    ++it;
  }

  if (FifoRecorder::IsRecording())
  {
    // Recorded row by row, so that gaps between the rows are not reported as written by the copy.
    for (u32 row = 0; row < rows; ++row)
    {
      m_console.GetFifoRecorder().UseMemory(address + row * stride, bytes_per_row,
                                            MemoryUpdate::TEXTURE_MAP, true);
    }
  }

  if (entry)
  {
    // Inserted after the loop above, which would otherwise meet the new entry and remove it as an
    // older one. For a deferred copy the hash is provisional: FlushPendingCopy takes it again once
    // the data is in guest memory.
    entry->data_hash = entry->full_hash = entry->ComputeHash();
    m_address_map.emplace(address, entry);
  }
}

void TextureCacheBase::FlushEFBCopies()
{
  if (m_pending_copies.empty())
    return;
  // The list is in the order the copies were made, so where two cover the same memory the later
  // one ends up there. Its references keep entries alive that have left the maps but still have
  // data to deliver.
  std::vector<RcTcacheEntry> pending = std::move(m_pending_copies);
  m_pending_copies.clear();
  for (const RcTcacheEntry& entry : pending)
    FlushPendingCopy(*entry);
}

void TextureCacheBase::FlushPendingCopy(TCacheEntry& entry)
{
  u8* dst = GetCopyDestination(entry.address, entry.memory_stride, entry.pending_copy_width * 4,
                               entry.pending_copy_rows);
  WriteCopyToGuestMemory(dst, entry.pending_copy_width, entry.pending_copy_rows,
                         entry.memory_stride, std::move(entry.pending_copy));
  // A removed entry still had to deliver its data, but nobody will look it up again, so its hashes
  // do not matter.
  if (entry.removed)
    return;
  entry.data_hash = entry.full_hash = entry.ComputeHash();
  if (!entry.xfb_copy)
    return;
  // The write also changed the memory of XFB copies that overlap this one. They are hashed again,
  // so that the delayed write does not pass for a change made by the guest.
  auto [first, last] =
      FindOverlapping(entry.address, entry.pending_copy_rows * entry.memory_stride);
  for (auto it = first; it != last; ++it)
  {
    TCacheEntry& c = *it->second;
    if (c.needs_overlap_check && c.xfb_copy &&
        c.Overlaps(entry.address, entry.pending_copy_rows * entry.memory_stride))
    {
      c.data_hash = c.full_hash = c.ComputeHash();
    }
  }
}

RcTcacheEntry TextureCacheBase::FindXfbCopy(u32 address, u32 width, u32 height, u32 stride)
{
  auto [first, last] = m_address_map.equal_range(address);
  for (auto it = first; it != last;)
  {
    const RcTcacheEntry& e = it->second;
    // A copy larger than the request serves too, as XfbDisplayRect then limits what is shown. One
    // that waits for an overlap check is passed over but kept.
    if (e->xfb_copy && e->memory_stride == stride && e->guest_width >= width &&
        e->guest_height >= height && !e->needs_overlap_check)
    {
      if (e->full_hash == e->ComputeHash() && !e->source_changed)
        return e;
      // The memory or one of the sources has changed, so the entry goes and FetchXfbTexture builds
      // a new one from guest memory and the copies that are still valid.
      it = RemoveEntry(it, false);
      continue;
    }
    ++it;
  }
  return nullptr;
}

Rectangle TextureCacheBase::XfbDisplayRect(const TCacheEntry& entry, u32 width, u32 height)
{
  // Scales the requested part from guest to host texels: 320 columns of a copy 640 wide, held in
  // 1280 texels, give 320 * 1280 / 640 = 640. An entry without a guest size gives an empty
  // rectangle.
  const u32 w = entry.guest_width == 0 ? 0 : width * entry.GetWidth() / entry.guest_width;
  const u32 h = entry.guest_height == 0 ? 0 : height * entry.GetHeight() / entry.guest_height;
  return {0, 0, static_cast<int>(w), static_cast<int>(h)};
}

// Lays the valid copies that overlap the entry's memory over its texture, so that the picture has
// host quality wherever there are copies and decoded guest memory elsewhere. They are applied in
// the order of their serials, because the address order of the map says nothing about which copy
// is the newer.
void TextureCacheBase::StitchXfbEntry(TCacheEntry& entry)
{
  std::vector<RcTcacheEntry> candidates;
  auto [first, last] = FindOverlapping(entry.address, entry.size_in_memory);
  for (auto it = first; it != last;)
  {
    const RcTcacheEntry& c = it->second;
    if (c.get() == &entry || !c->IsCopy() || !c->Overlaps(entry.address, entry.size_in_memory) ||
        c->memory_stride != entry.memory_stride)
    {
      ++it;
      continue;
    }
    if (c->full_hash != c->ComputeHash())
    {
      it = RemoveEntry(it, false);
      continue;
    }
    candidates.push_back(c);
    ++it;
  }
  if (candidates.empty())
    return;
  std::sort(candidates.begin(), candidates.end(),
            [](const RcTcacheEntry& a, const RcTcacheEntry& b) { return a->serial < b->serial; });

  // Copies at the EFB scale make the whole XFB go to it.
  const bool upscaled =
      std::any_of(candidates.begin(), candidates.end(),
                  [](const RcTcacheEntry& c) { return c->GetWidth() != c->guest_width; });
  if (upscaled)
    RescaleEntry(entry, EFBToScaled(entry.guest_width), EFBToScaled(entry.guest_height));

  constexpr u32 kBytesPerXfbPixel = 2;
  for (const RcTcacheEntry& c : candidates)
  {
    OwnPixels(*c);
    u32 src_x = 0, src_y = 0, dst_x = 0, dst_y = 0;
    if (c->address >= entry.address)
    {
      // At two bytes a pixel, a copy that starts 12800 bytes into an XFB 640 pixels wide begins at
      // pixel 6400, which is column 0 of row 10.
      const u32 offset = (c->address - entry.address) / kBytesPerXfbPixel;
      dst_x = offset % entry.guest_width;
      dst_y = offset / entry.guest_width;
    }
    else
    {
      const u32 offset = (entry.address - c->address) / kBytesPerXfbPixel;
      src_x = offset % c->guest_width;
      src_y = offset / c->guest_width;
    }
    const u32 copy_width = std::min(c->guest_width - std::min(src_x, c->guest_width),
                                    entry.guest_width - std::min(dst_x, entry.guest_width));
    const u32 copy_height = std::min(c->guest_height - std::min(src_y, c->guest_height),
                                     entry.guest_height - std::min(dst_y, entry.guest_height));
    if (copy_width == 0 || copy_height == 0)
      continue;
    // Source and target are judged apart: a copy may be at guest size while another one has made
    // the whole XFB go to the EFB scale.
    const bool source_scaled = c->GetWidth() != c->guest_width;
    const auto src_scale = [&](u32 v) { return source_scaled ? EFBToScaled(v) : v; };
    const auto dst_scale = [&](u32 v) { return upscaled ? EFBToScaled(v) : v; };
    const Rectangle src_rect{static_cast<int>(src_scale(src_x)), static_cast<int>(src_scale(src_y)),
                             static_cast<int>(src_scale(src_x + copy_width)),
                             static_cast<int>(src_scale(src_y + copy_height))};
    const Rectangle dst_rect{static_cast<int>(dst_scale(dst_x)), static_cast<int>(dst_scale(dst_y)),
                             static_cast<int>(dst_scale(dst_x + copy_width)),
                             static_cast<int>(dst_scale(dst_y + copy_height))};
    // The rescaling may have failed, or a copy may have a size of its own, so a rectangle that
    // reaches outside either texture is left out.
    if (static_cast<u32>(src_rect.right) > c->GetWidth() ||
        static_cast<u32>(src_rect.bottom) > c->GetHeight() ||
        static_cast<u32>(dst_rect.right) > entry.GetWidth() ||
        static_cast<u32>(dst_rect.bottom) > entry.GetHeight())
    {
      continue;
    }
    // Equal sizes are copied layer by layer. Otherwise a scaling draw is needed, and that asks for
    // a framebuffer on the entry.
    if (src_rect.GetWidth() == dst_rect.GetWidth() && src_rect.GetHeight() == dst_rect.GetHeight())
    {
      const u32 layers = std::min(entry.GetLayers(), c->GetLayers());
      for (u32 layer = 0; layer < layers; ++layer)
      {
        entry.texture->CopyRectangleFromTexture(c->texture.get(), src_rect, layer, 0, dst_rect,
                                                layer, 0);
      }
    }
    else if (entry.framebuffer)
    {
      g_gfx->ScaleTexture(entry.framebuffer.get(), dst_rect, c->texture.get(), src_rect);
    }
    else
    {
      continue;
    }
    // Through this link CopyRenderTargetToTexture can mark the assembled picture as changed when a
    // new XFB copy arrives at the address of this one.
    c->Link(entry);
    c->last_used_frame = 0;
  }
}

// Replaces the texture by a scaled one with a single level. If the size is too large or no texture
// can be made, the entry stays as it was; there is no return value, so callers have to look at the
// entry's size.
void TextureCacheBase::RescaleEntry(TCacheEntry& entry, u32 width, u32 height)
{
  if (entry.GetWidth() == width && entry.GetHeight() == height)
    return;
  OwnPixels(entry);
  if (width > g_backend_info.MaxTextureSize || height > g_backend_info.MaxTextureSize)
  {
    ERROR_LOG_FMT(VIDEO, "Texture too big, width = {}, height = {}", width, height);
    return;
  }
  std::optional<PoolTexture> scaled =
      TakePoolTexture({width, height, 1, entry.GetLayers(), 1, AbstractTextureFormat::RGBA8,
                       AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray});
  if (!scaled)
  {
    ERROR_LOG_FMT(VIDEO, "Scaling failed due to texture allocation failure");
    return;
  }
  g_gfx->ScaleTexture(scaled->framebuffer.get(), scaled->texture->GetConfig().GetRect(),
                      entry.texture.get(), entry.texture->GetConfig().GetRect());
  std::swap(entry.texture, scaled->texture);
  std::swap(entry.framebuffer, scaled->framebuffer);
  // After the swap scaled holds the old texture, which goes back to the pool under its own
  // configuration. The key is copied out before the move.
  const TextureConfig old_config = scaled->texture->GetConfig();
  scaled->last_used_frame = 0;
  m_texture_pool.emplace(old_config, std::move(*scaled));
}

RcTcacheEntry TextureCacheBase::FetchXfbTexture(u32 address, u32 width, u32 height, u32 stride,
                                                Rectangle* display_rect)
{
  // Rows of width * 2 bytes lie stride apart: the last one ends at (height - 1) * stride + row.
  const u64 row_bytes = static_cast<u64>(width) * 2;
  const u64 read = height == 0 ? 0 : static_cast<u64>(height - 1) * stride + row_bytes;
  const u8* src = read == 0 ? nullptr : m_console.GetPointerForRange(address, read);
  // The entry keeps height * stride as a 32-bit size further down, so a product that does not fit
  // is refused together with an address that cannot be mapped.
  if (!src || static_cast<u64>(height) * stride > std::numeric_limits<u32>::max())
  {
    ERROR_LOG_FMT(VIDEO, "Trying to load XFB texture from invalid address {:#010x}", address);
    return nullptr;
  }

  if (RcTcacheEntry found = FindXfbCopy(address, width, height, stride);
      found && !found->IsLocked())
  {
    // A container is stitched again at each fetch, since new copies may have arrived in its memory
    // without removing it.
    if (found->xfb_container)
    {
      StitchXfbEntry(*found);
      found->texture->FinishedRendering();
    }
    if (display_rect)
      *display_rect = XfbDisplayRect(*found, width, height);
    return found;
  }

  RcTcacheEntry entry =
      NewEntry({width, height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray});
  if (!entry)
    return nullptr;
  entry->address = address;
  entry->texture_format = static_cast<u32>(TextureFormat::XFB);
  entry->tlut_format = 0;
  entry->force_full_hash = true;
  entry->guest_width = width;
  entry->guest_height = height;
  entry->guest_levels = 1;
  entry->SetXfbCopy(stride);
  entry->size_in_memory = height * stride;
  entry->data_hash = entry->full_hash = entry->ComputeHash();
  // Set after SetXfbCopy, which clears this flag. It marks a picture assembled from memory and
  // copies, as opposed to a single copy.
  entry->xfb_container = true;
  entry->custom_texture = false;
  entry->needs_overlap_check = false;
  entry->last_used_frame = 0;

  // The compute decoder fills its own decoding texture: a larger XFB is decoded on the CPU.
  const bool gpu_decoding = GpuTextureDecodingOn() && m_gpu_decode_texture &&
                            width <= m_gpu_decode_texture->GetWidth() &&
                            height <= m_gpu_decode_texture->GetHeight();
  const bool decoded_on_gpu =
      gpu_decoding && DecodeOnGpu(*entry, 0, src, static_cast<u32>(read), TextureFormat::XFB, width,
                                  height, width, height, stride, nullptr, TLUTFormat::IA8);
  const std::size_t decoded = static_cast<std::size_t>(width) * height * 4;
  // Also the way on when the compute decoder was tried and returned false. The stitching after it
  // works on the entry whichever decoder has filled it.
  if (!decoded_on_gpu && EnsureDecodeBuffer(decoded))
  {
    TextureDecoder::DecodeXFB(std::span<u8>(m_decode_buffer.get(), m_decode_buffer_size),
                              std::span<const u8>(src, static_cast<std::size_t>(read)), width,
                              height, stride);
    entry->texture->Load(0, width, height, width, m_decode_buffer.get(), decoded, 0);
  }

  StitchXfbEntry(*entry);
  entry->texture->FinishedRendering();
  m_address_map.emplace(address, entry);
  g_stats.num_textures_alive = static_cast<u32>(m_address_map.size());
  ++g_stats.num_textures_uploaded;
  NameAndDumpCopy(*entry, true);
  if (display_rect)
    *display_rect = XfbDisplayRect(*entry, width, height);
  return entry;
}

// Tests what a state claims about a texture before the backend is asked to create it. The level
// limit is a full chain down to one texel: a largest size of 16384 allows 15 levels.
bool TextureCacheBase::IsPlausibleConfig(const TextureConfig& config) const
{
  const u32 max_size = g_backend_info.MaxTextureSize;
  const u32 max_levels = static_cast<u32>(std::bit_width(std::max(max_size, 1u)));
  return config.width >= 1 && config.width <= max_size && config.height >= 1 &&
         config.height <= max_size && config.levels >= 1 && config.levels <= max_levels &&
         config.layers >= 1 && config.layers <= kMaxStateLayers &&
         std::has_single_bit(config.samples) && config.samples <= 64 &&
         static_cast<u32>(config.format) <= static_cast<u32>(AbstractTextureFormat::D32F_S8) &&
         config.flags <= (AbstractTextureFlag_RenderTarget | AbstractTextureFlag_ComputeImage) &&
         static_cast<u32>(config.type) <= static_cast<u32>(AbstractTextureType::Texture_CubeMap);
}

void TextureCacheBase::WriteTextureToState(const AbstractTexture* texture,
                                           const TextureConfig& config, PointerWrap& p)
{
  std::array<u32, 8> words{config.width,   config.height,
                           config.levels,  config.layers,
                           config.samples, static_cast<u32>(config.format),
                           config.flags,   static_cast<u32>(config.type)};
  p.Do(words);
  if (!p.IsMeasureMode())
  {
    // One staging texture serves the whole save and is replaced when an entry is larger or of
    // another format. The least size of 128 keeps a series of small textures from asking for a new
    // one each time.
    const bool usable = m_state_readback_texture &&
                        m_state_readback_texture->GetConfig().width >= config.width &&
                        m_state_readback_texture->GetConfig().height >= config.height &&
                        m_state_readback_texture->GetConfig().format == config.format;
    if (!usable)
    {
      m_state_readback_texture = g_gfx->CreateStagingTexture(
          StagingTextureType::Readback,
          TextureConfig(std::max(config.width, 128u), std::max(config.height, 128u), 1, 1, 1,
                        config.format, 0, AbstractTextureType::Texture_2DArray));
      if (!m_state_readback_texture)
      {
        PanicAlertFmt("Failed to create staging texture for serialization");
        return;
      }
    }
  }

  // The size goes ahead of the pixels, so a reader can step over them. The row and level sizes are
  // worked out again in the loop below and in ReadTextureFromState, and all three have to agree.
  u64 total = 0;
  for (u32 layer = 0; layer < config.layers; ++layer)
  {
    for (u32 level = 0; level < config.levels; ++level)
    {
      const u32 w = std::max(config.width >> level, 1u);
      const u32 h = std::max(config.height >> level, 1u);
      total += static_cast<u64>(AbstractTexture::CalculateStrideForFormat(config.format, w)) * h;
    }
  }
  u32 size = static_cast<u32>(std::min<u64>(total, std::numeric_limits<u32>::max()));
  p.Do(size);
  // Measuring needs the byte count alone, so no texture is read back from the GPU.
  if (p.IsMeasureMode())
  {
    p.DoBytes(nullptr, size);
    return;
  }
  // There is no room left for the pixels. In measure mode the rest of the save just counts bytes
  // and does not write beyond the end of the buffer.
  if (size > p.BytesLeft())
  {
    p.SetMeasureMode();
    p.DoBytes(nullptr, size);
    ERROR_LOG_FMT(VIDEO, "Couldn't acquire {} bytes for serializing texture.", size);
    return;
  }
  std::vector<u8> pixels(size);
  u8* data = pixels.data();
  for (u32 layer = 0; layer < config.layers; ++layer)
  {
    for (u32 level = 0; level < config.levels; ++level)
    {
      const Rectangle rect = config.GetMipRect(level);
      const u32 h = static_cast<u32>(rect.GetHeight());
      const u32 stride = AbstractTexture::CalculateStrideForFormat(
          config.format, static_cast<u32>(rect.GetWidth()));
      m_state_readback_texture->CopyFromTexture(texture, rect, layer, level, rect);
      // The staging texture hands out rows of width x texel size, which for the block formats
      // are longer than the record's rows: read them apart, keep each row's record bytes.
      const std::size_t read_row = std::max<std::size_t>(
          stride, std::size_t{m_state_readback_texture->GetTexelSize()} * rect.GetWidth());
      if (read_row == stride)
      {
        m_state_readback_texture->ReadTexels(rect, data, stride);
      }
      else
      {
        std::vector<u8> rows(read_row * h);
        m_state_readback_texture->ReadTexels(rect, rows.data(), static_cast<u32>(read_row));
        for (u32 y = 0; y < h; ++y)
          std::memcpy(data + std::size_t{y} * stride, rows.data() + y * read_row, stride);
      }
      data += static_cast<std::size_t>(stride) * h;
    }
  }
  p.DoBytes(pixels.data(), size);
}

std::optional<TextureCacheBase::PoolTexture> TextureCacheBase::ReadTextureFromState(PointerWrap& p)
{
  std::array<u32, 8> words{};
  p.Do(words);
  u32 size = 0;
  p.Do(size);
  // The pixel data is read only when it is all there: a short stream ends the load.
  std::vector<u8> pixels;
  if (p.IsReadMode() && size <= p.BytesLeft())
    pixels.resize(size);
  if (size != 0)
    p.DoBytes(pixels.data(), size);
  if (!p.IsReadMode() || size == 0)
    return std::nullopt;
  const u8* data = pixels.data();

  const TextureConfig config(words[0], words[1], words[2], words[3], words[4],
                             static_cast<AbstractTextureFormat>(words[5]), words[6],
                             static_cast<AbstractTextureType>(words[7] & 0xFF));
  // The type is tested on the full word, because the mask above would turn 0x101 into 1. The
  // pixels have been taken from the stream by now, so refusing the texture leaves the reader at
  // the entry's own fields.
  if (words[7] > 0xFF || !IsPlausibleConfig(config))
  {
    ERROR_LOG_FMT(VIDEO, "Texture of an invalid configuration in the state ({}x{}, {} levels)",
                  config.width, config.height, config.levels);
    return std::nullopt;
  }
  std::optional<PoolTexture> tex = TakePoolTexture(config);
  if (!tex)
  {
    PanicAlertFmt("Failed to create texture for deserialization");
    return std::nullopt;
  }
  u64 offset = 0;
  for (u32 layer = 0; layer < config.layers; ++layer)
  {
    for (u32 level = 0; level < config.levels; ++level)
    {
      const u32 w = std::max(config.width >> level, 1u);
      const u32 h = std::max(config.height >> level, 1u);
      const u64 level_size =
          static_cast<u64>(AbstractTexture::CalculateStrideForFormat(config.format, w)) * h;
      // The configuration and the byte count come from the stream independently, so each level is
      // tested against the bytes that are really there before the upload reads them.
      if (offset + level_size > size)
      {
        ERROR_LOG_FMT(VIDEO, "Insufficient texture data for layer {} level {}", layer, level);
        return tex;
      }
      tex->texture->Load(level, w, h, w, data + offset, static_cast<std::size_t>(level_size),
                         layer);
      offset += level_size;
    }
  }
  return tex;
}

void TextureCacheBase::DoState(PointerWrap& p)
{
  // The state has no place for staging textures, so the copies waiting in them go to guest memory
  // first. On a load this also empties the list before the entries are replaced.
  FlushEFBCopies();
  p.Do(m_next_serial);
  if (p.IsWriteMode() || p.IsMeasureMode())
    SaveState(p);
  else
    LoadState(p);
}

void TextureCacheBase::SaveState(PointerWrap& p)
{
  ResetUncachedBindings();
  // The state holds each copy's pixels from its own texture.
  OwnAllAtlasPixels();

  std::vector<TCacheEntry*> saved;
  std::unordered_map<const TCacheEntry*, u32> ids;
  std::vector<std::pair<u32, u32>> address_list;
  std::vector<std::pair<u64, u32>> hash_list;
  std::vector<std::pair<u32, u32>> binding_list;
  const auto id_of = [&](TCacheEntry& entry) -> std::optional<u32>
  {
    // Ordinary textures are left out, as they can be decoded again from guest memory. Copies and
    // removed entries may hold pixels that this memory does not have.
    if (!entry.efb_copy && !entry.xfb_copy && !entry.removed)
      return std::nullopt;
    // The id is the entry's index in saved, and LoadState uses it as the index in loaded, so the
    // entries have to be written in just this order.
    auto [it, inserted] = ids.emplace(&entry, static_cast<u32>(saved.size()));
    if (inserted)
      saved.push_back(&entry);
    return it->second;
  };
  // With the setting off the lists stay empty, but the stream keeps the same layout, so a load
  // need not know the setting.
  if (Config::Get(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE))
  {
    for (auto& [address, entry] : m_address_map)
    {
      if (const std::optional<u32> id = id_of(*entry))
        address_list.emplace_back(address, *id);
    }
    for (auto& [hash, entry] : m_hash_map)
    {
      if (const std::optional<u32> id = id_of(*entry))
        hash_list.emplace_back(hash, *id);
    }
    for (u32 unit = 0; unit < m_bound_entries.size(); ++unit)
    {
      if (!m_bound_entries[unit])
        continue;
      if (const std::optional<u32> id = id_of(*m_bound_entries[unit]))
        binding_list.emplace_back(unit, *id);
    }
  }

  u32 count = static_cast<u32>(saved.size());
  p.Do(count);
  for (TCacheEntry* entry : saved)
  {
    // The texture's record comes before the entry's fields, the order in which LoadState reads
    // them.
    WriteTextureToState(entry->texture.get(), entry->texture->GetConfig(), p);
    entry->DoState(p);
  }
  p.DoMarker("TextureCacheEntries", kTextureCacheMarker);

  std::vector<std::pair<u32, u32>> links;
  for (u32 id = 0; id < saved.size(); ++id)
  {
    for (TCacheEntry* other : saved[id]->linked_entries)
    {
      const auto found = ids.find(other);
      if (found == ids.end())
        continue;
      // Both partners hold a link, so it turns up twice. Ordering the pair makes the two equal,
      // (2, 5) for the entries 2 and 5, and the sort and unique below leave one of them. Links to
      // entries that are not saved are dropped.
      links.emplace_back(std::min(id, found->second), std::max(id, found->second));
    }
  }
  std::sort(links.begin(), links.end());
  links.erase(std::unique(links.begin(), links.end()), links.end());

  const auto write_list = [&p](auto& list)
  {
    u32 n = static_cast<u32>(list.size());
    p.Do(n);
    for (auto& [key, id] : list)
    {
      p.Do(key);
      p.Do(id);
    }
  };
  write_list(links);
  write_list(address_list);
  write_list(hash_list);
  write_list(binding_list);
  m_state_readback_texture.reset();
}

void TextureCacheBase::LoadState(PointerWrap& p)
{
  const bool reading = p.IsReadMode();
  if (reading)
    InvalidateAll();

  // The smallest entry record: a texture record with no pixel data and the entry's fields.
  constexpr std::size_t kMinEntryBytes = 32 + 4 + 4 * 4 + 8 * 3 + 8 * 1 + 4 * 4 + 1;
  u32 count = 0;
  p.Do(count);
  // Tested before the vector is made, so that a damaged count cannot ask for a huge allocation.
  // Measure mode then lets later reads pass without taking data from the stream.
  if (count > p.BytesLeft() / kMinEntryBytes)
  {
    ERROR_LOG_FMT(VIDEO, "The state's texture cache holds {} entries, more than its bytes", count);
    p.SetMeasureMode();
    return;
  }
  std::vector<RcTcacheEntry> loaded(count);
  for (u32 i = 0; i < count; ++i)
  {
    std::optional<PoolTexture> tex = ReadTextureFromState(p);
    auto entry = std::make_shared<TCacheEntry>(tex ? std::move(tex->texture) : nullptr,
                                               tex ? std::move(tex->framebuffer) : nullptr,
                                               m_hash_map.end());
    // The fields are read even when the texture was refused, to keep the stream in step. The slot
    // of such an entry stays null, so the ids of the others remain right.
    entry->DoState(p);
    if (reading && entry->texture)
      loaded[i] = std::move(entry);
  }
  p.DoMarker("TextureCacheEntries", kTextureCacheMarker);

  const auto read_list = [&p](auto&& apply, std::size_t item_bytes)
  {
    u32 n = 0;
    p.Do(n);
    // The count is bounded by the bytes left, as for the entries. An item is a key and a 4-byte
    // id: 8 bytes with a 32-bit key, 12 with a 64-bit hash.
    if (n > p.BytesLeft() / item_bytes)
    {
      p.SetMeasureMode();
      return;
    }
    for (u32 i = 0; i < n; ++i)
    {
      auto item = apply.first;
      u32 id = 0;
      p.Do(item);
      p.Do(id);
      apply.second(item, id);
    }
  };
  const auto get = [&](u32 id) -> TCacheEntry*
  { return id < loaded.size() && loaded[id] ? loaded[id].get() : nullptr; };

  std::vector<std::pair<u32, u32>> links;
  read_list(std::pair{u32{0}, [&](u32 a, u32 b) { links.emplace_back(a, b); }}, 8);
  std::vector<std::pair<u32, u32>> addresses;
  read_list(std::pair{u32{0}, [&](u32 a, u32 id) { addresses.emplace_back(a, id); }}, 8);
  std::vector<std::pair<u64, u32>> hashes;
  read_list(std::pair{u64{0}, [&](u64 h, u32 id) { hashes.emplace_back(h, id); }}, 12);
  std::vector<std::pair<u32, u32>> bindings;
  read_list(std::pair{u32{0}, [&](u32 unit, u32 id) { bindings.emplace_back(unit, id); }}, 8);

  // The lists were read into local vectors, so by here the stream has been passed through in full.
  // Modes other than reading have nothing to rebuild.
  if (!reading)
    return;
  for (auto [a, b] : links)
  {
    // Ids out of range and empty slots give null and are passed over. An entry must not be linked
    // with itself: its destructor walks linked_entries and erases itself from each partner's set,
    // which would then be the set it is walking.
    if (get(a) && get(b) && a != b)
      get(a)->Link(*get(b));
  }
  for (auto [address, id] : addresses)
  {
    if (get(id))
      m_address_map.emplace(address, loaded[id]);
  }
  for (auto [hash, id] : hashes)
  {
    // The entry remembers its position, by which RemoveEntry later finds it in the hash map.
    if (get(id))
      loaded[id]->hash_map_position = m_hash_map.emplace(hash, loaded[id]);
  }
  m_bound_entries = {};
  for (auto [unit, id] : bindings)
  {
    // Eight units exist; a larger unit number is ignored.
    if (unit < m_bound_entries.size() && get(id))
      m_bound_entries[unit] = loaded[id];
  }
}
