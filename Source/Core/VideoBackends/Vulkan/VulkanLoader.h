#pragma once

// The program links against no Vulkan library: the system loader is opened at run time and every
// command the backend calls is reached through a process-wide function pointer of its name.

#include <string_view>

#include "Common/CommonTypes.h"
#include "Common/Logging/LogTypes.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

// The host window's surface: a Win32 window's on Windows, an X11 window's elsewhere. The window
// systems' types are declared as their own headers declare them, so that their names and macros
// stay out of every file that calls Vulkan.
#ifdef _WIN32
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HWND__* HWND;
typedef struct HMONITOR__* HMONITOR;
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef const wchar_t* LPCWSTR;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
#include <vulkan/vulkan_win32.h>
#else
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>
#endif

namespace Vulkan
{
#define VULKAN_MODULE_ENTRY_POINT(name, required) extern PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) extern PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) extern PFN_##name name;
#include "VideoBackends/Vulkan/VulkanEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

// Opens the library when it is not open, then resolves the module stage. False when the library
// is missing or lacks a required export (then everything is reset and the library closed).
bool LoadVulkanLibrary();
bool OpenVulkanLibrary();
// Every entry is looked up; false when a required one is missing (each logged).
bool LoadVulkanInstanceFunctions(VkInstance instance);
bool LoadVulkanDeviceFunctions(VkDevice device);
void UnloadVulkanLibrary();
void ResetVulkanLibraryFunctionPointers();

const char* VkResultToString(VkResult res);
// "(function:line) message (number: name)" in the Video log; levels above Info are dropped.
void LogVulkanResult(Common::Log::LogLevel level, const char* func_name, int line, VkResult res,
                     std::string_view msg);
} // namespace Vulkan

#define LOG_VULKAN_ERROR(res, msg)                                                                 \
  ::Vulkan::LogVulkanResult(::Common::Log::LogLevel::LERROR, __func__, __LINE__, res, msg)
