/*
 * Drives the global command buffer manager through a device made by VulkanTestDevice, which has to
 * exist before the manager is used. Two plain tests follow the fence counters around the ring of
 * command buffers and ask for more descriptor sets than one pool holds. The parameterized test
 * makes one submission fail through VulkanShim, with direct and with threaded submission, and
 * checks that waits still return, that the present is skipped and that later submissions work.
 */
#include "VideoBackends/Vulkan/CommandBufferManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::g_command_buffer_mgr;

// A wait that must return: a hang ends the test program with a message instead of the run.
void ExpectReturns(const char* what, std::function<void()> call)
{
  // The future of std::async blocks in its destructor until the call ends, so leaving this scope
  // normally would hang along with a hung call.
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
  {
    // Standard error may be captured by the test; standard output is not.
    std::printf("%s did not return\n", what);
    // _Exit need not flush stdio buffers, so the message is pushed out by hand.
    std::fflush(stdout);
    // Ends the process without running destructors, which would wait for the stuck thread.
    std::_Exit(1);
  }
}

class CommandBufferManagerTest : public testing::TestWithParam<bool>
{
};
} // namespace

TEST(CommandBufferManager, FirstRecordingHasCounterOneAndCountersAdvance)
{
  VulkanTestDevice device;
  ASSERT_TRUE(device.Ok()) << device.Error();
  EXPECT_EQ(g_command_buffer_mgr->GetCurrentFenceCounter(), 1u);
  EXPECT_EQ(g_command_buffer_mgr->GetCompletedFenceCounter(), 0u);
  g_command_buffer_mgr->SubmitCommandBuffer(false, false);
  EXPECT_EQ(g_command_buffer_mgr->GetCurrentFenceCounter(), 2u);
  // Counter 1 belongs to the submission just made; 2 is still being recorded, so exactly 1 can be
  // complete afterwards.
  g_command_buffer_mgr->WaitForFenceCounter(1);
  EXPECT_EQ(g_command_buffer_mgr->GetCompletedFenceCounter(), 1u);
  // Around the ring twice: every slot is reused after its fence.
  for (int i = 0; i < 17; ++i)
    g_command_buffer_mgr->SubmitCommandBuffer(false, false, i % 3 == 0);
  // The first submission moved the counter from 1 to 2, and the 17 in the loop move it on to 19.
  EXPECT_EQ(g_command_buffer_mgr->GetCurrentFenceCounter(), 19u);
  // Completion may trail the current counter by at most 8, so at least 11 has to be complete here.
  EXPECT_GE(g_command_buffer_mgr->GetCompletedFenceCounter(), 19u - 8u);
}

TEST(CommandBufferManager, DescriptorSetsBeyondOnePoolGetAnotherAndTheFrameIsResized)
{
  VulkanTestDevice device;
  ASSERT_TRUE(device.Ok()) << device.Error();
  const VkDevice vk_device = Vulkan::g_vulkan_context->GetDevice();
  VkDescriptorSetLayoutBinding binding{};
  binding.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreateDescriptorSetLayout(vk_device, &info, nullptr, &layout), VK_SUCCESS);

  // Three frames, the first two needing more than one pool of 1024 sets.
  for (const u32 sets : {1500u, 2500u, 2500u, 100u})
  {
    // With 1024 sets to a pool, 1500 sets need two pools, 2500 need three and 100 fit in one.
    for (u32 i = 0; i < sets; ++i)
      ASSERT_NE(g_command_buffer_mgr->AllocateDescriptorSet(layout), VK_NULL_HANDLE) << i;
    g_command_buffer_mgr->SubmitCommandBuffer(false, false, true);
  }
  // Waits for completion, so the layout is destroyed only after the submitted work has finished.
  g_command_buffer_mgr->SubmitCommandBuffer(false, true);
  Vulkan::vkDestroyDescriptorSetLayout(vk_device, layout, nullptr);
}

TEST_P(CommandBufferManagerTest, FailedSubmitSkipsThePresentAndNeverHangs)
{
  // Declared before the device, so the shim is in place when the device is made and is destroyed
  // after it.
  VulkanShim shim("");
  ASSERT_TRUE(shim.Loaded());
  VulkanTestDevice device({.threaded_submission = GetParam(), .swapchain_images = 1});
  ASSERT_TRUE(device.Ok()) << device.Error();
  AlertRecorder alerts;

  // No swap chain exists: presenting this handle would be an error the shim counts.
  const auto swap_chain = reinterpret_cast<VkSwapchainKHR>(static_cast<uintptr_t>(0x5EED));
  // Read before submitting, because the submission moves the current counter on.
  const u64 counter = g_command_buffer_mgr->GetCurrentFenceCounter();
  shim.FailSubmits(1);
  g_command_buffer_mgr->SubmitCommandBuffer(true, false, true, swap_chain, 0);
  ExpectReturns("WaitForFenceCounter",
                [counter] { g_command_buffer_mgr->WaitForFenceCounter(counter); });
  // A failed submission still counts as completed; otherwise a waiter on its counter would never
  // wake.
  EXPECT_EQ(g_command_buffer_mgr->GetCompletedFenceCounter(), counter);
  EXPECT_EQ(shim.Calls("vkQueuePresentKHR"), 0u);
  // The skipped present is reported as a failed one, and asking clears the report, so the second
  // call returns false.
  EXPECT_TRUE(g_command_buffer_mgr->CheckLastPresentFail());
  EXPECT_FALSE(g_command_buffer_mgr->CheckLastPresentFail());
  EXPECT_TRUE(alerts.Saw("Failed to submit command buffer: VK_ERROR_DEVICE_LOST (-4)"));

  // The slot is used again and later submissions work.
  for (int i = 0; i < 9; ++i)
    g_command_buffer_mgr->SubmitCommandBuffer(true, false);
  ExpectReturns("a waited submission",
                [] { g_command_buffer_mgr->SubmitCommandBuffer(true, true); });
  EXPECT_EQ(shim.Calls("vkQueuePresentKHR"), 0u);
  // Still the single alert of the forced failure: the ten later submissions raised none.
  EXPECT_EQ(alerts.texts().size(), 1u);
}

// Test names end in Direct for false and Threaded for true instead of an index.
INSTANTIATE_TEST_SUITE_P(Submission, CommandBufferManagerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "Threaded" : "Direct"; });
