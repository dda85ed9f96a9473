#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Textures/TextureConfig.h"

class AbstractFramebuffer;
class AbstractPipeline;
class AbstractShader;
class AbstractStagingTexture;
class AbstractTexture;
class NativeVertexFormat;
class PointerWrap;
enum class EFBReinterpretType : u32;
namespace VideoCommon
{
class ConsoleServices;
}

// The emulated embedded framebuffer: its colour and depth render targets at the internal
// resolution, the utility pipelines that draw into them, and the CPU-side copies that serve
// EFB peeks. Every operation runs on the thread that owns the graphics device.
class FramebufferManager final
{
public:
  static constexpr u32 EFB_WIDTH = EFBInterface::EFB_WIDTH;
  static constexpr u32 EFB_HEIGHT = EFBInterface::EFB_HEIGHT;
  // Clip-space size of one native pixel.
  static constexpr float EFB_PIXEL_CLIP_WIDTH = 2.0f / EFB_WIDTH;
  static constexpr float EFB_PIXEL_CLIP_HEIGHT = 2.0f / EFB_HEIGHT;
  static constexpr u32 MAX_POKE_VERTICES = 32768;
  // Vertices of one poke drawn without large points: two triangles.
  static constexpr u32 VERTICES_PER_POKE_QUAD = 6;
  // The pixel format before the first format change is seen.
  static constexpr u32 INVALID_PIXEL_FORMAT = 0xFFFFFFFF;

  // A GPU vertex of a queued poke.
  struct EFBPokeVertex
  {
    float position[4]; // clip-space x, y, depth, point size
    u32 color;         // RGBA8, red in bits 0-7
  };
  static_assert(sizeof(EFBPokeVertex) == 20);

  explicit FramebufferManager(VideoCommon::ConsoleServices& console);
  ~FramebufferManager();
  FramebufferManager(const FramebufferManager&) = delete;
  FramebufferManager& operator=(const FramebufferManager&) = delete;

  // Scale 0 is the automatic scale.
  bool Initialize(int scale);

  void RecreateEFBFramebuffer(int scale);
  void RecompileShaders();
  void SetEFBCacheTileSize(u32 size);

  int GetEFBScale() const { return static_cast<int>(m_efb_scale); }
  int EFBToScaledX(int x) const { return x * GetEFBScale(); }
  float EFBToScaledXf(float x) const;
  float EFBToScaledYf(float y) const;
  Rectangle ConvertEFBRectangle(const Rectangle& rect) const;
  FramebufferState GetEFBFramebufferState() const;

  AbstractTexture* GetEFBColorTexture() const { return m_efb_color_texture.get(); }
  AbstractTexture* GetEFBDepthTexture() const { return m_efb_depth_texture.get(); }
  AbstractFramebuffer* GetEFBFramebuffer() const { return m_efb_framebuffer.get(); }
  u32 GetEFBWidth() const;
  u32 GetEFBHeight() const;
  u32 GetEFBLayers() const;
  u32 GetEFBSamples() const;
  bool IsEFBMultisampled() const { return GetEFBSamples() > 1; }
  bool IsEFBStereo() const { return GetEFBLayers() > 1; }
  u32 GetPrevPixelFormat() const { return m_prev_efb_format; }
  void StorePixelFormat(u32 format) { m_prev_efb_format = format; }

  // The cache's tiles: edge in native pixels (0 = one tile), tiles per row, tile count.
  u32 GetEFBCacheTileSize() const { return m_efb_cache_tile_size; }
  u32 GetEFBCacheTileRowStride() const { return m_efb_cache_tile_row_stride; }
  u32 GetEFBCacheTileCount() const { return static_cast<u32>(m_efb_color_cache.tiles.size()); }
  u32 GetEFBCacheTileIndex(u32 x, u32 y) const;
  // Queued vertices of the colour and depth poke lists.
  std::size_t GetPendingColorPokeVertices() const { return m_color_poke_vertices.size(); }
  std::size_t GetPendingDepthPokeVertices() const { return m_depth_poke_vertices.size(); }

  void BindEFBFramebuffer();
  const AbstractPipeline* GetClearPipeline(bool clear_color, bool clear_alpha, bool clear_z) const;

  // A native rectangle; the colour is ARGB8, the depth 24 bits.
  void ClearEFB(const Rectangle& rc, bool clear_color, bool clear_alpha, bool clear_z, u32 color,
                u32 z, u32 pixel_format);
  bool ReinterpretPixelData(EFBReinterpretType convtype);

  // A single-sample texture with the EFB's contents over the rectangle.
  AbstractTexture* ResolveEFBColorTexture(const Rectangle& region);
  AbstractTexture* ResolveEFBDepthTexture(const Rectangle& region, bool force_r32f = false);

  // Native coordinates; colours are RGBA8 with red in bits 0-7.
  u32 PeekEFBColor(u32 x, u32 y);
  float PeekEFBDepth(u32 x, u32 y);
  void PokeEFBColor(u32 x, u32 y, u32 color);
  void PokeEFBDepth(u32 x, u32 y, float depth);
  void FlushEFBPokes();

  void FlagPeekCacheAsOutOfDate();
  void InvalidatePeekCache(bool forced = true);
  void RefreshPeekCache();

  void DoState(PointerWrap& p);

private:
  struct EFBCacheTile
  {
    bool present;
    u8 frame_access_mask;
  };

  struct EFBCacheData
  {
    std::unique_ptr<AbstractTexture> texture;
    std::unique_ptr<AbstractFramebuffer> framebuffer;
    std::unique_ptr<AbstractStagingTexture> readback_texture;
    std::unique_ptr<AbstractPipeline> copy_pipeline;
    std::vector<EFBCacheTile> tiles;
    bool out_of_date = false;
    bool has_active_tiles = false;
    bool needs_refresh = false;
    bool needs_flush = false;
  };

  static AbstractTextureFormat GetEFBDepthFormat();
  static TextureConfig GetEFBColorTextureConfig(u32 width, u32 height);
  static TextureConfig GetEFBDepthTextureConfig(u32 width, u32 height);

  bool CreateEFBFramebuffer(int scale);
  void DestroyEFBFramebuffer();
  void ClearEFBFramebuffer();
  bool CreateReadbackFramebuffer();
  void DestroyReadbackFramebuffer();
  // Whether depth peeks go through an intermediate copy at any scale.
  bool IsDepthCopyForced() const;

  bool CompileReadbackPipelines();
  void DestroyReadbackPipelines();
  bool CompileConversionPipelines();
  void DestroyConversionPipelines();
  bool CompileClearPipelines();
  void DestroyClearPipelines();
  bool CompilePokePipelines();
  void DestroyPokePipelines();
  AbstractPipelineConfig UtilityPipelineConfig(const AbstractShader* vertex_shader,
                                               const AbstractShader* geometry_shader,
                                               const AbstractShader* pixel_shader) const;

  // Whether peeks of the cache go through its cache texture.
  bool NeedsCacheCopy(bool depth) const;
  bool IsCacheUsable(bool depth) const;
  void PopulateEFBCache(bool depth, u32 tile_index, bool async);
  void CreatePokeVertices(std::vector<EFBPokeVertex>& list, u32 x, u32 y, float z, u32 color) const;
  // The value as the cache's readback texture stores it.
  void QueuePoke(bool depth, u32 x, u32 y, float z, u32 color, const void* value);
  void ReadEFBCache(bool depth, u32 x, u32 y, void* value);
  void DrawPokeVertices(std::vector<EFBPokeVertex>& list, const AbstractPipeline* pipeline);
  void OnEndOfFrame();

  VideoCommon::ConsoleServices& m_console;
  float m_efb_scale = 1.0f;
  u32 m_prev_efb_format = INVALID_PIXEL_FORMAT;

  std::unique_ptr<AbstractTexture> m_efb_color_texture;
  std::unique_ptr<AbstractTexture> m_efb_convert_color_texture;
  std::unique_ptr<AbstractTexture> m_efb_depth_texture;
  std::unique_ptr<AbstractTexture> m_efb_resolve_color_texture;
  std::unique_ptr<AbstractTexture> m_efb_depth_resolve_texture;

  std::unique_ptr<AbstractFramebuffer> m_efb_framebuffer;
  std::unique_ptr<AbstractFramebuffer> m_efb_convert_framebuffer;
  std::unique_ptr<AbstractFramebuffer> m_efb_color_resolve_framebuffer;
  std::unique_ptr<AbstractFramebuffer> m_efb_depth_resolve_framebuffer;

  std::unique_ptr<AbstractPipeline> m_efb_color_resolve_pipeline;
  std::unique_ptr<AbstractPipeline> m_efb_depth_resolve_pipeline;
  std::unique_ptr<AbstractPipeline> m_efb_restore_pipeline;
  std::array<std::unique_ptr<AbstractPipeline>, 6> m_format_conversion_pipelines;

  u32 m_efb_cache_tile_size = 0;
  u32 m_efb_cache_tile_row_stride = 1;
  EFBCacheData m_efb_color_cache;
  EFBCacheData m_efb_depth_cache;

  // [colour write][alpha write][depth write]
  std::array<std::array<std::array<std::unique_ptr<AbstractPipeline>, 2>, 2>, 2> m_clear_pipelines;

  std::unique_ptr<NativeVertexFormat> m_poke_vertex_format;
  std::unique_ptr<AbstractPipeline> m_color_poke_pipeline;
  std::unique_ptr<AbstractPipeline> m_depth_poke_pipeline;
  std::vector<EFBPokeVertex> m_color_poke_vertices;
  std::vector<EFBPokeVertex> m_depth_poke_vertices;

  Common::EventHook m_end_of_frame_event;
};

extern std::unique_ptr<FramebufferManager> g_framebuffer_manager;
