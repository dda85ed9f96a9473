/*
 * Turns a draw's pipeline identity and custom shader list into a finished pipeline without
 * stalling the caller. A first request inserts a pending holder and queues a pipeline job;
 * constructing that job looks up the pixel shader and queues a shader job if there is none.
 * Workers run Compile, and Retrieve moves the results into the holders when finished work is
 * collected. A pipeline job whose shader was not ready builds nothing and queues a successor from
 * Retrieve. Kind gives the templates the types, caches and compiler of either variant. Jobs hold
 * references into the caches, so work must be drained or dropped before a cache is replaced.
 */
#include "VideoCommon/Shaders/CustomShaderCache.h"

#include <utility>

#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"

// Both specializations of Kind must offer the same names, since the job templates and GetAsync use
// them without knowing the variant.
template <> struct CustomShaderCache::Kind<false>
{
  using PipelineUid = GXPipelineUid;
  using PixelUid = PixelShaderUid;
  static AsyncShaderCompiler& Compiler(CustomShaderCache& cache)
  {
    return *cache.m_async_shader_compiler;
  }
  static PixelShaderCache& PixelCache(CustomShaderCache& cache) { return *cache.m_ps_cache; }
  static PipelineCache& Pipelines(CustomShaderCache& cache) { return *cache.m_pipeline_cache; }
  // Adjusts a copy, so the pipeline itself stays keyed by the unadjusted uid. Pipelines whose
  // pixel uids become equal after the adjustment, and whose custom shader lists match, share one
  // compiled shader.
  static PixelUid MaskedPixelUid(const CustomShaderCache& cache, const PipelineUid& uid)
  {
    PixelUid out = uid.ps_uid;
    AdjustPixelShaderUidForHost(cache.m_api_type, cache.m_host_config, &out);
    return out;
  }
  static std::unique_ptr<AbstractShader>
  CompilePixelShader(APIType api_type, const ShaderHostConfig& host_config, const PixelUid& uid)
  {
    const ShaderCode code = GeneratePixelShaderCode(api_type, host_config, uid.GetUidData(), {});
    return g_gfx->CreateShaderFromSource(ShaderStage::Pixel, code.GetBuffer(),
                                         "Custom Pixel Shader");
  }
  // The specialized pipeline is built whatever its configuration holds.
  static bool CanBuild(const AbstractPipelineConfig&) { return true; }
};

template <> struct CustomShaderCache::Kind<true>
{
  using PipelineUid = GXUberPipelineUid;
  using PixelUid = UberShader::PixelShaderUid;
  static AsyncShaderCompiler& Compiler(CustomShaderCache& cache)
  {
    return *cache.m_async_uber_shader_compiler;
  }
  static UberPixelShaderCache& PixelCache(CustomShaderCache& cache)
  {
    return *cache.m_uber_ps_cache;
  }
  static UberPipelineCache& Pipelines(CustomShaderCache& cache)
  {
    return *cache.m_uber_pipeline_cache;
  }
  static PixelUid MaskedPixelUid(const CustomShaderCache& cache, const PipelineUid& uid)
  {
    PixelUid out = uid.ps_uid;
    UberShader::AdjustPixelShaderUidForHost(cache.m_api_type, cache.m_host_config,
                                            out.GetUidData());
    return out;
  }
  static std::unique_ptr<AbstractShader>
  CompilePixelShader(APIType api_type, const ShaderHostConfig& host_config, const PixelUid& uid)
  {
    const ShaderCode code = UberShader::GenPixelShader(api_type, host_config, uid.GetUidData());
    return g_gfx->CreateShaderFromSource(ShaderStage::Pixel, code.GetBuffer(),
                                         "Custom Uber Pixel Shader");
  }
  // Checked after SetStages has had its chance to replace the pixel shader; a null pixel or vertex
  // shader keeps CreatePipeline from being called.
  static bool CanBuild(const AbstractPipelineConfig& config)
  {
    return config.pixel_shader && config.vertex_shader;
  }
};

template <bool Uber>
class CustomShaderCache::PixelShaderJob final : public AsyncShaderCompiler::WorkItem
{
public:
  using PixelUid = typename Kind<Uber>::PixelUid;
  // The holder must outlive the job, because Retrieve writes through this reference.
  PixelShaderJob(CustomShaderCache* cache, const PixelUid& uid, CacheHolder<AbstractShader>& holder)
      : m_api_type(cache->m_api_type), m_host_config(cache->m_host_config), m_uid(uid),
        m_holder(holder)
  {
  }
  bool Compile() override
  {
    // The result is true even for a null shader, so that Retrieve runs and clears the pending
    // flag. A holder left pending would make the pipeline jobs waiting for it requeue again and
    // again.
    m_shader = Kind<Uber>::CompilePixelShader(m_api_type, m_host_config, m_uid);
    return true;
  }
  void Retrieve() override
  {
    // Runs on the video thread, the same one that does the lookups, so the holder needs no lock.
    m_holder.pending = false;
    m_holder.value = std::move(m_shader);
  }

private:
  // Copies: Compile reads nothing of the cache.
  APIType m_api_type;
  // The video thread may overwrite the cache's host configuration while a worker compiles, so the
  // job keeps the one that was current when it was created.
  ShaderHostConfig m_host_config;
  PixelUid m_uid;
  CacheHolder<AbstractShader>& m_holder;
  std::unique_ptr<AbstractShader> m_shader;
};

template <bool Uber>
class CustomShaderCache::PipelineJob final : public AsyncShaderCompiler::WorkItem
{
public:
  using PipelineUid = typename Kind<Uber>::PipelineUid;
  PipelineJob(CustomShaderCache* cache, const PipelineUid& uid,
              const CustomShaderList& custom_shaders, CacheHolder<AbstractPipeline>& holder,
              const AbstractPipelineConfig& config)
      : m_cache(cache), m_uid(uid), m_custom_shaders(custom_shaders), m_holder(holder),
        m_config(config)
  {
    // Resolved in the constructor rather than in Compile: this touches the caches, which have no
    // locking and belong to the video thread.
    SetStages();
  }

  bool Compile() override
  {
    // There is nothing to build yet, but the job must still reach Retrieve, which is where the
    // successor is queued.
    if (!m_stages_ready)
      return true;
    if (!Kind<Uber>::CanBuild(m_config))
      return false;
    // m_config refers to the custom pixel shader by raw pointer, so the shader cache must not be
    // emptied while this job is queued or running.
    m_pipeline = g_gfx->CreatePipeline(m_config);
    return true;
  }

  void Retrieve() override
  {
    if (m_stages_ready)
    {
      // A null pipeline is installed too: the holder stops being pending and later requests get
      // null instead of starting another build.
      m_holder.pending = false;
      m_holder.value = std::move(m_pipeline);
      return;
    }
    // The pixel shader was still compiling: ask again.
    m_cache->QueuePipelineJob<Uber>(m_uid, m_custom_shaders, m_holder, m_config);
  }

private:
  // Decides whether this job can build. A finished shader makes it ready, a pending one does not,
  // and an absent one is queued here. When several pipelines need the same shader, only the first
  // queues it; the others find its pending holder.
  void SetStages()
  {
    m_stages_ready = true;
    const auto pixel_uid = Kind<Uber>::MaskedPixelUid(*m_cache, m_uid);
    auto& pixel_cache = Kind<Uber>::PixelCache(*m_cache);
    if (CacheHolder<AbstractShader>* shader = pixel_cache.Lookup(pixel_uid, m_custom_shaders))
    {
      // A failed shader leaves the configuration's own pixel shader in place.
      if (!shader->pending && shader->value)
        m_config.pixel_shader = shader->value.get();
      m_stages_ready = !shader->pending;
      return;
    }
    m_stages_ready = false;
    // The holder goes in before the job is queued, since the job needs a reference to it. The
    // shader job also enters the queue ahead of this pipeline job, whose constructor is still
    // running.
    CacheHolder<AbstractShader>& holder = pixel_cache.Insert(pixel_uid, m_custom_shaders);
    Kind<Uber>::Compiler(*m_cache).QueueWorkItem(
        std::make_unique<PixelShaderJob<Uber>>(m_cache, pixel_uid, holder), 0);
  }

  CustomShaderCache* m_cache;
  PipelineUid m_uid;
  CustomShaderList m_custom_shaders;
  CacheHolder<AbstractPipeline>& m_holder;
  AbstractPipelineConfig m_config;
  bool m_stages_ready = false;
  std::unique_ptr<AbstractPipeline> m_pipeline;
};

CustomShaderCache::CustomShaderCache()
    : m_api_type(g_backend_info.api_type), m_host_config(ShaderHostConfig::GetCurrent()),
      m_ps_cache(std::make_unique<PixelShaderCache>()),
      m_uber_ps_cache(std::make_unique<UberPixelShaderCache>()),
      m_pipeline_cache(std::make_unique<PipelineCache>()),
      m_uber_pipeline_cache(std::make_unique<UberPipelineCache>())
{
  m_async_shader_compiler = g_gfx->CreateAsyncShaderCompiler();
  m_async_shader_compiler->StartWorkerThreads(1);
  m_async_uber_shader_compiler = g_gfx->CreateAsyncShaderCompiler();
  m_async_uber_shader_compiler->StartWorkerThreads(1);
  // Registered last because the callback dereferences both compilers.
  m_frame_end_handler = VideoEvents::FrameEndEvent.Register([this](VideoCommon::ConsoleServices&)
                                                            { CollectFinishedWork(); });
}

CustomShaderCache::~CustomShaderCache()
{
  // Workers stop first, so no Compile is running when the remaining jobs are dropped. Both steps
  // come before the caches are reset, because jobs refer to holders inside them. Nothing is
  // retrieved here, so no waiting pipeline queues a successor.
  for (AsyncShaderCompiler* compiler :
       {m_async_shader_compiler.get(), m_async_uber_shader_compiler.get()})
  {
    if (compiler)
    {
      compiler->StopWorkerThreads();
      compiler->ClearAllWork();
    }
  }
  m_frame_end_handler = {};
  m_uber_pipeline_cache.reset();
  m_pipeline_cache.reset();
  m_uber_ps_cache.reset();
  m_ps_cache.reset();
  m_async_uber_shader_compiler.reset();
  m_async_shader_compiler.reset();
}

// Also reached from PipelineJob::Retrieve, so one holder may be served by several jobs in turn,
// each looking up the shader afresh.
template <bool Uber>
void CustomShaderCache::QueuePipelineJob(const typename Kind<Uber>::PipelineUid& uid,
                                         const CustomShaderList& custom_shaders,
                                         CacheHolder<AbstractPipeline>& holder,
                                         const AbstractPipelineConfig& config)
{
  Kind<Uber>::Compiler(*this).QueueWorkItem(
      std::make_unique<PipelineJob<Uber>>(this, uid, custom_shaders, holder, config), 0);
}

// An empty optional means "not yet", while a contained null means the build finished without a
// pipeline. The configuration is not part of the key: it counts only on the first request for a
// uid and list, and later requests get that pipeline whatever they pass.
template <bool Uber>
std::optional<const AbstractPipeline*>
CustomShaderCache::GetAsync(const typename Kind<Uber>::PipelineUid& uid,
                            const CustomShaderList& custom_shaders,
                            const AbstractPipelineConfig& config)
{
  auto& pipelines = Kind<Uber>::Pipelines(*this);
  if (CacheHolder<AbstractPipeline>* holder = pipelines.Lookup(uid, custom_shaders))
  {
    if (holder->pending)
      return std::nullopt;
    return holder->value.get();
  }
  // Inserted as pending before queuing, so a repeated request for the same draw finds the holder
  // and queues no second job.
  CacheHolder<AbstractPipeline>& holder = pipelines.Insert(uid, custom_shaders);
  QueuePipelineJob<Uber>(uid, custom_shaders, holder, config);
  return std::nullopt;
}

std::optional<const AbstractPipeline*>
CustomShaderCache::GetPipelineAsync(const GXPipelineUid& uid,
                                    const CustomShaderList& custom_shaders,
                                    const AbstractPipelineConfig& config)
{
  return GetAsync<false>(uid, custom_shaders, config);
}

std::optional<const AbstractPipeline*>
CustomShaderCache::GetUberPipelineAsync(const GXUberPipelineUid& uid,
                                        const CustomShaderList& custom_shaders,
                                        const AbstractPipelineConfig& config)
{
  return GetAsync<true>(uid, custom_shaders, config);
}

void CustomShaderCache::ResetCaches()
{
  // Jobs of one variant queue work only on their own compiler, so draining the second cannot give
  // the first new work.
  for (AsyncShaderCompiler* compiler :
       {m_async_shader_compiler.get(), m_async_uber_shader_compiler.get()})
  {
    // Retrieval may queue more work (a pipeline waiting for its shader), so loop until idle.
    while (compiler->HasPendingWork() || compiler->HasCompletedWork())
      compiler->RetrieveWorkItems();
  }
  // No job refers to the old holders any more. Pipeline pointers handed out earlier die with these
  // caches, so callers must request them again.
  m_ps_cache = std::make_unique<PixelShaderCache>();
  m_uber_ps_cache = std::make_unique<UberPixelShaderCache>();
  m_pipeline_cache = std::make_unique<PipelineCache>();
  m_uber_pipeline_cache = std::make_unique<UberPipelineCache>();
}

void CustomShaderCache::CollectFinishedWork()
{
  // A pipeline with a new shader takes two pipeline jobs: the first only waits for the shader, and
  // its Retrieve queues the one that can build.
  m_async_shader_compiler->RetrieveWorkItems();
  m_async_uber_shader_compiler->RetrieveWorkItems();
}
