#pragma once

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/WindowSystemInfo.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace Vulkan
{
class VKFramebuffer;
class VKTexture;

// The window's surface, its swap chain and a texture and framebuffer over each of its images.
// Exclusive fullscreen has no form on X11, so it is never allowed there: full screen on this
// platform resizes the window and the swap chain follows the resize. GPU thread only.
class VKSwapChain
{
public:
  VKSwapChain(const WindowSystemInfo& wsi, VkSurfaceKHR surface, bool vsync);
  ~VKSwapChain();
  VKSwapChain(const VKSwapChain&) = delete;
  VKSwapChain& operator=(const VKSwapChain&) = delete;

  // Takes the surface: on failure it is destroyed with everything else.
  static std::unique_ptr<VKSwapChain> Create(const WindowSystemInfo& wsi, VkSurfaceKHR surface,
                                             bool vsync);
  // Null for a window system that has no surface here.
  static VkSurfaceKHR CreateVulkanSurface(VkInstance instance, const WindowSystemInfo& wsi);

  VkSurfaceKHR GetSurface() const { return m_surface; }
  VkFormat GetSurfaceFormat() const { return m_surface_format.format; }
  VkColorSpaceKHR GetSurfaceColorSpace() const { return m_surface_format.colorSpace; }
  VkPresentModeKHR GetPresentMode() const { return m_present_mode; }
  AbstractTextureFormat GetTextureFormat() const { return m_texture_format; }
  bool IsVSyncEnabled() const { return m_vsync_enabled; }
  bool IsExclusiveFullscreenAllowed() const { return m_fullscreen_supported; }
  bool GetCurrentFullscreenState() const { return m_current_fullscreen_state; }
  bool GetNextFullscreenState() const { return m_next_fullscreen_state; }
  void SetNextFullscreenState(bool state) { m_next_fullscreen_state = state; }
  VkSwapchainKHR GetSwapChain() const { return m_swap_chain; }
  u32 GetWidth() const { return m_width; }
  u32 GetHeight() const { return m_height; }
  u32 GetLayers() const { return m_layers; }
  u32 GetImageCount() const { return static_cast<u32>(m_swap_chain_images.size()); }
  u32 GetCurrentImageIndex() const { return m_current_swap_chain_image_index; }
  bool IsCurrentImageValid() const;
  VkImage GetCurrentImage() const;
  VKTexture* GetCurrentTexture() const;
  VKFramebuffer* GetCurrentFramebuffer() const;

  VkResult AcquireNextImage();

  bool RecreateSurface(void* native_handle);
  bool ResizeSwapChain();
  bool RecreateSwapChain();
  bool SetVSync(bool enabled);
  bool SetFullscreenState(bool state);

private:
  struct SwapChainImage
  {
    VkImage image = VK_NULL_HANDLE;
    std::unique_ptr<VKTexture> texture;
    std::unique_ptr<VKFramebuffer> framebuffer;
  };

  bool SelectSurfaceFormat();
  bool SelectPresentMode();
  bool CreateSwapChain();
  void DestroySwapChain();
  bool SetupSwapChainImages();
  void DestroySwapChainImages();
  void DestroySurface();

  WindowSystemInfo m_wsi;
  VkSurfaceKHR m_surface = VK_NULL_HANDLE;
  VkSurfaceFormatKHR m_surface_format = {};
  VkPresentModeKHR m_present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  AbstractTextureFormat m_texture_format = AbstractTextureFormat::Undefined;
  bool m_vsync_enabled = false;
  bool m_fullscreen_supported = false;
  bool m_current_fullscreen_state = false;
  bool m_next_fullscreen_state = false;
  bool m_current_swap_chain_image_is_valid = false;
  VkSwapchainKHR m_swap_chain = VK_NULL_HANDLE;
  std::vector<SwapChainImage> m_swap_chain_images;
  u32 m_current_swap_chain_image_index = 0;
  u32 m_width = 0;
  u32 m_height = 0;
  u32 m_layers = 0;
};
} // namespace Vulkan
