// The Vulkan backend's Windows forms under wine: vulkan-1.dll (wine's own loader over the host's
// drivers), the Win32 surface extension and a swap chain for a Win32 window. Needs a display
// (test-windows.sh starts Xvfb for them).

#include <memory>
#include <vector>

// Without GDI's declarations, whose Rectangle function would hide the video library's type.
#define NOGDI
#include <windows.h>

#include <gtest/gtest.h>

#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Win32/TestWindow.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKSwapChain.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoBackends/Vulkan/VulkanHost.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace
{
using namespace Vulkan;

// Fixture whose TearDown releases whatever a test managed to make. Handles sit in m_instance and
// m_surface while the fixture is responsible for them, and a test clears each one when another
// object takes it over.
class VulkanWindowsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A skip or a failed assertion here still leads to TearDown, which finds the handles null and
    // passes over them.
    if (!m_test_window.Handle())
      GTEST_SKIP() << "no window: wine has no display";
    m_window = m_test_window.Handle();
    ASSERT_TRUE(LoadVulkanLibrary()) << "vulkan-1.dll did not load";
  }
  void TearDown() override
  {
    // Submissions held by the worker have to reach the queue before the device wait below can
    // cover them.
    if (g_command_buffer_mgr)
      g_command_buffer_mgr->WaitForWorkerThreadIdle();
    if (g_vulkan_context)
      vkDeviceWaitIdle(g_vulkan_context->GetDevice());
    // Both hold objects of the device, so they go before the context that owns it.
    g_object_cache.reset();
    g_command_buffer_mgr.reset();
    // Destroying the surface takes the context's instance, so this comes before the context is
    // reset.
    if (m_surface != VK_NULL_HANDLE && g_vulkan_context)
      vkDestroySurfaceKHR(g_vulkan_context->GetInstance(), m_surface, nullptr);
    g_vulkan_context.reset();
    // Still set when a test ended without handing the instance to a context, as the no-surface
    // test does.
    if (m_instance != VK_NULL_HANDLE)
      vkDestroyInstance(m_instance, nullptr);
    UnloadVulkanLibrary();
  }

  WindowSystemInfo Info() const { return m_test_window.Info(); }

  TestWindow m_test_window{320, 240};
  HWND m_window = nullptr;
  VkInstance m_instance = VK_NULL_HANDLE;
  VkSurfaceKHR m_surface = VK_NULL_HANDLE;
};
} // namespace

TEST_F(VulkanWindowsTest, AWin32WindowGetsASurfaceTheDeviceCanPresentTo)
{
  EXPECT_EQ(Host::SurfaceWindowSystem(), WindowSystemType::Windows);
  u32 api_version = 0;
  m_instance =
      VulkanContext::CreateVulkanInstance(WindowSystemType::Windows, false, false, &api_version);
  ASSERT_NE(m_instance, VK_NULL_HANDLE) << "no instance with " << Host::SurfaceExtensionName();
  ASSERT_TRUE(LoadVulkanInstanceFunctions(m_instance));
  // Extension commands load as null unless the instance was made with their extension, so these
  // two checks show that the Win32 surface extension is enabled.
  ASSERT_NE(vkCreateWin32SurfaceKHR, nullptr);
  ASSERT_NE(vkGetPhysicalDeviceWin32PresentationSupportKHR, nullptr);

  const std::vector<VkPhysicalDevice> gpus = VulkanContext::EnumerateGPUs(m_instance);
  ASSERT_FALSE(gpus.empty());
  const VkSurfaceKHR surface = VKSwapChain::CreateVulkanSurface(m_instance, Info());
  ASSERT_NE(surface, VK_NULL_HANDLE);
  VkBool32 supported = VK_FALSE;
  // Asks about queue family 0 of the first GPU.
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(gpus[0], 0, surface, &supported), VK_SUCCESS);
  EXPECT_TRUE(supported);

  // The device, the objects a swap chain draws on, and a swap chain of the window's size.
  VulkanContext::PopulateBackendInfo(&g_backend_info);
  VulkanContext::PopulateBackendInfoAdapters(&g_backend_info, gpus);
  g_vulkan_context = VulkanContext::Create(m_instance, gpus[0], surface, false, false, api_version);
  ASSERT_NE(g_vulkan_context, nullptr);
  // The context now owns the instance; leaving the handle set would make TearDown destroy it
  // twice.
  m_instance = VK_NULL_HANDLE;
  // From here until the swap chain is made, a failed assertion leaves the surface to TearDown.
  m_surface = surface;
  VulkanContext::PopulateBackendInfoFeatures(&g_backend_info, gpus[0],
                                             g_vulkan_context->GetDeviceInfo());
  UpdateActiveConfig();
  g_object_cache = std::make_unique<ObjectCache>();
  ASSERT_TRUE(g_object_cache->Initialize());
  g_command_buffer_mgr = std::make_unique<CommandBufferManager>(false);
  ASSERT_TRUE(g_command_buffer_mgr->Initialize(8));
  // The swap chain takes the surface, made or not.
  m_surface = VK_NULL_HANDLE;
  std::unique_ptr<VKSwapChain> swap_chain = VKSwapChain::Create(Info(), surface, false);
  ASSERT_NE(swap_chain, nullptr);
  RECT client{};
  GetClientRect(m_window, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height. They are read
  // from the window because the client area can differ from the 320x240 asked for.
  EXPECT_EQ(swap_chain->GetWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(swap_chain->GetHeight(), static_cast<u32>(client.bottom));
  swap_chain.reset();
}

// Each case changes one field of a valid description: first the window system, with the handle
// kept, then the handle, with the system kept.
TEST_F(VulkanWindowsTest, OtherWindowSystemsAndMissingWindowsGetNoSurface)
{
  AlertRecorder alerts;
  u32 api_version = 0;
  m_instance =
      VulkanContext::CreateVulkanInstance(WindowSystemType::Windows, false, false, &api_version);
  ASSERT_NE(m_instance, VK_NULL_HANDLE);
  ASSERT_TRUE(LoadVulkanInstanceFunctions(m_instance));
  WindowSystemInfo x11 = Info();
  x11.type = WindowSystemType::X11;
  EXPECT_EQ(VKSwapChain::CreateVulkanSurface(m_instance, x11), VK_NULL_HANDLE);
  WindowSystemInfo no_window = Info();
  no_window.render_surface = nullptr;
  EXPECT_EQ(VKSwapChain::CreateVulkanSurface(m_instance, no_window), VK_NULL_HANDLE);
  // Both refusals must show in the return value alone, without an alert to the user.
  EXPECT_TRUE(alerts.texts().empty());
}
