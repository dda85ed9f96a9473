#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/WorkQueueThread.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

namespace Vulkan
{
struct Allocation;

// Per-command-buffer and per-frame objects: a ring of command buffers with their fences, the
// descriptor pools of two frames, deferred destruction of objects the GPU may still use, and the
// "VK submission thread" that submits and presents off the GPU thread.
class CommandBufferManager
{
public:
  static constexpr u32 NUM_COMMAND_BUFFERS = 8;
  static constexpr u32 NUM_FRAMES_IN_FLIGHT = 2;
  static constexpr u32 DESCRIPTOR_SETS_PER_POOL = 1024;

  explicit CommandBufferManager(bool use_threaded_submission);
  ~CommandBufferManager();
  CommandBufferManager(const CommandBufferManager&) = delete;
  CommandBufferManager& operator=(const CommandBufferManager&) = delete;

  bool Initialize(size_t swapchain_image_count);

  VkCommandBuffer GetCurrentCommandBuffer() const
  {
    return m_command_buffers[m_current_cmd_buffer].command_buffers[1];
  }
  // The buffer submitted before the draw buffer, for uploads and layout changes.
  VkCommandBuffer GetCurrentInitCommandBuffer()
  {
    CmdBufferResources& resources = m_command_buffers[m_current_cmd_buffer];
    resources.init_command_buffer_used = true;
    return resources.command_buffers[0];
  }
  VkSemaphore GetCurrentCommandBufferSemaphore()
  {
    return m_command_buffers[m_current_cmd_buffer].semaphore;
  }
  // Set by the swap chain once an image acquisition signals the current semaphore.
  void MarkCurrentCommandBufferSemaphoreUsed()
  {
    m_command_buffers[m_current_cmd_buffer].semaphore_used = true;
  }
  u64 GetCurrentFenceCounter() const
  {
    return m_command_buffers[m_current_cmd_buffer].fence_counter;
  }
  u64 GetCompletedFenceCounter() const { return m_completed_fence_counter; }
  bool CheckLastPresentFail() { return m_last_present_failed.exchange(false); }
  VkResult GetLastPresentResult() const { return m_last_present_result; }

  VkDescriptorSet AllocateDescriptorSet(VkDescriptorSetLayout set_layout);

  void SubmitCommandBuffer(bool submit_on_worker_thread, bool wait_for_completion,
                           bool advance_to_next_frame = false,
                           VkSwapchainKHR present_swap_chain = VK_NULL_HANDLE,
                           u32 present_image_index = 0xFFFFFFFF);
  void WaitForCommandBufferCompletion(u32 command_buffer_index);
  // The recording that carries the counter must have been submitted.
  void WaitForFenceCounter(u64 fence_counter);
  void WaitForWorkerThreadIdle();

  // Image barriers of the draw buffer wait here until a command needs them, so that the layout
  // changes of several images (the source and the target of a copy, the target of one copy and
  // the next) cost one vkCmdPipelineBarrier between them. A barrier that takes an image back to
  // the read-only layout a waiting one takes it out of undoes that one, as no command used the
  // image in between (the EFB between two copies that read it): both are dropped. Any other
  // second barrier of an image records the waiting ones first: barriers of one command are not
  // ordered.
  void QueueImageBarrier(const VkImageMemoryBarrier& barrier, VkPipelineStageFlags src_stage,
                         VkPipelineStageFlags dst_stage);
  // Records the waiting barriers; before any command that may read or write their images.
  void FlushImageBarriers();

  void DeferBufferDestruction(VkBuffer object, Allocation* allocation);
  void DeferFramebufferDestruction(VkFramebuffer object);
  void DeferImageDestruction(VkImage object, Allocation* allocation);
  void DeferImageViewDestruction(VkImageView object);

private:
  struct PendingCommandBufferSubmit
  {
    VkSwapchainKHR present_swap_chain;
    u32 present_image_index;
    u32 command_buffer_index;
  };

  struct CmdBufferResources
  {
    VkCommandPool command_pool = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, 2> command_buffers = {};
    VkFence fence = VK_NULL_HANDLE;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    u64 fence_counter = 0;
    bool init_command_buffer_used = false;
    bool semaphore_used = false;
    std::atomic<bool> waiting_for_submit{false};
    // Set when vkQueueSubmit failed, so the fence will never signal and must not be waited for.
    std::atomic<bool> submit_failed{false};
    u32 frame_index = 0;
    std::vector<std::function<void()>> cleanup_resources;
  };

  struct FrameResources
  {
    std::vector<VkDescriptorPool> descriptor_pools;
    u32 current_descriptor_pool_index = 0;
  };

  bool CreateCommandBuffers(size_t swapchain_image_count);
  void DestroyCommandBuffers();
  void CreateSubmitThread();
  VkDescriptorPool CreateDescriptorPool(u32 max_descriptor_sets);
  void BeginCommandBuffer();
  void SubmitCommandBuffer(u32 command_buffer_index, VkSwapchainKHR present_swap_chain,
                           u32 present_image_index);
  void CleanupCompletedCommandBuffers(u64 up_to_counter);

  std::vector<VkImageMemoryBarrier> m_queued_image_barriers;
  VkPipelineStageFlags m_queued_src_stages = 0;
  VkPipelineStageFlags m_queued_dst_stages = 0;

  u32 m_descriptor_pool_step = DESCRIPTOR_SETS_PER_POOL;
  u64 m_next_fence_counter = 1;
  u64 m_completed_fence_counter = 0;
  std::array<FrameResources, NUM_FRAMES_IN_FLIGHT> m_frame_resources;
  std::array<CmdBufferResources, NUM_COMMAND_BUFFERS> m_command_buffers;
  u32 m_current_frame = 0;
  u32 m_current_cmd_buffer = 0;
  Common::WorkQueueThread<PendingCommandBufferSubmit> m_submit_worker;
  std::vector<VkSemaphore> m_present_semaphores;
  std::atomic<bool> m_last_present_failed{false};
  VkResult m_last_present_result = VK_SUCCESS;
  bool m_use_threaded_submission = false;
  u32 m_descriptor_pool_size = DESCRIPTOR_SETS_PER_POOL;
};

extern std::unique_ptr<CommandBufferManager> g_command_buffer_mgr;
} // namespace Vulkan
