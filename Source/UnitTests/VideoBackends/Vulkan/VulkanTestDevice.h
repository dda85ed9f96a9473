#pragma once

// A headless Vulkan device on the machine's driver (lavapipe here), with the validation layer
// and its synchronisation checks when the layer is installed. The library, the context and the
// command buffer manager are the process-wide ones the backend uses; they are torn down at the
// end, and a "Vulkan debug message:" error line logged meanwhile fails the test.

#include <string>

#include "Common/CommonTypes.h"
#include "TestSupport/LogCapture.h"

class VulkanTestDevice
{
public:
  struct Options
  {
    bool validation = true;
    bool threaded_submission = false;
    bool command_buffers = true;
    u32 swapchain_images = 0;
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
  LogCapture m_log{"Host GPU", "Video", "MASTER"};
  std::string m_all_log;
  bool m_ok = false;
  bool m_validation = false;
  u32 m_api_version = 0;
  std::string m_error;
};

// The lines of a log text that contain the part.
std::string LinesWith(const std::string& log, const std::string& part);
