#pragma once

// The whole Vulkan backend, started headless through its entry by Start, on the hardware
// fixture's machine, over the test shim (which counts submissions and query reads), at twice the
// native EFB, submitting on the GPU thread so that completion is only seen when waited for. The
// validation layer runs where the build runs it (see VulkanTestDevice); a layer error fails the
// test.

#include <string>

#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/Vulkan/VKMain.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VulkanTestDevice.h"

class VulkanTestBackend : public HardwareFixture
{
protected:
  void SetUp() override;
  void TearDown() override;
  // With the settings of g_config as the test left them.
  bool Start();

  unsigned Submits() const { return m_shim.Calls("vkQueueSubmit"); }
  unsigned QueryReads() const { return m_shim.Calls("vkGetQueryPoolResults"); }

  TempFolder m_user_folder;
  LogCapture m_log{"Host GPU", "Video"};
  VulkanShim m_shim{""};
  Vulkan::VideoBackend m_backend;

private:
  VideoConfig m_saved_config;
};
