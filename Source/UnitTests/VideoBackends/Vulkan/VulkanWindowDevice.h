#pragma once

// A Vulkan device that presents to an X11 window on a private Xvfb server: the instance with
// the Xlib surface extension, the window's surface, and the process-wide context, command buffer
// manager, object cache and state tracker made in the backend's order. A "Vulkan debug message:"
// error line logged meanwhile fails the test, as with VulkanTestDevice.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "XvfbWindow.h"

class VulkanWindowDevice
{
public:
  struct Options
  {
    u32 width = 320;
    u32 height = 240;
    bool threaded_submission = false;
  };

  explicit VulkanWindowDevice(const Options& options);
  VulkanWindowDevice() : VulkanWindowDevice(Options{}) {}
  ~VulkanWindowDevice();
  VulkanWindowDevice(const VulkanWindowDevice&) = delete;
  VulkanWindowDevice& operator=(const VulkanWindowDevice&) = delete;

  // The programs the window tests run beside the server.
  static bool HavePeers();

  bool Ok() const { return m_ok; }
  const std::string& Error() const { return m_error; }
  WindowSystemInfo Wsi() const;
  unsigned long WindowId() const { return m_window ? m_window->Id() : 0; }
  // The surface made at start; the first swap chain takes it.
  VkSurfaceKHR TakeSurface();

  // A shell command with DISPLAY naming the server; its standard output.
  std::string X(const std::string& command, bool* ok = nullptr) const;
  using ExpectedColor = std::function<std::array<u8, 3>(u32 x, u32 y)>;
  // How many pixels of the window's capture differ from the colour expected at their place;
  // a failed capture, or one of another size, fails the test.
  u32 CountWrongPixels(u32 width, u32 height, const ExpectedColor& expected) const;
  // Waits for the server to handle every request so far.
  void PumpEvents() const;

  std::string TakeLog();

private:
  TempFolder m_user_folder;
  VirtualDisplay m_server;
  LogCapture m_log{"Host GPU", "Video", "MASTER"};
  std::string m_all_log;
  std::unique_ptr<XWindow> m_window;
  VkSurfaceKHR m_surface = VK_NULL_HANDLE;
  bool m_ok = false;
  std::string m_error;
};
