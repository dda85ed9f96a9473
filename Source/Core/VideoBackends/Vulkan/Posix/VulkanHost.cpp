#include "VideoBackends/Vulkan/VulkanHost.h"

#include <cstdint>

#include "Common/Host/WindowSystemInfo.h"
#include "Common/Logging/Log.h"

namespace Vulkan::Host
{
std::vector<std::string> LibraryNames()
{
  // The system loader by its versioned name, then by the development name.
  return {"libvulkan.so.1", "libvulkan.so"};
}

WindowSystemType SurfaceWindowSystem()
{
  return WindowSystemType::X11;
}

const char* SurfaceExtensionName()
{
  return VK_KHR_XLIB_SURFACE_EXTENSION_NAME;
}

VkSurfaceKHR CreateSurface(VkInstance instance, const WindowSystemInfo& wsi)
{
  // Without a display and a window the driver would dereference nothing at all.
  if (wsi.type != WindowSystemType::X11 || !wsi.display_connection || !wsi.render_surface)
    return VK_NULL_HANDLE;
  if (!vkCreateXlibSurfaceKHR)
  {
    ERROR_LOG_FMT(VIDEO, "vkCreateXlibSurfaceKHR is not available");
    return VK_NULL_HANDLE;
  }
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = static_cast<Display*>(wsi.display_connection);
  info.window = static_cast<Window>(reinterpret_cast<uintptr_t>(wsi.render_surface));
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  const VkResult res = vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateXlibSurfaceKHR failed: ");
    return VK_NULL_HANDLE;
  }
  return surface;
}
} // namespace Vulkan::Host
