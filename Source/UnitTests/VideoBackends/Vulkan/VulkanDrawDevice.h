#pragma once

// What the state tracker and graphics-object tests draw with: a lavapipe device with the object
// cache and the state tracker, a 64x64 colour and depth framebuffer, uniform buffers, and three
// pipelines that need no vertex input (two of GX usage that differ in blending, one utility).
// Commands is a count of what the backend records, taken by standing in front of the loader's
// command pointers while it lives.

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VulkanTestDevice.h"

class AbstractShader;

namespace Vulkan
{
class StreamBuffer;
class VKFramebuffer;
class VKPipeline;
class VKTexture;
} // namespace Vulkan

struct RecordedCommands
{
  unsigned bind_descriptor_sets = 0;
  // The set count of each vkCmdBindDescriptorSets.
  std::vector<u32> bound_set_counts;
  unsigned update_descriptor_sets = 0;
  unsigned descriptor_writes = 0;
  unsigned bind_pipeline = 0;
  unsigned bind_vertex_buffers = 0;
  unsigned bind_index_buffer = 0;
  unsigned set_viewport = 0;
  unsigned set_scissor = 0;
  unsigned begin_render_pass = 0;
  VkRenderPass last_render_pass = VK_NULL_HANDLE;
  VkRect2D last_render_area = {};
  unsigned clear_value_count = 0;
  unsigned end_render_pass = 0;
  unsigned clear_attachments = 0;
  std::vector<VkClearAttachment> last_clears;
  unsigned draw = 0;
  unsigned draw_indexed = 0;
  unsigned dispatch = 0;
  unsigned pipeline_barrier = 0;

  // Everything that binds state, for "nothing was bound" checks.
  unsigned Binds() const
  {
    return bind_descriptor_sets + bind_pipeline + bind_vertex_buffers + bind_index_buffer +
           set_viewport + set_scissor;
  }
};

class VulkanDrawDevice
{
public:
  VulkanDrawDevice();
  ~VulkanDrawDevice();
  VulkanDrawDevice(const VulkanDrawDevice&) = delete;
  VulkanDrawDevice& operator=(const VulkanDrawDevice&) = delete;

  bool Ok() const { return m_ok; }
  const std::string& Error() const { return m_error; }
  VulkanTestDevice& Device() { return m_device; }

  // The counts since the last call; counting goes on.
  RecordedCommands Take();
  // The next vkAllocateDescriptorSets calls fail (as a full pool does).
  void FailDescriptorAllocations(bool fail);

  Vulkan::VKFramebuffer* Framebuffer() const { return m_framebuffer.get(); }
  Vulkan::VKTexture* Color() const { return m_color.get(); }
  const Vulkan::VKPipeline* GXPipeline(int which) const { return m_gx[which].get(); }
  const Vulkan::VKPipeline* UtilityPipeline() const { return m_utility.get(); }
  // The GX uniform buffers, then the utility one, each in its own part of one buffer.
  void BindUniformBuffers(u32 gx_offset);

private:
  VulkanTestDevice m_device{{.object_cache = true}};
  bool m_ok = false;
  std::string m_error;
  std::unique_ptr<Vulkan::StreamBuffer> m_uniforms;
  std::unique_ptr<Vulkan::VKTexture> m_color;
  std::unique_ptr<Vulkan::VKTexture> m_depth;
  std::unique_ptr<Vulkan::VKFramebuffer> m_framebuffer;
  std::unique_ptr<AbstractShader> m_vertex_shader;
  std::unique_ptr<AbstractShader> m_pixel_shader;
  std::unique_ptr<Vulkan::VKPipeline> m_gx[2];
  std::unique_ptr<Vulkan::VKPipeline> m_utility;
};
