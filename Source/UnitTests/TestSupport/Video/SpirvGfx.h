#pragma once

// The recording device with shaders that are real SPIR-V: source text goes through the glslang
// library behind the Vulkan backend's header, so a text that does not compile gives no shader,
// and a shader's binary is its SPIR-V, which CreateShaderFromBinary takes back after checking
// its header. Pipelines carry cache data that names their configuration. Shaders and pipelines
// may be created on compiler workers: those calls are counted under a lock.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "TestSupport/Video/RecordingGfx.h"

class SpirvGfx final : public RecordingGfx
{
public:
  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name) override;
  std::unique_ptr<AbstractShader> CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                         std::size_t length,
                                                         std::string_view name) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_length) override;

  struct Counts
  {
    std::size_t compiled = 0;          // shaders compiled from text
    std::size_t failed = 0;            // texts that did not compile
    std::size_t from_binary = 0;       // shaders taken from binaries
    std::size_t pipelines = 0;         // pipelines created
    std::size_t from_cache_data = 0;   // of those, with cache data
    std::size_t utility_pipelines = 0; // of those, for utility draws (EFB copies, ...)
    std::size_t cache_data_reads = 0;  // GetCacheData calls on the pipelines
  };
  Counts GetCounts() const;
  // What a pipeline this device created was made for.
  AbstractPipelineUsage UsageOf(const AbstractPipeline* pipeline) const;

private:
  mutable std::mutex m_lock;
  Counts m_counts;
  std::map<const AbstractPipeline*, AbstractPipelineUsage> m_usages;
};

// The backend abilities of the Vulkan backend on lavapipe (those of
// ShaderCompileCheck::LavapipeHost), with shader binaries and background compilation, so that
// the shader cache generates what SpirvGfx compiles. Like that backend it reports no pipeline
// cache data (it keeps a pipeline cache of its own).
void UseLavapipeBackendInfo();
