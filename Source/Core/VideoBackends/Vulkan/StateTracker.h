#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

namespace Vulkan
{
class VKFramebuffer;
class VKTexture;

// The render-pass bracketing of the current framebuffer and the texture bindings that
// attachments and destroyed textures are taken out of. GPU thread only.
class StateTracker
{
public:
  static constexpr u32 NUM_PIXEL_SHADER_SAMPLERS = 16;
  static constexpr u32 NUM_COMPUTE_SHADER_SAMPLERS = 8;

  StateTracker();
  ~StateTracker();
  StateTracker(const StateTracker&) = delete;
  StateTracker& operator=(const StateTracker&) = delete;

  static StateTracker* GetInstance();
  static bool CreateInstance();
  static void DestroyInstance();

  VKFramebuffer* GetFramebuffer() const { return m_framebuffer; }
  const VkRect2D& GetRenderArea() const { return m_framebuffer_render_area; }
  VkRenderPass GetCurrentRenderPass() const { return m_current_render_pass; }
  VkImageView GetTextureView(u32 index) const { return m_bindings_samplers[index].imageView; }
  VkImageView GetImageTextureView(u32 index) const { return m_bindings_images[index].imageView; }

  void SetFramebuffer(VKFramebuffer* framebuffer);
  // A null view binds the dummy texture: descriptors may not name a null view.
  void SetTexture(u32 index, VkImageView view);
  // A null view binds the dummy compute image.
  void SetImageTexture(u32 index, VkImageView view);
  // Rebinds the dummy texture wherever the view is bound.
  void UnbindTexture(VkImageView view);

  bool InRenderPass() const { return m_current_render_pass != VK_NULL_HANDLE; }
  void BeginRenderPass();
  void BeginClearRenderPass(const VkRect2D& area, const VkClearValue* clear_values,
                            u32 num_clear_values);
  void EndRenderPass();

private:
  bool Initialize();
  void BeginPass(VkRenderPass pass, const VkRect2D& area, const VkClearValue* clear_values,
                 u32 num_clear_values);

  std::array<VkDescriptorImageInfo, NUM_PIXEL_SHADER_SAMPLERS> m_bindings_samplers = {};
  std::array<VkDescriptorImageInfo, NUM_COMPUTE_SHADER_SAMPLERS> m_bindings_images = {};

  std::unique_ptr<VKTexture> m_dummy_texture;
  std::unique_ptr<VKTexture> m_dummy_compute_texture;

  VKFramebuffer* m_framebuffer = nullptr;
  VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
  VkRect2D m_framebuffer_render_area = {};
};
} // namespace Vulkan
