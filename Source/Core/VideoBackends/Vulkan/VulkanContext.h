#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/WindowSystemInfo.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

struct BackendInfo;

namespace Vulkan
{
class MemoryAllocator;

// Debian's headers (1.3.239) predate these: the driver ID of the Mesa driver for Apple GPUs and
// the depth clamp control extension.
constexpr VkDriverId DRIVER_ID_MESA_HONEYKRISP = static_cast<VkDriverId>(26);
constexpr const char* EXT_DEPTH_CLAMP_CONTROL_EXTENSION_NAME = "VK_EXT_depth_clamp_control";

// The instance, the chosen adapter, its device with the graphics and present queues, the
// memory allocator and the device's properties. Read-only once created.
class VulkanContext
{
public:
  struct PhysicalDeviceInfo
  {
    PhysicalDeviceInfo() = default;
    explicit PhysicalDeviceInfo(VkPhysicalDevice device);

    char deviceName[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {};
    u8 pipelineCacheUUID[VK_UUID_SIZE] = {};
    u32 apiVersion = VK_API_VERSION_1_0;
    u32 driverVersion = 0;
    u32 vendorID = 0;
    u32 deviceID = 0;
    VkDeviceSize minUniformBufferOffsetAlignment = 1;
    VkDeviceSize bufferImageGranularity = 1;
    // Not in the device-info record the other files read, but the allocator rounds host ranges
    // to it.
    VkDeviceSize nonCoherentAtomSize = 1;
    u32 maxTexelBufferElements = 0;
    u32 maxImageDimension2D = 0;
    VkSampleCountFlags framebufferColorSampleCounts = 0;
    VkSampleCountFlags framebufferDepthSampleCounts = 0;
    float pointSizeRange[2] = {};
    float maxSamplerAnisotropy = 0;
    u32 subgroupSize = 1;
    u32 driverID = 0;
    bool dualSrcBlend = false;
    bool geometryShader = false;
    bool samplerAnisotropy = false;
    bool logicOp = false;
    bool fragmentStoresAndAtomics = false;
    bool sampleRateShading = false;
    bool largePoints = false;
    bool shaderStorageImageMultisample = false;
    bool shaderTessellationAndGeometryPointSize = false;
    bool occlusionQueryPrecise = false;
    bool shaderClipDistance = false;
    bool depthClamp = false;
    bool textureCompressionBC = false;
    bool shaderSubgroupOperations = false;

    // The features the device is created with: the flags above that the device has.
    VkPhysicalDeviceFeatures FeaturesToEnable() const;
  };

  ~VulkanContext();
  VulkanContext(const VulkanContext&) = delete;
  VulkanContext& operator=(const VulkanContext&) = delete;

  static bool CheckValidationLayerAvailablility();
  static VkInstance CreateVulkanInstance(WindowSystemType wstype, bool enable_debug_utils,
                                         bool enable_validation_layer, u32* out_vk_api_version);
  static bool SelectInstanceExtensions(std::vector<const char*>* extension_list,
                                       WindowSystemType wstype, bool enable_debug_utils,
                                       bool validation_layer_enabled);
  static std::vector<VkPhysicalDevice> EnumerateGPUs(VkInstance instance);
  // On failure the instance and the surface are destroyed.
  static std::unique_ptr<VulkanContext> Create(VkInstance instance, VkPhysicalDevice gpu,
                                               VkSurfaceKHR surface, bool enable_debug_utils,
                                               bool enable_validation_layer, u32 api_version);

  // The backend-info record (capabilities and driver identity).
  static void PopulateBackendInfo(BackendInfo* info);
  static void PopulateBackendInfoAdapters(BackendInfo* info,
                                          const std::vector<VkPhysicalDevice>& gpu_list);
  static void PopulateBackendInfoFeatures(BackendInfo* info, VkPhysicalDevice gpu,
                                          const PhysicalDeviceInfo& device_info);
  static void PopulateBackendInfoMultisampleModes(BackendInfo* info, VkPhysicalDevice gpu,
                                                  const PhysicalDeviceInfo& device_info);
  // Tells the driver-bug table which vendor and driver the device belongs to.
  static void InitDriverDetails(const PhysicalDeviceInfo& device_info);

  VkInstance GetInstance() const { return m_instance; }
  VkPhysicalDevice GetPhysicalDevice() const { return m_physical_device; }
  VkDevice GetDevice() const { return m_device; }
  MemoryAllocator* GetMemoryAllocator() const { return m_allocator.get(); }
  VkQueue GetGraphicsQueue() const { return m_graphics_queue; }
  u32 GetGraphicsQueueFamilyIndex() const { return m_graphics_queue_family_index; }
  VkQueue GetPresentQueue() const { return m_present_queue; }
  u32 GetPresentQueueFamilyIndex() const { return m_present_queue_family_index; }
  const PhysicalDeviceInfo& GetDeviceInfo() const { return m_device_info; }
  bool SupportsDeviceExtension(const char* name) const;
  // Exclusive fullscreen has no form on X11.
  bool SupportsExclusiveFullscreen(const WindowSystemInfo& wsi, VkSurfaceKHR surface) const;

private:
  VulkanContext(VkInstance instance, VkPhysicalDevice physical_device);

  bool CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer);
  bool SelectDeviceExtensions(bool enable_surface);
  bool EnableDebugUtils();
  bool CreateAllocator();
  static VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(
      VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
      const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void* user_data);

  VkInstance m_instance = VK_NULL_HANDLE;
  VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
  VkDevice m_device = VK_NULL_HANDLE;
  std::unique_ptr<MemoryAllocator> m_allocator;
  VkQueue m_graphics_queue = VK_NULL_HANDLE;
  u32 m_graphics_queue_family_index = 0;
  VkQueue m_present_queue = VK_NULL_HANDLE;
  u32 m_present_queue_family_index = 0;
  VkDebugUtilsMessengerEXT m_debug_utils_messenger = VK_NULL_HANDLE;
  PhysicalDeviceInfo m_device_info;
  std::vector<std::string> m_device_extensions;
};

extern std::unique_ptr<VulkanContext> g_vulkan_context;
} // namespace Vulkan
