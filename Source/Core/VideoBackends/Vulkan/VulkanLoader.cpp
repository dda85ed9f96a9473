/*
 * Defines the process-wide function pointers through which Vulkan is called, and fills them in
 * stages by including one entry-point list under different macro definitions. LoadVulkanLibrary
 * opens the system library and resolves its exports, then the instance stage looks names up
 * through vkGetInstanceProcAddr and the device stage through vkGetDeviceProcAddr. Both of those
 * are pointers too, so they must be set before the stage that calls them. UnloadVulkanLibrary
 * clears the whole set once the module is closed. The result helpers at the end turn a VkResult
 * into a name for the log.
 */
#include "VideoBackends/Vulkan/VulkanLoader.h"

#include <string>
#include <utility>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "VideoBackends/Vulkan/VulkanHost.h"

namespace Vulkan
{
// Each list entry expands to one pointer definition that matches an extern declaration in the
// header. Having static storage, the pointers start out null.
#define VULKAN_MODULE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) PFN_##name name;
#include "VideoBackends/Vulkan/VulkanEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

namespace
{
// Stays open between calls; the resolved pointers are usable only while it does.
Common::DynamicLibrary s_vulkan_module;

// Stores one entry point; a missing required one is logged and sets the shared failure flag.
template <typename Pointer, typename Lookup>
void LoadEntryPoint(Pointer* pointer, const char* name, bool required, Lookup&& lookup,
                    const char* what, bool* failed)
{
  *pointer = reinterpret_cast<Pointer>(lookup(name));
  // An optional entry that is not found stays null without a log line, so code that calls it has
  // to test the pointer first.
  if (*pointer == nullptr && required)
  {
    // The flag is raised here but not lowered, so a later success cannot hide a failure, and the
    // remaining entries are still looked up and logged.
    ERROR_LOG_FMT(HOST_GPU, "Vulkan: Failed to load required {} function {}", what, name);
    *failed = true;
  }
}
} // namespace

// Clears all three kinds together, because instance and device commands are of no use either once
// the library is gone.
void ResetVulkanLibraryFunctionPointers()
{
#define VULKAN_MODULE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) name = nullptr;
#include "VideoBackends/Vulkan/VulkanEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
}

// Keeps the first of the host's names that opens, and returns false when none does.
bool OpenVulkanLibrary()
{
  WARN_LOG_FMT(HOST_GPU, "Loading system driver");
  for (const std::string& name : Host::LibraryNames())
  {
    if (s_vulkan_module.Open(name.c_str()))
      return true;
  }
  return false;
}

bool LoadVulkanLibrary()
{
  // A module that is already open is not opened again; a second call only repeats the symbol
  // lookups.
  if (!s_vulkan_module.IsOpen() && !OpenVulkanLibrary())
    return false;

  const auto export_address = [](const char* name)
  { return s_vulkan_module.GetSymbolAddress(name); };
  // The module stage stops at the first missing export: nothing works without it.
#define VULKAN_MODULE_ENTRY_POINT(name, required)                                                  \
  name = reinterpret_cast<PFN_##name>(export_address(#name));                                      \
  if (name == nullptr && required)                                                                 \
  {                                                                                                \
    ERROR_LOG_FMT(VIDEO, "Vulkan: Failed to load required module function {}", #name);             \
    ResetVulkanLibraryFunctionPointers();                                                          \
    s_vulkan_module.Close();                                                                       \
    return false;                                                                                  \
  }
// The list holds all three kinds of entry, so the two that do not belong to this stage must still
// be defined, here as nothing.
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required)
#include "VideoBackends/Vulkan/VulkanEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
  return true;
}

// On failure the pointers that were found stay set and the library stays open, unlike the module
// stage, which undoes everything.
bool LoadVulkanInstanceFunctions(VkInstance instance)
{
  bool failed = false;
  const auto lookup = [instance](const char* name)
  { return vkGetInstanceProcAddr(instance, name); };
#define VULKAN_MODULE_ENTRY_POINT(name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)                                                \
  LoadEntryPoint(&name, #name, required, lookup, "instance", &failed);
#define VULKAN_DEVICE_ENTRY_POINT(name, required)
#include "VideoBackends/Vulkan/VulkanEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
  return !failed;
}

// Addresses from vkGetDeviceProcAddr belong to the device they were asked for. As there is one
// pointer per command, loading for a second device replaces those of the first.
bool LoadVulkanDeviceFunctions(VkDevice device)
{
  bool failed = false;
  const auto lookup = [device](const char* name) { return vkGetDeviceProcAddr(device, name); };
#define VULKAN_MODULE_ENTRY_POINT(name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required)                                                  \
  LoadEntryPoint(&name, #name, required, lookup, "device", &failed);
#include "VideoBackends/Vulkan/VulkanEntryPoints.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
  return !failed;
}

void UnloadVulkanLibrary()
{
  s_vulkan_module.Close();
  // The pointers are cleared only if the module reports itself closed, so they remain usable
  // should Close leave it open.
  if (!s_vulkan_module.IsOpen())
    ResetVulkanLibraryFunctionPointers();
}

// Searches the table in order. A code that is not listed, such as VK_ERROR_FRAGMENTED_POOL, gives
// the fallback text rather than null, so the result can be formatted directly.
const char* VkResultToString(VkResult res)
{
  static constexpr std::pair<VkResult, const char*> kNames[] = {
      {VK_SUCCESS, "VK_SUCCESS"},
      {VK_NOT_READY, "VK_NOT_READY"},
      {VK_TIMEOUT, "VK_TIMEOUT"},
      {VK_EVENT_SET, "VK_EVENT_SET"},
      {VK_EVENT_RESET, "VK_EVENT_RESET"},
      {VK_INCOMPLETE, "VK_INCOMPLETE"},
      {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
      {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
      {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
      {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
      {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
      {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
      {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
      {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
      {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
      {VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR"},
      {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
      {VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR"},
      {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
      {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
      {VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
      {VK_ERROR_INVALID_SHADER_NV, "VK_ERROR_INVALID_SHADER_NV"},
  };
  for (const auto& [value, name] : kNames)
  {
    if (value == res)
      return name;
  }
  return "UNKNOWN_VK_RESULT";
}

void LogVulkanResult(Common::Log::LogLevel level, const char* func_name, int line, VkResult res,
                     std::string_view msg)
{
  // Levels compare as numbers, so a message numbered above LINFO returns before any text is
  // formatted.
  if (static_cast<int>(level) > static_cast<int>(Common::Log::LogLevel::LINFO))
    return;
  // The number is printed beside the name so that unlisted codes can still be told apart: a lost
  // device ends in "(-4: VK_ERROR_DEVICE_LOST)".
  GENERIC_LOG_FMT(Common::Log::LogType::VIDEO, level, "({}:{}) {} ({}: {})", func_name, line, msg,
                  static_cast<int>(res), VkResultToString(res));
}
} // namespace Vulkan
