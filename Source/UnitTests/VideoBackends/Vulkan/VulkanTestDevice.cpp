#include "VulkanTestDevice.h"

#include <dlfcn.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

VulkanTestDevice::VulkanTestDevice() : VulkanTestDevice(Options{}) {}

VulkanTestDevice::VulkanTestDevice(const Options& options)
{
  using Vulkan::VulkanContext;
  // Two builds leave parts of the validation layer (1.3.239) out, for faults of its own: its
  // synchronisation checks leak their records at device destruction, which the address
  // sanitizer's leak checker reports, and its queue thread races with the destruction of the
  // records it works on, which the thread sanitizer reports. Every other build runs the whole
  // layer, with the synchronisation checks (read when the instance is created) for threaded
  // submission.
#if defined(__SANITIZE_THREAD__)
  const bool layer_wanted = false;
#else
  const bool layer_wanted = options.validation;
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (options.threaded_submission)
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
#endif
  File::SetUserPath(File::D_USER_IDX, m_user_folder / "user/");
  if (!Vulkan::LoadVulkanLibrary())
  {
    m_error = "LoadVulkanLibrary";
    return;
  }
  // Holds whether the layer is really in use, not just asked for. The availability check needs the
  // library loaded above.
  m_validation = layer_wanted && VulkanContext::CheckValidationLayerAvailablility();
  VkInstance instance = VulkanContext::CreateVulkanInstance(WindowSystemType::Headless, true,
                                                            m_validation, &m_api_version);
  if (instance == VK_NULL_HANDLE)
  {
    m_error = "CreateVulkanInstance";
    return;
  }
  if (!Vulkan::LoadVulkanInstanceFunctions(instance))
  {
    Vulkan::vkDestroyInstance(instance, nullptr);
    m_error = "LoadVulkanInstanceFunctions";
    return;
  }
  const auto gpus = VulkanContext::EnumerateGPUs(instance);
  if (gpus.empty())
  {
    // No context owns the instance yet, so it is destroyed by hand.
    Vulkan::vkDestroyInstance(instance, nullptr);
    m_error = "EnumerateGPUs";
    return;
  }
  Vulkan::g_vulkan_context =
      VulkanContext::Create(instance, gpus[0], VK_NULL_HANDLE, true, m_validation, m_api_version);
  if (!Vulkan::g_vulkan_context)
  {
    m_error = "VulkanContext::Create";
    return;
  }
  VulkanContext::PopulateBackendInfo(&g_backend_info);
  VulkanContext::PopulateBackendInfoAdapters(&g_backend_info, gpus);
  VulkanContext::PopulateBackendInfoFeatures(&g_backend_info, gpus[0],
                                             Vulkan::g_vulkan_context->GetDeviceInfo());
  VulkanContext::PopulateBackendInfoMultisampleModes(&g_backend_info, gpus[0],
                                                     Vulkan::g_vulkan_context->GetDeviceInfo());
  if (options.command_buffers)
  {
    Vulkan::g_command_buffer_mgr =
        std::make_unique<Vulkan::CommandBufferManager>(options.threaded_submission);
    if (!Vulkan::g_command_buffer_mgr->Initialize(options.swapchain_images))
    {
      m_error = "CommandBufferManager::Initialize";
      return;
    }
  }
  if (options.object_cache)
  {
    Vulkan::g_object_cache = std::make_unique<Vulkan::ObjectCache>();
    if (!Vulkan::g_object_cache->Initialize())
    {
      m_error = "ObjectCache::Initialize";
      return;
    }
  }
  // Reached only when each requested step succeeded; the early returns leave it false.
  m_ok = true;
}

VulkanTestDevice::~VulkanTestDevice()
{
  // The submission thread may still be submitting, and waiting for the device uses every queue.
  if (Vulkan::g_command_buffer_mgr)
    Vulkan::g_command_buffer_mgr->WaitForWorkerThreadIdle();
  if (Vulkan::g_vulkan_context)
    Vulkan::vkDeviceWaitIdle(Vulkan::g_vulkan_context->GetDevice());
  // Users go before what they use: the cache and the command buffers belong to the context's
  // device, and destroying any of them goes through pointers that the unload clears.
  Vulkan::g_object_cache.reset();
  Vulkan::g_command_buffer_mgr.reset();
  Vulkan::g_vulkan_context.reset();
  Vulkan::UnloadVulkanLibrary();
  g_backend_info = BackendInfo{};
  unsetenv("VK_LAYER_ENABLES");
  // Read after the teardown, so that layer messages about the destruction itself are included, and
  // joined with the lines TakeLog already handed out.
  const std::string log = m_all_log + m_log.Take();
  const std::string messages = LinesWith(log, "E[Host GPU]: Vulkan debug message:");
  EXPECT_TRUE(messages.empty()) << messages;
}

std::string VulkanTestDevice::TakeLog()
{
  std::string text = m_log.Take();
  m_all_log += text;
  return text;
}

// Needs the command_buffers option; without it there is no manager to call.
void VulkanTestDevice::SubmitAndWait()
{
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(false, true);
}

// Each line returned ends in a newline, even if the log's last one did not: "a\nbc\nb" searched
// for "b" gives "bc\nb\n". A log ending in a newline adds no empty line, because start then equals
// the size and the loop stops.
std::string LinesWith(const std::string& log, const std::string& part)
{
  std::string lines;
  std::size_t start = 0;
  while (start < log.size())
  {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos)
      end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(part) != std::string::npos)
      lines += line + '\n';
    start = end + 1;
  }
  return lines;
}

VulkanShim::VulkanShim(const char* hidden)
{
  Hide(hidden);
  m_handle = dlopen(VELMORA_VULKAN_SHIM, RTLD_NOW | RTLD_LOCAL);
  // An expectation does not stop the test, so callers check Loaded() before relying on the shim.
  EXPECT_NE(m_handle, nullptr) << dlerror();
}

// The loader lets go of the library before the shim's own handle is closed, and both variables are
// removed so that nothing stays hidden or failing for the next test.
VulkanShim::~VulkanShim()
{
  Vulkan::UnloadVulkanLibrary();
  unsetenv("VELMORA_VK_SHIM_HIDE");
  unsetenv("VELMORA_VK_SHIM_FAIL");
  if (m_handle)
    dlclose(m_handle);
}

void VulkanShim::Hide(const char* hidden)
{
  setenv("VELMORA_VK_SHIM_HIDE", hidden, 1);
}

void VulkanShim::FailCreations(const char* names)
{
  setenv("VELMORA_VK_SHIM_FAIL", names, 1);
}

void VulkanShim::FailSubmits(int count)
{
  using Control = void (*)(int);
  // The shim is opened with RTLD_LOCAL, which keeps its symbols out of the global scope, so the
  // control function is looked up through the handle.
  if (m_handle)
    reinterpret_cast<Control>(dlsym(m_handle, "VelmoraShimFailSubmits"))(count);
}

// Also gives 0 when the shim did not load, so a zero count means something only if Loaded() is
// true.
unsigned VulkanShim::Calls(const char* name) const
{
  using Counter = unsigned (*)(const char*);
  return m_handle ? reinterpret_cast<Counter>(dlsym(m_handle, "VelmoraShimCalls"))(name) : 0;
}
