/*
 * Brings the Vulkan renderer up and down, and fills the shared backend info that describes its
 * adapters and features. The probe creates an instance, queries the chosen adapter and releases
 * everything again before it returns. The start builds in layers, each needing the ones before it:
 * library, instance, surface, device, object cache, swap chain, command buffers, state tracker,
 * and last the objects handed to the video layer. The shut-down waits for the GPU and then
 * releases these in an order that keeps the device alive until its users are gone.
 */
#include "VideoBackends/Vulkan/VKMain.h"

#include <memory>
#include <utility>
#include <vector>

#include "Common/Logging/Log.h"
#include "Common/Logging/LogManager.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKBoundingBox.h"
#include "VideoBackends/Vulkan/VKGfx.h"
#include "VideoBackends/Vulkan/VKPerfQuery.h"
#include "VideoBackends/Vulkan/VKSwapChain.h"
#include "VideoBackends/Vulkan/VKVertexManager.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace Vulkan
{
namespace
{
// The configured adapter, or the first one when the index is out of range. The comparison is
// unsigned, so a negative index also picks the first adapter.
size_t ChooseAdapter(const std::vector<VkPhysicalDevice>& gpus, bool warn)
{
  // With two adapters, a setting of 1 is used as it is, while 2 is out of range and -1 becomes
  // 4294967295, so both fall back to 0. An empty list also yields 0, so a caller must check that
  // the list is not empty before indexing with the result.
  const size_t index = static_cast<size_t>(static_cast<u32>(g_config.iAdapter));
  if (index < gpus.size())
    return index;
  if (warn)
    WARN_LOG_FMT(VIDEO, "Vulkan adapter index out of range, selecting first adapter.");
  return 0;
}
} // namespace

void VideoBackend::InitBackendInfo(const WindowSystemInfo&)
{
  // This runs ahead of the library load, so the general backend info is filled in even when Vulkan
  // cannot be loaded.
  VulkanContext::PopulateBackendInfo(&g_backend_info);
  if (!LoadVulkanLibrary())
  {
    PanicAlertFmt("Failed to load Vulkan library.");
    return;
  }
  u32 api_version = 0;
  // Adapters are only listed and queried here, so the instance is headless and the window argument
  // goes unused.
  VkInstance instance =
      VulkanContext::CreateVulkanInstance(WindowSystemType::Headless, false, false, &api_version);
  if (instance == VK_NULL_HANDLE)
  {
    PanicAlertFmt("Failed to create Vulkan instance.");
    UnloadVulkanLibrary();
    return;
  }
  // When the functions fail to load, the adapter queries are skipped without an alert and control
  // drops to the cleanup below.
  if (LoadVulkanInstanceFunctions(instance))
  {
    const std::vector<VkPhysicalDevice> gpus = VulkanContext::EnumerateGPUs(instance);
    VulkanContext::PopulateBackendInfoAdapters(&g_backend_info, gpus);
    if (!gpus.empty())
    {
      VkPhysicalDevice gpu = gpus[ChooseAdapter(gpus, false)];
      const VulkanContext::PhysicalDeviceInfo device_info(gpu);
      VulkanContext::PopulateBackendInfoFeatures(&g_backend_info, gpu, device_info);
      VulkanContext::PopulateBackendInfoMultisampleModes(&g_backend_info, gpu, device_info);
    }
  }
  // The Vulkan entry points are pointers filled in by the loader, so this one can still be null
  // after a failed load. The call must come before the library is unloaded, because the pointer
  // leads into it.
  if (vkDestroyInstance)
    vkDestroyInstance(instance, nullptr);
  UnloadVulkanLibrary();
}

bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  if (!LoadVulkanLibrary())
  {
    PanicAlertFmt("Failed to load Vulkan library.");
    return false;
  }

  bool enable_validation_layer = g_config.bEnableValidationLayer;
  if (enable_validation_layer && !VulkanContext::CheckValidationLayerAvailablility())
  {
    WARN_LOG_FMT(VIDEO, "Validation layer requested but not available, disabling.");
    enable_validation_layer = false;
  }
  const Common::Log::LogManager* log_manager = Common::Log::LogManager::GetInstance();
  // Debug utilities are wanted by the validation layer, but also without it when the host GPU log
  // channel is enabled at error level. The log manager may be absent, hence the null test.
  const bool enable_debug_utils =
      enable_validation_layer ||
      (log_manager &&
       log_manager->IsEnabled(Common::Log::LogType::HOST_GPU, Common::Log::LogLevel::LERROR));

  u32 api_version = 0;
  VkInstance instance = VulkanContext::CreateVulkanInstance(wsi.type, enable_debug_utils,
                                                            enable_validation_layer, &api_version);
  if (instance == VK_NULL_HANDLE)
  {
    PanicAlertFmt("Failed to create Vulkan instance.");
    UnloadVulkanLibrary();
    return false;
  }
  // Undoes the two layers that exist before the device does, the instance and the library. It
  // returns false so that a failing step can alert, clean up and leave in one statement.
  const auto fail_with_instance = [instance](const char* message)
  {
    PanicAlertFmt("{}", message);
    if (vkDestroyInstance)
      vkDestroyInstance(instance, nullptr);
    UnloadVulkanLibrary();
    return false;
  };
  if (!LoadVulkanInstanceFunctions(instance))
    return fail_with_instance("Failed to load Vulkan instance functions.");

  const std::vector<VkPhysicalDevice> gpus = VulkanContext::EnumerateGPUs(instance);
  // Past this check the list has at least one entry, which makes the fallback index 0 valid when
  // the adapter is chosen below.
  if (gpus.empty())
    return fail_with_instance("No Vulkan physical devices available.");
  VulkanContext::PopulateBackendInfo(&g_backend_info);
  VulkanContext::PopulateBackendInfoAdapters(&g_backend_info, gpus);

  // The surface comes before the device because device creation takes it as an argument. It stays
  // null when headless, and the later steps use that to skip the swap chain.
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (wsi.type != WindowSystemType::Headless)
  {
    surface = VKSwapChain::CreateVulkanSurface(instance, wsi);
    if (surface == VK_NULL_HANDLE)
      return fail_with_instance("Failed to create Vulkan surface.");
  }

  VkPhysicalDevice gpu = gpus[ChooseAdapter(gpus, true)];
  // Resetting first destroys a leftover context before the new one is built. Assignment alone
  // would create the new one while the old one still existed.
  g_vulkan_context.reset();
  g_vulkan_context = VulkanContext::Create(instance, gpu, surface, enable_debug_utils,
                                           enable_validation_layer, api_version);
  if (!g_vulkan_context)
  {
    PanicAlertFmt("Failed to create Vulkan device");
    UnloadVulkanLibrary();
    return false;
  }
  VulkanContext::PopulateBackendInfoFeatures(&g_backend_info, gpu,
                                             g_vulkan_context->GetDeviceInfo());
  VulkanContext::PopulateBackendInfoMultisampleModes(&g_backend_info, gpu,
                                                     g_vulkan_context->GetDeviceInfo());
  // The headless test comes first, so the support query is not made with a null surface.
  g_backend_info.bSupportsExclusiveFullscreen =
      wsi.type != WindowSystemType::Headless &&
      g_vulkan_context->SupportsExclusiveFullscreen(wsi, surface);
  // The active configuration is refreshed once the backend info is complete, and before the swap
  // chain below reads the vertical sync setting from it.
  UpdateActiveConfig();

  // From here on the shut-down sequence undoes what exists. The swap chain and the surface
  // belong to the device and the instance that the shut-down frees, so they go first; until
  // the swap chain takes the surface, no object owns it.
  std::unique_ptr<VKSwapChain> swap_chain;
  // Both handles are captured by reference, so the cleanup sees their state at the time of
  // failure. Once the swap chain has taken the surface, the variable here is null and the surface
  // is not destroyed twice.
  const auto fail_after_context = [this, &surface, &swap_chain](const char* message)
  {
    PanicAlertFmt("{}", message);
    swap_chain.reset();
    if (surface != VK_NULL_HANDLE)
      vkDestroySurfaceKHR(g_vulkan_context->GetInstance(), surface, nullptr);
    Shutdown();
    return false;
  };
  g_object_cache = std::make_unique<ObjectCache>();
  if (!g_object_cache->Initialize())
  {
    // A cache that did not start has no pipeline cache for the shut-down to save.
    g_object_cache.reset();
    return fail_after_context("Failed to initialize Vulkan object cache.");
  }

  if (surface != VK_NULL_HANDLE)
  {
    // The swap chain takes the surface, and destroys it when it fails.
    swap_chain = VKSwapChain::Create(wsi, std::exchange(surface, VK_NULL_HANDLE),
                                     g_active_config.bVSyncActive);
    if (!swap_chain)
      return fail_after_context("Failed to create Vulkan swap chain.");
  }

  // This must precede the state tracker and the query object, whose reset records into the current
  // command buffer. Without a swap chain the image count passed is 0.
  g_command_buffer_mgr = std::make_unique<CommandBufferManager>(g_config.bBackendMultithreading);
  if (!g_command_buffer_mgr->Initialize(swap_chain ? swap_chain->GetImageCount() : 0))
    return fail_after_context("Failed to create Vulkan command buffers");

  if (!StateTracker::CreateInstance())
    return fail_after_context("Failed to create state tracker");

  // Ownership of the swap chain moves to the graphics object here, so the failure helper above
  // could no longer release it and is not used past this point.
  auto gfx = std::make_unique<VKGfx>(std::move(swap_chain), wsi.render_surface_scale);
  auto vertex_manager = std::make_unique<VKVertexManager>();
  auto perf_query = std::make_unique<VKPerfQuery>();
  auto bounding_box = std::make_unique<VKBoundingBox>();
  return InitializeShared(console, std::move(gfx), std::move(vertex_manager), std::move(perf_query),
                          std::move(bounding_box));
}

void VideoBackend::Shutdown()
{
  // The submission thread may still be submitting on the queue the wait covers.
  if (g_command_buffer_mgr)
    g_command_buffer_mgr->WaitForWorkerThreadIdle();
  if (g_vulkan_context)
    vkDeviceWaitIdle(g_vulkan_context->GetDevice());
  // The cache is saved while both it and the device still exist, which means before the resets
  // below.
  if (g_object_cache)
    g_object_cache->SavePipelineCache();

  // The shared objects go first because their destructors still need the backend globals; the
  // query object, for one, destroys its pool through the device of the context. For the same
  // reason the context is the last global to be reset, just ahead of the library.
  ShutdownShared();
  g_object_cache.reset();
  StateTracker::DestroyInstance();
  g_command_buffer_mgr.reset();
  g_vulkan_context.reset();
  UnloadVulkanLibrary();
}
} // namespace Vulkan
