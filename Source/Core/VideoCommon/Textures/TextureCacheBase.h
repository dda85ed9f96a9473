#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Textures/TextureConfig.h"
#include "VideoCommon/Textures/TextureUtils.h"

class AbstractFramebuffer;
class AbstractPipeline;
class AbstractStagingTexture;
class AbstractTexture;
class HiresTexture;
class PointerWrap;
class TextureInfo;
struct EFBCopyFilterCoefficients;
struct EFBCopyParams;
struct VideoConfig;
enum class EFBCopyFormat : u32;
enum class TextureFormat : u32;
enum class TLUTFormat : u32;

namespace VideoCommon
{
class ConsoleServices;
class CustomTextureData;
class MaterialResource;
} // namespace VideoCommon

class TextureCacheBase;

// One cached texture: a guest texture, an EFB copy kept in video memory or an XFB. Always held
// through shared ownership, since the maps, the bound units, the pending copies and linked
// entries all refer to it.
struct TCacheEntry
{
  using HashMap = std::multimap<u64, std::shared_ptr<TCacheEntry>>;

  // An entry of no cache's hash map (test doubles of the cache make such entries).
  TCacheEntry();
  TCacheEntry(std::unique_ptr<AbstractTexture> tex, std::unique_ptr<AbstractFramebuffer> fb,
              HashMap::iterator hash_end);
  ~TCacheEntry();
  TCacheEntry(const TCacheEntry&) = delete;
  TCacheEntry& operator=(const TCacheEntry&) = delete;

  std::unique_ptr<AbstractTexture> texture;
  std::unique_ptr<AbstractFramebuffer> framebuffer;
  u32 address = 0;
  u32 size_in_memory = 0;
  u64 data_hash = 0;
  u64 full_hash = 0;
  u32 texture_format = 0;
  u32 tlut_format = 0;
  u32 memory_stride = 0;
  bool efb_copy = false;
  bool custom_texture = false;
  bool needs_overlap_check = true;
  bool arbitrary_mipmaps = false;
  bool force_full_hash = false;
  bool xfb_copy = false;
  bool xfb_container = false;
  u64 serial = 0;
  u32 lock_count = 0;
  bool removed = false;
  bool source_changed = false;
  u32 guest_width = 0;
  u32 guest_height = 0;
  u32 guest_levels = 0;
  // 0: used in the current frame and not stamped yet.
  u32 last_used_frame = 0;
  HashMap::iterator hash_map_position;
  std::unordered_set<TCacheEntry*> linked_entries;
  std::unique_ptr<AbstractStagingTexture> pending_copy;
  u32 pending_copy_width = 0;
  u32 pending_copy_rows = 0;
  std::string texture_name;
  u64 hires_load_time = 0;
  std::shared_ptr<HiresTexture> hires_texture;
  // An EFB copy whose pixels are still only in its rectangle of a page of the copy atlas, where
  // draws sample them; its own texture is written when something else needs it
  // (TextureCacheBase::OwnPixels). -1: the texture holds the pixels.
  s32 atlas_page = -1;
  Rectangle atlas_rect;

  TextureFormat Format() const;
  u32 BlocksPerRow() const;
  u32 BlockRows() const;
  u32 BytesPerRow() const;
  bool IsCopy() const { return efb_copy || xfb_copy; }
  bool IsLocked() const { return lock_count != 0; }
  bool InAtlas() const { return atlas_page >= 0; }
  bool Overlaps(u32 other_address, u32 size) const;
  void Link(TCacheEntry& other);
  void SetEfbCopy(u32 stride);
  void SetXfbCopy(u32 stride);
  u32 GetWidth() const;
  u32 GetHeight() const;
  u32 GetLayers() const;

  // Of the guest memory the entry covers; 0 when that memory is not all there.
  u64 ComputeHash() const;
  void DoState(PointerWrap& p);
};

using RcTcacheEntry = std::shared_ptr<TCacheEntry>;

// Keeps every texture a draw samples, every EFB copy made to video memory and every XFB shown,
// so that a texture is decoded once and reused while its guest memory is unchanged.
class TextureCacheBase
{
public:
  struct PoolTexture
  {
    std::unique_ptr<AbstractTexture> texture;
    std::unique_ptr<AbstractFramebuffer> framebuffer;
    u32 last_used_frame = 0;
  };

  // The arguments of an EFB copy, from the BP registers.
  struct CopyRequest
  {
    u32 dst_addr;
    u32 copy_format;
    u32 width;
    u32 height;
    u32 dst_stride;
    bool is_depth_copy;
    Rectangle src_rect;
    bool is_intensity;
    bool scale_by_half;
    float y_scale;
    float gamma;
    bool clamp_top;
    bool clamp_bottom;
    std::array<u32, 7> filter_coefficients;
  };

  explicit TextureCacheBase(VideoCommon::ConsoleServices& console);
  virtual ~TextureCacheBase();
  TextureCacheBase(const TextureCacheBase&) = delete;
  TextureCacheBase& operator=(const TextureCacheBase&) = delete;

  virtual void BindTextures(u32 used_textures, const std::array<SamplerState, 8>& samplers);
  // Encodes the EFB rectangle into the guest format and reads it into the staging texture.
  virtual void CopyEFB(AbstractStagingTexture* dst, const EFBCopyParams& params, u32 native_width,
                       u32 bytes_per_row, u32 num_blocks_y, u32 memory_stride,
                       const Rectangle& src_rect, bool scale_by_half, bool linear_filter,
                       float y_scale, float gamma, bool clamp_top, bool clamp_bottom,
                       const EFBCopyFilterCoefficients& filter_coefficients);
  virtual void CopyEFBToCacheEntry(RcTcacheEntry& entry, bool is_depth_copy,
                                   const Rectangle& src_rect, bool scale_by_half,
                                   bool linear_filter, EFBCopyFormat dst_format, bool is_intensity,
                                   float gamma, bool clamp_top, bool clamp_bottom,
                                   const EFBCopyFilterCoefficients& filter_coefficients);
  // The BP register handler's entry points (a test double of the handler overrides them).
  virtual void CopyRenderTargetToTexture(const CopyRequest& request);
  virtual void FlushEFBCopies();
  virtual void ResetUncachedBindings();

  void Shutdown();
  bool CreateUtilityTextures();
  void OnConfigChanged(const VideoConfig& config);
  void InvalidateAll();
  void AgeEntries(u32 frame);
  void EndOfFrame();

  RcTcacheEntry Load(u32 stage);
  RcTcacheEntry LoadStage(u32 stage, bool force);
  RcTcacheEntry FindOrCreateEntry(u32 samples, const TextureInfo& info);
  SamplerState GetSamplerState(u32 index, float custom_tex_scale, bool custom_tex,
                               bool has_arbitrary_mips) const;

  // The presenter's XFB; a test double of the cache overrides it.
  virtual RcTcacheEntry FetchXfbTexture(u32 address, u32 width, u32 height, u32 stride,
                                        Rectangle* display_rect);

  void DoState(PointerWrap& p);
  void WriteTextureToState(const AbstractTexture* texture, const TextureConfig& config,
                           PointerWrap& p);
  std::optional<PoolTexture> ReadTextureFromState(PointerWrap& p);

  std::optional<PoolTexture> TakePoolTexture(const TextureConfig& config);
  RcTcacheEntry NewEntry(const TextureConfig& config);
  void ReturnToPool(TCacheEntry& entry);

  VideoCommon::ConsoleServices& GetConsole() const { return m_console; }
  const RcTcacheEntry& GetBoundEntry(u32 unit) const { return m_bound_entries[unit]; }
  std::size_t GetEntryCount() const { return m_address_map.size(); }
  std::size_t GetHashMapCount() const { return m_hash_map.size(); }
  std::size_t GetPoolCount() const { return m_texture_pool.size(); }
  std::size_t GetPendingCopyCount() const { return m_pending_copies.size(); }
  // The entries at one guest address, in map order.
  std::vector<RcTcacheEntry> EntriesAt(u32 address) const;

  // Writes the pixels of an entry kept in the copy atlas into its own texture, before anything
  // but a draw's sampler reads or changes that texture; nothing for any other entry.
  void OwnPixels(TCacheEntry& entry);
  // Whether a draw's sampler reads an entry kept in the atlas as it would read the entry's own
  // texture, the wrap and clamp being done by the pixel shader within the entry's rectangle.
  static bool SamplesInAtlas(const SamplerState& sampler);
  const AbstractTexture* GetAtlasPage(u32 page) const;
  std::size_t GetAtlasPageCount() const { return m_atlas_pages.size(); }
  // How many entries had their pixels copied out of the atlas so far.
  u64 GetAtlasCopyOutCount() const { return m_atlas_copy_outs; }

private:
  using AddressMap = std::multimap<u32, RcTcacheEntry>;
  using HashMap = TCacheEntry::HashMap;

  struct ConfigHash
  {
    std::size_t operator()(const TextureConfig& config) const;
  };
  using TexPool = std::unordered_multimap<TextureConfig, PoolTexture, ConfigHash>;

  struct ConfigSnapshot
  {
    int samples = 0;
    bool overlay = false;
    bool overlay_center = false;
    bool hires = false;
    bool cache_hires = false;
    bool gpu_decoding = false;
    bool disable_vram_copies = false;
    bool arbitrary_mipmaps = false;
    bool mods = false;
    u32 mod_changes = 0;
    bool operator==(const ConfigSnapshot&) const = default;
  };

  struct CreationRecord
  {
    u64 data_hash;
    u64 full_hash;
    u32 bytes_per_block;
    u32 palette_size;
  };

  void SnapshotConfig(const VideoConfig& config);
  AddressMap::iterator RemoveEntry(AddressMap::iterator it, bool discard_pending_copy);
  std::pair<AddressMap::iterator, AddressMap::iterator> FindOverlapping(u32 address, u32 size);
  RcTcacheEntry ApplyOverlappingCopies(RcTcacheEntry entry, const u8* palette,
                                       TLUTFormat tlut_format);
  // With custom data the entry holds its first slice's levels in place of the decoded texture.
  RcTcacheEntry DecodeNewEntry(const CreationRecord& record, const TextureInfo& info, u32 samples,
                               const VideoCommon::CustomTextureData* custom_data,
                               bool custom_arbitrary_mipmaps, bool skip_dump);
  RcTcacheEntry LoadCustomEntry(const VideoCommon::CustomTextureData& data, bool arbitrary_mipmaps);
  RcTcacheEntry DecodeGuestLevels(const TextureInfo& info, bool skip_dump);
  void DumpLevels(TCacheEntry& entry, const TextureInfo& info, u32 levels);
  // Decodes one level with the format's compute shader into the entry; false when the GPU
  // cannot, and the CPU decodes it.
  // Textures go to the backend's compute decoders: supported, chosen, and no CPU-side mip check.
  static bool GpuTextureDecodingOn();
  bool DecodeOnGpu(TCacheEntry& entry, u32 level, const u8* data, u32 data_size,
                   TextureFormat format, u32 width, u32 height, u32 aligned_width,
                   u32 aligned_height, u32 row_stride, const u8* palette, TLUTFormat tlut_format);
  RcTcacheEntry ConvertCopyWithPalette(const RcTcacheEntry& copy, const u8* palette,
                                       TLUTFormat tlut_format);
  RcTcacheEntry ReinterpretCopy(const RcTcacheEntry& copy, TextureFormat new_format);
  // Draws the entry's texture through the material, and then through the materials chained
  // after it; the entry keeps the result.
  void ApplyMaterial(const VideoCommon::MaterialResource& material, TCacheEntry& entry);
  // Replaces the entry's texture and framebuffer by a copy scaled to width x height.
  void RescaleEntry(TCacheEntry& entry, u32 width, u32 height);
  bool EnsureDecodeBuffer(std::size_t size);
  bool HashCoversAll(u32 texture_size, u32 palette_size, u32 samples) const;
  void InsertIntoHashMap(const RcTcacheEntry& entry);
  void DrawUtility(TCacheEntry& target, const AbstractPipeline* pipeline,
                   const AbstractTexture* source, u32 unit);

  RcTcacheEntry FindXfbCopy(u32 address, u32 width, u32 height, u32 stride);
  void StitchXfbEntry(TCacheEntry& entry);
  static Rectangle XfbDisplayRect(const TCacheEntry& entry, u32 width, u32 height);
  void FlushPendingCopy(TCacheEntry& entry);
  void WriteCopyToGuestMemory(u8* dst, u32 width_in_words, u32 rows, u32 stride,
                              std::unique_ptr<AbstractStagingTexture> staging);
  // The guest memory of rows of `bytes_per_row` bytes, `stride` apart; null after an error log
  // when any of it is missing.
  u8* GetCopyDestination(u32 address, u32 stride, u32 bytes_per_row, u32 rows) const;
  // EFB copies to textures are drawn into regions of the pages of the copy atlas, in rows left
  // to right, where the backend lets copies drawn one after another share a pass; the entries
  // sample them there. A page is filled to its end, then the next one is; a page filled again
  // first gives the entries still in it their own pixels.
  struct AtlasPage
  {
    std::unique_ptr<AbstractTexture> texture;
    std::unique_ptr<AbstractFramebuffer> framebuffer;
    u32 x = 0;
    u32 y = 0;
    u32 row_height = 0;
    std::vector<std::weak_ptr<TCacheEntry>> entries;
  };
  struct AtlasRegion
  {
    u32 page;
    Rectangle rect;
  };
  // A free region of the atlas for a copy of the texture's size; empty where the backend does
  // not batch copies that way, or where the copy does not fit.
  std::optional<AtlasRegion> TakeCopyTargetRegion(const TextureConfig& config);
  bool AddAtlasPage(u32 layers);
  void ReclaimAtlasPage(u32 page);
  void OwnAllAtlasPixels();
  // Drops the pages; entries still in them keep whatever their own textures hold.
  void ForgetAtlasPages();
  static void ClearCopyDestination(u8* dst, u32 stride, u32 bytes_per_row, u32 rows,
                                   bool xfb_pattern);
  // The graphics-mod name of a copy kept in video memory and, when its kind is dumped, its dump.
  void NameAndDumpCopy(TCacheEntry& entry, bool is_xfb);
  std::unique_ptr<AbstractStagingTexture> TakeStagingTexture();
  void ReturnStagingTexture(std::unique_ptr<AbstractStagingTexture> tex);

  void SaveState(PointerWrap& p);
  void LoadState(PointerWrap& p);
  bool IsPlausibleConfig(const TextureConfig& config) const;

  VideoCommon::ConsoleServices& m_console;
  AddressMap m_address_map;
  HashMap m_hash_map;
  std::array<RcTcacheEntry, 8> m_bound_entries;
  TexPool m_texture_pool;
  struct AlignedFree
  {
    void operator()(u8* ptr) const;
  };
  std::unique_ptr<u8, AlignedFree> m_decode_buffer;
  std::size_t m_decode_buffer_size = 0;
  u64 m_next_serial = 0;
  ConfigSnapshot m_config_snapshot;
  std::unique_ptr<AbstractTexture> m_efb_encoding_texture;
  std::unique_ptr<AbstractFramebuffer> m_efb_encoding_framebuffer;
  std::unique_ptr<AbstractTexture> m_gpu_decode_texture;
  std::vector<AtlasPage> m_atlas_pages;
  u32 m_atlas_current = 0;
  u64 m_atlas_copy_outs = 0;
  std::vector<std::unique_ptr<AbstractStagingTexture>> m_staging_pool;
  std::vector<RcTcacheEntry> m_pending_copies;
  std::unique_ptr<AbstractStagingTexture> m_state_readback_texture;
  VideoCommon::TextureDumpWriter m_texture_dumper{m_console};
  Common::EventHook m_frame_end_hook;
};

extern std::unique_ptr<TextureCacheBase> g_texture_cache;
