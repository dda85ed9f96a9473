/*
 * Keeps the emulated EFB in host textures at a chosen scale and lets the CPU read and write single
 * pixels of it. Pokes collect in vertex lists and are drawn in batches, while peeks are served
 * from staging textures filled tile by tile, through a downscaled copy where the scale or the
 * backend requires it. Queued pokes are flushed before the EFB is cleared, copied to a tile, saved
 * or recreated, so those steps see them. The EFB must exist before the readback textures and
 * pipelines, which take their scale, sample count and layers from it.
 */
#include "VideoCommon/Presentation/FramebufferManager.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/GraphicsSettings.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

std::unique_ptr<FramebufferManager> g_framebuffer_manager;

namespace
{
// Bounds both the loop that builds the conversion pipelines and the index check in
// ReinterpretPixelData, so it must not exceed the length of m_format_conversion_pipelines.
constexpr u32 kReinterpretTypeCount = 6;

std::unique_ptr<AbstractShader> CompilePixelShader(const std::string& source, std::string_view name)
{
  return g_gfx->CreateShaderFromSource(ShaderStage::Pixel, source, name);
}

// The pixel formats without an alpha channel.
bool HasNoAlpha(u32 pixel_format)
{
  const auto format = static_cast<PixelFormat>(pixel_format);
  return format == PixelFormat::RGB8_Z24 || format == PixelFormat::RGB565_Z16 ||
         format == PixelFormat::Z24;
}

// Clamps each edge on its own, so a rectangle wholly outside becomes empty instead of inverted: on
// a texture 640 wide, left 700 and right 800 both become 640.
Rectangle ClampToTexture(const Rectangle& rect, const AbstractTexture* texture)
{
  const int width = static_cast<int>(texture->GetWidth());
  const int height = static_cast<int>(texture->GetHeight());
  return {std::clamp(rect.left, 0, width), std::clamp(rect.top, 0, height),
          std::clamp(rect.right, 0, width), std::clamp(rect.bottom, 0, height)};
}
} // namespace

FramebufferManager::FramebufferManager(VideoCommon::ConsoleServices& console) : m_console(console)
{
}

FramebufferManager::~FramebufferManager()
{
  DestroyClearPipelines();
  DestroyPokePipelines();
  DestroyConversionPipelines();
  DestroyReadbackPipelines();
  DestroyReadbackFramebuffer();
  DestroyEFBFramebuffer();
}

// The EFB comes first because the later steps read its scale, sample count and layer count. On
// failure the parts already built stay in their members until the destructor releases them.
bool FramebufferManager::Initialize(int scale)
{
  if (!CreateEFBFramebuffer(scale))
  {
    PanicAlertFmt("Failed to create EFB framebuffer");
    return false;
  }

  // Must be set before CreateReadbackFramebuffer runs, which sizes the cache textures and the tile
  // tables from it. Negative settings become 0, which means a single tile covering the whole EFB.
  m_efb_cache_tile_size = static_cast<u32>(std::max(g_active_config.iEFBAccessTileSize, 0));
  // In this order, each with the alert of its failure.
  static constexpr std::pair<bool (FramebufferManager::*)(), const char*> steps[] = {
      {&FramebufferManager::CreateReadbackFramebuffer, "Failed to create EFB readback framebuffer"},
      {&FramebufferManager::CompileReadbackPipelines, "Failed to compile EFB readback pipelines"},
      {&FramebufferManager::CompileConversionPipelines,
       "Failed to compile EFB conversion pipelines"},
      {&FramebufferManager::CompileClearPipelines, "Failed to compile EFB clear pipelines"},
      {&FramebufferManager::CompilePokePipelines, "Failed to compile EFB poke pipelines"},
  };
  // Stops at the first step that fails, so a later step can rely on what the earlier ones built.
  for (const auto& [step, failure] : steps)
  {
    if (!(this->*step)())
    {
      PanicAlertFmt("{}", failure);
      return false;
    }
  }

  // Registered last, so no end-of-frame call can reach a manager whose setup failed. The lambda
  // captures this, which is why the hook is held in a member and shares the object's lifetime.
  m_end_of_frame_event = VideoEvents::FrameEndEvent.Register([this](VideoCommon::ConsoleServices&)
                                                             { OnEndOfFrame(); });
  return true;
}

AbstractTextureFormat FramebufferManager::GetEFBDepthFormat()
{
  // Some drivers mishandle a multisampled 32-bit float depth buffer.
  return DriverDetails::HasBug(DriverDetails::BUG_EFB_MSAA) ? AbstractTextureFormat::D24_S8
                                                            : AbstractTextureFormat::D32F;
}

// Stereo uses one array layer for each eye. The sample count is raised to at least 1, so a setting
// of 0 still gives a valid single-sample texture.
TextureConfig FramebufferManager::GetEFBColorTextureConfig(u32 width, u32 height)
{
  return TextureConfig(width, height, 1, g_active_config.stereo_mode != 0 ? 2 : 1,
                       std::max(g_active_config.iMultisamples, 1u), AbstractTextureFormat::RGBA8,
                       AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
}

// Differs from the colour configuration in format alone. Size, layers and samples have to match,
// because both textures are attached to the same framebuffer.
TextureConfig FramebufferManager::GetEFBDepthTextureConfig(u32 width, u32 height)
{
  TextureConfig config = GetEFBColorTextureConfig(width, height);
  config.format = GetEFBDepthFormat();
  return config;
}

// Pipelines that draw into the EFB are built with this state. It takes the sample count from the
// live texture and not from the settings, so it describes the EFB as it was last created.
FramebufferState FramebufferManager::GetEFBFramebufferState() const
{
  FramebufferState state{};
  state.color_texture_format = static_cast<u32>(AbstractTextureFormat::RGBA8);
  state.depth_texture_format = static_cast<u32>(GetEFBDepthFormat());
  state.samples = GetEFBSamples();
  state.per_sample_shading = IsEFBMultisampled() && g_active_config.bSSAA;
  return state;
}

// Falls back to the native size while no EFB texture exists, so the scaling helpers then work with
// a factor of 1.
u32 FramebufferManager::GetEFBWidth() const
{
  return m_efb_color_texture ? m_efb_color_texture->GetWidth() : EFB_WIDTH;
}

u32 FramebufferManager::GetEFBHeight() const
{
  return m_efb_color_texture ? m_efb_color_texture->GetHeight() : EFB_HEIGHT;
}

u32 FramebufferManager::GetEFBLayers() const
{
  return m_efb_color_texture ? m_efb_color_texture->GetLayers() : 1;
}

u32 FramebufferManager::GetEFBSamples() const
{
  return m_efb_color_texture ? m_efb_color_texture->GetSamples() : 1;
}

// Multiplies by the ratio of the real width to the native width, which keeps fractions: at three
// times the native size, 100.5 becomes 301.5.
float FramebufferManager::EFBToScaledXf(float x) const
{
  return x * (static_cast<float>(GetEFBWidth()) / EFB_WIDTH);
}

float FramebufferManager::EFBToScaledYf(float y) const
{
  return y * (static_cast<float>(GetEFBHeight()) / EFB_HEIGHT);
}

// Maps native EFB coordinates to texture pixels. At scale 2, {10, 20, 30, 40} becomes {20, 40, 60,
// 80}; nothing is clamped here, so callers do that where they need it.
Rectangle FramebufferManager::ConvertEFBRectangle(const Rectangle& rect) const
{
  const int scale = GetEFBScale();
  return {rect.left * scale, rect.top * scale, rect.right * scale, rect.bottom * scale};
}

// Leaves whatever it has built in the members when it returns false, so after a failure some
// textures or framebuffers may be null.
bool FramebufferManager::CreateEFBFramebuffer(int scale)
{
  // The automatic scale follows the window, which the presenter measures; without a
  // presenter the EFB stays at the native size.
  if (scale <= 0)
    scale = g_presenter ? std::max(g_presenter->GetAutoResolutionScale(), 1) : 1;
  // The largest whole scale whose width still fits a texture. With a limit of 4096 and an EFB 640
  // wide that is 6, so a requested 8 is cut to 6.
  const u32 max_scale = g_backend_info.MaxTextureSize / EFB_WIDTH;
  if (static_cast<u32>(scale) > max_scale)
    scale = static_cast<int>(max_scale);
  m_efb_scale = static_cast<float>(scale);

  const u32 width = std::max(static_cast<u32>(scale) * EFB_WIDTH, 1u);
  const u32 height = std::max(static_cast<u32>(scale) * EFB_HEIGHT, 1u);
  const TextureConfig color_config = GetEFBColorTextureConfig(width, height);
  const TextureConfig depth_config = GetEFBDepthTextureConfig(width, height);
  m_efb_color_texture = g_gfx->CreateTexture(color_config, "EFB color texture");
  m_efb_depth_texture = g_gfx->CreateTexture(depth_config, "EFB depth texture");
  m_efb_convert_color_texture = g_gfx->CreateTexture(color_config, "EFB convert color texture");
  if (!m_efb_color_texture || !m_efb_depth_texture || !m_efb_convert_color_texture)
    return false;

  m_efb_framebuffer =
      g_gfx->CreateFramebuffer(m_efb_color_texture.get(), m_efb_depth_texture.get());
  // Both framebuffers share one depth texture, so a format conversion can redraw the colour into
  // the second one and leave the depth in place.
  m_efb_convert_framebuffer =
      g_gfx->CreateFramebuffer(m_efb_convert_color_texture.get(), m_efb_depth_texture.get());
  if (!m_efb_framebuffer || !m_efb_convert_framebuffer)
    return false;

  if (IsEFBMultisampled())
  {
    // With partial resolves the texture is filled by ResolveFromTexture and needs no render target
    // flag. Otherwise a shader draws into it, which takes both the flag and a framebuffer.
    const bool partial_resolve = g_backend_info.bSupportsPartialMultisampleResolve;
    const TextureConfig resolve_config(width, height, 1, color_config.layers, 1,
                                       AbstractTextureFormat::RGBA8,
                                       partial_resolve ? 0u : u32{AbstractTextureFlag_RenderTarget},
                                       AbstractTextureType::Texture_2DArray);
    m_efb_resolve_color_texture = g_gfx->CreateTexture(resolve_config, "EFB color resolve texture");
    if (!m_efb_resolve_color_texture)
      return false;
    if (!partial_resolve)
    {
      m_efb_color_resolve_framebuffer =
          g_gfx->CreateFramebuffer(m_efb_resolve_color_texture.get(), nullptr);
      if (!m_efb_color_resolve_framebuffer)
        return false;
    }
  }

  // Created without multisampling too, because ResolveEFBDepthTexture also uses it to turn a
  // single-sample depth buffer of another format into 32-bit floats.
  const TextureConfig depth_resolve_config(
      width, height, 1, color_config.layers, 1, AbstractTextureFormat::R32F,
      AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
  m_efb_depth_resolve_texture =
      g_gfx->CreateTexture(depth_resolve_config, "EFB depth resolve texture");
  if (!m_efb_depth_resolve_texture)
    return false;
  m_efb_depth_resolve_framebuffer =
      g_gfx->CreateFramebuffer(m_efb_depth_resolve_texture.get(), nullptr);
  if (!m_efb_depth_resolve_framebuffer)
    return false;

  // New textures have undefined contents, so they are cleared before anything can draw over or
  // read them.
  ClearEFBFramebuffer();
  m_console.GetPixelShaderManager().SetEfbScaleChanged();
  return true;
}

// Clears the colour to transparent black. The depth value depends on whether the backend supports
// a reversed depth range: 1 if it does, 0 if not.
void FramebufferManager::ClearEFBFramebuffer()
{
  g_gfx->SetAndClearFramebuffer(m_efb_framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f},
                                g_backend_info.bSupportsReversedDepthRange ? 1.0f : 0.0f);
}

void FramebufferManager::DestroyEFBFramebuffer()
{
  // Framebuffers borrow their textures, so they go first.
  m_efb_framebuffer.reset();
  m_efb_convert_framebuffer.reset();
  m_efb_color_resolve_framebuffer.reset();
  m_efb_depth_resolve_framebuffer.reset();
  m_efb_color_texture.reset();
  m_efb_convert_color_texture.reset();
  m_efb_depth_texture.reset();
  m_efb_resolve_color_texture.reset();
  m_efb_depth_resolve_texture.reset();
}

// Pokes are drained into the old EFB so they can't land in the new one. The cache is invalidated
// first because resizing the tile tables keeps existing entries, and a tile still marked present
// would vouch for a staging texture that was never filled. The pipelines aren't rebuilt here; if
// the sample or layer count changes, RecompileShaders has to run afterwards.
void FramebufferManager::RecreateEFBFramebuffer(int scale)
{
  FlushEFBPokes();
  InvalidatePeekCache(true);
  DestroyReadbackFramebuffer();
  DestroyEFBFramebuffer();
  if (!CreateEFBFramebuffer(scale) || !CreateReadbackFramebuffer())
    PanicAlertFmt("Failed to recreate EFB framebuffer");
}

// The new pipelines are built for the current EFB's sample count and layers, so any re-creation of
// the EFB has to come before this call. The first failure ends the chain and leaves the later
// pipelines null.
void FramebufferManager::RecompileShaders()
{
  DestroyPokePipelines();
  DestroyClearPipelines();
  DestroyConversionPipelines();
  DestroyReadbackPipelines();
  if (!CompileReadbackPipelines() || !CompileConversionPipelines() || !CompileClearPipelines() ||
      !CompilePokePipelines())
  {
    PanicAlertFmt("Failed to recompile EFB pipelines");
  }
}

// Tile indices depend on the tile size, so the present marks are dropped before the size changes.
// Does nothing when the size stays the same, which keeps the cached tiles.
void FramebufferManager::SetEFBCacheTileSize(u32 size)
{
  if (m_efb_cache_tile_size == size)
    return;
  InvalidatePeekCache(true);
  m_efb_cache_tile_size = size;
  DestroyReadbackFramebuffer();
  if (!CreateReadbackFramebuffer())
    PanicAlertFmt("Failed to create EFB readback framebuffers");
}

// Depth has to be drawn into an R32F texture before readback in three cases: the backend can't
// read depth back, it can't copy part of a depth texture while tiles are in use, or the depth
// format can't be copied to R32F directly. With a tile size of 0 the whole texture is copied, so
// the second case doesn't apply.
bool FramebufferManager::IsDepthCopyForced() const
{
  return !g_backend_info.bSupportsDepthReadback ||
         (m_efb_cache_tile_size != 0 && !g_backend_info.bSupportsPartialDepthCopies) ||
         !AbstractTexture::IsCompatibleDepthAndColorFormats(GetEFBDepthFormat(),
                                                            AbstractTextureFormat::R32F);
}

bool FramebufferManager::CreateReadbackFramebuffer()
{
  // A tile beyond the EFB is cut to it, so no cache texture needs to be larger.
  const u32 tile = m_efb_cache_tile_size;
  // The cache textures hold a single tile at native size and are reused for each tile copied. The
  // staging textures below cover the whole EFB, so each tile has its own place there.
  const u32 cache_width = tile == 0 ? EFB_WIDTH : std::min(tile, EFB_WIDTH);
  const u32 cache_height = tile == 0 ? EFB_HEIGHT : std::min(tile, EFB_HEIGHT);
  const bool scaled = GetEFBScale() != 1;

  const auto create_cache =
      [&](EFBCacheData& data, AbstractTextureFormat format, std::string_view name)
  {
    const TextureConfig config(cache_width, cache_height, 1, 1, 1, format,
                               AbstractTextureFlag_RenderTarget,
                               AbstractTextureType::Texture_2DArray);
    data.texture = g_gfx->CreateTexture(config, name);
    if (!data.texture)
      return false;
    data.framebuffer = g_gfx->CreateFramebuffer(data.texture.get(), nullptr);
    return data.framebuffer != nullptr;
  };
  // At native scale colour is copied straight from the EFB or its resolve texture, so no
  // intermediate texture is made. Depth may need one even then. These conditions have to agree
  // with NeedsCacheCopy.
  if (scaled && !create_cache(m_efb_color_cache, AbstractTextureFormat::RGBA8, "EFB color cache"))
    return false;
  if ((scaled || IsDepthCopyForced()) &&
      !create_cache(m_efb_depth_cache, AbstractTextureFormat::R32F, "EFB depth cache"))
  {
    return false;
  }

  const auto create_readback = [](EFBCacheData& data, AbstractTextureFormat format)
  {
    const TextureConfig config(EFB_WIDTH, EFB_HEIGHT, 1, 1, 1, format, 0,
                               AbstractTextureType::Texture_2DArray);
    data.readback_texture = g_gfx->CreateStagingTexture(StagingTextureType::Mutable, config);
    return data.readback_texture != nullptr;
  };
  if (!create_readback(m_efb_color_cache, AbstractTextureFormat::RGBA8) ||
      !create_readback(m_efb_depth_cache, AbstractTextureFormat::R32F))
  {
    return false;
  }

  u32 tile_count = 1;
  m_efb_cache_tile_row_stride = 1;
  if (tile != 0)
  {
    // Rounds up so that a partial tile at the right or bottom edge is counted. For a 640x528 EFB
    // and tiles of 64, a row has 10 tiles and there are 9 rows, so 90 tiles; the last row is 16
    // pixels high.
    m_efb_cache_tile_row_stride = (EFB_WIDTH + tile - 1) / tile;
    tile_count = m_efb_cache_tile_row_stride * ((EFB_HEIGHT + tile - 1) / tile);
  }
  // Both caches get the same number of tiles, which lets the refresh and end-of-frame loops walk
  // them with one index. Entries that already exist keep their values.
  m_efb_color_cache.tiles.resize(tile_count, EFBCacheTile{false, 0});
  m_efb_depth_cache.tiles.resize(tile_count, EFBCacheTile{false, 0});
  return true;
}

// Leaves the tile tables alone. Callers that build new textures afterwards have to invalidate the
// cache first, or old tiles would still count as present.
void FramebufferManager::DestroyReadbackFramebuffer()
{
  for (EFBCacheData* data : {&m_efb_color_cache, &m_efb_depth_cache})
  {
    data->framebuffer.reset();
    data->texture.reset();
    data->readback_texture.reset();
  }
}

// Starting point for the pipelines in this class: no culling, depth test or blending, and the EFB
// as target. Callers that draw elsewhere replace framebuffer_state. The geometry shader is used
// with stereo alone, where there are two layers to fill. The shader pointers are borrowed, so the
// shaders must live until the pipeline has been created.
AbstractPipelineConfig
FramebufferManager::UtilityPipelineConfig(const AbstractShader* vertex_shader,
                                          const AbstractShader* geometry_shader,
                                          const AbstractShader* pixel_shader) const
{
  AbstractPipelineConfig config;
  config.vertex_shader = vertex_shader;
  config.geometry_shader = IsEFBStereo() ? geometry_shader : nullptr;
  config.pixel_shader = pixel_shader;
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.framebuffer_state = GetEFBFramebufferState();
  config.usage = AbstractPipelineUsage::Utility;
  return config;
}

bool FramebufferManager::CompileReadbackPipelines()
{
  // The shared utility shaders come from the shader cache.
  if (!g_shader_cache)
    return false;
  const VideoCommon::ShaderCache& shaders = *g_shader_cache;
  AbstractPipelineConfig config = UtilityPipelineConfig(shaders.GetTextureCopyVertexShader(),
                                                        shaders.GetTexcoordGeometryShader(),
                                                        shaders.GetTextureCopyPixelShader());
  // The copies draw into the cache textures, which have one colour attachment and no depth, so the
  // EFB's framebuffer state is replaced by one for each cache's format.
  config.framebuffer_state = RenderState::GetColorFramebufferState(AbstractTextureFormat::RGBA8);
  m_efb_color_cache.copy_pipeline = g_gfx->CreatePipeline(config);
  config.framebuffer_state = RenderState::GetColorFramebufferState(AbstractTextureFormat::R32F);
  m_efb_depth_cache.copy_pipeline = g_gfx->CreatePipeline(config);
  if (!m_efb_color_cache.copy_pipeline || !m_efb_depth_cache.copy_pipeline)
    return false;

  if (IsEFBMultisampled())
  {
    const auto depth_resolve =
        CompilePixelShader(FramebufferShaderGen::GenerateResolveDepthPixelShader(GetEFBSamples()),
                           "Depth resolve pixel shader");
    if (!depth_resolve)
      return false;
    // Relies on the R32F framebuffer state left in config by the depth copy pipeline above, which
    // matches the depth resolve texture. Changing that state before this point would break the
    // match.
    config.pixel_shader = depth_resolve.get();
    m_efb_depth_resolve_pipeline = g_gfx->CreatePipeline(config);
    if (!m_efb_depth_resolve_pipeline)
      return false;

    if (!g_backend_info.bSupportsPartialMultisampleResolve)
    {
      const auto color_resolve =
          CompilePixelShader(FramebufferShaderGen::GenerateResolveColorPixelShader(GetEFBSamples()),
                             "Color resolve pixel shader");
      if (!color_resolve)
        return false;
      config.pixel_shader = color_resolve.get();
      config.framebuffer_state =
          RenderState::GetColorFramebufferState(AbstractTextureFormat::RGBA8);
      m_efb_color_resolve_pipeline = g_gfx->CreatePipeline(config);
      if (!m_efb_color_resolve_pipeline)
        return false;
    }
  }

  const auto restore = CompilePixelShader(FramebufferShaderGen::GenerateEFBRestorePixelShader(),
                                          "EFB restore pixel shader");
  if (!restore)
    return false;
  // Rebuilds the configuration from scratch because this pipeline draws into the EFB again, with
  // its colour and depth attachments and its sample count.
  config = UtilityPipelineConfig(shaders.GetScreenQuadVertexShader(),
                                 shaders.GetTexcoordGeometryShader(), restore.get());
  // One draw restores both attachments, so depth is written for every pixel whatever the buffer
  // held before.
  config.depth_state = RenderState::GetAlwaysWriteDepthState();
  // The saved textures have a single sample, so running the shader once a pixel is enough; all
  // samples of a pixel get the same value.
  config.framebuffer_state.per_sample_shading = 0;
  m_efb_restore_pipeline = g_gfx->CreatePipeline(config);
  return m_efb_restore_pipeline != nullptr;
}

void FramebufferManager::DestroyReadbackPipelines()
{
  m_efb_color_cache.copy_pipeline.reset();
  m_efb_depth_cache.copy_pipeline.reset();
  m_efb_depth_resolve_pipeline.reset();
  m_efb_color_resolve_pipeline.reset();
  m_efb_restore_pipeline.reset();
}

// Builds one pipeline for each reinterpretation, stored at the index equal to its enum value. The
// shader depends on the sample count, so a change of multisampling makes these pipelines stale.
bool FramebufferManager::CompileConversionPipelines()
{
  if (!g_shader_cache)
    return false;
  for (u32 i = 0; i < kReinterpretTypeCount; ++i)
  {
    const auto type = static_cast<EFBReinterpretType>(i);
    const auto pixel_shader = CompilePixelShader(
        FramebufferShaderGen::GenerateFormatConversionShader(type, GetEFBSamples()),
        fmt::format("Framebuffer conversion pixel shader {}", type));
    if (!pixel_shader)
      return false;
    m_format_conversion_pipelines[i] = g_gfx->CreatePipeline(
        UtilityPipelineConfig(g_shader_cache->GetScreenQuadVertexShader(),
                              g_shader_cache->GetTexcoordGeometryShader(), pixel_shader.get()));
    if (!m_format_conversion_pipelines[i])
      return false;
  }
  return true;
}

void FramebufferManager::DestroyConversionPipelines()
{
  for (auto& pipeline : m_format_conversion_pipelines)
    pipeline.reset();
}

// Builds a pipeline for each of the eight combinations of colour, alpha and depth writes, so a
// clear can leave out any of the three.
bool FramebufferManager::CompileClearPipelines()
{
  const auto vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, FramebufferShaderGen::GenerateClearVertexShader(),
      "Clear vertex shader");
  if (!vertex_shader || !g_shader_cache)
    return false;

  AbstractPipelineConfig config =
      UtilityPipelineConfig(vertex_shader.get(), g_shader_cache->GetColorGeometryShader(),
                            g_shader_cache->GetColorPixelShader());
  for (u32 color = 0; color < 2; ++color)
  {
    for (u32 alpha = 0; alpha < 2; ++alpha)
    {
      for (u32 depth = 0; depth < 2; ++depth)
      {
        config.blending_state.color_update = color;
        config.blending_state.alpha_update = alpha;
        config.depth_state = RenderState::GetAlwaysWriteDepthState();
        // Graphics APIs skip depth writes while the depth test is off, so the two flags go
        // together: both on overwrites the depth, both off leaves it untouched.
        config.depth_state.testenable = depth;
        config.depth_state.updateenable = depth;
        m_clear_pipelines[color][alpha][depth] = g_gfx->CreatePipeline(config);
        if (!m_clear_pipelines[color][alpha][depth])
          return false;
      }
    }
  }
  return true;
}

void FramebufferManager::DestroyClearPipelines()
{
  for (auto& by_alpha : m_clear_pipelines)
    for (auto& by_depth : by_alpha)
      for (auto& pipeline : by_depth)
        pipeline.reset();
}

// Colour and depth pokes share the vertex layout and shaders and differ in what they write. The
// colour pipeline keeps the state without depth testing, so it leaves the depth alone.
bool FramebufferManager::CompilePokePipelines()
{
  VertexDeclaration declaration{};
  declaration.stride = sizeof(EFBPokeVertex);
  declaration.position = {
      ComponentFormat::Float, 4, offsetof(EFBPokeVertex, position), true, false, {}};
  declaration.colors[0] = {
      ComponentFormat::UByte, 4, offsetof(EFBPokeVertex, color), true, false, {}};
  m_poke_vertex_format = g_gfx->CreateNativeVertexFormat(declaration);
  if (!m_poke_vertex_format)
    return false;

  const auto vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, FramebufferShaderGen::GenerateEFBPokeVertexShader(),
      "EFB poke vertex shader");
  if (!vertex_shader || !g_shader_cache)
    return false;

  AbstractPipelineConfig config =
      UtilityPipelineConfig(vertex_shader.get(), g_shader_cache->GetColorGeometryShader(),
                            g_shader_cache->GetColorPixelShader());
  config.vertex_format = m_poke_vertex_format.get();
  // Has to follow the same capability as CreatePokeVertices, which emits one point a poke with
  // large points and two triangles without them.
  config.rasterization_state = RenderState::GetNoCullRasterizationState(
      g_backend_info.bSupportsLargePoints ? PrimitiveType::Points : PrimitiveType::Triangles);
  m_color_poke_pipeline = g_gfx->CreatePipeline(config);
  if (!m_color_poke_pipeline)
    return false;

  // The same vertices now write depth and no colour, so a depth poke leaves the pixel's colour as
  // it was.
  config.depth_state = RenderState::GetAlwaysWriteDepthState();
  config.blending_state = RenderState::GetNoColorWriteBlendState();
  m_depth_poke_pipeline = g_gfx->CreatePipeline(config);
  return m_depth_poke_pipeline != nullptr;
}

void FramebufferManager::DestroyPokePipelines()
{
  m_color_poke_pipeline.reset();
  m_depth_poke_pipeline.reset();
  m_poke_vertex_format.reset();
}

void FramebufferManager::BindEFBFramebuffer()
{
  g_gfx->SetFramebuffer(m_efb_framebuffer.get());
}

// Indexes the table with the flags as 0 or 1, in the order in which CompileClearPipelines filled
// it. The result is null if that pipeline wasn't built, and it stays owned by the manager.
const AbstractPipeline* FramebufferManager::GetClearPipeline(bool clear_color, bool clear_alpha,
                                                             bool clear_z) const
{
  return m_clear_pipelines[clear_color][clear_alpha][clear_z].get();
}

// Earlier pokes are drawn first, since otherwise they would land on top of the clear. The peek
// cache is flagged because its tiles would still show the pixels from before.
void FramebufferManager::ClearEFB(const Rectangle& rc, bool clear_color, bool clear_alpha,
                                  bool clear_z, u32 color, u32 z, u32 pixel_format)
{
  FlushEFBPokes();
  FlagPeekCacheAsOutOfDate();
  if (!m_efb_framebuffer)
    return;

  // Converted from native to scaled coordinates, then to the backend's orientation, and clamped
  // last, so a rectangle reaching past the edge clears just the part inside.
  Rectangle target =
      g_gfx->ConvertFramebufferRectangle(ConvertEFBRectangle(rc), m_efb_framebuffer.get());
  const int width = static_cast<int>(m_efb_framebuffer->GetWidth());
  const int height = static_cast<int>(m_efb_framebuffer->GetHeight());
  target = {std::clamp(target.left, 0, width), std::clamp(target.top, 0, height),
            std::clamp(target.right, 0, width), std::clamp(target.bottom, 0, height)};

  // Without an alpha channel the stored alpha is undefined; keep it at zero.
  if (HasNoAlpha(pixel_format))
  {
    // Forces the alpha write on and takes the alpha out of the top byte of the colour: 0xFF102030
    // becomes 0x00102030. Alpha is thus written even when the caller didn't ask for it.
    clear_alpha = true;
    color &= 0x00FFFFFF;
  }
  g_gfx->ClearRegion(target, clear_color, clear_alpha, clear_z, color, z);
}

// Redraws the colour through the conversion shader into the second colour texture, as a texture
// can't be sampled while it is being drawn to. Returns false and changes nothing when the type is
// out of range or its pipeline is missing.
bool FramebufferManager::ReinterpretPixelData(EFBReinterpretType convtype)
{
  const u32 index = static_cast<u32>(convtype);
  if (index >= kReinterpretTypeCount || !m_format_conversion_pipelines[index])
    return false;

  g_gfx->BeginUtilityDrawing();
  m_efb_color_texture->FinishedRendering();
  // Bound without a discard, because this framebuffer shares its depth texture with the EFB and
  // that depth has to survive the conversion.
  g_gfx->SetFramebuffer(m_efb_convert_framebuffer.get());
  g_gfx->SetViewportAndScissor(m_efb_framebuffer->GetRect());
  g_gfx->SetPipeline(m_format_conversion_pipelines[index].get());
  g_gfx->SetTexture(0, m_efb_color_texture.get());
  g_gfx->Draw(0, 3);

  // The converted copy becomes the EFB.
  std::swap(m_efb_color_texture, m_efb_convert_color_texture);
  // Texture and framebuffer are swapped as a pair, so that m_efb_framebuffer keeps drawing into
  // m_efb_color_texture. The framebuffer bound for the draw is then the EFB's, and the old one
  // serves as target for the next conversion.
  std::swap(m_efb_framebuffer, m_efb_convert_framebuffer);
  g_gfx->EndUtilityDrawing();
  InvalidatePeekCache(true);
  return true;
}

// Takes a region in scaled pixels. Without multisampling it returns the EFB texture itself,
// otherwise the full-size resolve texture, of which just the region is brought up to date. The
// pointer is borrowed and ends with the next re-creation of the EFB.
AbstractTexture* FramebufferManager::ResolveEFBColorTexture(const Rectangle& region)
{
  if (!IsEFBMultisampled())
    return m_efb_color_texture.get();

  const Rectangle clamped = ClampToTexture(region, m_efb_color_texture.get());
  if (g_backend_info.bSupportsPartialMultisampleResolve)
  {
    for (u32 layer = 0; layer < GetEFBLayers(); ++layer)
      m_efb_resolve_color_texture->ResolveFromTexture(m_efb_color_texture.get(), clamped, layer, 0);
  }
  else
  {
    g_gfx->BeginUtilityDrawing();
    g_gfx->SetAndDiscardFramebuffer(m_efb_color_resolve_framebuffer.get());
    g_gfx->SetViewportAndScissor(clamped);
    g_gfx->SetPipeline(m_efb_color_resolve_pipeline.get());
    g_gfx->SetTexture(0, m_efb_color_texture.get());
    g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
    g_gfx->Draw(0, 3);
    g_gfx->EndUtilityDrawing();
  }
  m_efb_resolve_color_texture->FinishedRendering();
  return m_efb_resolve_color_texture.get();
}

// A single-sample depth buffer is returned directly unless force_r32f is set and its format isn't
// D32F. In the other cases the region is drawn into the R32F resolve texture, at the same position
// as in the EFB, and pixels outside it keep no defined value.
AbstractTexture* FramebufferManager::ResolveEFBDepthTexture(const Rectangle& region,
                                                            bool force_r32f)
{
  if (!IsEFBMultisampled() &&
      (!force_r32f || m_efb_depth_texture->GetFormat() == AbstractTextureFormat::D32F))
  {
    return m_efb_depth_texture.get();
  }

  const Rectangle clamped = ClampToTexture(region, m_efb_depth_texture.get());
  g_gfx->BeginUtilityDrawing();
  if (!IsEFBMultisampled() && g_vertex_manager)
  {
    // The copy shader samples the source rectangle of the uniforms: the same rectangle.
    const float uniforms[4] = {static_cast<float>(clamped.left) / GetEFBWidth(),
                               static_cast<float>(clamped.top) / GetEFBHeight(),
                               static_cast<float>(clamped.GetWidth()) / GetEFBWidth(),
                               static_cast<float>(clamped.GetHeight()) / GetEFBHeight()};
    g_vertex_manager->UploadUtilityUniforms(uniforms, sizeof(uniforms));
  }
  g_gfx->SetAndDiscardFramebuffer(m_efb_depth_resolve_framebuffer.get());
  g_gfx->SetViewportAndScissor(clamped);
  // The single-sample case borrows the pipeline of the depth cache. It fits because the cache and
  // the resolve texture are both R32F.
  g_gfx->SetPipeline(IsEFBMultisampled() ? m_efb_depth_resolve_pipeline.get()
                                         : m_efb_depth_cache.copy_pipeline.get());
  g_gfx->SetTexture(0, m_efb_depth_texture.get());
  g_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
  g_gfx->Draw(0, 3);
  g_gfx->EndUtilityDrawing();
  m_efb_depth_resolve_texture->FinishedRendering();
  return m_efb_depth_resolve_texture.get();
}

// Peeks need native resolution, so any other scale goes through the tile-sized cache texture.
// Depth takes that route at native scale too if a direct copy isn't possible.
bool FramebufferManager::NeedsCacheCopy(bool depth) const
{
  return GetEFBScale() != 1 || (depth && IsDepthCopyForced());
}

bool FramebufferManager::IsCacheUsable(bool depth) const
{
  // After a failed re-creation the EFB or its caches may be missing.
  const EFBCacheData& data = depth ? m_efb_depth_cache : m_efb_color_cache;
  // The copy framebuffer and pipeline are required only if the copy is used, as at native scale
  // they may rightly be missing.
  return m_efb_framebuffer && data.readback_texture && !data.tiles.empty() &&
         (!NeedsCacheCopy(depth) || (data.framebuffer && data.copy_pipeline));
}

// Integer division picks the row and column. With tiles of 64 and 10 in a row, x = 130 and y = 70
// fall in column 2 of row 1, so the index is 12. Both coordinates must lie inside the EFB.
u32 FramebufferManager::GetEFBCacheTileIndex(u32 x, u32 y) const
{
  if (m_efb_cache_tile_size == 0)
    return 0;
  return (y / m_efb_cache_tile_size) * m_efb_cache_tile_row_stride + x / m_efb_cache_tile_size;
}

// The value starts at 0 because ReadEFBCache leaves it untouched for a pixel outside the EFB or a
// cache that can't be used; such a peek returns 0.
u32 FramebufferManager::PeekEFBColor(u32 x, u32 y)
{
  u32 value = 0;
  ReadEFBCache(false, x, y, &value);
  return value;
}

float FramebufferManager::PeekEFBDepth(u32 x, u32 y)
{
  float value = 0.0f;
  ReadEFBCache(true, x, y, &value);
  return value;
}

void FramebufferManager::ReadEFBCache(bool depth, u32 x, u32 y, void* value)
{
  if (x >= EFB_WIDTH || y >= EFB_HEIGHT || !IsCacheUsable(depth))
    return;
  // The tiles and the staging texture follow the backend's orientation, so the row is flipped
  // before the tile is looked up. With a height of 528, row 0 becomes row 527.
  if (g_backend_info.bUsesLowerLeftOrigin)
    y = EFB_HEIGHT - 1 - y;

  EFBCacheData& data = depth ? m_efb_depth_cache : m_efb_color_cache;
  const u32 tile = GetEFBCacheTileIndex(x, y);
  if (!data.tiles[tile].present)
    PopulateEFBCache(depth, tile, false);
  // Marks the tile as read in the current frame. OnEndOfFrame ages this bit, and RefreshPeekCache
  // uses it to decide which tiles to fetch ahead.
  data.tiles[tile].frame_access_mask |= 1;
  // Set when a tile was copied asynchronously. The wait for the GPU is put off until a peek really
  // needs the pixels.
  if (data.needs_flush)
  {
    data.readback_texture->Flush();
    data.needs_flush = false;
  }
  data.readback_texture->ReadTexel(x, y, value);
}

// Copies one tile from the EFB to its place in the staging texture. A synchronous call waits for
// the pixels; an asynchronous one leaves that to the next peek. Queued pokes are drawn first,
// since the copy would otherwise miss them and overwrite what they put in the staging texture.
void FramebufferManager::PopulateEFBCache(bool depth, u32 tile_index, bool async)
{
  FlushEFBPokes();
  if (g_vertex_manager)
    g_vertex_manager->OnCPUEFBAccess();

  EFBCacheData& data = depth ? m_efb_depth_cache : m_efb_color_cache;
  Rectangle native{0, 0, static_cast<int>(EFB_WIDTH), static_cast<int>(EFB_HEIGHT)};
  if (const u32 tile = m_efb_cache_tile_size; tile != 0)
  {
    // Reverses GetEFBCacheTileIndex: with tiles of 64 and 10 in a row, index 12 starts at x = 128,
    // y = 64. The far edges are cut to the EFB, so tiles in the last row or column can be smaller.
    const u32 x0 = tile * (tile_index % m_efb_cache_tile_row_stride);
    const u32 y0 = tile * (tile_index / m_efb_cache_tile_row_stride);
    native = {static_cast<int>(x0), static_cast<int>(y0),
              static_cast<int>(std::min(x0 + tile, EFB_WIDTH)),
              static_cast<int>(std::min(y0 + tile, EFB_HEIGHT))};
  }
  const Rectangle scaled = ConvertEFBRectangle(native);

  AbstractTexture* source = depth ? ResolveEFBDepthTexture(scaled) : ResolveEFBColorTexture(scaled);
  if (NeedsCacheCopy(depth))
  {
    g_gfx->BeginUtilityDrawing();
    source->FinishedRendering();
    // Offset and size of the tile as fractions of the EFB. At scale 2 on an EFB 640 wide, native
    // columns 64 to 128 are 128 to 256 of 1280, so both values are 0.1.
    const float uniforms[4] = {static_cast<float>(scaled.left) / GetEFBWidth(),
                               static_cast<float>(scaled.top) / GetEFBHeight(),
                               static_cast<float>(scaled.GetWidth()) / GetEFBWidth(),
                               static_cast<float>(scaled.GetHeight()) / GetEFBHeight()};
    if (g_vertex_manager)
      g_vertex_manager->UploadUtilityUniforms(uniforms, sizeof(uniforms));
    const Rectangle draw_rect{0, 0, native.GetWidth(), native.GetHeight()};
    g_gfx->SetAndDiscardFramebuffer(data.framebuffer.get());
    g_gfx->SetViewportAndScissor(draw_rect);
    g_gfx->SetPipeline(data.copy_pipeline.get());
    g_gfx->SetTexture(0, source);
    // Colour is filtered while it shrinks to native size. Depth takes a single real sample,
    // because a blend across an edge would give a depth that belongs to neither surface.
    g_gfx->SetSamplerState(0, depth ? RenderState::GetPointSamplerState()
                                    : RenderState::GetLinearSamplerState());
    g_gfx->Draw(0, 3);
    // The tile was drawn at the corner of the cache texture and moves here to its own position in
    // the staging texture, so peeks can use plain EFB coordinates.
    data.readback_texture->CopyFromTexture(data.texture.get(), draw_rect, 0, 0, native);
    g_gfx->EndUtilityDrawing();
  }
  else
  {
    // At native scale the source and the staging texture share coordinates, so one rectangle
    // serves for both.
    data.readback_texture->CopyFromTexture(source, native, 0, 0, native);
  }

  if (async)
  {
    data.needs_flush = true;
  }
  else
  {
    data.readback_texture->Flush();
    data.needs_flush = false;
  }
  data.out_of_date = false;
  data.has_active_tiles = true;
  data.tiles[tile_index].present = true;
}

void FramebufferManager::CreatePokeVertices(std::vector<EFBPokeVertex>& list, u32 x, u32 y, float z,
                                            u32 color) const
{
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  // A large point covers the pixel from its centre, hence the added 0.5. The fourth component
  // carries the EFB scale, the number of target pixels an EFB pixel spans on each side.
  if (g_backend_info.bSupportsLargePoints)
  {
    list.push_back(
        {{(fx + 0.5f) * EFB_PIXEL_CLIP_WIDTH - 1.0f, 1.0f - (fy + 0.5f) * EFB_PIXEL_CLIP_HEIGHT, z,
          static_cast<float>(GetEFBScale())},
         color});
    return;
  }

  // Two triangles cover the pixel exactly. Clip space has y pointing up, so x = 0, y = 0 starts at
  // (-1, 1), the top left corner, and y2 lies below y1.
  const float x1 = fx * EFB_PIXEL_CLIP_WIDTH - 1.0f;
  const float y1 = 1.0f - fy * EFB_PIXEL_CLIP_HEIGHT;
  const float x2 = x1 + EFB_PIXEL_CLIP_WIDTH;
  const float y2 = y1 - EFB_PIXEL_CLIP_HEIGHT;
  for (const auto& [vx, vy] : {std::pair{x1, y1}, std::pair{x2, y1}, std::pair{x1, y2},
                               std::pair{x1, y2}, std::pair{x2, y1}, std::pair{x2, y2}})
  {
    list.push_back({{vx, vy, z, 1.0f}, color});
  }
}

// Queues the pixel for the GPU and updates the cached copy, so a peek after a poke needs no new
// readback. Pokes outside the EFB, or made while the cache can't be used, are dropped.
void FramebufferManager::QueuePoke(bool depth, u32 x, u32 y, float z, u32 color, const void* value)
{
  if (x >= EFB_WIDTH || y >= EFB_HEIGHT || !IsCacheUsable(depth))
    return;
  std::vector<EFBPokeVertex>& list = depth ? m_depth_poke_vertices : m_color_poke_vertices;
  // Flushes while there is still room for VERTICES_PER_POKE_QUAD more vertices, so one upload
  // stays within MAX_POKE_VERTICES. The flush empties both lists, and the reference to this one
  // stays valid.
  if (list.size() > MAX_POKE_VERTICES - VERTICES_PER_POKE_QUAD)
    FlushEFBPokes();
  CreatePokeVertices(list, x, y, z, color);

  // A cached tile sees the poke at once.
  if (g_backend_info.bUsesLowerLeftOrigin)
    y = EFB_HEIGHT - 1 - y;
  // The vertices were made from the unflipped row; the flip above serves the staging texture
  // alone. A tile that isn't present needs no write, as filling it draws the queued pokes first.
  EFBCacheData& data = depth ? m_efb_depth_cache : m_efb_color_cache;
  if (data.tiles[GetEFBCacheTileIndex(x, y)].present)
    data.readback_texture->WriteTexel(x, y, value);
}

void FramebufferManager::PokeEFBColor(u32 x, u32 y, u32 color)
{
  QueuePoke(false, x, y, 0.0f, color, &color);
}

void FramebufferManager::PokeEFBDepth(u32 x, u32 y, float depth)
{
  QueuePoke(true, x, y, depth, 0, &depth);
}

void FramebufferManager::FlushEFBPokes()
{
  DrawPokeVertices(m_color_poke_vertices, m_color_poke_pipeline.get());
  DrawPokeVertices(m_depth_poke_vertices, m_depth_poke_pipeline.get());
}

// Binds no framebuffer itself, and the viewport is that of the EFB, so the EFB is expected to be
// bound already.
void FramebufferManager::DrawPokeVertices(std::vector<EFBPokeVertex>& list,
                                          const AbstractPipeline* pipeline)
{
  if (list.empty())
    return;
  if (g_vertex_manager && pipeline && m_efb_framebuffer)
  {
    g_gfx->BeginUtilityDrawing();
    u32 base_vertex = 0;
    u32 base_index = 0;
    g_vertex_manager->UploadUtilityVertices(list.data(), sizeof(EFBPokeVertex),
                                            static_cast<u32>(list.size()), nullptr, 0, &base_vertex,
                                            &base_index);
    g_gfx->SetViewportAndScissor(m_efb_framebuffer->GetRect());
    g_gfx->SetPipeline(pipeline);
    g_gfx->Draw(base_vertex, static_cast<u32>(list.size()));
    g_gfx->EndUtilityDrawing();
  }
  // Emptied even if the draw was skipped for want of a vertex manager, pipeline or EFB, so the
  // list can't keep growing and old pokes don't turn up later.
  list.clear();
}

// Called when the EFB changes behind the cache. With deferred invalidation the tiles stay
// readable, though stale, until InvalidatePeekCache runs; otherwise they are dropped here. A cache
// with no active tiles has nothing to go stale and isn't marked.
void FramebufferManager::FlagPeekCacheAsOutOfDate()
{
  for (EFBCacheData* data : {&m_efb_color_cache, &m_efb_depth_cache})
  {
    if (data->has_active_tiles)
      data->out_of_date = true;
  }
  if (!g_active_config.bEFBAccessDeferInvalidation)
    InvalidatePeekCache(true);
}

// Unless forced, a cache is dropped only if it was flagged as out of date. The access masks are
// kept, since RefreshPeekCache needs them to know which of the dropped tiles were in use.
void FramebufferManager::InvalidatePeekCache(bool forced)
{
  for (EFBCacheData* data : {&m_efb_color_cache, &m_efb_depth_cache})
  {
    if (!forced && !data->out_of_date)
      continue;
    if (data->has_active_tiles)
    {
      for (EFBCacheTile& tile : data->tiles)
        tile.present = false;
      // Requested only if tiles were really lost, so repeated invalidations of an empty cache
      // cause no further refresh.
      data->needs_refresh = true;
    }
    data->has_active_tiles = false;
    data->out_of_date = false;
  }
}

// Fetches dropped tiles that were peeked in recent frames before the CPU asks for them again, so
// that a later peek finds the copy already under way instead of stalling for a new one.
void FramebufferManager::RefreshPeekCache()
{
  if (!m_efb_color_cache.needs_refresh && !m_efb_depth_cache.needs_refresh)
    return;

  bool populated = false;
  for (u32 i = 0; i < GetEFBCacheTileCount(); ++i)
  {
    for (const bool depth : {false, true})
    {
      const EFBCacheTile& tile = (depth ? m_efb_depth_cache : m_efb_color_cache).tiles[i];
      // A nonzero mask means a peek within the frames the mask still remembers. Tiles that nobody
      // has read lately are left until a peek asks for them.
      if (tile.frame_access_mask != 0 && !tile.present)
      {
        PopulateEFBCache(depth, i, true);
        populated = true;
      }
    }
  }
  m_efb_color_cache.needs_refresh = false;
  m_efb_depth_cache.needs_refresh = false;
  // Start the copies now; the tiles are read back while emulation continues.
  if (populated)
    g_gfx->Flush();
}

// Ages the access history by one frame. A tile read in a single frame goes from 1 to 2 to 4 and so
// on, until the bit is shifted out and the tile is no longer refreshed ahead of time.
void FramebufferManager::OnEndOfFrame()
{
  for (u32 i = 0; i < GetEFBCacheTileCount(); ++i)
  {
    m_efb_color_cache.tiles[i].frame_access_mask <<= 1;
    m_efb_depth_cache.tiles[i].frame_access_mask <<= 1;
  }
}

// Pokes are flushed first, so a saved state includes them and a loaded one isn't overdrawn by
// pokes from before the load.
void FramebufferManager::DoState(PointerWrap& p)
{
  FlushEFBPokes();
  p.Do(m_prev_efb_format);

  // The setting decides when saving. When loading, the stored flag replaces it, so the reader
  // follows what the state holds whatever the current setting is.
  bool has_contents = Config::Get(Config::GFX_SAVE_TEXTURE_CACHE_TO_STATE);
  p.Do(has_contents);
  if (!has_contents || !g_texture_cache)
    return;

  if (!p.IsReadMode())
  {
    // Single-sample records: colour as RGBA8, depth as 32-bit float, without the render target.
    AbstractTexture* color = ResolveEFBColorTexture(m_efb_color_texture->GetConfig().GetRect());
    // Asks for R32F because the record below is described in that format, whichever format the
    // depth buffer has.
    AbstractTexture* depth =
        ResolveEFBDepthTexture(m_efb_depth_texture->GetConfig().GetRect(), true);
    const TextureConfig& efb = m_efb_color_texture->GetConfig();
    g_texture_cache->WriteTextureToState(color,
                                         TextureConfig(efb.width, efb.height, efb.levels,
                                                       efb.layers, 1, AbstractTextureFormat::RGBA8,
                                                       0, AbstractTextureType::Texture_2DArray),
                                         p);
    g_texture_cache->WriteTextureToState(depth,
                                         TextureConfig(efb.width, efb.height, efb.levels,
                                                       efb.layers, 1, AbstractTextureFormat::R32F,
                                                       0, AbstractTextureType::Texture_2DArray),
                                         p);
    return;
  }

  // The cached tiles show the EFB from before the load, so they go whether the restore succeeds or
  // not.
  InvalidatePeekCache(true);
  // Read in the order they were written, colour before depth. Both are read before any check, so
  // the position in the state moves past both records.
  std::optional<TextureCacheBase::PoolTexture> color = g_texture_cache->ReadTextureFromState(p);
  std::optional<TextureCacheBase::PoolTexture> depth = g_texture_cache->ReadTextureFromState(p);
  // The mode is tested again in case the wrapper left read mode during the reads. A state with
  // another layer count, such as a stereo one loaded in mono, can't be drawn into this EFB and is
  // refused.
  if (!p.IsReadMode() || !color || !depth || !color->texture || !depth->texture ||
      color->texture->GetLayers() != m_efb_color_texture->GetLayers() || !m_efb_restore_pipeline)
  {
    WARN_LOG_FMT(VIDEO, "Failed to deserialize EFB contents. Clearing instead.");
    ClearEFBFramebuffer();
    return;
  }

  // A state from another internal resolution is filtered to this one.
  const bool rescale = color->texture->GetWidth() != m_efb_color_texture->GetWidth() ||
                       color->texture->GetHeight() != m_efb_color_texture->GetHeight();
  g_gfx->BeginUtilityDrawing();
  // The old contents may be discarded, because the draw covers the whole EFB and writes both
  // colour and depth.
  g_gfx->SetAndDiscardFramebuffer(m_efb_framebuffer.get());
  g_gfx->SetViewportAndScissor(m_efb_framebuffer->GetRect());
  g_gfx->SetPipeline(m_efb_restore_pipeline.get());
  g_gfx->SetTexture(0, color->texture.get());
  g_gfx->SetTexture(1, depth->texture.get());
  g_gfx->SetSamplerState(0, rescale ? RenderState::GetLinearSamplerState()
                                    : RenderState::GetPointSamplerState());
  // Depth isn't filtered even when the sizes differ, since blended depths would invent surfaces
  // between near and far objects.
  g_gfx->SetSamplerState(1, RenderState::GetPointSamplerState());
  g_gfx->Draw(0, 3);
  g_gfx->EndUtilityDrawing();
}
