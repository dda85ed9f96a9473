#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/LinearDiskCache.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"
#include "VideoCommon/Shaders/GXPipelineTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Shaders/TextureConverterShaderGen.h"

enum class APIType : u32;
enum class TextureFormat : u32;
enum class TLUTFormat : u32;

namespace VideoCommon
{
class ConsoleServices;

// The pipeline identity rewritten to what the backend and its driver can do (logic operations,
// dual-source blending, shader blending, early depth, point and line expansion). The argument
// is not changed.
GXPipelineUid ApplyDriverBugs(const GXPipelineUid& in);

// "<Cache/Shaders/>[<API>-]<type>[-<game ID>][-<host word>].cache"; creates the folder.
std::string GetDiskShaderCacheFileName(APIType api_type, std::string_view type, bool include_gameid,
                                       bool include_host_config, bool include_api = true,
                                       std::string_view game_id = {});

// Owns every compiled shader and pipeline of GX drawing and the utility pipelines of the video
// code. Everything but the work items' Compile runs on the video thread.
class ShaderCache final
{
public:
  ShaderCache();
  ~ShaderCache();
  ShaderCache(const ShaderCache&) = delete;
  ShaderCache& operator=(const ShaderCache&) = delete;

  // The console must outlive the cache.
  bool Initialize(ConsoleServices& console);
  // Disk caches, the uber enumeration, precompilation and the optional wait for it.
  void LoadAndPrecompile();
  // After a host-configuration change; the new word was stored with SetHostConfig first.
  void Reload();
  // Stops the workers, drops queued work and closes the identity file.
  void Shutdown();

  void SetHostConfig(const ShaderHostConfig& host_config) { m_host_config = host_config; }
  // Hands finished work back (the frame-end hook).
  void RetrieveAsyncShaders();
  // Blocks until everything queued is compiled and installed.
  void WaitForAsyncCompiler();

  // Compiles on this thread when needed; null when compilation failed.
  const AbstractPipeline* GetPipelineForUid(const GXPipelineUid& uid);
  // A value (possibly null) once compiled; empty while pending or just queued.
  std::optional<const AbstractPipeline*> GetPipelineForUidAsync(const GXPipelineUid& uid);
  const AbstractPipeline* GetUberPipelineForUid(const GXUberPipelineUid& uid);

  // The configuration a pipeline of the identity is built from, compiling missing shaders now;
  // none when a shader failed.
  std::optional<AbstractPipelineConfig> BuildPipelineConfig(const GXPipelineUid& uid);
  std::optional<AbstractPipelineConfig> BuildUberPipelineConfig(const GXUberPipelineUid& uid);

  const AbstractPipeline* GetTextureReinterpretPipeline(TextureFormat from_format,
                                                        TextureFormat to_format);
  // The utility objects of EFB copies and texture conversion, made on first use; a failed one
  // stays null.
  const AbstractPipeline*
  GetEFBCopyToVRAMPipeline(const TextureConverterShaderGen::TCShaderUid& uid);
  const AbstractPipeline* GetEFBCopyToRAMPipeline(const EFBCopyParams& uid);
  const AbstractPipeline* GetPaletteConversionPipeline(TLUTFormat format);
  const AbstractShader* GetTextureDecodingShader(TextureFormat format,
                                                 std::optional<TLUTFormat> palette_format);

  static constexpr std::size_t NUM_PALETTE_CONVERSION_SHADERS = 3;

  const AbstractShader* GetScreenQuadVertexShader() const
  {
    return m_screen_quad_vertex_shader.get();
  }
  const AbstractShader* GetTextureCopyVertexShader() const
  {
    return m_texture_copy_vertex_shader.get();
  }
  const AbstractShader* GetTexcoordGeometryShader() const
  {
    return m_texcoord_geometry_shader.get();
  }
  const AbstractShader* GetColorGeometryShader() const { return m_color_geometry_shader.get(); }
  const AbstractShader* GetEFBCopyVertexShader() const { return m_efb_copy_vertex_shader.get(); }
  const AbstractShader* GetTextureCopyPixelShader() const
  {
    return m_texture_copy_pixel_shader.get();
  }
  const AbstractShader* GetColorPixelShader() const { return m_color_pixel_shader.get(); }
  const AbstractPipeline* GetRGBA8CopyPipeline() const { return m_copy_rgba8_pipeline.get(); }
  const AbstractPipeline* GetRGBA8StereoCopyPipeline() const
  {
    return m_rgba8_stereo_copy_pipeline.get();
  }

  // How many entries the maps hold, for the cache's own tests and statistics.
  std::size_t GetPipelineCount() const { return m_gx_pipeline_cache.size(); }
  std::size_t GetUberPipelineCount() const { return m_gx_uber_pipeline_cache.size(); }

private:
  template <typename Uid> struct ShaderModuleCache
  {
    struct Shader
    {
      std::unique_ptr<AbstractShader> shader;
      bool pending = false;
    };
    std::map<Uid, Shader> shader_map;
    Common::LinearDiskCache<Uid> disk_cache;
  };
  struct PipelineEntry
  {
    std::unique_ptr<AbstractPipeline> pipeline;
    bool pending = false;
  };

  template <typename Uid> class PipelineJob;
  template <typename Uid> class ShaderJob;

  void LoadCaches();
  void LoadPipelineUIDCache();
  void AppendPipelineUID(const GXPipelineUid& uid);
  void ClosePipelineUIDCache();
  void DropCompiledObjects();
  bool CreateSharedObjects();
  void QueueUberShaderPipelines();
  void QueueMissingPipelines();
  void QueuePipeline(const GXPipelineUid& uid, u32 priority);
  void QueuePipeline(const GXUberPipelineUid& uid, u32 priority);

  template <typename Uid>
  void LoadShaderCache(ShaderModuleCache<Uid>& cache, std::string_view type, ShaderStage stage,
                       bool include_gameid);
  template <typename SerializedUid, typename Uid>
  void LoadPipelineCache(std::map<Uid, PipelineEntry>& map,
                         Common::LinearDiskCache<SerializedUid>& disk_cache, std::string_view type,
                         bool include_gameid);
  template <typename Uid> void CloseShaderCache(ShaderModuleCache<Uid>& cache);

  std::string CacheFileName(std::string_view type, bool include_gameid) const;

  // Generate and compile one shader; run wherever they are called, the workers included.
  std::unique_ptr<AbstractShader> CompileShader(const VertexShaderUid& uid) const;
  std::unique_ptr<AbstractShader> CompileShader(const UberShader::VertexShaderUid& uid) const;
  std::unique_ptr<AbstractShader> CompileShader(const PixelShaderUid& uid) const;
  std::unique_ptr<AbstractShader> CompileShader(const UberShader::PixelShaderUid& uid) const;
  std::unique_ptr<AbstractShader> CompileShader(const GeometryShaderUid& uid) const;

  // Stores a compiled shader (the first one wins) and mirrors its binary to the disk cache.
  template <typename Uid>
  const AbstractShader* StoreShader(ShaderModuleCache<Uid>& cache, const Uid& uid,
                                    std::unique_ptr<AbstractShader> shader);
  const AbstractShader* Insert(const VertexShaderUid& uid, std::unique_ptr<AbstractShader> shader);
  const AbstractShader* Insert(const UberShader::VertexShaderUid& uid,
                               std::unique_ptr<AbstractShader> shader);
  const AbstractShader* Insert(const PixelShaderUid& uid, std::unique_ptr<AbstractShader> shader);
  const AbstractShader* Insert(const UberShader::PixelShaderUid& uid,
                               std::unique_ptr<AbstractShader> shader);
  const AbstractShader* Insert(const GeometryShaderUid& uid,
                               std::unique_ptr<AbstractShader> shader);

  // The shader of an identity, compiled now when missing or pending.
  template <typename Uid>
  const AbstractShader* GetOrCompileShader(ShaderModuleCache<Uid>& cache, const Uid& uid);

  template <typename Uid, typename VertexCache, typename PixelCache>
  std::optional<AbstractPipelineConfig> BuildConfig(const Uid& patched, VertexCache& vertex_cache,
                                                    PixelCache& pixel_cache,
                                                    AbstractPipelineUsage usage);
  std::optional<AbstractPipelineConfig> BuildConfigFor(const GXPipelineUid& uid)
  {
    return BuildPipelineConfig(uid);
  }
  std::optional<AbstractPipelineConfig> BuildConfigFor(const GXUberPipelineUid& uid)
  {
    return BuildUberPipelineConfig(uid);
  }

  template <typename Uid, typename DiskCache>
  const AbstractPipeline* StorePipeline(std::map<Uid, PipelineEntry>& map, DiskCache& disk_cache,
                                        const Uid& uid, std::unique_ptr<AbstractPipeline> pipeline);
  const AbstractPipeline* InsertGXPipeline(const GXPipelineUid& uid,
                                           std::unique_ptr<AbstractPipeline> pipeline);
  const AbstractPipeline* InsertGXUberPipeline(const GXUberPipelineUid& uid,
                                               std::unique_ptr<AbstractPipeline> pipeline);
  // The specialized and uber forms by identity type, for the pipeline jobs.
  const AbstractPipeline* InsertPipeline(const GXPipelineUid& uid,
                                         std::unique_ptr<AbstractPipeline> pipeline)
  {
    return InsertGXPipeline(uid, std::move(pipeline));
  }
  const AbstractPipeline* InsertPipeline(const GXUberPipelineUid& uid,
                                         std::unique_ptr<AbstractPipeline> pipeline)
  {
    return InsertGXUberPipeline(uid, std::move(pipeline));
  }
  static GXPipelineUid PatchForHost(const GXPipelineUid& uid) { return ApplyDriverBugs(uid); }
  static GXUberPipelineUid PatchForHost(const GXUberPipelineUid& uid)
  {
    return ApplyUberDriverBugs(uid);
  }
  ShaderModuleCache<VertexShaderUid>& VertexCacheFor(const GXPipelineUid&) { return m_vs_cache; }
  ShaderModuleCache<UberShader::VertexShaderUid>& VertexCacheFor(const GXUberPipelineUid&)
  {
    return m_uber_vs_cache;
  }
  ShaderModuleCache<PixelShaderUid>& PixelCacheFor(const GXPipelineUid&) { return m_ps_cache; }
  ShaderModuleCache<UberShader::PixelShaderUid>& PixelCacheFor(const GXUberPipelineUid&)
  {
    return m_uber_ps_cache;
  }
  void AddUberPipelineEntry(const GXUberPipelineUid& uid);
  // A utility pipeline of the screen-quad kind around one pixel shader.
  std::unique_ptr<AbstractPipeline> CreateUtilityPipeline(const AbstractShader* vertex_shader,
                                                          const AbstractShader* geometry_shader,
                                                          const AbstractShader* pixel_shader,
                                                          FramebufferState framebuffer_state) const;

  // The uber identity adjusted to the backend, as ApplyDriverBugs does for specialized ones.
  static GXUberPipelineUid ApplyUberDriverBugs(const GXUberPipelineUid& in);
  PixelShaderUid HostPixelShaderUid(const PixelShaderUid& uid) const;
  UberShader::PixelShaderUid HostPixelShaderUid(const UberShader::PixelShaderUid& uid) const;

  APIType m_api_type;
  ShaderHostConfig m_host_config{};
  ConsoleServices* m_console = nullptr;
  std::unique_ptr<AsyncShaderCompiler> m_async_shader_compiler;

  std::unique_ptr<AbstractShader> m_screen_quad_vertex_shader;
  std::unique_ptr<AbstractShader> m_texture_copy_vertex_shader;
  std::unique_ptr<AbstractShader> m_efb_copy_vertex_shader;
  std::unique_ptr<AbstractShader> m_texcoord_geometry_shader;
  std::unique_ptr<AbstractShader> m_color_geometry_shader;
  std::unique_ptr<AbstractShader> m_texture_copy_pixel_shader;
  std::unique_ptr<AbstractShader> m_color_pixel_shader;

  ShaderModuleCache<VertexShaderUid> m_vs_cache;
  ShaderModuleCache<GeometryShaderUid> m_gs_cache;
  ShaderModuleCache<PixelShaderUid> m_ps_cache;
  ShaderModuleCache<UberShader::VertexShaderUid> m_uber_vs_cache;
  ShaderModuleCache<UberShader::PixelShaderUid> m_uber_ps_cache;

  std::map<GXPipelineUid, PipelineEntry> m_gx_pipeline_cache;
  std::map<GXUberPipelineUid, PipelineEntry> m_gx_uber_pipeline_cache;
  File::IOFile m_gx_pipeline_uid_cache_file;
  Common::LinearDiskCache<SerializedGXPipelineUid> m_gx_pipeline_disk_cache;
  Common::LinearDiskCache<SerializedGXUberPipelineUid> m_gx_uber_pipeline_disk_cache;

  std::unique_ptr<AbstractPipeline> m_copy_rgba8_pipeline;
  std::unique_ptr<AbstractPipeline> m_rgba8_stereo_copy_pipeline;
  std::map<TextureConverterShaderGen::TCShaderUid, std::unique_ptr<AbstractPipeline>>
      m_efb_copy_to_vram_pipelines;
  std::map<EFBCopyParams, std::unique_ptr<AbstractPipeline>> m_efb_copy_to_ram_pipelines;
  std::array<std::unique_ptr<AbstractPipeline>, NUM_PALETTE_CONVERSION_SHADERS>
      m_palette_conversion_pipelines;
  std::map<std::pair<TextureFormat, TextureFormat>, std::unique_ptr<AbstractPipeline>>
      m_texture_reinterpret_pipelines;
  // Keyed by the texture format and the palette format, 0 without a palette.
  std::map<std::pair<TextureFormat, u32>, std::unique_ptr<AbstractShader>>
      m_texture_decoding_shaders;

  Common::EventHook m_frame_end_handler;
};
} // namespace VideoCommon

extern std::unique_ptr<VideoCommon::ShaderCache> g_shader_cache;
