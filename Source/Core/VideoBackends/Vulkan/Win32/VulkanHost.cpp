/*
 * Supplies the Windows side of the host interface: the loader file names to try, the window system
 * with its instance extension, and a surface for a given window. CreateSurface calls through the
 * loader's pointers, so the instance functions must be loaded first.
 */
#include "VideoBackends/Vulkan/VulkanHost.h"

#include "Common/Host/DynamicLibrary.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Common/Logging/Log.h"

namespace Vulkan::Host
{
std::vector<std::string> LibraryNames()
{
  // vulkan-1.dll, then the name without its version.
  return {Common::DynamicLibrary::GetVersionedName("vulkan", 1),
          Common::DynamicLibrary::GetVersionedName("vulkan")};
}

WindowSystemType SurfaceWindowSystem()
{
  return WindowSystemType::Windows;
}

const char* SurfaceExtensionName()
{
  return VK_KHR_WIN32_SURFACE_EXTENSION_NAME;
}

VkSurfaceKHR CreateSurface(VkInstance instance, const WindowSystemInfo& wsi)
{
  if (wsi.type != WindowSystemType::Windows || !wsi.render_surface)
    return VK_NULL_HANDLE;
  // The pointer is null when the command was not resolved, and calling it then would crash.
  if (!vkCreateWin32SurfaceKHR)
  {
    ERROR_LOG_FMT(VIDEO, "vkCreateWin32SurfaceKHR is not available");
    return VK_NULL_HANDLE;
  }
  VkWin32SurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
  info.hinstance = nullptr;
  info.hwnd = static_cast<HWND>(wsi.render_surface);
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  const VkResult res = vkCreateWin32SurfaceKHR(instance, &info, nullptr, &surface);
  if (res != VK_SUCCESS)
  {
    // The caller sees only a null handle, so the driver's reason survives only in this log entry.
    LOG_VULKAN_ERROR(res, "vkCreateWin32SurfaceKHR failed: ");
    return VK_NULL_HANDLE;
  }
  return surface;
}
} // namespace Vulkan::Host
