#pragma once

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"
#include "VideoCommon/Shaders/GXPipelineTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;

// A pixel shader a graphics mod attaches to a draw: its body and its uniform block.
struct CustomPixelShader
{
  std::string custom_shader;
  std::string material_uniform_block;
  bool operator==(const CustomPixelShader&) const = default;
};

// The custom pixel shaders of one draw, in the order the mods' actions produced them.
struct CustomShaderList
{
  std::vector<CustomPixelShader> shaders;
  bool operator==(const CustomShaderList&) const = default;
};

// The pipelines of draws that graphics mods give custom pixel shaders, keyed by the draw's
// pipeline identity and its shader list. Lookups never wait: missing objects are compiled on two
// compilers of one worker each (specialized, uber) and installed after the frame. Everything but
// the work items' Compile runs on the video thread.
class CustomShaderCache
{
public:
  CustomShaderCache();
  ~CustomShaderCache();
  CustomShaderCache(const CustomShaderCache&) = delete;
  CustomShaderCache& operator=(const CustomShaderCache&) = delete;

  // Empty while the pipeline is not available; the finished pipeline (null when it failed)
  // otherwise.
  std::optional<const AbstractPipeline*> GetPipelineAsync(const GXPipelineUid& uid,
                                                          const CustomShaderList& custom_shaders,
                                                          const AbstractPipelineConfig& config);
  std::optional<const AbstractPipeline*>
  GetUberPipelineAsync(const GXUberPipelineUid& uid, const CustomShaderList& custom_shaders,
                       const AbstractPipelineConfig& config);

  // Called in this order when the host configuration changed.
  void UpdateHostConfig(const ShaderHostConfig& host_config) { m_host_config = host_config; }
  // Waits for both compilers, then forgets every shader and pipeline.
  void ResetCaches();

  // Installs finished work (the after-frame hook).
  void CollectFinishedWork();

private:
  template <typename T> struct CacheHolder
  {
    std::unique_ptr<T> value;
    bool pending = true;
  };
  // One uid's elements, newest first; a reference to an element stays valid until the cache is
  // emptied.
  template <typename Uid, typename T> class Cache
  {
  public:
    using Holder = CacheHolder<T>;
    Holder* Lookup(const Uid& uid, const CustomShaderList& list)
    {
      auto it = m_map.find(uid);
      if (it == m_map.end())
        return nullptr;
      for (auto& [element_list, holder] : it->second)
      {
        if (element_list == list)
          return &holder;
      }
      return nullptr;
    }
    Holder& Insert(const Uid& uid, const CustomShaderList& list)
    {
      auto& elements = m_map[uid];
      elements.emplace_front(list, Holder{});
      return elements.front().second;
    }

  private:
    std::map<Uid, std::list<std::pair<CustomShaderList, Holder>>> m_map;
  };

  using PixelShaderCache = Cache<PixelShaderUid, AbstractShader>;
  using UberPixelShaderCache = Cache<UberShader::PixelShaderUid, AbstractShader>;
  using PipelineCache = Cache<GXPipelineUid, AbstractPipeline>;
  using UberPipelineCache = Cache<GXUberPipelineUid, AbstractPipeline>;

  // The specialized and uber work items differ only in their caches and generators.
  template <bool Uber> struct Kind;
  template <bool Uber> class PixelShaderJob;
  template <bool Uber> class PipelineJob;
  template <bool Uber>
  void QueuePipelineJob(const typename Kind<Uber>::PipelineUid& uid,
                        const CustomShaderList& custom_shaders,
                        CacheHolder<AbstractPipeline>& holder,
                        const AbstractPipelineConfig& config);
  template <bool Uber>
  std::optional<const AbstractPipeline*> GetAsync(const typename Kind<Uber>::PipelineUid& uid,
                                                  const CustomShaderList& custom_shaders,
                                                  const AbstractPipelineConfig& config);

  APIType m_api_type;
  ShaderHostConfig m_host_config;
  std::unique_ptr<AsyncShaderCompiler> m_async_shader_compiler;
  std::unique_ptr<AsyncShaderCompiler> m_async_uber_shader_compiler;
  std::unique_ptr<PixelShaderCache> m_ps_cache;
  std::unique_ptr<UberPixelShaderCache> m_uber_ps_cache;
  std::unique_ptr<PipelineCache> m_pipeline_cache;
  std::unique_ptr<UberPipelineCache> m_uber_pipeline_cache;
  Common::EventHook m_frame_end_handler;
};
