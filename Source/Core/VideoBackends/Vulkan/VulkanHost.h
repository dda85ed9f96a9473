#pragma once

#include <string>
#include <vector>

#include "VideoBackends/Vulkan/VulkanLoader.h"

struct WindowSystemInfo;
enum class WindowSystemType;

// What the backend needs of the host's window system and loader: the Xlib surfaces and
// libvulkan on Linux, Win32 surfaces and vulkan-1.dll on Windows.
namespace Vulkan::Host
{
// The loader's file names, in the order they are tried.
std::vector<std::string> LibraryNames();
// The window system of the host's surfaces, and the instance extension they need.
WindowSystemType SurfaceWindowSystem();
const char* SurfaceExtensionName();
// A surface for the window; null when the window information names none of the host's windows
// or the driver refuses (logged).
VkSurfaceKHR CreateSurface(VkInstance instance, const WindowSystemInfo& wsi);
} // namespace Vulkan::Host
