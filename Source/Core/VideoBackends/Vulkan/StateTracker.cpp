#include "VideoBackends/Vulkan/StateTracker.h"

#include "Common/Assert.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoCommon/TextureConfig.h"

namespace Vulkan
{
static std::unique_ptr<StateTracker> s_state_tracker;

StateTracker::StateTracker() = default;
StateTracker::~StateTracker() = default;

StateTracker* StateTracker::GetInstance()
{
  return s_state_tracker.get();
}

bool StateTracker::CreateInstance()
{
  ASSERT(!s_state_tracker);
  s_state_tracker = std::make_unique<StateTracker>();
  if (!s_state_tracker->Initialize())
  {
    s_state_tracker.reset();
    return false;
  }
  return true;
}

void StateTracker::DestroyInstance()
{
  if (!s_state_tracker)
    return;
  // The dummy textures unbind themselves from the tracker as they go.
  for (VkDescriptorImageInfo& binding : s_state_tracker->m_bindings_samplers)
    binding.imageView = VK_NULL_HANDLE;
  for (VkDescriptorImageInfo& binding : s_state_tracker->m_bindings_images)
    binding.imageView = VK_NULL_HANDLE;
  std::unique_ptr<StateTracker> tracker = std::move(s_state_tracker);
  tracker->m_dummy_texture.reset();
  tracker->m_dummy_compute_texture.reset();
}

bool StateTracker::Initialize()
{
  m_dummy_texture = VKTexture::Create(TextureConfig(1, 1, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                                    AbstractTextureType::Texture_2DArray),
                                      "Dummy texture");
  m_dummy_compute_texture = VKTexture::Create(
      TextureConfig(1, 1, 1, 1, 1, AbstractTextureFormat::RGBA8, AbstractTextureFlag_ComputeImage,
                    AbstractTextureType::Texture_2DArray),
      "Dummy compute texture");
  if (!m_dummy_texture || !m_dummy_compute_texture)
    return false;
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentInitCommandBuffer();
  m_dummy_texture->TransitionToLayout(command_buffer, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  m_dummy_compute_texture->TransitionToLayout(command_buffer, VK_IMAGE_LAYOUT_GENERAL);
  for (u32 i = 0; i < NUM_PIXEL_SHADER_SAMPLERS; i++)
    SetTexture(i, VK_NULL_HANDLE);
  for (u32 i = 0; i < NUM_COMPUTE_SHADER_SAMPLERS; i++)
    SetImageTexture(i, VK_NULL_HANDLE);
  return true;
}

void StateTracker::SetFramebuffer(VKFramebuffer* framebuffer)
{
  ASSERT(!InRenderPass());
  m_framebuffer = framebuffer;
}

void StateTracker::SetTexture(u32 index, VkImageView view)
{
  if (index >= NUM_PIXEL_SHADER_SAMPLERS)
    return;
  m_bindings_samplers[index].imageView = view ? view : m_dummy_texture->GetView();
  m_bindings_samplers[index].imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

void StateTracker::SetImageTexture(u32 index, VkImageView view)
{
  if (index >= NUM_COMPUTE_SHADER_SAMPLERS)
    return;
  m_bindings_images[index].imageView = view ? view : m_dummy_compute_texture->GetView();
  m_bindings_images[index].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
}

void StateTracker::UnbindTexture(VkImageView view)
{
  if (view == VK_NULL_HANDLE)
    return;
  for (VkDescriptorImageInfo& binding : m_bindings_samplers)
  {
    if (binding.imageView == view)
    {
      binding.imageView = m_dummy_texture->GetView();
      binding.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }
  }
  for (VkDescriptorImageInfo& binding : m_bindings_images)
  {
    if (binding.imageView == view)
    {
      binding.imageView = m_dummy_compute_texture->GetView();
      binding.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    }
  }
}

void StateTracker::BeginPass(VkRenderPass pass, const VkRect2D& area,
                             const VkClearValue* clear_values, u32 num_clear_values)
{
  m_current_render_pass = pass;
  m_framebuffer_render_area = area;
  m_framebuffer->PrepareForRenderPass();
  VkRenderPassBeginInfo begin_info{};
  begin_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin_info.renderPass = pass;
  begin_info.framebuffer = m_framebuffer->GetFB();
  begin_info.renderArea = area;
  begin_info.clearValueCount = num_clear_values;
  begin_info.pClearValues = clear_values;
  vkCmdBeginRenderPass(g_command_buffer_mgr->GetCurrentCommandBuffer(), &begin_info,
                       VK_SUBPASS_CONTENTS_INLINE);
}

void StateTracker::BeginRenderPass()
{
  if (InRenderPass() || !m_framebuffer)
    return;
  BeginPass(m_framebuffer->GetLoadRenderPass(), m_framebuffer->GetRect(), nullptr, 0);
}

void StateTracker::BeginClearRenderPass(const VkRect2D& area, const VkClearValue* clear_values,
                                        u32 num_clear_values)
{
  ASSERT(!InRenderPass());
  if (InRenderPass() || !m_framebuffer)
    return;
  BeginPass(m_framebuffer->GetClearRenderPass(), area, clear_values, num_clear_values);
}

void StateTracker::EndRenderPass()
{
  if (!InRenderPass())
    return;
  vkCmdEndRenderPass(g_command_buffer_mgr->GetCurrentCommandBuffer());
  m_current_render_pass = VK_NULL_HANDLE;
}
} // namespace Vulkan
