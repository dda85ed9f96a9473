#include "VideoBackends/Vulkan/VKGfx.h"

#include <array>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "EntryPointOverride.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKPipeline.h"
#include "VideoBackends/Vulkan/VKSwapChain.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VulkanDrawDevice.h"
#include "VulkanWindowDevice.h"

namespace
{
using namespace Vulkan;

// The graphics object of a headless backend over the drawing device.
class VKGfxTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_draw.Ok()) << m_draw.Error();
    g_gfx = std::make_unique<VKGfx>(nullptr, 1.5f);
    m_draw.BindUniformBuffers(0);
    g_gfx->SetFramebuffer(m_draw.Framebuffer());
    g_gfx->SetPipeline(m_draw.UtilityPipeline());
    g_gfx->SetViewport(0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f);
    g_gfx->SetScissorRect({0, 0, 64, 64});
    m_draw.Take();
  }
  void TearDown() override
  {
    g_gfx.reset();
    g_active_config = VideoConfig{};
  }

  StateTracker* Tracker() const { return StateTracker::GetInstance(); }

  VulkanDrawDevice m_draw;
};

TEST_F(VKGfxTest, HeadlessStillSubmitsAndAdvancesFrames)
{
  EXPECT_TRUE(g_gfx->IsHeadless());
  EXPECT_FALSE(g_gfx->IsFullscreen());
  EXPECT_FALSE(g_gfx->BindBackbuffer({}));
  const u64 fence = g_command_buffer_mgr->GetCurrentFenceCounter();
  g_gfx->PresentBackbuffer();
  EXPECT_GT(g_command_buffer_mgr->GetCurrentFenceCounter(), fence);
  const AbstractGfx::SurfaceInfo info = g_gfx->GetSurfaceInfo();
  EXPECT_EQ(info.width, 1u);
  EXPECT_EQ(info.height, 1u);
  EXPECT_EQ(info.scale, 1.5f);
  EXPECT_EQ(info.format, AbstractTextureFormat::Undefined);
}

TEST_F(VKGfxTest, FullClearWithoutAPassIsTheNextPassesOwnClear)
{
  // Held until the framebuffer's next pass, which is a clear pass that the draw then shares.
  g_gfx->ClearRegion({0, 0, 64, 64}, true, true, true, 0x80FF4020, 0x800000);
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.begin_render_pass, 0u);
  EXPECT_EQ(c.clear_attachments, 0u);
  g_gfx->Draw(0, 3);
  c = m_draw.Take();
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.last_render_pass, m_draw.Framebuffer()->GetClearRenderPass());
  EXPECT_EQ(c.clear_value_count, 2u);
  EXPECT_EQ(c.clear_attachments, 0u);
  EXPECT_EQ(c.draw, 1u);
}

TEST_F(VKGfxTest, PartialClearsUseClearAttachments)
{
  // Colour only, inside the open clear pass: one attachment clear, the pass stays.
  g_gfx->ClearRegion({0, 0, 64, 64}, true, true, true, 0xFF000000, 0);
  Tracker()->BeginRenderPass();
  m_draw.Take();
  g_gfx->ClearRegion({4, 4, 20, 20}, true, true, false, 0xFFFF0000, 0);
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.end_render_pass, 0u);
  EXPECT_EQ(c.begin_render_pass, 0u);
  ASSERT_EQ(c.clear_attachments, 1u);
  ASSERT_EQ(c.last_clears.size(), 1u);
  EXPECT_EQ(c.last_clears[0].aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
  EXPECT_FLOAT_EQ(c.last_clears[0].clearValue.color.float32[0], 1.0f);
  EXPECT_FLOAT_EQ(c.last_clears[0].clearValue.color.float32[3], 1.0f);

  // A depth clear in a load pass: clear attachments with depth (inverted range unless the
  // device reverses depth).
  Tracker()->EndRenderPass();
  Tracker()->BeginRenderPass();
  m_draw.Take();
  g_gfx->ClearRegion({0, 0, 64, 64}, false, false, true, 0, 0x400000);
  c = m_draw.Take();
  ASSERT_EQ(c.last_clears.size(), 1u);
  EXPECT_EQ(c.last_clears[0].aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
  const float depth = 0x400000 / 16777216.0f;
  EXPECT_FLOAT_EQ(c.last_clears[0].clearValue.depthStencil.depth,
                  g_backend_info.bSupportsReversedDepthRange ? depth : 1.0f - depth);
}

TEST_F(VKGfxTest, ClearOfEveryPlaneOverPartOfTheFramebufferOpensTheNextPass)
{
  // No pass open: the clear waits; the next draw's load pass over the whole framebuffer records
  // it first, so that the draw, outside the cleared corner, continues the same pass.
  Tracker()->EndRenderPass();
  m_draw.Take();
  g_gfx->ClearRegion({0, 0, 16, 16}, true, true, true, 0xFF00FF00, 0x800000);
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.begin_render_pass, 0u);
  EXPECT_EQ(c.clear_attachments, 0u);

  g_gfx->SetViewport(0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f);
  g_gfx->Draw(0, 3);
  c = m_draw.Take();
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.last_render_pass, m_draw.Framebuffer()->GetLoadRenderPass());
  EXPECT_EQ(c.last_render_area.extent.width, 64u);
  EXPECT_EQ(c.clear_value_count, 0u);
  ASSERT_EQ(c.last_clears.size(), 2u);
  EXPECT_EQ(c.last_clears[0].aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
  EXPECT_EQ(c.last_clears[1].aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
  EXPECT_EQ(c.draw, 1u);
  EXPECT_EQ(c.end_render_pass, 0u);
}

TEST_F(VKGfxTest, HeldClearLandsBeforeItsFramebufferIsRead)
{
  // Held over another framebuffer's bind, then read: the read's layout change records the clear
  // first, in a clear pass over the cleared corner alone.
  Tracker()->EndRenderPass();
  const VkClearValue clears[2] = {};
  Tracker()->BeginClearRenderPass(m_draw.Framebuffer()->GetRect(), clears, 2);
  Tracker()->EndRenderPass();
  g_gfx->ClearRegion({0, 0, 16, 8}, true, true, true, 0xFF2040FF, 0x800000);
  g_gfx->SetFramebuffer(nullptr);
  m_draw.Take();

  auto staging =
      VKStagingTexture::Create(StagingTextureType::Readback, m_draw.Color()->GetConfig());
  ASSERT_TRUE(staging);
  const auto rect = m_draw.Color()->GetConfig().GetRect();
  staging->CopyFromTexture(m_draw.Color(), rect, 0, 0, rect);
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.last_render_pass, m_draw.Framebuffer()->GetClearRenderPass());
  EXPECT_EQ(c.last_render_area.extent.width, 16u);
  EXPECT_EQ(c.last_render_area.extent.height, 8u);
  EXPECT_EQ(c.end_render_pass, 1u);
  staging->Flush();
  const u8* const pixels = reinterpret_cast<const u8*>(staging->GetMappedPointer());
  const std::size_t stride = staging->GetConfig().GetStride();
  // Inside the corner the clear colour (RGBA bytes), outside it the earlier clear.
  const u8* const inside = pixels + 7 * stride + 15 * 4;
  EXPECT_EQ(inside[0], 0x20);
  EXPECT_EQ(inside[1], 0x40);
  EXPECT_EQ(inside[2], 0xFF);
  EXPECT_EQ(inside[3], 0xFF);
  for (const std::size_t offset : {std::size_t{16 * 4}, 8 * stride})
  {
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(pixels[offset + i], 0) << offset;
  }
}

// Copies drawn into a second target and copied out, as the EFB copies are, then the first
// framebuffer bound again and the copy sampled: the first framebuffer's attachments return in the
// barrier before the copies, the copy's texture moves in the barrier of the pass that samples it,
// and the synchronisation checks of the layer find every access ordered.
class VKGfxCopyTest : public VKGfxTest
{
protected:
  static void SetUpTestSuite()
  {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
#endif
  }
};

TEST_F(VKGfxCopyTest, CopiesOutOfAPassShareTheirBarrierWithTheNextBindAndTheirReader)
{
  const u32 rt = AbstractTextureFlag_RenderTarget;
  auto target_color = VKTexture::Create(TextureConfig(64, 64, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                                      rt, AbstractTextureType::Texture_2DArray),
                                        "target");
  auto target_depth = VKTexture::Create(TextureConfig(64, 64, 1, 1, 1, AbstractTextureFormat::D32F,
                                                      rt, AbstractTextureType::Texture_2DArray),
                                        "target depth");
  auto copy = VKTexture::Create(TextureConfig(8, 8, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                              AbstractTextureType::Texture_2DArray),
                                "copy");
  ASSERT_TRUE(target_color && target_depth && copy);
  auto target = VKFramebuffer::Create(target_color.get(), target_depth.get(), {});
  ASSERT_TRUE(target);

  g_gfx->Draw(0, 3);
  m_draw.Color()->FinishedRendering();
  g_gfx->SetAndDiscardFramebuffer(target.get());
  g_gfx->SetTexture(0, m_draw.Color());
  g_gfx->Draw(0, 3);
  copy->CopyRectangleFromTexture(target_color.get(), {0, 0, 8, 8}, 0, 0, {0, 0, 8, 8}, 0, 0);
  copy->FinishedRendering();
  EXPECT_TRUE(Tracker()->HasDeferredTransfer(copy.get()));
  g_gfx->SetTexture(0, nullptr);
  g_gfx->SetFramebuffer(m_draw.Framebuffer());
  m_draw.Take();

  // The copy pass ends, one barrier, the transfer, and the pass needs no barrier of its own.
  g_gfx->Draw(0, 3);
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.end_render_pass, 1u);
  EXPECT_EQ(c.pipeline_barrier, 1u);
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.draw, 1u);

  // Sampled in the framebuffer's next pass: its move joins that pass's barrier.
  Tracker()->EndRenderPass();
  g_gfx->SetTexture(0, copy.get());
  EXPECT_EQ(m_draw.Take().pipeline_barrier, 0u);
  g_gfx->Draw(0, 3);
  c = m_draw.Take();
  EXPECT_EQ(c.pipeline_barrier, 1u);
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(copy->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  g_gfx->SetTexture(0, nullptr);
  Tracker()->EndRenderPass();
  g_command_buffer_mgr->SubmitCommandBuffer(false, true);
  Tracker()->InvalidateCachedState();
}

TEST_F(VKGfxTest, PartialClearLeavingAClearPassEndsItFirst)
{
  const VkClearValue clears[2] = {};
  Tracker()->BeginClearRenderPass({{0, 0}, {16, 16}}, clears, 2);
  m_draw.Take();
  g_gfx->ClearRegion({8, 8, 40, 40}, true, true, false, 0xFF00FF00, 0);
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.end_render_pass, 1u);
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.last_render_pass, m_draw.Framebuffer()->GetLoadRenderPass());
  EXPECT_EQ(c.clear_attachments, 1u);
}

TEST_F(VKGfxTest, ColourWithoutAlphaIsDrawn)
{
  g_gfx->ClearRegion({0, 0, 64, 64}, true, false, false, 0xFFFFFFFF, 0);
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.clear_attachments, 0u);
  EXPECT_EQ(c.draw, 1u);
}

TEST_F(VKGfxTest, ScissorWithNegativeCornersIsCut)
{
  g_gfx->SetScissorRect({-10, -5, 30, 20});
  const VkRect2D& scissor = Tracker()->GetScissor();
  EXPECT_EQ(scissor.offset.x, 0);
  EXPECT_EQ(scissor.offset.y, 0);
  EXPECT_EQ(scissor.extent.width, 30u);
  EXPECT_EQ(scissor.extent.height, 20u);
  g_gfx->SetScissorRect({50, 40, 10, 8});
  EXPECT_EQ(Tracker()->GetScissor().offset.x, 50);
  EXPECT_EQ(Tracker()->GetScissor().extent.width, 40u);
  EXPECT_EQ(Tracker()->GetScissor().extent.height, 32u);
}

TEST_F(VKGfxTest, AnisotropyChangeFallsBackToPointSamplers)
{
  const SamplerState linear = RenderState::GetLinearSamplerState();
  g_gfx->SetSamplerState(2, linear);
  const VkSampler linear_sampler = Tracker()->GetSampler(2);
  EXPECT_NE(linear_sampler, g_object_cache->GetPointSampler());
  g_gfx->OnConfigChanged(CONFIG_CHANGE_BIT_ANISOTROPY);
  for (u32 i = 0; i < 16; ++i)
    EXPECT_EQ(Tracker()->GetSampler(i), g_object_cache->GetPointSampler()) << i;
  // The stored state was reset too, so the same state is set again.
  g_gfx->SetSamplerState(2, linear);
  EXPECT_NE(Tracker()->GetSampler(2), g_object_cache->GetPointSampler());
}

TEST_F(VKGfxTest, DrawsAreSkippedWhenBindingFails)
{
  m_draw.FailDescriptorAllocations(true);
  g_gfx->Draw(0, 4);
  g_gfx->DrawIndexed(0, 6, 0);
  m_draw.FailDescriptorAllocations(false);
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.draw + c.draw_indexed, 0u);
  g_gfx->Draw(0, 4);
  EXPECT_EQ(m_draw.Take().draw, 1u);
}

unsigned s_swap_chains_created;
PFN_vkCreateSwapchainKHR s_real_create_swap_chain;

VKAPI_ATTR VkResult VKAPI_CALL CountingCreateSwapchain(VkDevice device,
                                                       const VkSwapchainCreateInfoKHR* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkSwapchainKHR* swap_chain)
{
  ++s_swap_chains_created;
  return s_real_create_swap_chain(device, info, allocator, swap_chain);
}

// The first acquisition reports an out-of-date swap chain without acquiring; later ones are
// the driver's.
unsigned s_acquisitions;
PFN_vkAcquireNextImageKHR s_real_acquire;

VKAPI_ATTR VkResult VKAPI_CALL OutOfDateOnce(VkDevice device, VkSwapchainKHR swap_chain,
                                             u64 timeout, VkSemaphore semaphore, VkFence fence,
                                             u32* index)
{
  if (s_acquisitions++ == 0)
    return VK_ERROR_OUT_OF_DATE_KHR;
  return s_real_acquire(device, swap_chain, timeout, semaphore, fence, index);
}

// The fence counter of the recording in progress at each acquisition.
u64 s_counter_at_acquire;

VKAPI_ATTR VkResult VKAPI_CALL NotingAcquire(VkDevice device, VkSwapchainKHR swap_chain,
                                             u64 timeout, VkSemaphore semaphore, VkFence fence,
                                             u32* index)
{
  s_counter_at_acquire = g_command_buffer_mgr->GetCurrentFenceCounter();
  return s_real_acquire(device, swap_chain, timeout, semaphore, fence, index);
}

// Frames through the graphics object into an X11 window on Xvfb.
class VKGfxWindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!VulkanWindowDevice::HavePeers())
      GTEST_SKIP() << "Xvfb, xdotool or xwd is missing (Tools/install-deps.sh)";
    // Presents run on the submission thread, as in the backend's default set-up.
    m_device = std::make_unique<VulkanWindowDevice>(
        VulkanWindowDevice::Options{.threaded_submission = true});
    ASSERT_TRUE(m_device->Ok()) << m_device->Error();
    auto swap_chain = VKSwapChain::Create(m_device->Wsi(), m_device->TakeSurface(), false);
    ASSERT_TRUE(swap_chain);
    g_gfx = std::make_unique<VKGfx>(std::move(swap_chain), 1.0f);
  }
  void TearDown() override
  {
    g_gfx.reset();
    m_device.reset();
  }

  VKSwapChain* SwapChain() const { return static_cast<VKGfx*>(g_gfx.get())->GetSwapChain(); }

  // A frame: black, with a red rectangle over the middle of the window.
  bool Frame()
  {
    if (!g_gfx->BindBackbuffer({0.0f, 0.0f, 0.0f, 1.0f}))
      return false;
    const int w = static_cast<int>(SwapChain()->GetWidth());
    const int h = static_cast<int>(SwapChain()->GetHeight());
    g_gfx->ClearRegion({w / 4, h / 4, w * 3 / 4, h * 3 / 4}, true, true, false, 0xFFFF0000, 0);
    g_gfx->PresentBackbuffer();
    g_command_buffer_mgr->WaitForWorkerThreadIdle();
    return true;
  }

  void ExpectWindowShowsFrame(u32 width, u32 height)
  {
    const u32 x0 = width / 4, x1 = width * 3 / 4, y0 = height / 4, y1 = height * 3 / 4;
    const auto frame = [&](u32 x, u32 y)
    {
      const bool red = x >= x0 && x < x1 && y >= y0 && y < y1;
      return std::array<u8, 3>{u8(red ? 0xFF : 0), 0, 0};
    };
    EXPECT_EQ(m_device->CountWrongPixels(width, height, frame), 0u);
  }

  std::unique_ptr<VulkanWindowDevice> m_device;
};

TEST_F(VKGfxWindowTest, FramesReachTheWindow)
{
  EXPECT_FALSE(g_gfx->IsHeadless());
  const AbstractGfx::SurfaceInfo info = g_gfx->GetSurfaceInfo();
  EXPECT_EQ(info.width, 320u);
  EXPECT_EQ(info.height, 240u);
  EXPECT_EQ(info.format, SwapChain()->GetTextureFormat());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(Frame()) << i;
  vkDeviceWaitIdle(g_vulkan_context->GetDevice());
  ExpectWindowShowsFrame(320, 240);
}

// The device starts on what the frame drew before its output while the previous frame is
// presented: that drawing is submitted before the next image is acquired.
TEST_F(VKGfxWindowTest, TheFrameSoFarIsSubmittedBeforeTheNextImageIsAcquired)
{
  ASSERT_TRUE(Frame());
  // What the next frame draws before its output goes into this recording.
  const u64 drawing = g_command_buffer_mgr->GetCurrentFenceCounter();
  EntryPointOverride<PFN_vkAcquireNextImageKHR> acquire{vkAcquireNextImageKHR, NotingAcquire};
  s_real_acquire = acquire.Saved();
  s_counter_at_acquire = 0;
  ASSERT_TRUE(Frame());
  EXPECT_GT(s_counter_at_acquire, drawing);
  vkDeviceWaitIdle(g_vulkan_context->GetDevice());
  ExpectWindowShowsFrame(320, 240);
}

TEST_F(VKGfxWindowTest, ResizeRecreatesTheSwapChainOnceAndFramesGoOn)
{
  ASSERT_TRUE(Frame());
  EntryPointOverride<PFN_vkCreateSwapchainKHR> create{vkCreateSwapchainKHR,
                                                      CountingCreateSwapchain};
  s_real_create_swap_chain = create.Saved();
  s_swap_chains_created = 0;
  bool ok = false;
  m_device->X("xdotool windowsize " + std::to_string(m_device->WindowId()) + " 200 150", &ok);
  ASSERT_TRUE(ok);
  m_device->PumpEvents();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(Frame()) << i;
  EXPECT_EQ(s_swap_chains_created, 1u);
  EXPECT_EQ(SwapChain()->GetWidth(), 200u);
  EXPECT_EQ(SwapChain()->GetHeight(), 150u);
  vkDeviceWaitIdle(g_vulkan_context->GetDevice());
  ExpectWindowShowsFrame(200, 150);
}
TEST_F(VKGfxWindowTest, OutOfDateAcquisitionResizesOnceAndAcquiresAgain)
{
  EntryPointOverride<PFN_vkCreateSwapchainKHR> create{vkCreateSwapchainKHR,
                                                      CountingCreateSwapchain};
  s_real_create_swap_chain = create.Saved();
  s_swap_chains_created = 0;
  EntryPointOverride<PFN_vkAcquireNextImageKHR> acquire{vkAcquireNextImageKHR, OutOfDateOnce};
  s_real_acquire = acquire.Saved();
  s_acquisitions = 0;
  ASSERT_TRUE(Frame());
  EXPECT_EQ(s_acquisitions, 2u);
  EXPECT_EQ(s_swap_chains_created, 1u);
  EXPECT_NE(LinesWith(m_device->TakeLog(), "Resizing swap chain due to suboptimal/out-of-date"),
            "");
  vkDeviceWaitIdle(g_vulkan_context->GetDevice());
  ExpectWindowShowsFrame(320, 240);
}
} // namespace
