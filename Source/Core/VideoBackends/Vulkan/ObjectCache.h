#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/RenderState.h"

namespace Vulkan
{
class StreamBuffer;

// The descriptor set layouts every shader is written against.
enum DESCRIPTOR_SET_LAYOUT
{
  DESCRIPTOR_SET_LAYOUT_STANDARD_UNIFORM_BUFFERS,
  DESCRIPTOR_SET_LAYOUT_STANDARD_SAMPLERS,
  DESCRIPTOR_SET_LAYOUT_STANDARD_SHADER_STORAGE_BUFFERS,
  DESCRIPTOR_SET_LAYOUT_UTILITY_UNIFORM_BUFFER,
  DESCRIPTOR_SET_LAYOUT_UTILITY_SAMPLERS,
  DESCRIPTOR_SET_LAYOUT_COMPUTE,
  NUM_DESCRIPTOR_SET_LAYOUTS
};

// By pipeline usage (standard, uber, utility), then compute.
enum PIPELINE_LAYOUT
{
  PIPELINE_LAYOUT_STANDARD,
  PIPELINE_LAYOUT_UBER,
  PIPELINE_LAYOUT_UTILITY,
  PIPELINE_LAYOUT_COMPUTE,
  NUM_PIPELINE_LAYOUTS
};

// Objects that live as long as the device and are shared by the whole backend: layouts, fixed
// and cached samplers, render passes, the texture upload buffer and the pipeline cache. GPU
// thread only, except the render passes, which pipeline creation on other threads asks for.
class ObjectCache
{
public:
  static constexpr u32 TEXTURE_UPLOAD_BUFFER_SIZE = 32 * 1024 * 1024;

  ObjectCache();
  ~ObjectCache();
  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;

  bool Initialize();

  VkDescriptorSetLayout GetDescriptorSetLayout(DESCRIPTOR_SET_LAYOUT layout) const
  {
    return m_descriptor_set_layouts[layout];
  }
  VkPipelineLayout GetPipelineLayout(PIPELINE_LAYOUT layout) const
  {
    return m_pipeline_layouts[layout];
  }
  StreamBuffer* GetTextureUploadBuffer() const { return m_texture_upload_buffer.get(); }
  VkSampler GetPointSampler() const { return m_point_sampler; }
  VkSampler GetLinearSampler() const { return m_linear_sampler; }
  VkPipelineCache GetPipelineCache() const { return m_pipeline_cache; }

  // Built on first request; a failed creation is cached as a null sampler too.
  VkSampler GetSampler(const SamplerState& info);
  // Null (and nothing cached) when the pass cannot be created. Pipelines ask for their pass on
  // the shader compiler's workers too, so the pass cache is locked.
  VkRenderPass GetRenderPass(VkFormat color_format, VkFormat depth_format, u32 multisamples,
                             VkAttachmentLoadOp load_op, u8 additional_attachment_count = 0);
  void ClearSamplerCache();

  // The pipeline cache file of the current shader host configuration,
  // "Vulkan-Pipeline-XXXXXX.cache" in the shader cache folder.
  const std::string& GetPipelineCacheFileName() const { return m_pipeline_cache_filename; }
  // Writes the driver's pipeline cache to the file, replacing it.
  void SavePipelineCache();
  // Saves under the file name used so far, then loads (or starts empty) under the name of the
  // current shader host configuration.
  void ReloadPipelineCache();

private:
  bool CreateDescriptorSetLayouts();
  void DestroyDescriptorSetLayouts();
  bool CreatePipelineLayouts();
  void DestroyPipelineLayouts();
  bool CreateStaticSamplers();
  bool CreateEmptyPipelineCache();
  bool LoadPipelineCache();
  bool ValidatePipelineCache(const u8* data, size_t data_length) const;
  // Loads when the "ShaderCache" setting is on, else starts empty; the name is stored either way.
  bool CreatePipelineCacheForCurrentConfig();

  std::array<VkDescriptorSetLayout, NUM_DESCRIPTOR_SET_LAYOUTS> m_descriptor_set_layouts = {};
  std::array<VkPipelineLayout, NUM_PIPELINE_LAYOUTS> m_pipeline_layouts = {};
  std::unique_ptr<StreamBuffer> m_texture_upload_buffer;
  VkSampler m_point_sampler = VK_NULL_HANDLE;
  VkSampler m_linear_sampler = VK_NULL_HANDLE;
  std::map<SamplerState, VkSampler> m_sampler_cache;
  // Colour format, depth format, samples, load op, additional colour attachments.
  using RenderPassCacheKey = std::tuple<VkFormat, VkFormat, u32, VkAttachmentLoadOp, std::size_t>;
  std::map<RenderPassCacheKey, VkRenderPass> m_render_pass_cache;
  std::mutex m_render_pass_mutex;
  VkPipelineCache m_pipeline_cache = VK_NULL_HANDLE;
  std::string m_pipeline_cache_filename;
};

extern std::unique_ptr<ObjectCache> g_object_cache;
} // namespace Vulkan
