/*
 * Builds, stores and hands out the shaders and pipelines of the video backend, both the
 * specialized and uber pipelines that draws use and the utility pipelines for EFB copies, palette
 * conversion and texture decoding. A pipeline identity is first adapted to the backend's
 * abilities, then its stages are looked up or compiled, and the resulting config becomes a
 * pipeline stored under the unadapted identity. Initialize comes first, then LoadAndPrecompile,
 * which fills the maps from disk and queues whatever has no pipeline yet. Work done on the
 * asynchronous compiler enters the maps only when its items are retrieved, so the maps need no
 * lock. Entries pass from pending to finished, and a finished entry holding null records a failure
 * that is not tried again.
 */
#include "VideoCommon/Shaders/ShaderCache.h"

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/OnScreenUI.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

std::unique_ptr<VideoCommon::ShaderCache> g_shader_cache;

namespace VideoCommon
{
namespace
{
// Compilation priorities: lower runs first.
constexpr u32 kPriorityAsyncRequest = 100;
// With 100, 200 and 300, a pipeline wanted by a draw overtakes the uber precompile, and the
// specialized pipelines known from earlier runs come last. A pipeline job hands its own priority
// on to the shaders it queues, so stages compile with the urgency of the pipeline that waits for
// them.
constexpr u32 kPriorityUberPrecompile = 200;
constexpr u32 kPriorityKnownPipeline = 300;

constexpr u32 kPipelineUIDCacheMagic = 0x44495550; // "PUID"
// Must change whenever the layout or meaning of SerializedGXPipelineUid changes: records are
// stored as raw bytes, and the size check notices only some layout changes. A file with another
// version is not converted, LoadPipelineUIDCache writes it anew.
constexpr u32 kPipelineUIDCacheVersion = 8;
// The magic and the version, 8 bytes in all; the records follow without padding.
constexpr u64 kPipelineUIDCacheHeaderSize = 2 * sizeof(u32);

// Blending words of the uber enumeration with a dynamic vertex loader.
constexpr u32 kNoAlphaUpdateBlend = 0x20808;
constexpr u32 kNoColorUpdateBlend = 0x20810;
// Blending on, colour and alpha update, dual-source, src alpha / inv src alpha, one / zero.
constexpr u32 kDualSourceBlend = 0x22599;

// The text becomes the prefix of cache file names, so altering it makes existing files
// unreachable. An API without a case gives an empty prefix.
std::string_view APIText(APIType api_type)
{
  switch (api_type)
  {
  case APIType::OpenGL:
    return "OpenGL";
  case APIType::D3D:
    return "D3D";
  case APIType::Vulkan:
    return "Vulkan";
  case APIType::Metal:
    return "Metal";
  default:
    return "";
  }
}

bool UsesVSLinePointExpansion()
{
  return g_active_config.UseVSForLinePointExpand();
}

void WarnLogicOpApproximation(const BlendingState& state)
{
  if (!state.LogicOpApproximationIsExact())
  {
    WARN_LOG_FMT(VIDEO,
                 "Approximating logic op with blending, this will produce incorrect rendering.");
  }
}

// Vertex and pixel shaders are counted as they are stored, compiled or loaded; geometry shaders
// are not.
void CountStoredShader(ShaderStage stage)
{
  if (stage == ShaderStage::Pixel)
  {
    ++g_stats.num_pixel_shaders_created;
    ++g_stats.num_pixel_shaders_alive;
  }
  else if (stage == ShaderStage::Vertex)
  {
    ++g_stats.num_vertex_shaders_created;
    ++g_stats.num_vertex_shaders_alive;
  }
}

std::string GeometryShaderName(const GeometryShaderUid& uid)
{
  const geometry_shader_uid_data* data = uid.GetUidData();
  return fmt::format("Geometry shader: passthrough: {}, {} tex gens, primitive type {}",
                     IsGeometryPassthrough(uid), static_cast<u32>(data->num_texgens),
                     static_cast<u32>(data->primitive));
}
} // namespace

// Rewrites a copy of the identity into one the current backend can build; the input stays
// unchanged and remains the key of the pipeline map, while the shader maps are keyed by the
// rewritten stages. The steps are ordered, since later ones read the blend and depth state left by
// earlier ones.
GXPipelineUid ApplyDriverBugs(const GXPipelineUid& in)
{
  GXPipelineUid out = in;
  pixel_shader_uid_data* ps = out.ps_uid.GetUidData();
  BlendingState& blend = out.blending_state;

  // Without depth writes there is nothing that forcing the early test would protect, so the plain
  // early mode is enough. This also keeps such pipelines out of the two ForcedEarly workarounds
  // below.
  if (ps->GetDepthMode() == DepthTestMode::ForcedEarly && !out.depth_state.updateenable)
    ps->depth_mode = static_cast<u32>(DepthTestMode::Early);

  // Framebuffer fetch is excluded because the shader can then carry out the logic op exactly,
  // which the framebuffer fetch block below arranges.
  if (blend.logic_op_enable && !g_backend_info.bSupportsLogicOp &&
      !g_backend_info.bSupportsFramebufferFetch)
  {
    WarnLogicOpApproximation(blend);
    // Asked, and the mode copied, before ApproximateLogicOpWithBlending rewrites the blending
    // state that both are read from.
    if (blend.LogicOpNeedsShaderOutput())
    {
      ps->logic_op_with_blend = true;
      ps->logic_op_mode = blend.logic_mode;
    }
    blend.ApproximateLogicOpWithBlending();
  }

  // Dual-source output is dropped where it is unsupported or unreliable and this blend gives the
  // same result without it. With framebuffer fetch this also matters further down: use_dual_src is
  // then false, so it no longer forces the whole blend into the shader.
  if (((!g_backend_info.bSupportsDualSourceBlend && g_backend_info.bSupportsFramebufferFetch) ||
       DriverDetails::HasBug(DriverDetails::BUG_DUAL_SOURCE_BLENDING)) &&
      !blend.RequiresDualSrc())
  {
    ps->no_dual_source_blend = true;
    blend.use_dual_src = false;
  }

  // Decides whether the pixel shader must do the blending itself, then moves the state over. For
  // example, with blending off, a logic op on and no native logic op, the second condition alone
  // sets shader_blending: the shader receives the logic op, the pipeline's is switched off, and
  // the blend_enable part is skipped.
  if (g_backend_info.bSupportsFramebufferFetch)
  {
    bool shader_blending = false;
    if ((DriverDetails::HasBug(DriverDetails::BUG_EARLY_DEPTH_DISCARD) ||
         !g_backend_info.bSupportsEarlyZ) &&
        ps->GetDepthMode() == DepthTestMode::ForcedEarly)
    {
      // The forced early test cannot be left to the fixed hardware stage here, so the shader takes
      // it over through framebuffer fetch. An enabled blend has to follow it into the shader,
      // which is why shader_blending starts from blend_enable.
      ps->depth_mode = static_cast<u32>(DepthTestMode::EarlyFramebufferFetch);
      ps->no_dual_source_blend = true;
      shader_blending = blend.blend_enable;
    }
    shader_blending |= blend.logic_op_enable && !g_backend_info.bSupportsLogicOp;
    shader_blending |= blend.use_dual_src && !g_backend_info.bSupportsDualSourceBlend;

    if (shader_blending)
    {
      // Each piece of state is copied into the shader identity before it is cleared in the
      // pipeline. Leaving it set in both would apply the operation twice, once in the shader and
      // once in the fixed blend stage.
      ps->no_dual_source_blend = true;
      if (blend.logic_op_enable)
      {
        ps->logic_op_enable = true;
        ps->logic_op_mode = blend.logic_mode;
        blend.logic_op_enable = false;
      }
      if (blend.blend_enable)
      {
        ps->blend_enable = true;
        ps->blend_src_factor = blend.src_factor;
        ps->blend_src_factor_alpha = blend.src_factor_alpha;
        ps->blend_dst_factor = blend.dst_factor;
        ps->blend_dst_factor_alpha = blend.dst_factor_alpha;
        ps->blend_subtract = blend.subtract;
        ps->blend_subtract_alpha = blend.subtract_alpha;
        blend.blend_enable = false;
      }
    }
  }

  // Has to stay after the framebuffer fetch block, which reads use_dual_src to learn that the
  // shader must blend. Cleared any earlier, a blend that truly needs the second source would reach
  // the fixed stage without it.
  if (!g_backend_info.bSupportsDualSourceBlend)
  {
    ps->no_dual_source_blend = true;
    blend.use_dual_src = false;
  }

  // Reached only on backends without framebuffer fetch, because with it the block above has
  // already replaced ForcedEarly whenever early Z is unsupported.
  if (ps->GetDepthMode() == DepthTestMode::ForcedEarly && !g_backend_info.bSupportsEarlyZ)
  {
    ASSERT(!ps->zfreeze);
    ps->depth_mode = static_cast<u32>(DepthTestMode::EarlyAlphaIgnored);
  }

  // Points and lines are turned into triangles by the vertex shader on this path. Other primitives
  // keep their vertex format and stay as they are.
  const auto primitive = static_cast<PrimitiveType>(out.rasterization_state.primitive);
  if (UsesVSLinePointExpansion() &&
      (primitive == PrimitiveType::Points || primitive == PrimitiveType::Lines))
  {
    vertex_shader_uid_data* vs = out.vs_uid.GetUidData();
    // The vertex shader reads the vertices itself, so it learns their layout from the format.
    if (out.vertex_format)
    {
      const VertexDeclaration& decl = out.vertex_format->GetVertexDeclaration();
      vs->position_three_elems = decl.position.components >= 3;
      // Cleared first, so a disabled coordinate set counts zero elements whatever the incoming
      // identity held.
      vs->texcoord_elements = 0;
      for (u32 i = 0; i < 8; ++i)
      {
        if (!decl.texcoords[i].enable)
          continue;
        ASSERT(decl.texcoords[i].components <= 3);
        vs->SetTexCoordElements(i, static_cast<u32>(decl.texcoords[i].components));
      }
    }
    // The old primitive is still in the local variable, so the kind of expansion can be chosen
    // from it although the state is overwritten just below.
    vs->vs_expand = static_cast<u32>(primitive == PrimitiveType::Points ? VertexExpansion::Point
                                                                        : VertexExpansion::Line);
    const PrimitiveType expanded = g_backend_info.bSupportsPrimitiveRestart
                                       ? PrimitiveType::TriangleStrip
                                       : PrimitiveType::Triangles;
    // The rasterization state and the geometry shader identity must name the same primitive, as
    // both end up in one pipeline. Strips are used only where primitive restart can separate one
    // expanded shape from the next.
    out.rasterization_state.primitive = static_cast<u32>(expanded);
    out.gs_uid.GetUidData()->primitive = static_cast<u32>(expanded);
    // Must follow the layout lookup above. With no fixed vertex input left, the format must not
    // split otherwise equal pipelines.
    out.vertex_format = nullptr;
  }

  return out;
}

// Joins the optional parts in a fixed order: API, type, game, host configuration. With Vulkan,
// type "gs", no game and host bits 0x1A the result is the folder followed by
// "Vulkan-gs-00001A.cache". The host bits are those current at the time of the call, so a changed
// configuration selects another file instead of reading entries made for the old one.
std::string GetDiskShaderCacheFileName(APIType api_type, std::string_view type, bool include_gameid,
                                       bool include_host_config, bool include_api,
                                       std::string_view game_id)
{
  const std::string& folder = File::GetUserPath(File::D_SHADERCACHE_IDX);
  if (!File::IsDirectory(folder))
    File::CreateDirs(folder);

  std::string name = folder;
  if (include_api)
    name += fmt::format("{}-", APIText(api_type));
  name += type;
  if (include_gameid)
    name += fmt::format("-{}", game_id);
  if (include_host_config)
    name += fmt::format("-{:06X}", ShaderHostConfig::GetCurrent().bits);
  name += ".cache";
  return name;
}

// A shader compiled on a worker and stored on the video thread.
template <typename Uid> class ShaderCache::ShaderJob final : public AsyncShaderCompiler::WorkItem
{
public:
  ShaderJob(ShaderCache* cache, const Uid& uid) : m_cache(cache), m_uid(uid) {}
  // Runs on a worker and therefore touches only its own members and the const CompileShader, not
  // the maps. It returns true even when compilation gave null: StoreShader then clears the pending
  // flag, so pipelines waiting for this stage stop waiting and fail instead of queuing themselves
  // forever.
  bool Compile() override
  {
    m_shader = m_cache->CompileShader(m_uid);
    return true;
  }
  void Retrieve() override { m_cache->Insert(m_uid, std::move(m_shader)); }

private:
  // Borrowed: the cache must stay alive for as long as the job is queued or running.
  ShaderCache* m_cache;
  Uid m_uid;
  std::unique_ptr<AbstractShader> m_shader;
};

// A specialized or uber pipeline: its shaders are queued first when missing, and the job
// queues itself again until they are ready.
template <typename Uid> class ShaderCache::PipelineJob final : public AsyncShaderCompiler::WorkItem
{
public:
  // Runs on the thread that queues the job, since it reads and extends the shader maps. The config
  // is built only when both stages are ready, so BuildConfig finds them without compiling; a
  // geometry shader not yet in its map is still compiled here, at once.
  PipelineJob(ShaderCache* cache, const Uid& uid, u32 priority)
      : m_cache(cache), m_uid(uid), m_priority(priority)
  {
    m_stages_ready = CheckStages();
    if (m_stages_ready)
      m_config = cache->BuildConfigFor(m_uid);
  }

  // On a round where the stages were not ready there is no config, and the item passes through the
  // compiler without doing work. It then serves only to bring Retrieve round again after the
  // shaders queued before it.
  bool Compile() override
  {
    if (m_config)
      m_pipeline = g_gfx->CreatePipeline(*m_config);
    return true;
  }

  void Retrieve() override
  {
    // A null m_pipeline is inserted as well, which marks the pipeline as failed. For a fresh
    // identity the usual course is two rounds: the first job queues both shaders and requeues the
    // pipeline here, the second finds them finished, builds the config and stores the result.
    if (m_stages_ready)
    {
      m_cache->InsertPipeline(m_uid, std::move(m_pipeline));
      return;
    }
    // The stages were still compiling: look again.
    m_cache->QueuePipeline(m_uid, m_priority);
  }

private:
  // Uses the same adaptation as BuildConfig, host adjustment of the pixel shader included. If the
  // two differed, this would wait for one shader and the build would then compile another on the
  // calling thread.
  bool CheckStages()
  {
    const Uid patched = m_cache->PatchForHost(m_uid);
    bool ready = CheckStage(m_cache->VertexCacheFor(m_uid), patched.vs_uid);
    // The operator `&=` evaluates the pixel stage even if the vertex stage is not ready, so both
    // are queued in the same round. A short-circuiting `&&` would delay the pixel shader by a
    // round.
    ready &= CheckStage(m_cache->PixelCacheFor(m_uid), m_cache->HostPixelShaderUid(patched.ps_uid));
    return ready;
  }

  template <typename StageUid>
  bool CheckStage(ShaderModuleCache<StageUid>& cache, const StageUid& uid)
  {
    // Three outcomes: unknown shaders are queued, pending ones are awaited, finished ones are
    // ready. A finished entry holding null counts as ready too, and BuildConfig then gives no
    // config.
    auto it = cache.shader_map.find(uid);
    if (it == cache.shader_map.end())
    {
      // Set before queuing, so that other pipelines sharing this shader wait for it instead of
      // queuing it again.
      cache.shader_map[uid].pending = true;
      m_cache->m_async_shader_compiler->QueueWorkItem(
          std::make_unique<ShaderJob<StageUid>>(m_cache, uid), m_priority);
      return false;
    }
    return !it->second.pending;
  }

  ShaderCache* m_cache;
  Uid m_uid;
  u32 m_priority;
  bool m_stages_ready = false;
  // Holds raw pointers to shaders owned by the cache's maps, so those shaders must not be dropped
  // while the job is outstanding. Reload therefore waits for the compiler before it clears
  // anything.
  std::optional<AbstractPipelineConfig> m_config;
  std::unique_ptr<AbstractPipeline> m_pipeline;
};

// APIType::Nothing stands until Initialize has run, and LoadAndPrecompile leaves the disk caches
// alone while it is set.
ShaderCache::ShaderCache() : m_api_type(APIType::Nothing) {}

ShaderCache::~ShaderCache()
{
  ClosePipelineUIDCache();
  DropCompiledObjects();
  m_frame_end_handler = {};
  if (m_async_shader_compiler)
  {
    m_async_shader_compiler->StopWorkerThreads();
    m_async_shader_compiler->ClearAllWork();
  }
}

// The API type and host configuration are set before CreateSharedObjects because the shader
// generators read them. No game pipeline is built here: that needs g_framebuffer_manager for the
// EFB state and is left to LoadAndPrecompile. The console object is borrowed and must outlive this
// cache. On false, neither the compiler nor the frame handler exists.
bool ShaderCache::Initialize(ConsoleServices& console)
{
  m_console = &console;
  m_api_type = g_backend_info.api_type;
  m_host_config = ShaderHostConfig::GetCurrent();

  if (!CreateSharedObjects())
    return false;

  m_async_shader_compiler = g_gfx->CreateAsyncShaderCompiler();
  // Finished work is taken over once per frame, so an asynchronously requested pipeline becomes
  // visible to draws at a frame boundary at the earliest, unless something waits for the compiler.
  m_frame_end_handler = VideoEvents::FrameEndEvent.Register([this](VideoCommon::ConsoleServices&)
                                                            { RetrieveAsyncShaders(); });
  return true;
}

// Runs with the precompiler's thread count while the backlog is queued, then switches to the count
// meant for play. The order matters: the caches are loaded first, the uber enumeration then adds
// only identities not yet known, and QueueMissingPipelines finally queues the entries left without
// a pipeline.
void ShaderCache::LoadAndPrecompile()
{
  // The clamp comes before the conversion to unsigned: a setting of -1 becomes 0 threads rather
  // than 4294967295.
  m_async_shader_compiler->ResizeWorkerThreads(
      static_cast<u32>(std::max(g_active_config.GetShaderPrecompilerThreads(), 0)));

  if (g_active_config.bShaderCache && m_api_type != APIType::Nothing)
  {
    // The pipeline cache goes before the UID list, so that the list adds only the identities for
    // which no ready pipeline was loaded. If the list has to be recreated, it also starts with the
    // identities found here.
    LoadCaches();
    LoadPipelineUIDCache();
  }

  if (g_active_config.UsingUberShaders())
    QueueUberShaderPipelines();
  QueueMissingPipelines();

  if (g_active_config.bWaitForShadersBeforeStarting)
    WaitForAsyncCompiler();

  m_async_shader_compiler->ResizeWorkerThreads(
      static_cast<u32>(std::max(g_active_config.GetShaderCompilerThreads(), 0)));
}

// Waits first, because queued jobs hold pointers to shaders that are about to be destroyed. The
// pipeline maps keep their keys through DropCompiledObjects, so neither the UID list nor the uber
// enumeration has to be read again: every emptied entry is found by QueueMissingPipelines.
void ShaderCache::Reload()
{
  WaitForAsyncCompiler();
  ClosePipelineUIDCache();
  DropCompiledObjects();
  if (!CreateSharedObjects())
    PanicAlertFmtT(VIDEO, "Failed to compile shared pipelines after reload.");

  if (g_active_config.bShaderCache)
    LoadCaches();

  m_async_shader_compiler->ResizeWorkerThreads(
      static_cast<u32>(std::max(g_active_config.GetShaderPrecompilerThreads(), 0)));
  QueueMissingPipelines();
  if (g_active_config.bWaitForShadersBeforeStarting)
    WaitForAsyncCompiler();
  m_async_shader_compiler->ResizeWorkerThreads(
      static_cast<u32>(std::max(g_active_config.GetShaderCompilerThreads(), 0)));
}

void ShaderCache::Shutdown()
{
  // Work still queued is dropped, so what it would compile is never written to the disk caches.
  if (m_async_shader_compiler)
  {
    // The workers stop before the queue is cleared, so none of them is still running an item at
    // that point.
    m_async_shader_compiler->StopWorkerThreads();
    m_async_shader_compiler->ClearAllWork();
  }
  ClosePipelineUIDCache();
}

void ShaderCache::RetrieveAsyncShaders()
{
  m_async_shader_compiler->RetrieveWorkItems();
}

// Repeats because retrieving results can create new work: a pipeline job whose stages were pending
// queues itself again. One pass would return with such pipelines unbuilt. A false result from
// WaitUntilCompletion ends the loop early, after the items completed so far have been stored.
void ShaderCache::WaitForAsyncCompiler()
{
  bool running = true;
  while (running &&
         (m_async_shader_compiler->HasPendingWork() || m_async_shader_compiler->HasCompletedWork()))
  {
    // The on-screen UI's "Compiling Shaders" window reports the progress, a frame at a time.
    running = m_async_shader_compiler->WaitUntilCompletion(
        *m_console,
        [](std::size_t completed, std::size_t total)
        {
          if (!g_presenter || !g_presenter->GetOnScreenUI())
            return;
          g_presenter->GetOnScreenUI()->DrawShaderCompileProgress(completed, total);
          g_presenter->Present();
        });
    m_async_shader_compiler->RetrieveWorkItems();
  }
  // Once more, so that the progress window leaves the screen.
  if (g_presenter)
    g_presenter->Present();
}

// The game ID is asked for only when it goes into the name. Files without it are shared by all
// games, which suits the uber and geometry shaders.
std::string ShaderCache::CacheFileName(std::string_view type, bool include_gameid) const
{
  return GetDiskShaderCacheFileName(m_api_type, type, include_gameid, true, true,
                                    include_gameid ? m_console->GetGameID() : std::string());
}

// Fills a shader map from its disk file and leaves the file open, so that StoreShader can append
// to it. The local reader turns each stored binary into a backend shader.
template <typename Uid>
void ShaderCache::LoadShaderCache(ShaderModuleCache<Uid>& cache, std::string_view type,
                                  ShaderStage stage, bool include_gameid)
{
  class Reader final : public Common::LinearDiskCacheReader<Uid>
  {
  public:
    Reader(ShaderModuleCache<Uid>& cache, ShaderStage stage) : m_cache(cache), m_stage(stage) {}
    void Read(const Uid& key, const u8* value, u32 value_size) override
    {
      std::unique_ptr<AbstractShader> shader =
          g_gfx->CreateShaderFromBinary(m_stage, value, value_size, "");
      // A record the backend rejects is skipped.
      if (!shader)
        return;
      auto& entry = m_cache.shader_map[key];
      entry.shader = std::move(shader);
      entry.pending = false;
      CountStoredShader(m_stage);
    }

  private:
    ShaderModuleCache<Uid>& m_cache;
    ShaderStage m_stage;
  };

  const std::string filename = CacheFileName(type, include_gameid);
  Reader reader(cache, stage);
  const u32 count = cache.disk_cache.OpenAndRead(filename, reader);
  INFO_LOG_FMT(VIDEO, "Loaded {} cached shaders from {}", count, filename);
}

// Fills a pipeline map from the driver data on disk and leaves the file open for appending. The
// stored data alone is not enough: each record needs a full config, and building one compiles any
// shader that is not in the maps yet.
template <typename SerializedUid, typename Uid>
void ShaderCache::LoadPipelineCache(std::map<Uid, PipelineEntry>& map,
                                    Common::LinearDiskCache<SerializedUid>& disk_cache,
                                    std::string_view type, bool include_gameid)
{
  class Reader final : public Common::LinearDiskCacheReader<SerializedUid>
  {
  public:
    Reader(ShaderCache* cache, std::map<Uid, PipelineEntry>& map) : m_cache(cache), m_map(map) {}
    void Read(const SerializedUid& key, const u8* value, u32 value_size) override
    {
      // After one rejected record the rest are passed over, since the whole file is going to be
      // discarded.
      if (m_failed)
        return;
      const std::optional<Uid> uid = DeserializePipelineUid(key);
      // A record whose identity is not one the running code makes is skipped, not compiled.
      if (!uid || m_map.contains(*uid))
        return;
      const std::optional<AbstractPipelineConfig> config = m_cache->BuildConfigFor(*uid);
      if (!config)
        return;
      std::unique_ptr<AbstractPipeline> pipeline =
          g_gfx->CreatePipeline(*config, value, value_size);
      if (!pipeline)
      {
        // Rejected data suggests that the file no longer fits the driver, so one failure condemns
        // the file instead of just the record.
        m_failed = true;
        return;
      }
      auto& entry = m_map[*uid];
      entry.pipeline = std::move(pipeline);
      entry.pending = false;
    }
    bool Failed() const { return m_failed; }

  private:
    ShaderCache* m_cache;
    std::map<Uid, PipelineEntry>& m_map;
    bool m_failed = false;
  };

  const std::string filename = CacheFileName(type, include_gameid);
  Reader reader(this, map);
  const u32 count = disk_cache.OpenAndRead(filename, reader);
  INFO_LOG_FMT(VIDEO, "Loaded {} cached pipelines from {}", count, filename);

  if (reader.Failed())
  {
    WARN_LOG_FMT(VIDEO, "Failed to load one or more pipelines from cache '{}'. Discarding.",
                 filename);
    // Closed before deletion, then opened again to begin an empty file that later appends can use.
    // Pipelines accepted before the failure stay usable in the map.
    disk_cache.Close();
    File::Delete(filename);
    Reader empty_reader(this, map);
    disk_cache.OpenAndRead(filename, empty_reader);
  }
}

// Shaders are loaded before pipelines because each pipeline record needs its shaders while it is
// read. In the other order they would be compiled from source one by one on this thread, and their
// binaries would go unused.
void ShaderCache::LoadCaches()
{
  if (g_backend_info.bSupportsShaderBinaries)
  {
    LoadShaderCache(m_uber_vs_cache, "uber-vs", ShaderStage::Vertex, false);
    LoadShaderCache(m_uber_ps_cache, "uber-ps", ShaderStage::Pixel, false);
    if (m_host_config.backend_geometry_shaders)
      LoadShaderCache(m_gs_cache, "gs", ShaderStage::Geometry, false);
    LoadShaderCache(m_vs_cache, "specialized-vs", ShaderStage::Vertex, true);
    LoadShaderCache(m_ps_cache, "specialized-ps", ShaderStage::Pixel, true);
  }

  if (g_backend_info.bSupportsPipelineCacheData)
  {
    LoadPipelineCache(m_gx_pipeline_cache, m_gx_pipeline_disk_cache, "specialized-pipeline", true);
    LoadPipelineCache(m_gx_uber_pipeline_cache, m_gx_uber_pipeline_disk_cache, "uber-pipeline",
                      false);
  }
}

// Reads the identities of the specialized pipelines met in earlier runs and leaves the file
// positioned for appending. A file that is absent, foreign, of another version or truncated is
// replaced by a fresh one listing what the map already holds.
void ShaderCache::LoadPipelineUIDCache()
{
  const std::string filename =
      File::GetUserPath(File::D_CACHE_IDX) + m_console->GetGameID() + ".uidcache";

  File::IOFile& file = m_gx_pipeline_uid_cache_file;
  if (file.Open(filename, "rb+"))
  {
    u32 magic = 0;
    u32 version = 0;
    const u64 size = file.GetSize();
    // Guards the unsigned subtraction: a file of 5 bytes gives count 0 instead of a huge number,
    // and then fails on reading the header.
    const u64 count = size >= kPipelineUIDCacheHeaderSize
                          ? (size - kPipelineUIDCacheHeaderSize) / sizeof(SerializedGXPipelineUid)
                          : 0;
    // The size must be the header plus a whole number of records. With records of R bytes, a file
    // of 8 + 2R + 3 bytes gives count 2, but 8 + 2R differs from its size, so the partly written
    // file is rejected instead of having new records appended out of step.
    if (file.ReadArray(&magic, 1) && file.ReadArray(&version, 1) &&
        magic == kPipelineUIDCacheMagic && version == kPipelineUIDCacheVersion &&
        size == kPipelineUIDCacheHeaderSize + count * sizeof(SerializedGXPipelineUid))
    {
      for (u64 i = 0; i < count; ++i)
      {
        SerializedGXPipelineUid serialized;
        if (!file.ReadBytes(&serialized, sizeof(serialized)))
        {
          // The closed file is the signal for the code below to create it anew; identities read so
          // far are in the map and are written back.
          file.Close();
          break;
        }
        // A record that no running code could have written is skipped; the file keeps it.
        const std::optional<GXPipelineUid> uid = DeserializePipelineUid(serialized);
        // An entry without a pipeline and not pending is what QueueMissingPipelines looks for.
        // Known identities are left alone so that a pipeline already loaded from disk is not
        // disturbed.
        if (uid && !m_gx_pipeline_cache.contains(*uid))
          m_gx_pipeline_cache[*uid].pending = false;
      }
      // A stream opened for update needs a positioning call between reading and writing, even
      // though the read position is already at the end of the records.
      if (file.IsOpen() && !file.Seek(static_cast<s64>(kPipelineUIDCacheHeaderSize +
                                                       count * sizeof(SerializedGXPipelineUid)),
                                      File::SeekFrom::Begin))
      {
        file.Close();
      }
    }
    else
    {
      file.Close();
    }
  }

  if (!file.IsOpen())
  {
    if (file.Open(filename, "wb"))
    {
      file.WriteArray(&kPipelineUIDCacheMagic, 1);
      file.WriteArray(&kPipelineUIDCacheVersion, 1);
      for (const auto& [uid, entry] : m_gx_pipeline_cache)
        AppendPipelineUID(uid);
    }
  }

  INFO_LOG_FMT(VIDEO, "Read {} pipeline UIDs from {}", m_gx_pipeline_cache.size(), filename);
}

// Does nothing while the file is closed, which is also how callers are covered when the shader
// cache is turned off. Callers make sure that an identity is appended only when it first enters
// the map, as duplicates are not checked for here.
void ShaderCache::AppendPipelineUID(const GXPipelineUid& uid)
{
  if (!m_gx_pipeline_uid_cache_file.IsOpen())
    return;
  const SerializedGXPipelineUid serialized = SerializePipelineUid(uid);
  m_gx_pipeline_uid_cache_file.WriteBytes(&serialized, sizeof(serialized));
}

void ShaderCache::ClosePipelineUIDCache()
{
  if (m_gx_pipeline_uid_cache_file.IsOpen())
    m_gx_pipeline_uid_cache_file.Close();
}

// Sync comes first so that appended records reach the file before it is closed. Clearing the map
// destroys the shaders, so no pointer obtained from it may be used afterwards.
template <typename Uid> void ShaderCache::CloseShaderCache(ShaderModuleCache<Uid>& cache)
{
  cache.disk_cache.Sync();
  cache.disk_cache.Close();
  cache.shader_map.clear();
}

// Destroys every backend object but keeps the keys of both pipeline maps, with null pipelines and
// no pending mark. That is the state in which QueueMissingPipelines picks them up again after a
// reload. Shader entries are erased completely, since rebuilding the pipelines recreates them.
void ShaderCache::DropCompiledObjects()
{
  m_gx_pipeline_disk_cache.Sync();
  m_gx_pipeline_disk_cache.Close();
  for (auto& [uid, entry] : m_gx_pipeline_cache)
  {
    entry.pipeline.reset();
    entry.pending = false;
  }
  CloseShaderCache(m_vs_cache);
  CloseShaderCache(m_gs_cache);
  CloseShaderCache(m_ps_cache);

  m_gx_uber_pipeline_disk_cache.Sync();
  m_gx_uber_pipeline_disk_cache.Close();
  for (auto& [uid, entry] : m_gx_uber_pipeline_cache)
  {
    entry.pipeline.reset();
    entry.pending = false;
  }
  CloseShaderCache(m_uber_vs_cache);
  CloseShaderCache(m_uber_ps_cache);

  m_screen_quad_vertex_shader.reset();
  m_texture_copy_vertex_shader.reset();
  m_efb_copy_vertex_shader.reset();
  m_texcoord_geometry_shader.reset();
  m_color_geometry_shader.reset();
  m_texture_copy_pixel_shader.reset();
  m_color_pixel_shader.reset();
  m_copy_rgba8_pipeline.reset();
  m_rgba8_stereo_copy_pipeline.reset();
  m_efb_copy_to_vram_pipelines.clear();
  m_efb_copy_to_ram_pipelines.clear();
  for (std::unique_ptr<AbstractPipeline>& pipeline : m_palette_conversion_pipelines)
    pipeline.reset();
  m_texture_reinterpret_pipelines.clear();
  m_texture_decoding_shaders.clear();
  // The counters start over with the maps, because reloaded and recompiled shaders are counted
  // again as they are stored.
  g_stats.num_pixel_shaders_created = 0;
  g_stats.num_pixel_shaders_alive = 0;
  g_stats.num_vertex_shaders_created = 0;
  g_stats.num_vertex_shaders_alive = 0;
}

// Builds the shaders shared by utility pipelines, then the copy and palette pipelines made from
// them. It stops at the first failure and returns false with the objects made so far still held;
// DropCompiledObjects releases them.
bool ShaderCache::CreateSharedObjects()
{
  m_screen_quad_vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, FramebufferShaderGen::GenerateScreenQuadVertexShader(),
      "Screen quad vertex shader");
  m_texture_copy_vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, FramebufferShaderGen::GenerateTextureCopyVertexShader(),
      "Texture copy vertex shader");
  m_efb_copy_vertex_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, TextureConverterShaderGen::GenerateVertexShader(m_api_type).GetBuffer(),
      "EFB copy vertex shader");
  if (!m_screen_quad_vertex_shader || !m_texture_copy_vertex_shader || !m_efb_copy_vertex_shader)
    return false;

  // Layered stereo output needs the passthrough geometry shaders. GetEFBCopyToVRAMPipeline tests
  // the same condition before using one, so the two places have to agree.
  const bool stereo_geometry = m_host_config.backend_geometry_shaders && m_host_config.stereo;
  if (stereo_geometry)
  {
    m_texcoord_geometry_shader = g_gfx->CreateShaderFromSource(
        ShaderStage::Geometry, FramebufferShaderGen::GeneratePassthroughGeometryShader(1, 0),
        "Texcoord passthrough geometry shader");
    m_color_geometry_shader = g_gfx->CreateShaderFromSource(
        ShaderStage::Geometry, FramebufferShaderGen::GeneratePassthroughGeometryShader(0, 1),
        "Color passthrough geometry shader");
    if (!m_texcoord_geometry_shader || !m_color_geometry_shader)
      return false;
  }

  m_texture_copy_pixel_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, FramebufferShaderGen::GenerateTextureCopyPixelShader(),
      "Texture copy pixel shader");
  m_color_pixel_shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, FramebufferShaderGen::GenerateColorPixelShader(), "Color pixel shader");
  if (!m_texture_copy_pixel_shader || !m_color_pixel_shader)
    return false;

  m_copy_rgba8_pipeline = CreateUtilityPipeline(m_texture_copy_vertex_shader.get(), nullptr,
                                                m_texture_copy_pixel_shader.get(),
                                                RenderState::GetRGBA8FramebufferState());
  if (!m_copy_rgba8_pipeline)
    return false;

  if (stereo_geometry)
  {
    m_rgba8_stereo_copy_pipeline = CreateUtilityPipeline(
        m_texture_copy_vertex_shader.get(), m_texcoord_geometry_shader.get(),
        m_texture_copy_pixel_shader.get(), RenderState::GetRGBA8FramebufferState());
    if (!m_rgba8_stereo_copy_pipeline)
      return false;
  }

  // Without backend support the palette array stays null, and GetPaletteConversionPipeline returns
  // those nulls.
  if (!m_host_config.backend_palette_conversion)
    return true;
  for (std::size_t i = 0; i < NUM_PALETTE_CONVERSION_SHADERS; ++i)
  {
    const TLUTFormat format = static_cast<TLUTFormat>(i);
    // Released once its pipeline exists.
    const std::unique_ptr<AbstractShader> shader = g_gfx->CreateShaderFromSource(
        ShaderStage::Pixel,
        TextureConversionShader::GeneratePaletteConversionShader(format, m_api_type),
        fmt::format("Palette conversion pixel shader: {}", format));
    if (!shader)
      return false;
    m_palette_conversion_pipelines[i] =
        CreateUtilityPipeline(m_screen_quad_vertex_shader.get(), nullptr, shader.get(),
                              RenderState::GetRGBA8FramebufferState());
    if (!m_palette_conversion_pipelines[i])
      return false;
  }
  return true;
}

std::unique_ptr<AbstractShader> ShaderCache::CompileShader(const VertexShaderUid& uid) const
{
  const ShaderCode code = GenerateVertexShaderCode(m_api_type, m_host_config, uid.GetUidData(), {});
  return g_gfx->CreateShaderFromSource(ShaderStage::Vertex, code.GetBuffer(), "");
}

std::unique_ptr<AbstractShader>
ShaderCache::CompileShader(const UberShader::VertexShaderUid& uid) const
{
  const ShaderCode code = UberShader::GenVertexShader(m_api_type, m_host_config, uid.GetUidData());
  return g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex, code.GetBuffer(),
      fmt::format("Vertex UberShader for {} texgens",
                  static_cast<u32>(uid.GetUidData()->num_texgens)));
}

// Expects an identity already passed through HostPixelShaderUid. The adjustment is not repeated
// here, and the caller stores the result under the same adjusted key.
std::unique_ptr<AbstractShader> ShaderCache::CompileShader(const PixelShaderUid& uid) const
{
  const ShaderCode code = GeneratePixelShaderCode(m_api_type, m_host_config, uid.GetUidData(), {});
  return g_gfx->CreateShaderFromSource(ShaderStage::Pixel, code.GetBuffer(), "");
}

std::unique_ptr<AbstractShader>
ShaderCache::CompileShader(const UberShader::PixelShaderUid& uid) const
{
  const UberShader::pixel_ubershader_uid_data* data = uid.GetUidData();
  const ShaderCode code = UberShader::GenPixelShader(m_api_type, m_host_config, data);
  return g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, code.GetBuffer(),
      fmt::format("Pixel UberShader for {} texgens{}{}{}{}", static_cast<u32>(data->num_texgens),
                  data->early_depth ? ", early-depth" : "",
                  data->per_pixel_depth ? ", per-pixel depth" : "",
                  data->uint_output ? ", uint output" : "",
                  data->no_dual_source_blend ? ", no dual-source blending" : ""));
}

std::unique_ptr<AbstractShader> ShaderCache::CompileShader(const GeometryShaderUid& uid) const
{
  const ShaderCode code = GenerateGeometryShaderCode(m_api_type, m_host_config, uid.GetUidData());
  return g_gfx->CreateShaderFromSource(ShaderStage::Geometry, code.GetBuffer(),
                                       GeometryShaderName(uid));
}

// The first shader stored for an identity wins. When a draw compiled it synchronously while a
// worker did the same, the later copy is discarded, so pointers already handed out stay valid and
// the disk file gets one record. A null shader only clears the pending mark. The return value is
// the stored shader, which may be null.
template <typename Uid>
const AbstractShader* ShaderCache::StoreShader(ShaderModuleCache<Uid>& cache, const Uid& uid,
                                               std::unique_ptr<AbstractShader> shader)
{
  auto& entry = cache.shader_map[uid];
  entry.pending = false;
  if (shader && !entry.shader)
  {
    if (g_active_config.bShaderCache && g_backend_info.bSupportsShaderBinaries)
    {
      const std::vector<u8> binary = shader->GetBinary();
      if (!binary.empty())
        cache.disk_cache.Append(uid, binary.data(), static_cast<u32>(binary.size()));
    }
    CountStoredShader(shader->GetStage());
    entry.shader = std::move(shader);
  }
  return entry.shader.get();
}

const AbstractShader* ShaderCache::Insert(const VertexShaderUid& uid,
                                          std::unique_ptr<AbstractShader> shader)
{
  return StoreShader(m_vs_cache, uid, std::move(shader));
}

const AbstractShader* ShaderCache::Insert(const UberShader::VertexShaderUid& uid,
                                          std::unique_ptr<AbstractShader> shader)
{
  return StoreShader(m_uber_vs_cache, uid, std::move(shader));
}

const AbstractShader* ShaderCache::Insert(const PixelShaderUid& uid,
                                          std::unique_ptr<AbstractShader> shader)
{
  return StoreShader(m_ps_cache, uid, std::move(shader));
}

const AbstractShader* ShaderCache::Insert(const UberShader::PixelShaderUid& uid,
                                          std::unique_ptr<AbstractShader> shader)
{
  return StoreShader(m_uber_ps_cache, uid, std::move(shader));
}

const AbstractShader* ShaderCache::Insert(const GeometryShaderUid& uid,
                                          std::unique_ptr<AbstractShader> shader)
{
  return StoreShader(m_gs_cache, uid, std::move(shader));
}

// Returns finished entries, including failed ones as null, without compiling again. A pending
// entry is compiled here on the calling thread, because the caller needs it now and cannot wait
// for the worker.
template <typename Uid>
const AbstractShader* ShaderCache::GetOrCompileShader(ShaderModuleCache<Uid>& cache, const Uid& uid)
{
  auto it = cache.shader_map.find(uid);
  if (it != cache.shader_map.end() && !it->second.pending)
    return it->second.shader.get();
  return Insert(uid, CompileShader(uid));
}

// Brings the identity into the form used as shader key on this host. BuildConfig and PipelineJob
// both apply it, so identities that differ only in details the host ignores can share one shader.
PixelShaderUid ShaderCache::HostPixelShaderUid(const PixelShaderUid& uid) const
{
  PixelShaderUid out = uid;
  AdjustPixelShaderUidForHost(m_api_type, m_host_config, &out);
  return out;
}

UberShader::PixelShaderUid
ShaderCache::HostPixelShaderUid(const UberShader::PixelShaderUid& uid) const
{
  UberShader::PixelShaderUid out = uid;
  UberShader::AdjustPixelShaderUidForHost(m_api_type, m_host_config, out.GetUidData());
  return out;
}

// Shared by specialized and uber pipelines; `patched` must already have been adapted to the
// driver. Any stage that fails gives nullopt, which callers turn into a stored null pipeline. The
// config borrows its shaders from the maps.
template <typename Uid, typename VertexCache, typename PixelCache>
std::optional<AbstractPipelineConfig>
ShaderCache::BuildConfig(const Uid& patched, VertexCache& vertex_cache, PixelCache& pixel_cache,
                         AbstractPipelineUsage usage)
{
  const AbstractShader* vertex_shader = GetOrCompileShader(vertex_cache, patched.vs_uid);
  const AbstractShader* pixel_shader =
      GetOrCompileShader(pixel_cache, HostPixelShaderUid(patched.ps_uid));
  if (!vertex_shader || !pixel_shader)
    return std::nullopt;

  // A passthrough geometry shader would change nothing, so the stage is left out and null in the
  // config means that it is absent, not that it failed.
  const AbstractShader* geometry_shader = nullptr;
  if (m_host_config.backend_geometry_shaders && !IsGeometryPassthrough(patched.gs_uid))
  {
    geometry_shader = GetOrCompileShader(m_gs_cache, patched.gs_uid);
    if (!geometry_shader)
      return std::nullopt;
  }

  AbstractPipelineConfig config;
  config.vertex_format = patched.vertex_format;
  config.vertex_shader = vertex_shader;
  config.geometry_shader = geometry_shader;
  config.pixel_shader = pixel_shader;
  config.rasterization_state = patched.rasterization_state;
  config.depth_state = patched.depth_state;
  config.blending_state = patched.blending_state;
  // Taken from the framebuffer manager at build time and not part of the identity. Pipelines built
  // for one EFB format therefore stay in the map until they are dropped, and the manager must
  // exist before any pipeline is built.
  config.framebuffer_state = g_framebuffer_manager->GetEFBFramebufferState();
  config.usage = usage;
  return config;
}

std::optional<AbstractPipelineConfig> ShaderCache::BuildPipelineConfig(const GXPipelineUid& uid)
{
  return BuildConfig(ApplyDriverBugs(uid), m_vs_cache, m_ps_cache, AbstractPipelineUsage::GX);
}

std::optional<AbstractPipelineConfig>
ShaderCache::BuildUberPipelineConfig(const GXUberPipelineUid& uid)
{
  return BuildConfig(ApplyUberDriverBugs(uid), m_uber_vs_cache, m_uber_ps_cache,
                     AbstractPipelineUsage::GXUber);
}

// The uber counterpart of ApplyDriverBugs. It is shorter because the uber pixel shader needs no
// blend or logic op details in its identity, only whether it may have a second colour output.
GXUberPipelineUid ShaderCache::ApplyUberDriverBugs(const GXUberPipelineUid& in)
{
  GXUberPipelineUid out = in;
  UberShader::pixel_ubershader_uid_data* ps = out.ps_uid.GetUidData();
  BlendingState& blend = out.blending_state;

  // The shader fetches the vertices itself, so pipelines that differ only in their vertex format
  // end up with the same config.
  if (g_backend_info.bSupportsDynamicVertexLoader)
    out.vertex_format = nullptr;

  if (blend.logic_op_enable && !g_backend_info.bSupportsLogicOp &&
      !g_backend_info.bSupportsFramebufferFetch)
  {
    WarnLogicOpApproximation(blend);
    blend.ApproximateLogicOpWithBlending();
  }

  if (g_backend_info.bSupportsFramebufferFetch)
  {
    // The shader blends; the pipeline only masks the writes.
    BlendingState reduced{};
    // Only the two write masks survive. Any blend or logic op left in the pipeline would be
    // applied on top of what the shader has already done.
    reduced.color_update = blend.color_update;
    reduced.alpha_update = blend.alpha_update;
    blend = reduced;
    ps->no_dual_source_blend = true;
  }
  else if (!g_backend_info.bSupportsDualSourceBlend ||
           (DriverDetails::HasBug(DriverDetails::BUG_DUAL_SOURCE_BLENDING) &&
            !blend.RequiresDualSrc()))
  {
    blend.use_dual_src = false;
    ps->no_dual_source_blend = true;
  }

  // Unlike in ApplyDriverBugs, the primitive is replaced whatever it was, triangles included, and
  // no kind of expansion is recorded in the vertex shader identity.
  if (UsesVSLinePointExpansion())
  {
    const PrimitiveType expanded = g_backend_info.bSupportsPrimitiveRestart
                                       ? PrimitiveType::TriangleStrip
                                       : PrimitiveType::Triangles;
    out.rasterization_state.primitive = static_cast<u32>(expanded);
    out.gs_uid.GetUidData()->primitive = static_cast<u32>(expanded);
  }

  return out;
}

// Follows the rule of StoreShader: the first pipeline wins, null only clears the pending mark, and
// the stored pointer is returned. The disk record is keyed by the unadapted identity, which
// LoadPipelineCache adapts again when it reads it.
template <typename Uid, typename DiskCache>
const AbstractPipeline* ShaderCache::StorePipeline(std::map<Uid, PipelineEntry>& map,
                                                   DiskCache& disk_cache, const Uid& uid,
                                                   std::unique_ptr<AbstractPipeline> pipeline)
{
  auto& entry = map[uid];
  entry.pending = false;
  if (pipeline && !entry.pipeline)
  {
    // Reading a pipeline's data back can cost the driver a serialisation of the whole program:
    // skipped when no pipeline cache file is open to take it (an append would write nothing).
    if (g_active_config.bShaderCache && disk_cache.IsOpen())
    {
      const std::vector<u8> data = pipeline->GetCacheData();
      if (!data.empty())
      {
        disk_cache.Append(SerializePipelineUid(uid), data.data(), static_cast<u32>(data.size()));
      }
    }
    entry.pipeline = std::move(pipeline);
  }
  return entry.pipeline.get();
}

const AbstractPipeline* ShaderCache::InsertGXPipeline(const GXPipelineUid& uid,
                                                      std::unique_ptr<AbstractPipeline> pipeline)
{
  return StorePipeline(m_gx_pipeline_cache, m_gx_pipeline_disk_cache, uid, std::move(pipeline));
}

const AbstractPipeline*
ShaderCache::InsertGXUberPipeline(const GXUberPipelineUid& uid,
                                  std::unique_ptr<AbstractPipeline> pipeline)
{
  return StorePipeline(m_gx_uber_pipeline_cache, m_gx_uber_pipeline_disk_cache, uid,
                       std::move(pipeline));
}

// Blocks until the pipeline exists and may return null when it could not be built. That null is
// remembered, so a broken pipeline costs one attempt rather than one per draw.
const AbstractPipeline* ShaderCache::GetPipelineForUid(const GXPipelineUid& uid)
{
  auto it = m_gx_pipeline_cache.find(uid);
  if (it != m_gx_pipeline_cache.end() && !it->second.pending)
    return it->second.pipeline.get();

  // A pending entry is compiled again at once; the later asynchronous result is dropped by
  // InsertGXPipeline because the entry then holds a pipeline.
  const bool known = it != m_gx_pipeline_cache.end();
  std::unique_ptr<AbstractPipeline> pipeline;
  if (const std::optional<AbstractPipelineConfig> config = BuildConfigFor(uid))
    pipeline = g_gfx->CreatePipeline(*config);
  // A pending entry was already recorded when it was first requested or was read from the list, so
  // only identities new to the map are written.
  if (g_active_config.bShaderCache && !known)
    AppendPipelineUID(uid);
  return InsertGXPipeline(uid, std::move(pipeline));
}

// Keeps two kinds of "nothing" apart. An empty optional means that the pipeline is still compiling
// and the caller may draw by other means for now; an optional holding null means that it was tried
// and failed. The first request records and queues the identity, later ones only look.
std::optional<const AbstractPipeline*> ShaderCache::GetPipelineForUidAsync(const GXPipelineUid& uid)
{
  auto it = m_gx_pipeline_cache.find(uid);
  if (it != m_gx_pipeline_cache.end())
  {
    if (it->second.pending)
      return std::nullopt;
    return it->second.pipeline.get();
  }

  AppendPipelineUID(uid);
  QueuePipeline(uid, kPriorityAsyncRequest);
  return std::nullopt;
}

// The synchronous lookup for uber pipelines. Their identities are not written to the UID list, as
// QueueUberShaderPipelines can enumerate them again.
const AbstractPipeline* ShaderCache::GetUberPipelineForUid(const GXUberPipelineUid& uid)
{
  auto it = m_gx_uber_pipeline_cache.find(uid);
  if (it != m_gx_uber_pipeline_cache.end() && !it->second.pending)
    return it->second.pipeline.get();

  std::unique_ptr<AbstractPipeline> pipeline;
  if (const std::optional<AbstractPipelineConfig> config = BuildConfigFor(uid))
    pipeline = g_gfx->CreatePipeline(*config);
  return InsertGXUberPipeline(uid, std::move(pipeline));
}

// Also used by PipelineJob to queue itself again. The job's constructor runs before the entry is
// marked pending and may compile a geometry shader on this thread.
void ShaderCache::QueuePipeline(const GXPipelineUid& uid, u32 priority)
{
  m_async_shader_compiler->QueueWorkItem(
      std::make_unique<PipelineJob<GXPipelineUid>>(this, uid, priority), priority);
  m_gx_pipeline_cache[uid].pending = true;
}

void ShaderCache::QueuePipeline(const GXUberPipelineUid& uid, u32 priority)
{
  m_async_shader_compiler->QueueWorkItem(
      std::make_unique<PipelineJob<GXUberPipelineUid>>(this, uid, priority), priority);
  m_gx_uber_pipeline_cache[uid].pending = true;
}

// Queues each entry that has neither a pipeline nor a pending job. A failed entry looks the same,
// so calling this again gives it another attempt.
void ShaderCache::QueueMissingPipelines()
{
  // Collected first: without workers a queued job is compiled at once, and Retrieve later
  // inserts into the maps being walked.
  std::vector<GXPipelineUid> missing;
  for (const auto& [uid, entry] : m_gx_pipeline_cache)
  {
    if (!entry.pipeline && !entry.pending)
      missing.push_back(uid);
  }
  for (const GXPipelineUid& uid : missing)
    QueuePipeline(uid, kPriorityKnownPipeline);

  std::vector<GXUberPipelineUid> missing_uber;
  for (const auto& [uid, entry] : m_gx_uber_pipeline_cache)
  {
    if (!entry.pipeline && !entry.pending)
      missing_uber.push_back(uid);
  }
  for (const GXUberPipelineUid& uid : missing_uber)
    QueuePipeline(uid, kPriorityUberPrecompile);
}

// Only registers the identity. An existing entry is kept, whether it holds a pipeline loaded from
// disk or a pending job.
void ShaderCache::AddUberPipelineEntry(const GXUberPipelineUid& uid)
{
  if (!m_gx_uber_pipeline_cache.contains(uid))
    m_gx_uber_pipeline_cache[uid].pending = false;
}

// Adds the uber pipelines likely to be needed to the map and leaves the queuing to
// QueueMissingPipelines, which must run afterwards. The combinations come from three nested
// enumerations of vertex, pixel and geometry shader identities.
void ShaderCache::QueueUberShaderPipelines()
{
  // A placeholder layout with just a position: four floats of 4 bytes give the stride of 16. All
  // enumerated entries share the one format obtained for it.
  VertexDeclaration decl{};
  decl.stride = 16;
  decl.position.type = ComponentFormat::Float;
  decl.position.components = 4;
  decl.position.offset = 0;
  decl.position.enable = true;
  NativeVertexFormat* const dummy_format = VertexLoaderManager::GetUberVertexFormat(decl);

  const auto add = [&](const UberShader::VertexShaderUid& vs_uid,
                       const UberShader::PixelShaderUid& ps_uid, const GeometryShaderUid& gs_uid,
                       u32 blend_word)
  {
    GXUberPipelineUid uid;
    uid.vertex_format = dummy_format;
    uid.vs_uid = vs_uid;
    uid.gs_uid = gs_uid;
    uid.ps_uid = ps_uid;
    // The primitive comes from the geometry shader identity, so the two agree as they must in a
    // real draw.
    uid.rasterization_state = RenderState::GetCullBackFaceRasterizationState(
        static_cast<PrimitiveType>(gs_uid.GetUidData()->primitive));
    uid.depth_state = RenderState::GetNoDepthTestingDepthState();
    uid.blending_state.hex = blend_word;
    // Integer output goes with a logic op, so these variants are registered with one enabled;
    // `And` serves as the representative mode.
    if (ps_uid.GetUidData()->uint_output)
    {
      uid.blending_state.logic_op_enable = true;
      uid.blending_state.logic_mode = static_cast<u32>(LogicOp::And);
    }
    AddUberPipelineEntry(uid);
  };

  UberShader::EnumerateVertexShaderUids(
      [&](const UberShader::VertexShaderUid& vs_uid)
      {
        UberShader::EnumeratePixelShaderUids(
            [&](const UberShader::PixelShaderUid& raw_ps_uid)
            {
              // All stages must agree on the number of texture coordinates they pass on, so only
              // matching combinations are kept, for example 3 with 3 but not 3 with 4.
              if (raw_ps_uid.GetUidData()->num_texgens != vs_uid.GetUidData()->num_texgens)
                return;
              // Adjusted before it becomes part of the key, so variants that the host treats alike
              // collapse into one entry in AddUberPipelineEntry.
              const UberShader::PixelShaderUid ps_uid = HostPixelShaderUid(raw_ps_uid);
              EnumerateGeometryShaderUids(
                  [&](const GeometryShaderUid& gs_uid)
                  {
                    if (gs_uid.GetUidData()->num_texgens != vs_uid.GetUidData()->num_texgens ||
                        (!IsGeometryPassthrough(gs_uid) && !m_host_config.backend_geometry_shaders))
                    {
                      return;
                    }
                    add(vs_uid, ps_uid, gs_uid, RenderState::GetNoBlendingBlendState().hex);
                    // Each accepted combination gives one entry without the dynamic vertex loader,
                    // and three or four with it.
                    if (!g_backend_info.bSupportsDynamicVertexLoader)
                      return;
                    add(vs_uid, ps_uid, gs_uid, kNoAlphaUpdateBlend);
                    add(vs_uid, ps_uid, gs_uid, kNoColorUpdateBlend);
                    const auto* ps = ps_uid.GetUidData();
                    // The dual-source blend needs a shader that writes a second colour, which
                    // neither integer output nor no_dual_source_blend allows.
                    if (!ps->uint_output && !ps->no_dual_source_blend)
                      add(vs_uid, ps_uid, gs_uid, kDualSourceBlend);
                  });
            });
      });
}

const AbstractPipeline* ShaderCache::GetTextureReinterpretPipeline(TextureFormat from_format,
                                                                   TextureFormat to_format)
{
  const auto key = std::make_pair(from_format, to_format);
  auto it = m_texture_reinterpret_pipelines.find(key);
  if (it != m_texture_reinterpret_pipelines.end())
    return it->second.get();

  // The empty slot is created before anything can fail. A format pair without a shader, or one
  // that does not compile, is thus answered with null from the map next time instead of being
  // generated again. The EFB copy and decoding lookups below work the same way.
  std::unique_ptr<AbstractPipeline>& stored = m_texture_reinterpret_pipelines[key];
  const std::string text =
      FramebufferShaderGen::GenerateTextureReinterpretShader(from_format, to_format);
  if (text.empty())
    return nullptr;
  const std::unique_ptr<AbstractShader> shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, text,
      fmt::format("Texture reinterpret pixel shader: {} to {}", from_format, to_format));
  if (!shader)
    return nullptr;

  stored = CreateUtilityPipeline(m_screen_quad_vertex_shader.get(), nullptr, shader.get(),
                                 RenderState::GetRGBA8FramebufferState());
  return stored.get();
}

// Common state for full-surface passes: no vertex buffer layout, culling, depth test or blending,
// so the pixel shader's output lands unchanged in the target. The geometry shader may be null.
// Callers may release a pixel shader of their own once the pipeline exists.
std::unique_ptr<AbstractPipeline> ShaderCache::CreateUtilityPipeline(
    const AbstractShader* vertex_shader, const AbstractShader* geometry_shader,
    const AbstractShader* pixel_shader, FramebufferState framebuffer_state) const
{
  AbstractPipelineConfig config;
  config.vertex_format = nullptr;
  config.vertex_shader = vertex_shader;
  config.geometry_shader = geometry_shader;
  config.pixel_shader = pixel_shader;
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.framebuffer_state = framebuffer_state;
  config.usage = AbstractPipelineUsage::Utility;
  return g_gfx->CreatePipeline(config);
}

// Finds or builds the pipeline that copies the EFB into a texture. Every field that shapes the
// shader is part of the key, so each combination is compiled once.
const AbstractPipeline*
ShaderCache::GetEFBCopyToVRAMPipeline(const TextureConverterShaderGen::TCShaderUid& uid)
{
  auto it = m_efb_copy_to_vram_pipelines.find(uid);
  if (it != m_efb_copy_to_vram_pipelines.end())
    return it->second.get();

  std::unique_ptr<AbstractPipeline>& stored = m_efb_copy_to_vram_pipelines[uid];
  const TextureConverterShaderGen::UidData* data = uid.GetUidData();
  const ShaderCode code = TextureConverterShaderGen::GeneratePixelShader(m_api_type, data);
  const std::unique_ptr<AbstractShader> shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, code.GetBuffer(),
      fmt::format("EFB copy to VRAM pixel shader: dst_format: {}, efb_has_alpha: {}, "
                  "is_depth_copy: {}, is_intensity: {}, scale_by_half: {}, "
                  "all_copy_filter_coefs_needed: {}, copy_filter_can_overflow: {}, "
                  "apply_gamma: {}",
                  data->dst_format, static_cast<bool>(data->efb_has_alpha),
                  static_cast<bool>(data->is_depth_copy), static_cast<bool>(data->is_intensity),
                  static_cast<bool>(data->scale_by_half),
                  static_cast<bool>(data->all_copy_filter_coefs_needed),
                  static_cast<bool>(data->copy_filter_can_overflow),
                  static_cast<bool>(data->apply_gamma)));
  if (!shader)
    return nullptr;
  const bool stereo_geometry = m_host_config.backend_geometry_shaders && m_host_config.stereo;
  // In stereo the geometry shader takes part so that the copy covers the layers of the target,
  // under the condition with which CreateSharedObjects made it.
  stored = CreateUtilityPipeline(m_efb_copy_vertex_shader.get(),
                                 stereo_geometry ? m_texcoord_geometry_shader.get() : nullptr,
                                 shader.get(), RenderState::GetRGBA8FramebufferState());
  return stored.get();
}

// Finds or builds the pipeline that encodes the EFB into the console's memory format. The target
// is BGRA8 whatever the copy format, because the pixel shader packs the encoded bytes into its
// colour output; no stereo layers are involved.
const AbstractPipeline* ShaderCache::GetEFBCopyToRAMPipeline(const EFBCopyParams& uid)
{
  auto it = m_efb_copy_to_ram_pipelines.find(uid);
  if (it != m_efb_copy_to_ram_pipelines.end())
    return it->second.get();

  std::unique_ptr<AbstractPipeline>& stored = m_efb_copy_to_ram_pipelines[uid];
  const std::unique_ptr<AbstractShader> shader = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel, TextureConversionShader::GenerateEncodingShader(uid, m_api_type),
      fmt::format("EFB copy to RAM pixel shader: format: {}, copy format: {}, depth: {}, yuv: {}, "
                  "apply_gamma: {}, all_copy_filter_coefs_needed: {}, "
                  "copy_filter_can_overflow: {}",
                  uid.efb_format, uid.copy_format, uid.depth, uid.yuv, uid.apply_gamma,
                  uid.all_copy_filter_coefs_needed, uid.copy_filter_can_overflow));
  if (!shader)
    return nullptr;
  stored =
      CreateUtilityPipeline(m_screen_quad_vertex_shader.get(), nullptr, shader.get(),
                            RenderState::GetColorFramebufferState(AbstractTextureFormat::BGRA8));
  return stored.get();
}

const AbstractPipeline* ShaderCache::GetPaletteConversionPipeline(TLUTFormat format)
{
  // Checked apart from the assertion, so that an out-of-range format returns null instead of
  // indexing past the array even when execution goes on after the assertion.
  const bool known = static_cast<std::size_t>(format) < NUM_PALETTE_CONVERSION_SHADERS;
  ASSERT(static_cast<size_t>(format) < NUM_PALETTE_CONVERSION_SHADERS);
  if (!known)
    return nullptr;
  return m_palette_conversion_pipelines[static_cast<std::size_t>(format)].get();
}

// Returns a compute shader rather than a pipeline, or null when the format has no decoding shader
// or compilation failed. Callers can treat null as a sign that the texture must be decoded another
// way.
const AbstractShader*
ShaderCache::GetTextureDecodingShader(TextureFormat format,
                                      std::optional<TLUTFormat> palette_format)
{
  const auto key = std::make_pair(format, palette_format ? static_cast<u32>(*palette_format) : 0u);
  auto it = m_texture_decoding_shaders.find(key);
  if (it != m_texture_decoding_shaders.end())
    return it->second.get();

  std::unique_ptr<AbstractShader>& stored = m_texture_decoding_shaders[key];
  // The decoding text is the same for every API: it is generated for API type 0.
  const std::string text =
      TextureConversionShader::GenerateDecodingShader(format, palette_format, APIType::OpenGL);
  if (text.empty())
    return nullptr;
  const std::string name =
      palette_format
          ? fmt::format("Texture decoding compute shader: {}, {}", format, *palette_format)
          : fmt::format("Texture decoding compute shader: {}", format);
  stored = g_gfx->CreateShaderFromSource(ShaderStage::Compute, text, name);
  return stored.get();
}
} // namespace VideoCommon
