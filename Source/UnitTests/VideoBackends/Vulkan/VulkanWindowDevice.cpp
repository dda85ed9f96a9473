/*
 * Brings up a real Vulkan stack on an X11 window and takes it down again when the object goes out
 * of scope. The constructor goes from server to window, surface, context, object cache, command
 * buffer manager and state tracker, each step using what the earlier ones made, and stops at the
 * first failure. Most of the result lives in process-wide globals, so two of these devices cannot
 * be alive together. Tests then drive the window, compare its captured pixels and read the log,
 * and the destructor turns logged validation errors into test failures.
 */
#include "VulkanWindowDevice.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/XwdCapture.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKSwapChain.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VulkanTestDevice.h"

bool VulkanWindowDevice::HavePeers()
{
  for (const char* program : {"Xvfb", "xdotool", "xwd"})
  {
    if (!TestPeer::ProgramOnPath(program))
      return false;
  }
  return true;
}

// A failing step stores its name in m_error and returns normally, so m_ok stays false and the
// destructor still runs over whatever was made; it must therefore cope with null globals.
VulkanWindowDevice::VulkanWindowDevice(const Options& options)
{
  using Vulkan::VulkanContext;
  if (m_server.Name().empty())
  {
    m_error = "Xvfb";
    return;
  }
  m_window = std::make_unique<XWindow>(m_server.Name(), options.width, options.height);
  if (!m_window->Ok())
  {
    m_error = "XWindow";
    return;
  }

  File::SetUserPath(File::D_USER_IDX, m_user_folder / "user/");
  // As in VulkanTestDevice: the layer is left out under the thread sanitizer, and its
  // synchronisation checks, which threaded submission needs, under both sanitizers.
#if defined(__SANITIZE_THREAD__)
  const bool layer_wanted = false;
#else
  const bool layer_wanted = true;
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Must be in the environment before the instance is created, since the validation layer reads it
  // at that point. The destructor removes it again so that later tests in the process don't
  // inherit it.
  if (options.threaded_submission)
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
#endif
  if (!Vulkan::LoadVulkanLibrary())
  {
    m_error = "LoadVulkanLibrary";
    return;
  }
  const bool validation = layer_wanted && VulkanContext::CheckValidationLayerAvailablility();
  u32 api_version = 0;
  VkInstance instance =
      VulkanContext::CreateVulkanInstance(WindowSystemType::X11, true, validation, &api_version);
  if (instance == VK_NULL_HANDLE)
  {
    m_error = "CreateVulkanInstance";
    return;
  }
  if (!Vulkan::LoadVulkanInstanceFunctions(instance))
  {
    // No context owns the instance yet, so this path has to destroy it itself; the destructor
    // reaches an instance through g_vulkan_context alone.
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
  VulkanContext::PopulateBackendInfo(&g_backend_info);
  VulkanContext::PopulateBackendInfoAdapters(&g_backend_info, gpus);
  m_surface = Vulkan::VKSwapChain::CreateVulkanSurface(instance, Wsi());
  if (m_surface == VK_NULL_HANDLE)
  {
    Vulkan::vkDestroyInstance(instance, nullptr);
    m_error = "CreateVulkanSurface";
    return;
  }
  Vulkan::g_vulkan_context =
      VulkanContext::Create(instance, gpus[0], m_surface, true, validation, api_version);
  if (!Vulkan::g_vulkan_context)
  {
    // The destructor destroys a non-null surface through g_vulkan_context, which is null here, so
    // the handle has to be cleared.
    m_surface = VK_NULL_HANDLE;
    m_error = "VulkanContext::Create";
    return;
  }
  // These two calls need the device info, so they wait until the context exists, unlike the two
  // calls above.
  VulkanContext::PopulateBackendInfoFeatures(&g_backend_info, gpus[0],
                                             Vulkan::g_vulkan_context->GetDeviceInfo());
  VulkanContext::PopulateBackendInfoMultisampleModes(&g_backend_info, gpus[0],
                                                     Vulkan::g_vulkan_context->GetDeviceInfo());
  UpdateActiveConfig();
  Vulkan::g_object_cache = std::make_unique<Vulkan::ObjectCache>();
  if (!Vulkan::g_object_cache->Initialize())
  {
    m_error = "ObjectCache::Initialize";
    return;
  }
  // Room for the present semaphores of any swap chain a test makes.
  constexpr u32 MAX_SWAP_CHAIN_IMAGES = 8;
  Vulkan::g_command_buffer_mgr =
      std::make_unique<Vulkan::CommandBufferManager>(options.threaded_submission);
  if (!Vulkan::g_command_buffer_mgr->Initialize(MAX_SWAP_CHAIN_IMAGES))
  {
    m_error = "CommandBufferManager::Initialize";
    return;
  }
  if (!Vulkan::StateTracker::CreateInstance())
  {
    m_error = "StateTracker::CreateInstance";
    return;
  }
  m_ok = true;
}

VulkanWindowDevice::~VulkanWindowDevice()
{
  // The worker may still hold submissions. They must reach the queue before the device is waited
  // on, because vkDeviceWaitIdle must not overlap use of the device's queues.
  if (Vulkan::g_command_buffer_mgr)
    Vulkan::g_command_buffer_mgr->WaitForWorkerThreadIdle();
  if (Vulkan::g_vulkan_context)
    Vulkan::vkDeviceWaitIdle(Vulkan::g_vulkan_context->GetDevice());
  // Non-null just when no test took the surface, and then the context exists too.
  if (m_surface != VK_NULL_HANDLE)
    Vulkan::vkDestroySurfaceKHR(Vulkan::g_vulkan_context->GetInstance(), m_surface, nullptr);
  Vulkan::StateTracker::DestroyInstance();
  Vulkan::g_object_cache.reset();
  Vulkan::g_command_buffer_mgr.reset();
  Vulkan::g_vulkan_context.reset();
  Vulkan::UnloadVulkanLibrary();
  g_backend_info = BackendInfo{};
  unsetenv("VK_LAYER_ENABLES");
  // The window's X connection must outlive the surface made on it, so it closes after the Vulkan
  // objects are gone.
  m_window.reset();
  // Read last, so messages logged during the teardown count too, together with those a test
  // already removed through TakeLog.
  const std::string log = m_all_log + m_log.Take();
  const std::string messages = LinesWith(log, "E[Host GPU]: Vulkan debug message:");
  EXPECT_TRUE(messages.empty()) << messages;
}

WindowSystemInfo VulkanWindowDevice::Wsi() const
{
  if (!m_window)
    return {};
  // An X window is identified by a number, not an address; the pointer merely carries that number.
  void* window = reinterpret_cast<void*>(m_window->Id());
  return WindowSystemInfo(WindowSystemType::X11, m_window->Display(), window, window);
}

// Hands ownership to the caller: the destructor no longer destroys the surface, and a second call
// returns VK_NULL_HANDLE.
VkSurfaceKHR VulkanWindowDevice::TakeSurface()
{
  const VkSurfaceKHR surface = m_surface;
  m_surface = VK_NULL_HANDLE;
  return surface;
}

std::string VulkanWindowDevice::X(const std::string& command, bool* ok) const
{
  // By shell rules the DISPLAY prefix applies to the first simple command and the redirection to
  // the last, so pass one simple command.
  return TestPeer::Run("DISPLAY=" + m_server.Name() + " " + command + " 2>/dev/null", ok);
}

u32 VulkanWindowDevice::CountWrongPixels(u32 width, u32 height, const ExpectedColor& expected) const
{
  const TestPeer::ScratchDir scratch;
  const std::optional<XwdCapture> capture =
      CaptureWindow(m_server.Name(), WindowId(), scratch.File("window.xwd"));
  EXPECT_TRUE(capture) << "xwd capture failed";
  // Counting every pixel as wrong keeps a caller that expects 0 from passing without a usable
  // capture. The size check below does the same and also keeps the loop inside the image.
  if (!capture)
    return width * height;
  EXPECT_EQ(capture->width, width);
  EXPECT_EQ(capture->height, height);
  if (capture->width != width || capture->height != height)
    return width * height;
  u32 wrong = 0;
  for (u32 y = 0; y < height; ++y)
  {
    for (u32 x = 0; x < width; ++x)
    {
      const std::array<u8, 3> want = expected(x, y);
      const u32 got = capture->At(x, y);
      // Packs the colour as 0xRRGGBB: {0x12, 0x34, 0x56} becomes 0x123456.
      if (got != (u32{want[0]} << 16 | u32{want[1]} << 8 | want[2]))
      {
        // Only the first mismatch is reported, so a wholly wrong 320x240 window gives one message
        // instead of 76800.
        if (wrong++ == 0)
        {
          ADD_FAILURE() << "first wrong pixel at " << x << "," << y << ": "
                        << fmt::format("{:06X}", got);
        }
      }
    }
  }
  return wrong;
}

void VulkanWindowDevice::PumpEvents() const
{
  if (m_window)
    m_window->PumpEvents();
}

std::string VulkanWindowDevice::TakeLog()
{
  std::string text = m_log.Take();
  // Keeps a copy for the destructor's check, so taking the log does not hide an error from it.
  m_all_log += text;
  return text;
}
