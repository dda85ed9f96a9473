/*
 * The tests check which swap chain is requested for a given surface and whether presented images
 * reach a window. The first fixture replaces the surface queries and the creation call with
 * functions that answer from the global s_fake; a test edits s_fake, calls Request and reads the
 * recorded create info. The second fixture uses a real window: PresentQuadrants draws four
 * coloured rectangles, and ExpectWindowShows compares a capture of the window with the same
 * colours. Both fixtures reset g_active_config afterwards, because tests change its HDR and stereo
 * settings.
 */
#include "VideoBackends/Vulkan/VKSwapChain.h"

#include <array>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EntryPointOverride.h"
#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VulkanTestDevice.h"
#include "VulkanWindowDevice.h"

namespace
{
using namespace Vulkan;

// What the faked surface reports, and what the swap chain then asked the driver for.
struct FakeSurface
{
  // The first three fields are inputs a test sets; the others are written by the fake entry
  // points.
  std::vector<VkSurfaceFormatKHR> formats;
  std::vector<VkPresentModeKHR> modes;
  VkSurfaceCapabilitiesKHR caps{};
  bool created = false;
  // This is a shallow copy whose pointers may dangle once the creation call has returned, so tests
  // read only its plain values. It keeps the previous request's values until the next one, so it
  // means something only while created is true.
  VkSwapchainCreateInfoKHR info{};
  unsigned acquisitions = 0;
};
// The state is global because Vulkan entry points are plain functions with no parameter through
// which a fixture could be passed.
FakeSurface s_fake;

template <typename T> VkResult List(const std::vector<T>& list, u32* count, T* out)
{
  // A null array asks only for the size, the first half of Vulkan's two-call query. In the second
  // call count comes in as the capacity and goes out as the number written: a list of 2 with a
  // capacity of 1 copies one element.
  if (!out)
  {
    *count = static_cast<u32>(list.size());
    return VK_SUCCESS;
  }
  *count = std::min<u32>(*count, static_cast<u32>(list.size()));
  std::copy_n(list.begin(), *count, out);
  return VK_SUCCESS;
}

// The surface argument is ignored, which lets the tests pass the invented handle 1.
VKAPI_ATTR VkResult VKAPI_CALL FakeFormats(VkPhysicalDevice, VkSurfaceKHR, u32* count,
                                           VkSurfaceFormatKHR* formats)
{
  return List(s_fake.formats, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL FakeModes(VkPhysicalDevice, VkSurfaceKHR, u32* count,
                                         VkPresentModeKHR* modes)
{
  return List(s_fake.modes, count, modes);
}

VKAPI_ATTR VkResult VKAPI_CALL FakeCaps(VkPhysicalDevice, VkSurfaceKHR,
                                        VkSurfaceCapabilitiesKHR* caps)
{
  *caps = s_fake.caps;
  return VK_SUCCESS;
}

// Records the request and refuses it, so that nothing reaches the driver.
VKAPI_ATTR VkResult VKAPI_CALL FakeCreateSwapchain(VkDevice, const VkSwapchainCreateInfoKHR* info,
                                                   const VkAllocationCallbacks*, VkSwapchainKHR*)
{
  s_fake.created = true;
  s_fake.info = *info;
  return VK_ERROR_INITIALIZATION_FAILED;
}

// Does nothing, since the invented surface handle must not reach a driver.
VKAPI_ATTR void VKAPI_CALL FakeDestroySurface(VkInstance, VkSurfaceKHR,
                                              const VkAllocationCallbacks*)
{
}

// Reports success without an image, so a call that did get here would show both in the result and
// in the count.
VKAPI_ATTR VkResult VKAPI_CALL CountingAcquire(VkDevice, VkSwapchainKHR, u64, VkSemaphore, VkFence,
                                               u32*)
{
  ++s_fake.acquisitions;
  return VK_SUCCESS;
}

// A headless device whose surface queries and swap-chain creation answer from s_fake.
class SwapChainSurfaceListTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_device.Ok()) << m_device.Error();
    // Clears what the previous test left in the global before the defaults below are set.
    s_fake = FakeSurface{};
    s_fake.caps.minImageCount = 2;
    // In Vulkan a maximum of 0 means that there is no upper limit.
    s_fake.caps.maxImageCount = 0;
    // A concrete extent means that the surface dictates the size; the extent test also covers the
    // value that leaves the choice open.
    s_fake.caps.currentExtent = {320, 240};
    s_fake.caps.minImageExtent = {1, 1};
    s_fake.caps.maxImageExtent = {4096, 4096};
    s_fake.caps.maxImageArrayLayers = 1;
    s_fake.caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    s_fake.caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    s_fake.caps.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    s_fake.formats = {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    s_fake.modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  }
  void TearDown() override { g_active_config = VideoConfig{}; }

  // The request a swap chain made for the faked surface; false when it made none.
  bool Request(bool vsync)
  {
    // Cleared first, so that an earlier request cannot pass for one made by this call.
    s_fake.created = false;
    // The fake refuses every swap chain, so creation fails after the request.
    EXPECT_EQ(VKSwapChain::Create(WindowSystemInfo{}, reinterpret_cast<VkSurfaceKHR>(1), vsync),
              nullptr);
    return s_fake.created;
  }

  // Members are constructed in order and destroyed in reverse, so the device exists before the
  // overrides below replace its entry points and outlives them. Keep it first.
  VulkanTestDevice m_device{{.object_cache = true}};
  EntryPointOverride<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR> m_formats{
      vkGetPhysicalDeviceSurfaceFormatsKHR, FakeFormats};
  EntryPointOverride<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR> m_modes{
      vkGetPhysicalDeviceSurfacePresentModesKHR, FakeModes};
  EntryPointOverride<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR> m_caps{
      vkGetPhysicalDeviceSurfaceCapabilitiesKHR, FakeCaps};
  EntryPointOverride<PFN_vkCreateSwapchainKHR> m_create{vkCreateSwapchainKHR, FakeCreateSwapchain};
  EntryPointOverride<PFN_vkDestroySurfaceKHR> m_destroy{vkDestroySurfaceKHR, FakeDestroySurface};
};

TEST_F(SwapChainSurfaceListTest, FormatFollowsTheSurfaceList)
{
  // formats is what the surface offers and hdr is the user's setting; the last two fields are what
  // must be requested.
  struct Case
  {
    const char* name;
    std::vector<VkSurfaceFormatKHR> formats;
    bool hdr;
    VkFormat format;
    VkColorSpaceKHR color_space;
  };
  constexpr auto srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  constexpr auto extended = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
  // The choice goes by preference and not by list position: BGRA comes first in both "over BGRA"
  // rows and still loses. A single VK_FORMAT_UNDEFINED entry means that the surface accepts any
  // format, and RGBA8 is then requested. An sRGB entry is requested in its UNORM form, and an HDR
  // wish that cannot be met falls back to an ordinary format.
  const Case cases[] = {
      {"any format", {{VK_FORMAT_UNDEFINED, srgb}}, false, VK_FORMAT_R8G8B8A8_UNORM, srgb},
      {"10-bit over BGRA",
       {{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}},
       false,
       VK_FORMAT_A2B10G10R10_UNORM_PACK32,
       srgb},
      {"RGBA over BGRA",
       {{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
       false,
       VK_FORMAT_R8G8B8A8_UNORM,
       srgb},
      {"sRGB entry taken as UNORM",
       {{VK_FORMAT_B8G8R8A8_SRGB, srgb}},
       false,
       VK_FORMAT_B8G8R8A8_UNORM,
       srgb},
      {"HDR when asked for",
       {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_R16G16B16A16_SFLOAT, extended}},
       true,
       VK_FORMAT_R16G16B16A16_SFLOAT,
       extended},
      {"no HDR unless asked for",
       {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_R16G16B16A16_SFLOAT, extended}},
       false,
       VK_FORMAT_R8G8B8A8_UNORM,
       srgb},
      {"HDR asked for but not offered",
       {{VK_FORMAT_B8G8R8A8_UNORM, srgb}},
       true,
       VK_FORMAT_B8G8R8A8_UNORM,
       srgb},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    s_fake.formats = c.formats;
    // The setting has to be in place before Request, which creates the swap chain.
    g_active_config.bHDR = c.hdr;
    ASSERT_TRUE(Request(true));
    EXPECT_EQ(s_fake.info.imageFormat, c.format);
    EXPECT_EQ(s_fake.info.imageColorSpace, c.color_space);
  }
  EXPECT_NE(LinesWith(m_device.TakeLog(), "vkCreateSwapchainKHR failed"), "");
}

TEST_F(SwapChainSurfaceListTest, NoUsableFormatIsAnAlertAndNoRequest)
{
  AlertRecorder alerts;
  s_fake.formats = {{VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  EXPECT_FALSE(Request(true));
  EXPECT_TRUE(alerts.Saw("Failed to find a suitable format for swap chain buffers."));

  // The fake query still returns VK_SUCCESS here, with a count of 0; an empty list is expected to
  // be reported like a failed query.
  s_fake.formats.clear();
  EXPECT_FALSE(Request(true));
  EXPECT_NE(LinesWith(m_device.TakeLog(), "vkGetPhysicalDeviceSurfaceFormatsKHR failed"), "");
}

TEST_F(SwapChainSurfaceListTest, PresentModeFollowsVSync)
{
  struct Case
  {
    std::vector<VkPresentModeKHR> modes;
    bool vsync;
    VkPresentModeKHR chosen;
  };
  // With vsync FIFO wins even when listed second, and without it IMMEDIATE is preferred, then
  // MAILBOX. The fourth row has vsync but no FIFO and gets IMMEDIATE, although MAILBOX is listed
  // first. The last row shows that a lone mode outside these preferences is taken as it is.
  const Case cases[] = {
      {{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}, true, VK_PRESENT_MODE_FIFO_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
       false,
       VK_PRESENT_MODE_IMMEDIATE_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, false, VK_PRESENT_MODE_MAILBOX_KHR},
      {{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
       true,
       VK_PRESENT_MODE_IMMEDIATE_KHR},
      {{VK_PRESENT_MODE_FIFO_RELAXED_KHR}, false, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "vsync " << c.vsync << ", first mode " << c.modes[0]);
    s_fake.modes = c.modes;
    ASSERT_TRUE(Request(c.vsync));
    EXPECT_EQ(s_fake.info.presentMode, c.chosen);
  }
}

TEST_F(SwapChainSurfaceListTest, ExtentImageCountAndLayers)
{
  // The surface's own extent, within its limits.
  s_fake.caps.minImageCount = 3;
  // Minimum and maximum are both 3, so the extra image that is requested further down, where there
  // is no limit, has to be dropped here.
  s_fake.caps.maxImageCount = 3;
  ASSERT_TRUE(Request(false));
  EXPECT_EQ(s_fake.info.imageExtent.width, 320u);
  EXPECT_EQ(s_fake.info.imageExtent.height, 240u);
  EXPECT_EQ(s_fake.info.minImageCount, 3u);
  EXPECT_EQ(s_fake.info.imageArrayLayers, 1u);
  EXPECT_EQ(s_fake.info.preTransform, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);

  // A surface that lets the swap chain choose: the size comes from the settings, clamped.
  s_fake.caps.maxImageCount = 0;
  // An extent of all ones is Vulkan's sign that the swap chain determines the surface size.
  s_fake.caps.currentExtent = {std::numeric_limits<u32>::max(), std::numeric_limits<u32>::max()};
  s_fake.caps.minImageExtent = {5000, 7};
  s_fake.caps.maxImageExtent = {6000, 7};
  ASSERT_TRUE(Request(false));
  // The configured width is below the lower limit and is raised to 5000. The height can only be 7,
  // as both of its limits are 7.
  EXPECT_EQ(s_fake.info.imageExtent.width, 5000u);
  EXPECT_EQ(s_fake.info.imageExtent.height, 7u);
  // The minimum is still 3 but the maximum is now 0, so one image more than the minimum is
  // requested.
  EXPECT_EQ(s_fake.info.minImageCount, 4u);

  // Quad-buffered stereo gets its two layers where the surface has them.
  g_active_config.stereo_mode = 4;
  // The limit was 1 until here; both the setting and a limit of at least 2 are needed for two
  // layers.
  s_fake.caps.maxImageArrayLayers = 2;
  ASSERT_TRUE(Request(false));
  EXPECT_EQ(s_fake.info.imageArrayLayers, 2u);

  // Without colour-attachment usage there is no swap chain.
  s_fake.caps.supportedUsageFlags = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // The capabilities keep their earlier values apart from the usage flags, so the refusal comes
  // from those alone, before the creation call is reached.
  EXPECT_FALSE(Request(false));
  EXPECT_NE(LinesWith(m_device.TakeLog(),
                      "Vulkan: Swap chain does not support usage as color attachment"),
            "");
}

TEST_F(SwapChainSurfaceListTest, AcquiringWithoutASwapChainAsksNoDriver)
{
  EntryPointOverride<PFN_vkAcquireNextImageKHR> acquire{vkAcquireNextImageKHR, CountingAcquire};
  // Constructed directly because Create returns null under the refusing fake; the object therefore
  // has a surface handle but no swap chain.
  VKSwapChain swap_chain(WindowSystemInfo{}, reinterpret_cast<VkSurfaceKHR>(1), false);
  // The counting fake would have returned VK_SUCCESS, so this code can only come from the class
  // itself.
  EXPECT_EQ(swap_chain.AcquireNextImage(), VK_ERROR_OUT_OF_DATE_KHR);
  EXPECT_FALSE(swap_chain.IsCurrentImageValid());
  EXPECT_EQ(swap_chain.GetCurrentTexture(), nullptr);
  EXPECT_EQ(s_fake.acquisitions, 0u);
}

// The swap chain over a real X11 window on Xvfb, presenting through lavapipe.
class SwapChainWindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!VulkanWindowDevice::HavePeers())
      GTEST_SKIP() << "Xvfb, xdotool or xwd is missing (Tools/install-deps.sh)";
    m_device = std::make_unique<VulkanWindowDevice>();
    ASSERT_TRUE(m_device->Ok()) << m_device->Error();
  }
  // Also runs after a skipped SetUp, when both pointers are null and the resets do nothing.
  void TearDown() override
  {
    m_swap_chain.reset();
    m_device.reset();
    g_active_config = VideoConfig{};
  }

  bool CreateSwapChain(bool vsync)
  {
    m_swap_chain = VKSwapChain::Create(m_device->Wsi(), m_device->TakeSurface(), vsync);
    return m_swap_chain != nullptr;
  }

  // Acquires an image, clears each quadrant to its colour and presents it; waits until done.
  VkResult PresentQuadrants(const std::array<std::array<u8, 3>, 4>& colors)
  {
    const VkResult acquired = m_swap_chain->AcquireNextImage();
    // The image's validity decides, not the result code: VK_SUBOPTIMAL_KHR differs from VK_SUCCESS
    // but still comes with a usable image.
    if (!m_swap_chain->IsCurrentImageValid())
      return acquired;
    VKTexture* texture = m_swap_chain->GetCurrentTexture();
    VKFramebuffer* framebuffer = m_swap_chain->GetCurrentFramebuffer();
    // The image has to be in the attachment layout before a render pass draws into it, and in the
    // present layout before it is queued for presentation.
    texture->TransitionToLayout(g_command_buffer_mgr->GetCurrentCommandBuffer(),
                                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    StateTracker* tracker = StateTracker::GetInstance();
    tracker->SetFramebuffer(framebuffer);
    const u32 half_w = m_swap_chain->GetWidth() / 2;
    const u32 half_h = m_swap_chain->GetHeight() / 2;
    // Bit 0 of i selects the right half and bit 1 the lower half, so index 1 is top right and
    // index 2 bottom left. ExpectWindowShows relies on the same numbering.
    for (u32 i = 0; i < 4; ++i)
    {
      const s32 x = (i & 1) ? static_cast<s32>(half_w) : 0;
      const s32 y = (i & 2) ? static_cast<s32>(half_h) : 0;
      // The right and lower rectangles take the remainder of the halving, so an odd size is
      // covered completely: a width of 201 splits into 100 and 101.
      const VkRect2D rect = {{x, y},
                             {(i & 1) ? m_swap_chain->GetWidth() - half_w : half_w,
                              (i & 2) ? m_swap_chain->GetHeight() - half_h : half_h}};
      VkClearValue color{};
      for (u32 c = 0; c < 3; ++c)
        color.color.float32[c] = colors[i][c] / 255.0f;
      color.color.float32[3] = 1.0f;
      framebuffer->SetAndClear(rect, color, VkClearValue{});
      tracker->EndRenderPass();
    }
    tracker->SetFramebuffer(nullptr);
    texture->TransitionToLayout(g_command_buffer_mgr->GetCurrentCommandBuffer(),
                                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    g_command_buffer_mgr->SubmitCommandBuffer(false, true, true, m_swap_chain->GetSwapChain(),
                                              m_swap_chain->GetCurrentImageIndex());
    // The worker has to be idle first, as it may not have handed the work to the queue yet and the
    // device would then count as idle too early. After both waits the window can be captured and
    // the present result read.
    g_command_buffer_mgr->WaitForWorkerThreadIdle();
    vkDeviceWaitIdle(g_vulkan_context->GetDevice());
    // A failed present takes precedence over the acquire result, which may itself be a non-success
    // code.
    return g_command_buffer_mgr->CheckLastPresentFail()
               ? g_command_buffer_mgr->GetLastPresentResult()
               : acquired;
  }

  // Every pixel of the captured window has the colour of its quadrant.
  void ExpectWindowShows(const std::array<std::array<u8, 3>, 4>& colors, u32 width, u32 height)
  {
    // Uses the same integer halves as the drawing code, so the borders agree for odd sizes too. In
    // a 320x240 window the pixel (160, 119) gives index 1 and (159, 120) gives index 2.
    const auto quadrant = [&](u32 x, u32 y)
    { return colors[(x >= width / 2 ? 1 : 0) | (y >= height / 2 ? 2 : 0)]; };
    EXPECT_EQ(m_device->CountWrongPixels(width, height, quadrant), 0u);
  }

  // Declared before the swap chain so that it is destroyed after it, the order that TearDown also
  // follows.
  std::unique_ptr<VulkanWindowDevice> m_device;
  std::unique_ptr<VKSwapChain> m_swap_chain;
};

// The order is top left, top right, bottom left, bottom right. All four colours differ, so a
// mirrored or shifted picture is noticed, and so are exchanged red and blue channels.
constexpr std::array<std::array<u8, 3>, 4> QUADRANTS = {
    {{0xFF, 0x00, 0x00}, {0x00, 0xC0, 0x40}, {0x20, 0x40, 0xFF}, {0x80, 0x80, 0x80}}};

TEST_F(SwapChainWindowTest, PresentedImageIsWhatTheWindowShows)
{
  ASSERT_TRUE(CreateSwapChain(true));
  EXPECT_EQ(m_swap_chain->GetWidth(), 320u);
  EXPECT_EQ(m_swap_chain->GetHeight(), 240u);
  EXPECT_EQ(m_swap_chain->GetLayers(), 1u);
  // A driver may create more images than were requested, so only a lower bound is checked.
  EXPECT_GE(m_swap_chain->GetImageCount(), 2u);
  EXPECT_NE(m_swap_chain->GetTextureFormat(), AbstractTextureFormat::Undefined);
  ASSERT_EQ(PresentQuadrants(QUADRANTS), VK_SUCCESS);
  ExpectWindowShows(QUADRANTS, 320, 240);
}

TEST_F(SwapChainWindowTest, VSyncChoosesFifoAndItsAbsenceImmediate)
{
  ASSERT_TRUE(CreateSwapChain(true));
  EXPECT_EQ(m_swap_chain->GetPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
  // Switching off and on again reaches each mode from the other one, not only from a fresh swap
  // chain.
  ASSERT_TRUE(m_swap_chain->SetVSync(false));
  EXPECT_EQ(m_swap_chain->GetPresentMode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
  ASSERT_TRUE(m_swap_chain->SetVSync(true));
  EXPECT_EQ(m_swap_chain->GetPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
  // Presenting still works on the recreated swap chain.
  EXPECT_EQ(PresentQuadrants(QUADRANTS), VK_SUCCESS);
  ExpectWindowShows(QUADRANTS, 320, 240);
}

TEST_F(SwapChainWindowTest, ResizedWindowGetsAResizedSwapChain)
{
  ASSERT_TRUE(CreateSwapChain(false));
  ASSERT_EQ(PresentQuadrants(QUADRANTS), VK_SUCCESS);
  bool ok = false;
  m_device->X("xdotool windowsize " + std::to_string(m_device->WindowId()) + " 200 150", &ok);
  ASSERT_TRUE(ok);
  m_device->PumpEvents();
  ASSERT_TRUE(m_swap_chain->ResizeSwapChain());
  EXPECT_EQ(m_swap_chain->GetWidth(), 200u);
  EXPECT_EQ(m_swap_chain->GetHeight(), 150u);
  // Reversing the order changes the colour of every quadrant, so a picture left over from before
  // the resize cannot pass.
  constexpr std::array<std::array<u8, 3>, 4> swapped = {
      {QUADRANTS[3], QUADRANTS[2], QUADRANTS[1], QUADRANTS[0]}};
  ASSERT_EQ(PresentQuadrants(swapped), VK_SUCCESS);
  ExpectWindowShows(swapped, 200, 150);
}

TEST_F(SwapChainWindowTest, QuadBufferStereoOnASingleLayerSurfaceIsMono)
{
  // Xvfb's surface offers one layer; two were asked for without a look at the limit.
  g_active_config.stereo_mode = 4;
  ASSERT_TRUE(CreateSwapChain(true));
  // The layer count is limited to what the surface offers, the counterpart of the fake surface
  // with two layers above.
  EXPECT_EQ(m_swap_chain->GetLayers(), 1u);
  EXPECT_NE(LinesWith(m_device->TakeLog(), "quad-buffered stereo shows one layer"), "");
  EXPECT_EQ(PresentQuadrants(QUADRANTS), VK_SUCCESS);
  ExpectWindowShows(QUADRANTS, 320, 240);
}

TEST_F(SwapChainWindowTest, RecreatedSurfacePresents)
{
  ASSERT_TRUE(CreateSwapChain(true));
  EXPECT_FALSE(m_swap_chain->IsExclusiveFullscreenAllowed());
  // The window stays the same and only the surface is replaced, so the swap chain has to be usable
  // on the new surface.
  ASSERT_TRUE(m_swap_chain->RecreateSurface(m_device->Wsi().render_surface));
  EXPECT_NE(m_swap_chain->GetSurface(), VK_NULL_HANDLE);
  EXPECT_EQ(PresentQuadrants(QUADRANTS), VK_SUCCESS);
  ExpectWindowShows(QUADRANTS, 320, 240);
  // Exclusive fullscreen has no form here: asking for it fails and changes nothing.
  EXPECT_FALSE(m_swap_chain->SetFullscreenState(true));
  EXPECT_FALSE(m_swap_chain->GetCurrentFullscreenState());
}
} // namespace
