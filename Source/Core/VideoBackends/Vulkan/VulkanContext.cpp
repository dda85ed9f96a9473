/*
 * Takes the backend from a Vulkan instance to a working device with queues and a memory allocator,
 * and turns what the GPU reports into backend flags and a driver-bug profile. Control runs from
 * CreateVulkanInstance through EnumerateGPUs to Create, whose context then owns instance, debug
 * messenger, device and allocator. The GPU's limits and features are read once into
 * PhysicalDeviceInfo, and the later steps work from that snapshot. The extension selectors also
 * write to the shared g_backend_info, so PopulateBackendInfo, which resets those same flags, has
 * to run on it before them. Driver detection must precede device creation, because extension
 * selection asks HasBug.
 */
#include "VideoBackends/Vulkan/VulkanContext.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/VulkanHost.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Vulkan
{
// Create hands its result to the caller and does not set this pointer itself.
std::unique_ptr<VulkanContext> g_vulkan_context;

namespace
{
// A variable rather than a plain literal because the create infos below need the address of a
// pointer to the name.
constexpr const char* kValidationLayerName = "VK_LAYER_KHRONOS_validation";

// The string_view operand makes this a comparison of whole texts; two char pointers would compare
// addresses instead.
bool HasExtension(const std::vector<VkExtensionProperties>& list, std::string_view name)
{
  return std::any_of(list.begin(), list.end(),
                     [name](const VkExtensionProperties& extension)
                     { return name == extension.extensionName; });
}

// The instance's extensions, or those of one layer; false when the count call fails (logged).
bool ListInstanceExtensions(const char* layer, std::vector<VkExtensionProperties>* list,
                            const char* func_name, std::string_view failure_text)
{
  // The usual Vulkan two-call pattern: the first call with a null array yields the count, the
  // second fills the storage sized from it.
  u32 count = 0;
  VkResult res = vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
  if (res != VK_SUCCESS)
  {
    // The caller's name is passed in so that the log line points at the operation that failed, not
    // at this shared helper.
    LogVulkanResult(Common::Log::LogLevel::LERROR, func_name, __LINE__, res, failure_text);
    return false;
  }
  list->resize(count);
  res = vkEnumerateInstanceExtensionProperties(layer, &count, list->data());
  ASSERT(res == VK_SUCCESS);
  // The second call rewrites count with the number of entries it really stored, so a list that
  // shrank between the calls loses its blank tail here.
  list->resize(count);
  return true;
}

// The rule shared by instance and device extensions: available names are enabled and logged; a
// missing required one is an error line and a false result.
bool AddExtension(const std::vector<VkExtensionProperties>& available,
                  const std::vector<VkExtensionProperties>& layer_available, const char* name,
                  bool required, std::vector<const char*>* enabled)
{
  // An extension that only the layer supplies counts as available too. The enabled list stores the
  // bare pointer, so the name's text has to stay alive until the instance or device has been
  // created.
  if (HasExtension(available, name) || HasExtension(layer_available, name))
  {
    INFO_LOG_FMT(VIDEO, "Enabling extension: {}", name);
    enabled->push_back(name);
    return true;
  }
  if (required)
    ERROR_LOG_FMT(VIDEO, "Vulkan: Missing required extension {}.", name);
  return false;
}

// Case-sensitive, so "Mali" is found in a device name but "mali" would not be.
bool Contains(std::string_view text, std::string_view part)
{
  return text.find(part) != std::string_view::npos;
}
} // namespace

VulkanContext::PhysicalDeviceInfo::PhysicalDeviceInfo(VkPhysicalDevice device)
{
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(device, &properties);
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(device, &features);

  // Without the vkGetPhysicalDeviceProperties2 entry point the device is treated as 1.0 whatever
  // it reports, which keeps the block below from calling through a null pointer.
  apiVersion =
      vkGetPhysicalDeviceProperties2 != nullptr ? properties.apiVersion : VK_API_VERSION_1_0;
  if (apiVersion >= VK_API_VERSION_1_1)
  {
    VkPhysicalDeviceSubgroupProperties subgroup{};
    subgroup.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    VkPhysicalDeviceVulkan12Properties vulkan12{};
    vulkan12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
    // The 1.2 structure joins the chain only when the device knows it, giving properties2, then
    // subgroup, then vulkan12. On a 1.1 device the chain ends at subgroup.
    if (apiVersion >= VK_API_VERSION_1_2)
      subgroup.pNext = &vulkan12;
    VkPhysicalDeviceProperties2 properties2{};
    properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties2.pNext = &subgroup;
    vkGetPhysicalDeviceProperties2(device, &properties2);

    subgroupSize = subgroup.subgroupSize;
    if (apiVersion >= VK_API_VERSION_1_2)
      driverID = static_cast<u32>(vulkan12.driverID);
    // The four operation groups are needed together: a device with basic, arithmetic and ballot
    // but no shuffle operations fails the mask comparison. Support in the fragment stage is
    // required on top of that.
    constexpr VkSubgroupFeatureFlags kNeeded =
        VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT |
        VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT;
    shaderSubgroupOperations = (subgroup.supportedOperations & kNeeded) == kNeeded &&
                               (subgroup.supportedStages & VK_SHADER_STAGE_FRAGMENT_BIT);
  }

  // The sizes come from the destination members, so those arrays must not be larger than Vulkan's
  // own.
  std::memcpy(deviceName, properties.deviceName, sizeof(deviceName));
  std::memcpy(pipelineCacheUUID, properties.pipelineCacheUUID, sizeof(pipelineCacheUUID));
  driverVersion = properties.driverVersion;
  vendorID = properties.vendorID;
  deviceID = properties.deviceID;
  const VkPhysicalDeviceLimits& limits = properties.limits;
  // The three alignment values are raised to at least 1, so that rounding or dividing by them is
  // valid even if a driver reports 0. A reported 256 stays 256.
  minUniformBufferOffsetAlignment =
      std::max<VkDeviceSize>(limits.minUniformBufferOffsetAlignment, 1);
  bufferImageGranularity = std::max<VkDeviceSize>(limits.bufferImageGranularity, 1);
  nonCoherentAtomSize = std::max<VkDeviceSize>(limits.nonCoherentAtomSize, 1);
  maxTexelBufferElements = limits.maxTexelBufferElements;
  maxImageDimension2D = limits.maxImageDimension2D;
  framebufferColorSampleCounts = limits.framebufferColorSampleCounts;
  framebufferDepthSampleCounts = limits.framebufferDepthSampleCounts;
  pointSizeRange[0] = limits.pointSizeRange[0];
  pointSizeRange[1] = limits.pointSizeRange[1];
  maxSamplerAnisotropy = limits.maxSamplerAnisotropy;

  // A feature copied here is only switched on if FeaturesToEnable copies it back, so the two lists
  // have to be extended together.
  dualSrcBlend = features.dualSrcBlend;
  geometryShader = features.geometryShader;
  samplerAnisotropy = features.samplerAnisotropy;
  logicOp = features.logicOp;
  fragmentStoresAndAtomics = features.fragmentStoresAndAtomics;
  sampleRateShading = features.sampleRateShading;
  largePoints = features.largePoints;
  shaderStorageImageMultisample = features.shaderStorageImageMultisample;
  shaderTessellationAndGeometryPointSize = features.shaderTessellationAndGeometryPointSize;
  occlusionQueryPrecise = features.occlusionQueryPrecise;
  shaderClipDistance = features.shaderClipDistance;
  depthClamp = features.depthClamp;
  textureCompressionBC = features.textureCompressionBC;
}

// Starts from a structure with everything off and fills in the features of the snapshot. As these
// values came from the device itself, vkCreateDevice is not asked for a feature the device lacks,
// which would make it fail.
VkPhysicalDeviceFeatures VulkanContext::PhysicalDeviceInfo::FeaturesToEnable() const
{
  VkPhysicalDeviceFeatures features{};
  features.dualSrcBlend = dualSrcBlend;
  features.geometryShader = geometryShader;
  features.samplerAnisotropy = samplerAnisotropy;
  features.logicOp = logicOp;
  features.fragmentStoresAndAtomics = fragmentStoresAndAtomics;
  features.sampleRateShading = sampleRateShading;
  features.largePoints = largePoints;
  features.shaderStorageImageMultisample = shaderStorageImageMultisample;
  features.shaderTessellationAndGeometryPointSize = shaderTessellationAndGeometryPointSize;
  features.occlusionQueryPrecise = occlusionQueryPrecise;
  features.shaderClipDistance = shaderClipDistance;
  features.depthClamp = depthClamp;
  features.textureCompressionBC = textureCompressionBC;
  return features;
}

// The context owns the instance from this point on: the destructor destroys it even if a later
// step of Create fails. The snapshot is taken here as well, so the instance-level entry points
// must already be loaded.
VulkanContext::VulkanContext(VkInstance instance, VkPhysicalDevice physical_device)
    : m_instance(instance), m_physical_device(physical_device), m_device_info(physical_device)
{
}

// Tears down in reverse order of creation: allocator, device, messenger, instance. Each handle may
// still be missing, since this also runs for a context whose setup stopped halfway.
VulkanContext::~VulkanContext()
{
  // Reset by hand because members are destroyed only after this body has run, by which time the
  // device that the allocator was built on would be gone.
  m_allocator.reset();
  // A device whose entry points failed to load may lack its destroy command too.
  if (m_device != VK_NULL_HANDLE && vkDestroyDevice)
    vkDestroyDevice(m_device, nullptr);
  // A non-null messenger implies that the destroy command is loaded, as EnableDebugUtils checks
  // for it before creating one.
  if (m_debug_utils_messenger != VK_NULL_HANDLE)
    vkDestroyDebugUtilsMessengerEXT(m_instance, m_debug_utils_messenger, nullptr);
  if (vkDestroyInstance)
    vkDestroyInstance(m_instance, nullptr);
}

// True only if the validation layer is installed and the debug utils extension can be had either
// from the instance or from that layer. A failed query counts as unavailable.
bool VulkanContext::CheckValidationLayerAvailablility()
{
  std::vector<VkExtensionProperties> extensions;
  if (!ListInstanceExtensions(nullptr, &extensions, __func__,
                              "vkEnumerateInstanceExtensionProperties failed: "))
  {
    return false;
  }

  u32 layer_count = 0;
  VkResult res = vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateInstanceExtensionProperties failed: ");
    return false;
  }
  std::vector<VkLayerProperties> layers(layer_count);
  res = vkEnumerateInstanceLayerProperties(&layer_count, layers.data());
  ASSERT(res == VK_SUCCESS);
  layers.resize(layer_count);

  const bool layer_present =
      std::any_of(layers.begin(), layers.end(),
                  [](const VkLayerProperties& layer)
                  { return std::string_view(layer.layerName) == kValidationLayerName; });
  if (!layer_present)
    return false;
  // The layer's own extension list is queried only when the instance does not already offer debug
  // utils.
  if (HasExtension(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
    return true;
  std::vector<VkExtensionProperties> layer_extensions;
  if (!ListInstanceExtensions(kValidationLayerName, &layer_extensions, __func__,
                              "vkEnumerateInstanceExtensionProperties failed: "))
  {
    return false;
  }
  return HasExtension(layer_extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
}

// Appends the extensions for the instance and returns false when the query fails, nothing is
// offered or a surface extension is missing; the list may then be partly filled. Optional
// extensions never cause a failure. As a side effect it raises the object-naming flag in
// g_backend_info.
bool VulkanContext::SelectInstanceExtensions(std::vector<const char*>* extension_list,
                                             WindowSystemType wstype, bool enable_debug_utils,
                                             bool validation_layer_enabled)
{
  std::vector<VkExtensionProperties> available;
  if (!ListInstanceExtensions(nullptr, &available, __func__,
                              "vkEnumerateInstanceExtensionProperties failed: "))
  {
    return false;
  }
  // An empty list is an error for headless use too, although no surface extension would be asked
  // for there.
  if (available.empty())
  {
    ERROR_LOG_FMT(VIDEO, "Vulkan: No extensions supported by instance.");
    return false;
  }
  std::vector<VkExtensionProperties> layer_available;
  if (validation_layer_enabled &&
      !ListInstanceExtensions(kValidationLayerName, &layer_available, __func__,
                              "vkEnumerateInstanceExtensionProperties failed for validation "
                              "layers: "))
  {
    // A failed layer query is not fatal: selection goes on with the extensions of the instance
    // alone.
    layer_available.clear();
  }
  for (const VkExtensionProperties& extension : available)
    INFO_LOG_FMT(VIDEO, "Available extension: {}", extension.extensionName);
  for (const VkExtensionProperties& extension : layer_available)
    INFO_LOG_FMT(VIDEO, "Available extension in validation layer: {}", extension.extensionName);

  const bool windowed = wstype != WindowSystemType::Headless;
  if (windowed && !AddExtension(available, layer_available, VK_KHR_SURFACE_EXTENSION_NAME, true,
                                extension_list))
  {
    return false;
  }
  // The platform's surface extension is requested only for the window system the host code
  // handles. Any other windowed type gets by with the general surface extension, and headless use
  // needs neither.
  if (wstype == Host::SurfaceWindowSystem() &&
      !AddExtension(available, layer_available, Host::SurfaceExtensionName(), true, extension_list))
  {
    return false;
  }
  // Optional, so the result is ignored. The memory budget extension chosen later for the device
  // depends on this one.
  AddExtension(available, layer_available, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME,
               false, extension_list);
  if (windowed)
  {
    // This extension builds on the surface extension, which is enabled only in the windowed case.
    AddExtension(available, layer_available, VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME,
                 false, extension_list);
  }
  // Debug utils is enabled whenever it is available, even if enable_debug_utils is false, because
  // object names depend on it as well. The parameter only decides whether its absence is worth a
  // warning.
  if (AddExtension(available, layer_available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false,
                   extension_list))
  {
    g_backend_info.bSupportsSettingObjectNames = true;
  }
  else if (enable_debug_utils)
  {
    WARN_LOG_FMT(VIDEO, "Vulkan: Debug utils requested, but extension is not available.");
  }
  return true;
}

// Returns a null handle on failure. The chosen API version is written once the extensions are
// settled, so it is left untouched if their selection fails but is already set if vkCreateInstance
// fails. The caller owns the instance until it is passed to Create.
VkInstance VulkanContext::CreateVulkanInstance(WindowSystemType wstype, bool enable_debug_utils,
                                               bool enable_validation_layer,
                                               u32* out_vk_api_version)
{
  std::vector<const char*> extensions;
  if (!SelectInstanceExtensions(&extensions, wstype, enable_debug_utils, enable_validation_layer))
    return VK_NULL_HANDLE;

  VkApplicationInfo app_info{};
  app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app_info.pApplicationName = "Orvex Emulator";
  app_info.applicationVersion = VK_MAKE_VERSION(5, 0, 0);
  app_info.pEngineName = "Orvex Emulator";
  app_info.engineVersion = VK_MAKE_VERSION(5, 0, 0);
  // Version 1.0 stands unless the loader answers the version query below.
  app_info.apiVersion = VK_API_VERSION_1_0;

  u32 supported = 0;
  // Loaders for Vulkan 1.0 do not have vkEnumerateInstanceVersion, so a null pointer here means
  // 1.0.
  if (vkEnumerateInstanceVersion && vkEnumerateInstanceVersion(&supported) == VK_SUCCESS)
  {
    // Newer versions are not used yet; 1.2 is the highest the backend asks for.
    for (const u32 version : {VK_API_VERSION_1_2, VK_API_VERSION_1_1, VK_API_VERSION_1_0})
    {
      // The candidates run from high to low and the first that is not above the supported version
      // wins. Packed versions compare as integers: a loader at 1.3 gives 1.2, and one at 1.1 skips
      // 1.2 and gives 1.1.
      if (version <= supported)
      {
        app_info.apiVersion = version;
        break;
      }
    }
    WARN_LOG_FMT(HOST_GPU, "Using Vulkan 1.{}, supported: {}.{}",
                 VK_API_VERSION_MINOR(app_info.apiVersion), VK_API_VERSION_MAJOR(supported),
                 VK_API_VERSION_MINOR(supported));
  }
  else
  {
    WARN_LOG_FMT(HOST_GPU, "Using Vulkan 1.0");
  }
  *out_vk_api_version = app_info.apiVersion;

  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app_info;
  instance_info.enabledExtensionCount = static_cast<u32>(extensions.size());
  // The create info only points into extensions and app_info, so both must stay alive and
  // unchanged until vkCreateInstance returns.
  instance_info.ppEnabledExtensionNames = extensions.data();
  if (enable_validation_layer)
  {
    instance_info.enabledLayerCount = 1;
    instance_info.ppEnabledLayerNames = &kValidationLayerName;
  }
  VkInstance instance = VK_NULL_HANDLE;
  if (const VkResult res = vkCreateInstance(&instance_info, nullptr, &instance); res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateInstance failed: ");
    return VK_NULL_HANDLE;
  }
  return instance;
}

// An empty result stands for a failed query as well as for a system without GPUs. A list that
// grows between the two calls makes the second return VK_INCOMPLETE, which is handled as a failure
// too.
std::vector<VkPhysicalDevice> VulkanContext::EnumerateGPUs(VkInstance instance)
{
  u32 count = 0;
  VkResult res = vkEnumeratePhysicalDevices(instance, &count, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumeratePhysicalDevices failed: ");
    return {};
  }
  std::vector<VkPhysicalDevice> gpus(count);
  res = vkEnumeratePhysicalDevices(instance, &count, gpus.data());
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumeratePhysicalDevices failed: ");
    return {};
  }
  gpus.resize(count);
  return gpus;
}

// Takes over the instance at once and, on failure, the surface as well: when this returns null
// both have been destroyed and the caller must not touch them again. On success the surface is
// left to the caller.
std::unique_ptr<VulkanContext> VulkanContext::Create(VkInstance instance, VkPhysicalDevice gpu,
                                                     VkSurfaceKHR surface, bool enable_debug_utils,
                                                     bool enable_validation_layer, u32 api_version)
{
  // The allocator takes no version: it uses no command beyond those of 1.0.
  static_cast<void>(api_version);
  std::unique_ptr<VulkanContext> context(new VulkanContext(instance, gpu));
  // Has to come before CreateDevice, whose extension selection asks HasBug about this driver.
  InitDriverDetails(context->m_device_info);
  // The result is ignored on purpose of continuing: without a messenger the context works, just
  // without debug messages.
  if (enable_debug_utils)
    context->EnableDebugUtils();
  if (context->CreateDevice(surface, enable_validation_layer) && context->CreateAllocator())
    return context;

  // The surface belongs to the instance and has to go first. The instance is still alive here,
  // since the local context destroys it only on return.
  if (surface != VK_NULL_HANDLE)
    vkDestroySurfaceKHR(instance, surface, nullptr);
  return nullptr;
}

// Returns true only when this call created the messenger; a second call returns false and keeps
// the first one. The entry points are null when the extension was not enabled on the instance.
bool VulkanContext::EnableDebugUtils()
{
  if (m_debug_utils_messenger != VK_NULL_HANDLE || !vkCreateDebugUtilsMessengerEXT ||
      !vkDestroyDebugUtilsMessengerEXT || !vkSubmitDebugUtilsMessageEXT)
  {
    return false;
  }
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = DebugUtilsCallback;
  if (const VkResult res =
          vkCreateDebugUtilsMessengerEXT(m_instance, &info, nullptr, &m_debug_utils_messenger);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateDebugUtilsMessengerEXT failed: ");
    // Keeps the destructor from destroying a handle that a failed call may have left behind.
    m_debug_utils_messenger = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Routes messages to the log level that matches their severity. Verbose messages are subscribed to
// but match no branch, so they are dropped.
VkBool32 VulkanContext::DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                           VkDebugUtilsMessageTypeFlagsEXT,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
  const char* message = data && data->pMessage ? data->pMessage : "";
  if (severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
    ERROR_LOG_FMT(HOST_GPU, "Vulkan debug message: {}", message);
  else if (severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
    WARN_LOG_FMT(HOST_GPU, "Vulkan debug message: {}", message);
  else if (severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
    INFO_LOG_FMT(HOST_GPU, "Vulkan debug message: {}", message);
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask for it to
  // be aborted.
  return VK_FALSE;
}

// Chooses queue families, then extensions and features, creates the device, loads its functions
// and fetches the queues. A null surface means that no present queue is looked for. When a step
// after vkCreateDevice fails, m_device stays set and the destructor cleans it up.
bool VulkanContext::CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer)
{
  u32 family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &family_count, nullptr);
  if (family_count == 0)
  {
    ERROR_LOG_FMT(VIDEO, "No queue families found on specified vulkan physical device.");
    return false;
  }
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &family_count, families.data());
  INFO_LOG_FMT(VIDEO, "{} vulkan queue families", family_count);

  // The count itself serves as the mark for "not found", since valid indices run from 0 to
  // family_count - 1.
  m_graphics_queue_family_index = family_count;
  m_present_queue_family_index = family_count;
  // With a surface the search prefers one family that can do both and stops there; until then
  // later matches replace earlier ones. If family 0 has graphics only and family 1 has both, the
  // two indices end as 1. If family 1 can only present and is the last, they end as 0 and 1.
  // Without a surface the first graphics family is taken.
  for (u32 i = 0; i < family_count; ++i)
  {
    const bool graphics = (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
    if (graphics)
    {
      m_graphics_queue_family_index = i;
      if (surface == VK_NULL_HANDLE)
        break;
    }
    if (surface != VK_NULL_HANDLE)
    {
      VkBool32 present = VK_FALSE;
      if (const VkResult res =
              vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, i, surface, &present);
          res != VK_SUCCESS)
      {
        LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
        return false;
      }
      if (present)
        m_present_queue_family_index = i;
      if (graphics && present)
        break;
    }
  }
  if (m_graphics_queue_family_index == family_count)
  {
    ERROR_LOG_FMT(VIDEO, "Vulkan: Failed to find an acceptable graphics queue.");
    return false;
  }
  if (surface != VK_NULL_HANDLE && m_present_queue_family_index == family_count)
  {
    ERROR_LOG_FMT(VIDEO, "Vulkan: Failed to find an acceptable present queue.");
    return false;
  }

  // Both queue infos can share this one value because each asks for a single queue.
  static constexpr float kPriority = 1.0f;
  VkDeviceQueueCreateInfo queue_infos[2] = {};
  u32 queue_info_count = 1;
  for (VkDeviceQueueCreateInfo& queue_info : queue_infos)
  {
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &kPriority;
  }
  queue_infos[0].queueFamilyIndex = m_graphics_queue_family_index;
  // Vulkan wants each family listed at most once, so a second entry is added only when the
  // families differ. Without a surface the present index still equals family_count and the first
  // test rules it out.
  if (m_present_queue_family_index != family_count &&
      m_present_queue_family_index != m_graphics_queue_family_index)
  {
    queue_infos[1].queueFamilyIndex = m_present_queue_family_index;
    queue_info_count = 2;
  }

  // Must run before the name list below is built, as it fills m_device_extensions.
  if (!SelectDeviceExtensions(surface != VK_NULL_HANDLE))
    return false;

  // Missing large points or precise occlusion queries are only warned about; device creation goes
  // on without them.
  if (!m_device_info.largePoints)
    WARN_LOG_FMT(VIDEO, "Vulkan: Missing large points feature. CPU EFB writes will be slower.");
  if (!m_device_info.occlusionQueryPrecise)
  {
    WARN_LOG_FMT(VIDEO,
                 "Vulkan: Missing precise occlusion queries. Perf queries will be inaccurate.");
  }
  const VkPhysicalDeviceFeatures features = m_device_info.FeaturesToEnable();

  std::vector<const char*> extension_names;
  // These pointers refer to the strings in m_device_extensions, which must not be modified before
  // vkCreateDevice has returned.
  for (const std::string& name : m_device_extensions)
    extension_names.push_back(name.c_str());
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = queue_info_count;
  device_info.pQueueCreateInfos = queue_infos;
  device_info.enabledExtensionCount = static_cast<u32>(extension_names.size());
  device_info.ppEnabledExtensionNames = extension_names.data();
  device_info.pEnabledFeatures = &features;
  // Current Vulkan implementations ignore layers given for a device; older ones expect the same
  // layers here as on the instance.
  if (enable_validation_layer)
  {
    device_info.enabledLayerCount = 1;
    device_info.ppEnabledLayerNames = &kValidationLayerName;
  }
  if (const VkResult res = vkCreateDevice(m_physical_device, &device_info, nullptr, &m_device);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateDevice failed: ");
    m_device = VK_NULL_HANDLE;
    return false;
  }
  // vkGetDeviceQueue below is a device function, so loading comes first.
  if (!LoadVulkanDeviceFunctions(m_device))
    return false;

  // Index 0 is the only queue requested from each family. When graphics and present share a
  // family, both members hold the same queue, and its use has to be synchronised as one.
  vkGetDeviceQueue(m_device, m_graphics_queue_family_index, 0, &m_graphics_queue);
  if (surface != VK_NULL_HANDLE)
    vkGetDeviceQueue(m_device, m_present_queue_family_index, 0, &m_present_queue);
  return true;
}

// Fills m_device_extensions and sets the unrestricted depth range flag in g_backend_info. Only the
// swapchain extension is required, and only when there is a surface.
bool VulkanContext::SelectDeviceExtensions(bool enable_surface)
{
  u32 count = 0;
  VkResult res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &count, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateDeviceExtensionProperties failed: ");
    return false;
  }
  // This applies without a surface too, even though no extension would be required then.
  if (count == 0)
  {
    ERROR_LOG_FMT(VIDEO, "Vulkan: No extensions supported by device.");
    return false;
  }
  std::vector<VkExtensionProperties> available(count);
  res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &count, available.data());
  ASSERT(res == VK_SUCCESS);
  available.resize(count);
  for (const VkExtensionProperties& extension : available)
    INFO_LOG_FMT(VIDEO, "Available extension: {}", extension.extensionName);

  std::vector<const char*> enabled;
  // Device extensions are not looked up in a layer, so the shared rule gets an empty second list.
  const std::vector<VkExtensionProperties> no_layer;
  const auto add = [&](const char* name, bool required)
  { return AddExtension(available, no_layer, name, required, &enabled); };
  if (enable_surface && !add(VK_KHR_SWAPCHAIN_EXTENSION_NAME, true))
    return false;
  // VK_EXT_full_screen_exclusive exists only for Win32 surfaces, so it is not asked for here.
  add(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME, false);
  // CreateAllocator later looks up whether this was enabled and tells the allocator.
  add(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
  if (!DriverDetails::HasBug(DriverDetails::BUG_DEPTH_CLAMP_CONTROL))
  {
    // The flag needs both extensions. The second is not even requested when the first is missing;
    // if only the first exists, it stays enabled while the flag is false. On a driver with the bug
    // neither is requested and the flag keeps its earlier value.
    g_backend_info.bSupportsUnrestrictedDepthRange =
        add(EXT_DEPTH_CLAMP_CONTROL_EXTENSION_NAME, false) &&
        add(VK_EXT_DEPTH_RANGE_UNRESTRICTED_EXTENSION_NAME, false);
  }
  // Stored as std::string, so the context owns the text and SupportsDeviceExtension can compare by
  // content.
  m_device_extensions.assign(enabled.begin(), enabled.end());
  return true;
}

// Needs the finished device and the list of enabled extensions, so it runs after CreateDevice. It
// has no failure result of its own and returns true.
bool VulkanContext::CreateAllocator()
{
  m_allocator = std::make_unique<MemoryAllocator>(
      m_physical_device, m_device, m_device_info.nonCoherentAtomSize,
      m_device_info.bufferImageGranularity,
      SupportsDeviceExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME));
  return true;
}

// Searches the extensions that were enabled, not all that the GPU offers: one that is available
// but was not selected gives false.
bool VulkanContext::SupportsDeviceExtension(const char* name) const
{
  return std::find(m_device_extensions.begin(), m_device_extensions.end(), name) !=
         m_device_extensions.end();
}

// Agrees with the device setup, which does not request the exclusive fullscreen extension.
bool VulkanContext::SupportsExclusiveFullscreen(const WindowSystemInfo&, VkSurfaceKHR) const
{
  return false;
}

// Sets the baseline that holds before a GPU is chosen. PopulateBackendInfoFeatures then adjusts it
// for the device, so this has to run first; running it afterwards would throw the device's answers
// away.
void VulkanContext::PopulateBackendInfo(BackendInfo* info)
{
  info->api_type = APIType::Vulkan;
  // The state tracker records a copy out of the pass in progress when the pass ends.
  info->bDefersCopiesFromRenderTarget = true;
  // Assumed present at first. Three of these, primitive restart, reversed depth range and dynamic
  // sampler indexing, are cleared later if the driver has a matching bug.
  for (bool* flag :
       {&info->bSupportsPrimitiveRestart, &info->bSupportsComputeShaders, &info->bSupportsEarlyZ,
        &info->bSupportsPostProcessing, &info->bSupportsPaletteConversion,
        &info->bSupportsClipControl, &info->bSupportsReversedDepthRange,
        &info->bSupportsGPUTextureDecoding, &info->bSupportsCopyToVram, &info->bSupportsBitfield,
        &info->bSupportsDynamicSamplerIndexing, &info->bSupportsBackgroundCompiling,
        &info->bSupportsPartialDepthCopies, &info->bSupportsShaderBinaries,
        &info->bSupportsCoarseDerivatives, &info->bSupportsTextureQueryLevels,
        &info->bSupportsDepthReadback, &info->bSupportsDynamicVertexLoader,
        &info->bSupportsVSLinePointExpand})
  {
    *flag = true;
  }
  // Off until proven otherwise. Most are raised from the device's features, while object names and
  // unrestricted depth range are raised by the extension selectors; flags that nothing raises
  // later remain off.
  for (bool* flag :
       {&info->bSupportsExclusiveFullscreen, &info->bSupportsDualSourceBlend,
        &info->bSupportsGeometryShaders, &info->bSupports3DVision, &info->bSupportsBindingLayout,
        &info->bSupportsBBox, &info->bSupportsGSInstancing, &info->bSupportsSSAA,
        &info->bSupportsFragmentStoresAndAtomics, &info->bSupportsDepthClamp,
        &info->bSupportsLogicOp, &info->bSupportsS3TCTextures, &info->bSupportsBPTCTextures,
        &info->bSupportsLargePoints, &info->bSupportsPipelineCacheData,
        &info->bSupportsLodBiasInSampler, &info->bSupportsSettingObjectNames,
        &info->bSupportsUnrestrictedDepthRange})
  {
    *flag = false;
  }
}

// Rebuilds the names in the order of gpu_list, so an index into Adapters is also an index into
// that list. GPUs of the same name keep separate entries.
void VulkanContext::PopulateBackendInfoAdapters(BackendInfo* info,
                                                const std::vector<VkPhysicalDevice>& gpu_list)
{
  info->Adapters.clear();
  for (VkPhysicalDevice gpu : gpu_list)
  {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(gpu, &properties);
    info->Adapters.push_back(properties.deviceName);
  }
}

// Derives the flags from the snapshot first and applies driver bugs last, so a bug overrides what
// the device claims. HasBug can only answer for this GPU once InitDriverDetails has run on its
// data.
void VulkanContext::PopulateBackendInfoFeatures(BackendInfo* info, VkPhysicalDevice,
                                                const PhysicalDeviceInfo& device_info)
{
  info->MaxTextureSize = device_info.maxImageDimension2D;
  info->bUsesLowerLeftOrigin = false;
  info->bSupportsDualSourceBlend = device_info.dualSrcBlend;
  info->bSupportsGeometryShaders = device_info.geometryShader;
  info->bSupportsGSInstancing = device_info.geometryShader;
  info->bSupportsFragmentStoresAndAtomics = device_info.fragmentStoresAndAtomics;
  info->bSupportsBBox = device_info.fragmentStoresAndAtomics;
  info->bSupportsSSAA = device_info.sampleRateShading;
  info->bSupportsLogicOp = device_info.logicOp;
  info->bSupportsLodBiasInSampler = device_info.driverID != VK_DRIVER_ID_MOLTENVK;
  // Takes back the two geometry flags set above: a device with geometry shaders but without point
  // size writes in that stage ends with both false.
  if (!device_info.shaderTessellationAndGeometryPointSize)
  {
    info->bSupportsGeometryShaders = false;
    info->bSupportsGSInstancing = false;
  }
  // Both features are needed; depth clamping without clip distances leaves the flag off.
  info->bSupportsDepthClamp = device_info.depthClamp && device_info.shaderClipDistance;
  info->bSupportsS3TCTextures = device_info.textureCompressionBC;
  info->bSupportsBPTCTextures = device_info.textureCompressionBC;
  // The range has to cover sizes 1 to 16. A device reporting 1 to 64 qualifies, one reporting 1 to
  // 8 does not, even with the large points feature.
  info->bSupportsLargePoints = device_info.largePoints && device_info.pointSizeRange[0] <= 1.0f &&
                               device_info.pointSizeRange[1] >= 16.0f;

  // The bug checks only ever clear a flag, so one that the device lacks cannot be switched on
  // here.
  if (DriverDetails::HasBug(DriverDetails::BUG_PRIMITIVE_RESTART))
    info->bSupportsPrimitiveRestart = false;
  if (DriverDetails::HasBug(DriverDetails::BUG_REVERSED_DEPTH_RANGE))
    info->bSupportsReversedDepthRange = false;
  if (DriverDetails::HasBug(DriverDetails::BUG_DYNAMIC_SAMPLER_INDEXING))
    info->bSupportsDynamicSamplerIndexing = false;
  // This case only warns the user; no flag changes and setup continues.
  if (DriverDetails::HasBug(DriverDetails::BUG_EARLY_DEPTH_DISCARD))
  {
    PanicAlertFmt("{}", Common::TranslateString(
                            "You are attempting to use the Vulkan backend on an unsupported "
                            "operating system. To prevent visual glitches and artifacts, please "
                            "use the Metal backend or update to macOS Sonoma 14 or newer."));
  }
}

void VulkanContext::PopulateBackendInfoMultisampleModes(BackendInfo* info, VkPhysicalDevice gpu,
                                                        const PhysicalDeviceInfo& device_info)
{
  // Zeroed at the start, so a format query that fails contributes no sample counts and the mode
  // list ends up as just 1.
  VkImageFormatProperties color{};
  vkGetPhysicalDeviceImageFormatProperties(gpu, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                           VK_IMAGE_TILING_OPTIMAL,
                                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &color);
  VkImageFormatProperties depth{};
  vkGetPhysicalDeviceImageFormatProperties(gpu, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_2D,
                                           VK_IMAGE_TILING_OPTIMAL,
                                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &depth);
  // A count is usable only if colour and depth attachments both allow it, in the general limits as
  // well as for these two formats.
  const VkSampleCountFlags supported = device_info.framebufferColorSampleCounts &
                                       device_info.framebufferDepthSampleCounts &
                                       color.sampleCounts & depth.sampleCounts;
  info->AAModes = {1};
  // Vulkan's sample count bits have the value of the count itself, so samples doubles as the mask.
  // A supported value of 7 (1, 2 and 4) yields the modes 1, 2 and 4. One sample is listed without
  // a test.
  for (u32 samples = 2; samples <= 64; samples *= 2)
  {
    if (supported & samples)
      info->AAModes.push_back(samples);
  }
}

// Maps the GPU to the vendor and driver that the bug table is keyed on. A driver ID listed below
// decides directly; anything else falls back to the vendor ID and parts of the device name.
void VulkanContext::InitDriverDetails(const PhysicalDeviceInfo& device_info)
{
  using namespace DriverDetails;
  const std::string_view name = device_info.deviceName;
  const u32 vendor_id = device_info.vendorID;
  Vendor vendor = VENDOR_UNKNOWN;
  Driver driver = DRIVER_UNKNOWN;
  switch (device_info.driverID)
  {
  case VK_DRIVER_ID_MESA_RADV:
    vendor = VENDOR_MESA;
    driver = DRIVER_R600;
    break;
  case VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA:
    vendor = VENDOR_MESA;
    driver = DRIVER_I965;
    break;
  case VK_DRIVER_ID_MESA_TURNIP:
    vendor = VENDOR_MESA;
    driver = DRIVER_FREEDRENO;
    break;
  case VK_DRIVER_ID_MESA_NVK:
    vendor = VENDOR_MESA;
    driver = DRIVER_NOUVEAU;
    break;
  // Mesa drivers without a driver value of their own still get the Mesa vendor, so that bugs
  // listed for the vendor as a whole can apply.
  case VK_DRIVER_ID_MESA_LLVMPIPE:
  case VK_DRIVER_ID_MESA_V3DV:
  case VK_DRIVER_ID_MESA_PANVK:
  case VK_DRIVER_ID_MESA_VENUS:
  case VK_DRIVER_ID_MESA_DOZEN:
  case VK_DRIVER_ID_IMAGINATION_OPEN_SOURCE_MESA:
  case DRIVER_ID_MESA_HONEYKRISP:
    vendor = VENDOR_MESA;
    driver = DRIVER_UNKNOWN;
    break;
  default:
    // The tests run in order and the first match wins, so a known vendor ID settles the matter
    // before names checked further down are considered.
    if (vendor_id == 0x10DE)
    {
      vendor = VENDOR_NVIDIA;
      driver = DRIVER_NVIDIA;
    }
    else if (vendor_id == 0x1002 || vendor_id == 0x1022 || Contains(name, "AMD"))
    {
      // Catches the Mesa driver when its driver ID was not available, as on a device below 1.2. A
      // name with both "AMD" and "RADV" gives the same pair as the RADV case above.
      const bool radv = Contains(name, "RADV");
      vendor = radv ? VENDOR_MESA : VENDOR_AMD;
      driver = radv ? DRIVER_R600 : DRIVER_ATI;
    }
    else if (vendor_id == 0x8086 || vendor_id == 0x8087 || Contains(name, "Intel"))
    {
      vendor = VENDOR_INTEL;
      driver = DRIVER_INTEL;
    }
    else if (vendor_id == 0x5143 || Contains(name, "Adreno"))
    {
      vendor = VENDOR_QUALCOMM;
      driver = DRIVER_QUALCOMM;
    }
    else if (vendor_id == 0x13B6 || Contains(name, "Mali"))
    {
      vendor = VENDOR_ARM;
      driver = DRIVER_ARM;
    }
    else if (vendor_id == 0x1010 || Contains(name, "PowerVR"))
    {
      vendor = VENDOR_IMGTEC;
      driver = DRIVER_IMGTEC;
    }
    else if (Contains(name, "Apple"))
    {
      vendor = VENDOR_APPLE;
      driver = DRIVER_PORTABILITY;
    }
    else
    {
      // Vendor and driver stay unknown here, and initialisation goes on with those values.
      WARN_LOG_FMT(VIDEO, "Unknown Vulkan driver vendor, please report it to us.");
      WARN_LOG_FMT(VIDEO, "Vendor ID: {:#X}, Device Name: {}", vendor_id, name);
    }
    break;
  }
  // Replaces only the driver and keeps the vendor found above: vendor ID 0x1002 under MoltenVK
  // gives VENDOR_AMD with DRIVER_PORTABILITY.
  if (device_info.driverID == VK_DRIVER_ID_MOLTENVK)
    driver = DRIVER_PORTABILITY;
  // The driver version is passed on in the packed form the driver reported, not split into major
  // and minor. A double holds every u32 exactly, so nothing is lost.
  Init(API_VULKAN, vendor, driver, static_cast<double>(device_info.driverVersion), FAMILY_UNKNOWN,
       std::string(name));
}
} // namespace Vulkan
