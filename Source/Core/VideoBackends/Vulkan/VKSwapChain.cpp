/*
 * Holds a window's surface and its swap chain, and wraps each swap-chain image as a texture and
 * framebuffer the renderer can draw into. Building takes two steps in a fixed order:
 * CreateSwapChain picks the format, present mode, size and layers from what the surface reports,
 * then SetupSwapChainImages wraps the images using those stored choices. A resize, a VSync change
 * or a new window drops the wrappers and goes through the same two steps. AcquireNextImage sets
 * the image index and valid flag on which the current-image getters depend, and those give null
 * while the flag is clear.
 */
#include "VideoBackends/Vulkan/VKSwapChain.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoBackends/Vulkan/VulkanHost.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Present.h"

namespace Vulkan
{
namespace
{
// The stereo mode that renders both eyes into the two layers of one swap-chain image.
constexpr int STEREO_MODE_QUAD_BUFFER = 4;

// The surface formats the swap chain takes, with the texture format of each.
struct SwapChainFormat
{
  VkFormat format;
  AbstractTextureFormat texture_format;
};
// Each format that SelectSurfaceFormat can choose needs an entry here, because the texture format
// found through this table is what the image wrappers and their views are created with.
constexpr std::array<SwapChainFormat, 4> SWAP_CHAIN_FORMATS = {{
    {VK_FORMAT_R8G8B8A8_UNORM, AbstractTextureFormat::RGBA8},
    {VK_FORMAT_B8G8R8A8_UNORM, AbstractTextureFormat::BGRA8},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, AbstractTextureFormat::RGB10_A2},
    {VK_FORMAT_R16G16B16A16_SFLOAT, AbstractTextureFormat::RGBA16F},
}};

// A format outside the table gives Undefined. With the present choices that cannot happen, since
// the four candidates are exactly the four entries.
AbstractTextureFormat TextureFormatFor(VkFormat format)
{
  for (const SwapChainFormat& entry : SWAP_CHAIN_FORMATS)
  {
    if (entry.format == format)
      return entry.texture_format;
  }
  return AbstractTextureFormat::Undefined;
}
} // namespace

// Only stores its arguments and asks about fullscreen; there is no swap chain until Create has run
// the two building steps. The object owns the surface from here on.
VKSwapChain::VKSwapChain(const WindowSystemInfo& wsi, VkSurfaceKHR surface, bool vsync)
    : m_wsi(wsi), m_surface(surface), m_vsync_enabled(vsync)
{
  m_fullscreen_supported = g_vulkan_context->SupportsExclusiveFullscreen(wsi, surface);
}

VKSwapChain::~VKSwapChain()
{
  // The order matters: framebuffers and views refer to the images, the images belong to the swap
  // chain, and Vulkan requires a swap chain to be destroyed before its surface.
  DestroySwapChainImages();
  DestroySwapChain();
  DestroySurface();
}

VkSurfaceKHR VKSwapChain::CreateVulkanSurface(VkInstance instance, const WindowSystemInfo& wsi)
{
  return Host::CreateSurface(instance, wsi);
}

std::unique_ptr<VKSwapChain> VKSwapChain::Create(const WindowSystemInfo& wsi, VkSurfaceKHR surface,
                                                 bool vsync)
{
  // If either step fails, returning null runs the destructor on the half-built object. That works
  // at any stage because the Destroy methods accept an empty list or a null handle.
  auto swap_chain = std::make_unique<VKSwapChain>(wsi, surface, vsync);
  if (!swap_chain->CreateSwapChain() || !swap_chain->SetupSwapChainImages())
    return nullptr;
  return swap_chain;
}

// Fills m_surface_format and m_texture_format together, so the two must not be changed apart. The
// lists are queried in the usual two calls, first for the count and then for the entries.
bool VKSwapChain::SelectSurfaceFormat()
{
  const VkPhysicalDevice gpu = g_vulkan_context->GetPhysicalDevice();
  u32 format_count = 0;
  VkResult res = vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, m_surface, &format_count, nullptr);
  if (res != VK_SUCCESS || format_count == 0)
  {
    LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
    return false;
  }
  std::vector<VkSurfaceFormatKHR> formats(format_count);
  res = vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, m_surface, &format_count, formats.data());
  ASSERT(res == VK_SUCCESS);
  // The second call writes back how many entries it really filled, which can be fewer than the
  // first call announced.
  formats.resize(format_count);
  if (formats.empty())
  {
    LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
    return false;
  }

  // A single UNDEFINED entry means the surface takes any format.
  if (formats[0].format == VK_FORMAT_UNDEFINED)
  {
    m_surface_format = {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    m_texture_format = AbstractTextureFormat::RGBA8;
    return true;
  }

  // One slot for each kind of format, so the choice below follows our preference and not the order
  // in which the surface lists them. When a kind is listed twice, the later entry replaces the
  // earlier one.
  std::optional<VkSurfaceFormatKHR> rgba, bgra, ten_bit, hdr;
  for (const VkSurfaceFormatKHR& entry : formats)
  {
    // An sRGB entry counts as its linear counterpart: B8G8R8A8_SRGB and B8G8R8A8_UNORM both fill
    // the bgra slot, with the UNORM format stored.
    const VkSurfaceFormatKHR linear = {GetLinearFormat(entry.format), entry.colorSpace};
    if (entry.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
    {
      if (linear.format == VK_FORMAT_R8G8B8A8_UNORM)
        rgba = linear;
      else if (linear.format == VK_FORMAT_B8G8R8A8_UNORM)
        bgra = linear;
      else if (linear.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32)
        ten_bit = linear;
    }
    else if (linear.format == VK_FORMAT_R16G16B16A16_SFLOAT &&
             entry.colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT)
    {
      hdr = linear;
    }
  }

  std::optional<VkSurfaceFormatKHR> chosen;
  // HDR needs both the setting and a matching surface entry; if either is absent the choice falls
  // back to 10-bit, then RGBA, then BGRA. A surface listing BGRA8 and A2B10G10R10 therefore gets
  // the 10-bit format even with HDR off.
  if (g_active_config.bHDR && hdr)
    chosen = hdr;
  else if (ten_bit)
    chosen = ten_bit;
  else if (rgba)
    chosen = rgba;
  else
    chosen = bgra;
  if (!chosen)
  {
    PanicAlertFmt("Failed to find a suitable format for swap chain buffers.");
    return false;
  }
  m_surface_format = *chosen;
  m_texture_format = TextureFormatFor(chosen->format);
  return true;
}

bool VKSwapChain::SelectPresentMode()
{
  const VkPhysicalDevice gpu = g_vulkan_context->GetPhysicalDevice();
  u32 mode_count = 0;
  VkResult res = vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, m_surface, &mode_count, nullptr);
  if (res != VK_SUCCESS || mode_count == 0)
  {
    LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
    return false;
  }
  std::vector<VkPresentModeKHR> modes(mode_count);
  res = vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, m_surface, &mode_count, modes.data());
  modes.resize(mode_count);
  if (res != VK_SUCCESS || modes.empty())
  {
    LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
    return false;
  }
  const auto listed = [&](VkPresentModeKHR mode)
  { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };

  // FIFO waits for the vertical blank, so it is the VSync mode. Without VSync, IMMEDIATE comes
  // first, then MAILBOX, then whatever is listed first: a list of FIFO and MAILBOX gives MAILBOX,
  // and a list of FIFO alone gives FIFO.
  if (m_vsync_enabled && listed(VK_PRESENT_MODE_FIFO_KHR))
    m_present_mode = VK_PRESENT_MODE_FIFO_KHR;
  else if (listed(VK_PRESENT_MODE_IMMEDIATE_KHR))
    m_present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  else if (listed(VK_PRESENT_MODE_MAILBOX_KHR))
    m_present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
  else
    m_present_mode = modes[0];
  return true;
}

// Can run with a swap chain already present, which it replaces, or with none. Width, height and
// layers are stored only on success, and SetupSwapChainImages reads them next.
bool VKSwapChain::CreateSwapChain()
{
  const VkPhysicalDevice gpu = g_vulkan_context->GetPhysicalDevice();
  VkSurfaceCapabilitiesKHR caps{};
  VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, m_surface, &caps);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: ");
    return false;
  }
  if (!SelectSurfaceFormat() || !SelectPresentMode())
    return false;

  // One image above the minimum lowers the chance that an acquisition has to wait. A maximum of 0
  // means no limit: a minimum of 2 gives 3 when the maximum is 0, but 2 when the maximum is also
  // 2.
  u32 image_count = caps.minImageCount + 1;
  if (caps.maxImageCount != 0)
    image_count = std::min(image_count, caps.maxImageCount);

  VkExtent2D size = caps.currentExtent;
  if (size.width == std::numeric_limits<u32>::max())
  {
    // The surface lets the swap chain decide.
    int width, height;
    // The presenter may not exist yet when the first swap chain is built, so the configured window
    // size stands in for the back buffer size.
    if (g_presenter)
    {
      width = g_presenter->GetBackbufferWidth();
      height = g_presenter->GetBackbufferHeight();
    }
    else
    {
      width = Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_WIDTH);
      height = Config::Get(Config::MAIN_DISPLAY_RENDER_WINDOW_HEIGHT);
    }
    // Raised to 1 while still signed, since a negative value cast to u32 would turn into a huge
    // one: -1 would become 4294967295.
    size.width = static_cast<u32>(std::max(width, 1));
    size.height = static_cast<u32>(std::max(height, 1));
  }
  // Vulkan rejects an extent outside the surface's limits, so a width of 5000 with a maximum of
  // 4096 becomes 4096.
  size.width = std::clamp(size.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  size.height = std::clamp(size.height, caps.minImageExtent.height, caps.maxImageExtent.height);

  // Identity means the image is shown as drawn. Otherwise the surface's current transform is
  // passed, which is a value the surface accepts.
  const VkSurfaceTransformFlagBitsKHR transform =
      (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
          ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
          : caps.currentTransform;
  if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT))
  {
    ERROR_LOG_FMT(VIDEO, "Vulkan: Swap chain does not support usage as color attachment");
    return false;
  }

  // Quad-buffered stereo needs two layers, which a surface may not offer (Xvfb gives one): it
  // then shows one eye rather than failing.
  u32 layers = 1;
  if (g_active_config.stereo_mode == STEREO_MODE_QUAD_BUFFER)
  {
    if (caps.maxImageArrayLayers >= 2)
    {
      layers = 2;
    }
    else
    {
      WARN_LOG_FMT(VIDEO,
                   "Swap chain images have at most {} layer(s): quad-buffered stereo shows one "
                   "layer",
                   caps.maxImageArrayLayers);
    }
  }

  // The old handle is kept aside so it can be passed as oldSwapchain, and the member is cleared so
  // that a failure cannot leave it pointing at a destroyed swap chain.
  const VkSwapchainKHR old_swap_chain = m_swap_chain;
  m_swap_chain = VK_NULL_HANDLE;

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = m_surface;
  info.minImageCount = image_count;
  info.imageFormat = m_surface_format.format;
  info.imageColorSpace = m_surface_format.colorSpace;
  info.imageExtent = size;
  info.imageArrayLayers = layers;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  const std::array<u32, 2> queue_families = {g_vulkan_context->GetGraphicsQueueFamilyIndex(),
                                             g_vulkan_context->GetPresentQueueFamilyIndex()};
  // Exclusive sharing would need an ownership transfer between differing queue families, and
  // ImageBarrier makes none. Families 0 and 1 therefore share the images concurrently, while 0 and
  // 0 keep exclusive mode.
  if (queue_families[0] != queue_families[1])
  {
    info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = static_cast<u32>(queue_families.size());
    info.pQueueFamilyIndices = queue_families.data();
  }
  info.preTransform = transform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = m_present_mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old_swap_chain;

  // The swap chain is always created plainly: exclusive fullscreen is never supported here
  // (m_fullscreen_supported stays false).
  const VkDevice device = g_vulkan_context->GetDevice();
  res = vkCreateSwapchainKHR(device, &info, nullptr, &m_swap_chain);
  // Passing the old swap chain retires it even when creation fails, so it is destroyed in both
  // cases.
  if (old_swap_chain != VK_NULL_HANDLE)
    vkDestroySwapchainKHR(device, old_swap_chain, nullptr);
  if (res != VK_SUCCESS)
  {
    m_swap_chain = VK_NULL_HANDLE;
    LOG_VULKAN_ERROR(res, "vkCreateSwapchainKHR failed: ");
    return false;
  }
  m_width = size.width;
  m_height = size.height;
  m_layers = layers;
  return true;
}

bool VKSwapChain::SetupSwapChainImages()
{
  // The caller must have dropped the earlier wrappers, because the loop below appends to the list.
  ASSERT(m_swap_chain_images.empty());
  const VkDevice device = g_vulkan_context->GetDevice();
  u32 image_count = 0;
  VkResult res = vkGetSwapchainImagesKHR(device, m_swap_chain, &image_count, nullptr);
  std::vector<VkImage> images(image_count);
  if (res == VK_SUCCESS)
    res = vkGetSwapchainImagesKHR(device, m_swap_chain, &image_count, images.data());
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkGetSwapchainImagesKHR failed: ");
    return false;
  }
  // The swap chain may hold more images than minImageCount asked for, so the list follows the
  // count reported here.
  images.resize(image_count);

  // Both passes are requested up front so a failure shows before any image is wrapped. The handles
  // are not kept; VKFramebuffer::Create asks the cache again.
  const VkRenderPass load_pass = g_object_cache->GetRenderPass(
      m_surface_format.format, VK_FORMAT_UNDEFINED, 1, VK_ATTACHMENT_LOAD_OP_LOAD);
  const VkRenderPass clear_pass = g_object_cache->GetRenderPass(
      m_surface_format.format, VK_FORMAT_UNDEFINED, 1, VK_ATTACHMENT_LOAD_OP_CLEAR);
  if (load_pass == VK_NULL_HANDLE || clear_pass == VK_NULL_HANDLE)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to get swap chain render passes");
    return false;
  }

  const TextureConfig config(m_width, m_height, 1, m_layers, 1, m_texture_format,
                             AbstractTextureFlag_RenderTarget,
                             AbstractTextureType::Texture_2DArray);
  // The view must span all the layers, and a plain 2D view can cover only one.
  const VkImageViewType view_type =
      m_layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  m_swap_chain_images.reserve(images.size());
  for (VkImage image : images)
  {
    SwapChainImage entry;
    entry.image = image;
    // A new image has no contents worth keeping, so it starts as UNDEFINED and its first layout
    // change may discard what is there.
    entry.texture = VKTexture::CreateAdopted(config, image, view_type, VK_IMAGE_LAYOUT_UNDEFINED);
    if (entry.texture)
      entry.framebuffer = VKFramebuffer::Create(entry.texture.get(), nullptr, {});
    if (!entry.texture || !entry.framebuffer)
    {
      // Clears the images wrapped so far; the entry that failed is not in the list yet and is
      // released as it goes out of scope.
      DestroySwapChainImages();
      return false;
    }
    m_swap_chain_images.push_back(std::move(entry));
  }
  return true;
}

void VKSwapChain::DestroySwapChainImages()
{
  // The images belong to the swap chain; only their wrappers go.
  for (SwapChainImage& entry : m_swap_chain_images)
  {
    // The framebuffer goes before the texture whose view it uses.
    entry.framebuffer.reset();
    entry.texture.reset();
  }
  m_swap_chain_images.clear();
  // Without this the getters could still trust an index from the previous set of images.
  m_current_swap_chain_image_is_valid = false;
  m_current_swap_chain_image_index = 0;
}

// Does not wait for the GPU, so work that uses the images must be over before this is called. A
// second call does nothing.
void VKSwapChain::DestroySwapChain()
{
  if (m_swap_chain == VK_NULL_HANDLE)
    return;
  vkDestroySwapchainKHR(g_vulkan_context->GetDevice(), m_swap_chain, nullptr);
  m_swap_chain = VK_NULL_HANDLE;
  m_current_fullscreen_state = false;
}

void VKSwapChain::DestroySurface()
{
  if (m_surface == VK_NULL_HANDLE)
    return;
  vkDestroySurfaceKHR(g_vulkan_context->GetInstance(), m_surface, nullptr);
  m_surface = VK_NULL_HANDLE;
}

// The checks run left to right, so the index is compared with the list size before it is used to
// reach an entry.
bool VKSwapChain::IsCurrentImageValid() const
{
  return m_current_swap_chain_image_is_valid &&
         m_current_swap_chain_image_index < m_swap_chain_images.size() &&
         m_swap_chain_images[m_current_swap_chain_image_index].texture &&
         m_swap_chain_images[m_current_swap_chain_image_index].framebuffer;
}

VkImage VKSwapChain::GetCurrentImage() const
{
  return IsCurrentImageValid() ? m_swap_chain_images[m_current_swap_chain_image_index].image
                               : VK_NULL_HANDLE;
}

VKTexture* VKSwapChain::GetCurrentTexture() const
{
  return IsCurrentImageValid() ? m_swap_chain_images[m_current_swap_chain_image_index].texture.get()
                               : nullptr;
}

VKFramebuffer* VKSwapChain::GetCurrentFramebuffer() const
{
  return IsCurrentImageValid()
             ? m_swap_chain_images[m_current_swap_chain_image_index].framebuffer.get()
             : nullptr;
}

VkResult VKSwapChain::AcquireNextImage()
{
  // After a failed rebuild there may be no swap chain. The caller then gets the same result as for
  // a stale one.
  if (m_swap_chain == VK_NULL_HANDLE)
  {
    m_current_swap_chain_image_is_valid = false;
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  const VkResult res = vkAcquireNextImageKHR(
      g_vulkan_context->GetDevice(), m_swap_chain, std::numeric_limits<u64>::max(),
      g_command_buffer_mgr->GetCurrentCommandBufferSemaphore(), VK_NULL_HANDLE,
      &m_current_swap_chain_image_index);
  // Vulkan's error codes are negative. VK_SUCCESS is 0 and VK_SUBOPTIMAL_KHR is positive, so a
  // suboptimal image still counts as acquired and can be drawn into.
  m_current_swap_chain_image_is_valid = res >= 0;
  // The submission waits on the semaphore only when the acquisition signals it.
  if (IsCurrentImageValid())
    g_command_buffer_mgr->MarkCurrentCommandBufferSemaphoreUsed();
  // Suboptimal and out of date are normal results when a window changes size, so they are returned
  // without being logged.
  if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR && res != VK_ERROR_OUT_OF_DATE_KHR)
    LOG_VULKAN_ERROR(res, "vkAcquireNextImageKHR failed: ");
  return res;
}

// Keeps the old swap chain until CreateSwapChain hands it over as oldSwapchain, unlike
// RecreateSwapChain, which destroys it first.
bool VKSwapChain::ResizeSwapChain()
{
  DestroySwapChainImages();
  if (!CreateSwapChain() || !SetupSwapChainImages())
  {
    ERROR_LOG_FMT(VIDEO, "Failed to re-configure swap chain images");
    return false;
  }
  return true;
}

bool VKSwapChain::RecreateSwapChain()
{
  DestroySwapChainImages();
  DestroySwapChain();
  if (!CreateSwapChain() || !SetupSwapChainImages())
  {
    ERROR_LOG_FMT(VIDEO, "Failed to re-configure swap chain images");
    return false;
  }
  return true;
}

bool VKSwapChain::SetVSync(bool enabled)
{
  if (m_vsync_enabled == enabled)
    return true;
  // Stored before the rebuild because SelectPresentMode reads it there.
  m_vsync_enabled = enabled;
  return RecreateSwapChain();
}

// The current state is never set to true, so a request for false succeeds at once and a request
// for true logs the error and fails.
bool VKSwapChain::SetFullscreenState(bool state)
{
  if (m_current_fullscreen_state == state)
    return true;
  // Only a platform that allows exclusive fullscreen could hold it, and none here does.
  ERROR_LOG_FMT(VIDEO, "Exclusive fullscreen is not available for this window");
  return false;
}

// Moves the presentation to a new window. A failure can leave no surface or no swap chain;
// AcquireNextImage then reports out of date, and a later call here can start afresh because the
// three Destroy calls accept missing parts.
bool VKSwapChain::RecreateSurface(void* native_handle)
{
  DestroySwapChainImages();
  DestroySwapChain();
  DestroySurface();

  m_wsi.render_surface = native_handle;
  if (m_wsi.type != Host::SurfaceWindowSystem())
    return false;
  m_surface = CreateVulkanSurface(g_vulkan_context->GetInstance(), m_wsi);
  if (m_surface == VK_NULL_HANDLE)
    return false;

  // Support for presenting belongs to a pair of queue family and surface, so the answer for the
  // old surface says nothing about the new one.
  VkBool32 present_supported = VK_FALSE;
  const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(
      g_vulkan_context->GetPhysicalDevice(), g_vulkan_context->GetPresentQueueFamilyIndex(),
      m_surface, &present_supported);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
    return false;
  }
  if (!present_supported)
  {
    ERROR_LOG_FMT(VIDEO, "Recreated surface does not support presenting");
    return false;
  }

  m_fullscreen_supported = g_vulkan_context->SupportsExclusiveFullscreen(m_wsi, m_surface);
  // The shared backend information has to match the new surface too, not only this object.
  g_backend_info.bSupportsExclusiveFullscreen = m_fullscreen_supported;
  m_current_fullscreen_state = false;
  m_next_fullscreen_state = false;

  if (!CreateSwapChain() || !SetupSwapChainImages())
  {
    ERROR_LOG_FMT(VIDEO, "Failed to re-configure swap chain images");
    return false;
  }
  return true;
}
} // namespace Vulkan
