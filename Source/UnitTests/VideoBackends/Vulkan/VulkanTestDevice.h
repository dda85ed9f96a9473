#pragma once

// A headless Vulkan device on the machine's driver (lavapipe here), with the validation layer
// when it is installed (and its synchronisation checks with threaded submission), and the backend
// info filled for it. The library, the context, the command buffer manager and the object cache
// are the process-wide ones the backend uses; they are torn down at the end, and a "Vulkan debug
// message:" error line logged meanwhile fails the test.

#include <string>

#include "Common/CommonTypes.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

class VulkanTestDevice
{
public:
  struct Options
  {
    bool validation = true;
    bool threaded_submission = false;
    bool command_buffers = true;
    u32 swapchain_images = 0;
    // Needs the command buffers (its upload buffer is a stream buffer).
    bool object_cache = false;
  };

  VulkanTestDevice();
  explicit VulkanTestDevice(const Options& options);
  ~VulkanTestDevice();
  VulkanTestDevice(const VulkanTestDevice&) = delete;
  VulkanTestDevice& operator=(const VulkanTestDevice&) = delete;

  // False when no device could be made; Error() says where it stopped.
  bool Ok() const { return m_ok; }
  const std::string& Error() const { return m_error; }
  bool ValidationEnabled() const { return m_validation; }
  u32 InstanceApiVersion() const { return m_api_version; }

  // The log lines written since the last call (they are still checked at the end).
  std::string TakeLog();
  // Submits the current command buffer and waits for it.
  void SubmitAndWait();

private:
  // The user folder, so that the pipeline cache file goes to a fresh shader cache folder.
  TempFolder m_user_folder;
  LogCapture m_log{"Host GPU", "Video", "MASTER"};
  std::string m_all_log;
  bool m_ok = false;
  bool m_validation = false;
  u32 m_api_version = 0;
  std::string m_error;
};

// The stand-in libvulkan.so.1 built with the tests, loaded first so that the loader's dlopen of
// that name finds it. It forwards to the system loader, hides the commands named while it lives
// (comma-separated), counts some calls and fails queue submissions on request.
class VulkanShim
{
public:
  explicit VulkanShim(const char* hidden);
  ~VulkanShim();
  VulkanShim(const VulkanShim&) = delete;
  VulkanShim& operator=(const VulkanShim&) = delete;

  bool Loaded() const { return m_handle != nullptr; }
  void Hide(const char* hidden);
  // The next count calls of vkQueueSubmit fail with VK_ERROR_DEVICE_LOST.
  void FailSubmits(int count);
  // While set, the named creations (of vkCreateSampler, vkCreateCommandPool, vkCreateQueryPool,
  // vkCreateBufferView, vkCreateDescriptorPool; comma-separated) fail with
  // VK_ERROR_OUT_OF_DEVICE_MEMORY. Empty ends it.
  void FailCreations(const char* names);
  // Calls so far of vkQueueSubmit, vkQueuePresentKHR, vkCreateInstance, vkCmdPipelineBarrier or
  // vkGetQueryPoolResults.
  unsigned Calls(const char* name) const;

private:
  void* m_handle = nullptr;
};

// The lines of a log text that contain the part.
std::string LinesWith(const std::string& log, const std::string& part);
