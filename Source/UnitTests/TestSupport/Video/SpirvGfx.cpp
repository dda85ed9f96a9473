/*
 * Compiles shader text to SPIR-V in process and hands out shaders and pipelines whose binaries can
 * be saved and fed back in. Text gets the Vulkan header for its stage before glslang sees it;
 * binaries pass a check of size and magic number. Pipelines are recorded by RecordingGfx and carry
 * data derived from their configuration, which a later CreatePipeline compares with its own. The
 * counts and the usage map are shared between threads and touched under m_lock.
 */
#include "TestSupport/Video/SpirvGfx.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Shaders/Spirv.h"

namespace
{
constexpr u32 kSpirvMagic = 0x07230203;
// All four stages compile for this same SPIR-V target.
constexpr auto kTarget = glslang::EShTargetSpv_1_0;

class SpirvShader final : public AbstractShader
{
public:
  SpirvShader(ShaderStage stage, Spirv::CodeVector code)
      : AbstractShader(stage), m_code(std::move(code))
  {
  }
  std::vector<u8> GetBinary() const override
  {
    // The words are copied in the host's byte order, the same order in which
    // CreateShaderFromBinary reads them, so a binary survives the round trip unchanged.
    std::vector<u8> bytes(m_code.size() * sizeof(u32));
    std::memcpy(bytes.data(), m_code.data(), bytes.size());
    return bytes;
  }

private:
  Spirv::CodeVector m_code;
};

// A pipeline that returns fixed cache data and reports each read through a callback. The callback
// made by CreatePipeline points at the device, so the data must not be read after the device is
// gone.
class CachedPipeline final : public AbstractPipeline
{
public:
  CachedPipeline(std::vector<u8> data, std::function<void()> on_read)
      : m_data(std::move(data)), m_on_read(std::move(on_read))
  {
  }
  std::vector<u8> GetCacheData() const override
  {
    // The callback takes the device's lock, which is not recursive, so GetCacheData must not be
    // called while that lock is held.
    m_on_read();
    return m_data;
  }

private:
  std::vector<u8> m_data;
  std::function<void()> m_on_read;
};

std::vector<u8> CacheDataOf(const AbstractPipelineConfig& config)
{
  // The states and usage: enough for a reader to see that the data belongs to the pipeline.
  const u32 words[] = {config.rasterization_state.hex, config.depth_state.hex,
                       config.blending_state.hex, config.framebuffer_state.hex,
                       static_cast<u32>(config.usage)};
  // Five 32-bit words make 20 bytes. Configurations that differ only elsewhere, for example in
  // vertex_format, yield equal data and accept each other's.
  std::vector<u8> data(sizeof(words));
  std::memcpy(data.data(), words, sizeof(words));
  return data;
}
} // namespace

std::unique_ptr<AbstractShader>
SpirvGfx::CreateShaderFromSource(ShaderStage stage, std::string_view source, std::string_view)
{
  const std::string_view header = stage == ShaderStage::Compute
                                      ? ShaderCompileCheck::VulkanComputeHeader()
                                      : ShaderCompileCheck::VulkanGraphicsHeader();
  const std::string text = std::string(header) + std::string(source);
  // Stays empty when the compiler rejects the text, which the check below turns into a failed
  // count and a null shader.
  std::optional<Spirv::CodeVector> code;
  switch (stage)
  {
  case ShaderStage::Vertex:
    code = Spirv::CompileVertexShader(text, APIType::Vulkan, kTarget, nullptr);
    break;
  case ShaderStage::Geometry:
    code = Spirv::CompileGeometryShader(text, APIType::Vulkan, kTarget, nullptr);
    break;
  case ShaderStage::Pixel:
    code = Spirv::CompileFragmentShader(text, APIType::Vulkan, kTarget, nullptr);
    break;
  case ShaderStage::Compute:
    code = Spirv::CompileComputeShader(text, APIType::Vulkan, kTarget, nullptr);
    break;
  }
  // The lock is taken only after compiling, so workers compile side by side and wait for each
  // other just to update the counts.
  std::lock_guard lock(m_lock);
  if (!code)
  {
    ++m_counts.failed;
    return nullptr;
  }
  ++m_counts.compiled;
  return std::make_unique<SpirvShader>(stage, std::move(*code));
}

std::unique_ptr<AbstractShader> SpirvGfx::CreateShaderFromBinary(ShaderStage stage,
                                                                 const void* data,
                                                                 std::size_t length,
                                                                 std::string_view)
{
  u32 magic = 0;
  // A SPIR-V module starts with a header of five words, so 20 bytes is the least accepted, and 22
  // bytes is refused because it is not a whole number of words. This check also keeps the read of
  // the magic number within the data.
  if (length < sizeof(u32) * 5 || length % sizeof(u32) != 0)
    return nullptr;
  // Copied rather than read through a cast pointer, since the caller's bytes need not be aligned
  // for u32. The instructions after the header are not inspected.
  std::memcpy(&magic, data, sizeof(magic));
  if (magic != kSpirvMagic)
    return nullptr;
  Spirv::CodeVector code(length / sizeof(u32));
  std::memcpy(code.data(), data, length);
  std::lock_guard lock(m_lock);
  ++m_counts.from_binary;
  return std::make_unique<SpirvShader>(stage, std::move(code));
}

std::unique_ptr<AbstractPipeline> SpirvGfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                           const void* cache_data,
                                                           std::size_t cache_data_length)
{
  // Built first because it serves twice: as the reference for the caller's cache data and as the
  // data of the new pipeline. A refused call returns before the lock, so it is neither recorded
  // nor counted.
  std::vector<u8> data = CacheDataOf(config);
  // Data of another configuration is refused, as a driver refuses a foreign cache blob.
  if (cache_data &&
      (cache_data_length != data.size() || std::memcmp(cache_data, data.data(), data.size()) != 0))
  {
    return nullptr;
  }
  std::lock_guard lock(m_lock);
  // Called for its recording only; the pipeline it returns is dropped in favour of the
  // CachedPipeline below. It runs under the lock because workers share the recording too.
  RecordingGfx::CreatePipeline(config, cache_data, cache_data_length);
  ++m_counts.pipelines;
  if (cache_data)
    ++m_counts.from_cache_data;
  if (config.usage == AbstractPipelineUsage::Utility)
    ++m_counts.utility_pipelines;
  auto pipeline = std::make_unique<CachedPipeline>(std::move(data),
                                                   [this]
                                                   {
                                                     // Runs when the cache data is read, not while the
                                                     // pipeline is created, so it has to take the lock
                                                     // itself.
                                                     std::lock_guard read_lock(m_lock);
                                                     ++m_counts.cache_data_reads;
                                                   });
  // Entries are not removed when a pipeline dies. A new pipeline at a reused address overwrites
  // the old entry, which an insert that keeps existing keys would not do.
  m_usages[pipeline.get()] = config.usage;
  return pipeline;
}

AbstractPipelineUsage SpirvGfx::UsageOf(const AbstractPipeline* pipeline) const
{
  std::lock_guard lock(m_lock);
  const auto it = m_usages.find(pipeline);
  // A pointer this device did not create reads as Utility, so that answer alone does not prove the
  // pipeline is known.
  return it != m_usages.end() ? it->second : AbstractPipelineUsage::Utility;
}

SpirvGfx::Counts SpirvGfx::GetCounts() const
{
  // Returns a copy taken under the lock, so the numbers belong to one moment even while workers go
  // on.
  std::lock_guard lock(m_lock);
  return m_counts;
}

void UseLavapipeBackendInfo()
{
  // Writes into the global backend info and restores nothing; fields not assigned here keep their
  // earlier values.
  BackendInfo& info = g_backend_info;
  info.api_type = APIType::Vulkan;
  info.bSupportsDualSourceBlend = true;
  info.bSupportsGeometryShaders = true;
  info.bSupportsEarlyZ = true;
  info.bSupportsBBox = false;
  info.bSupportsGSInstancing = true;
  info.bSupportsClipControl = true;
  info.bSupportsSSAA = true;
  info.bSupportsFragmentStoresAndAtomics = true;
  info.bSupportsDepthClamp = true;
  info.bSupportsBitfield = true;
  info.bSupportsDynamicSamplerIndexing = true;
  info.bSupportsLogicOp = true;
  info.bSupportsPaletteConversion = true;
  info.bSupportsLodBiasInSampler = true;
  info.bSupportsDynamicVertexLoader = true;
  info.bSupportsGLLayerInFS = true;
  info.bSupportsPrimitiveRestart = true;
  info.bSupportsFramebufferFetch = false;
  info.bSupportsVSLinePointExpand = false;
  info.bSupportsShaderBinaries = true;
  info.bSupportsPipelineCacheData = false;
  info.bSupportsBackgroundCompiling = true;
}
