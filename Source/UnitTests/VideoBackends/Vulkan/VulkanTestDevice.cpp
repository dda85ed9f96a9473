#include "VulkanTestDevice.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/VideoBackendBase.h"

VulkanTestDevice::VulkanTestDevice() : VulkanTestDevice(Options{}) {}

VulkanTestDevice::VulkanTestDevice(const Options& options)
{
  using Vulkan::VulkanContext;
  // Read by the validation layer when the instance is created.
  setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
  if (!Vulkan::LoadVulkanLibrary())
  {
    m_error = "LoadVulkanLibrary";
    return;
  }
  m_validation = options.validation && VulkanContext::CheckValidationLayerAvailablility();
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
  m_ok = true;
}

VulkanTestDevice::~VulkanTestDevice()
{
  if (Vulkan::g_vulkan_context)
    Vulkan::vkDeviceWaitIdle(Vulkan::g_vulkan_context->GetDevice());
  Vulkan::g_command_buffer_mgr.reset();
  Vulkan::g_vulkan_context.reset();
  Vulkan::UnloadVulkanLibrary();
  g_backend_info = BackendInfo{};
  unsetenv("VK_LAYER_ENABLES");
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

void VulkanTestDevice::SubmitAndWait()
{
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(false, true);
}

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
