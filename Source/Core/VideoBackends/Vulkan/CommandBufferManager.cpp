/*
 * Runs a ring of command buffer slots: the current one records, earlier ones wait for the GPU, and
 * fence counters that rise with each recording tell which have finished. Submitting ends the
 * current slot, hands it to the queue directly or through the worker thread, and opens the next
 * slot, waiting first if its last use is still pending. Objects given up during a recording stay
 * in that slot's cleanup list until its fence has passed. Descriptor pools follow a second ring,
 * one entry per frame, and are recycled once that frame's command buffers are done.
 */
#include "VideoBackends/Vulkan/CommandBufferManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/VulkanContext.h"

namespace Vulkan
{
std::unique_ptr<CommandBufferManager> g_command_buffer_mgr;

CommandBufferManager::CommandBufferManager(bool use_threaded_submission)
    : m_use_threaded_submission(use_threaded_submission)
{
}

CommandBufferManager::~CommandBufferManager()
{
  if (m_use_threaded_submission)
  {
    // The worker submits with the command buffers, fences and semaphores destroyed below, so its
    // queue is drained and the thread ended first. This does not wait for the GPU: Vulkan requires
    // work using these objects to have finished before they are destroyed.
    WaitForWorkerThreadIdle();
    m_submit_worker.Shutdown();
  }
  DestroyCommandBuffers();
}

// The worker starts only once the slots it submits exist. When this returns true, the first
// recording is already open.
bool CommandBufferManager::Initialize(size_t swapchain_image_count)
{
  if (!CreateCommandBuffers(swapchain_image_count))
    return false;
  if (m_use_threaded_submission)
    CreateSubmitThread();
  return true;
}

// Stops at the first failure and leaves what was already created in place; DestroyCommandBuffers
// later releases the handles that are not null.
bool CommandBufferManager::CreateCommandBuffers(size_t swapchain_image_count)
{
  const VkDevice device = g_vulkan_context->GetDevice();
  for (CmdBufferResources& resources : m_command_buffers)
  {
    // A pool of its own for each slot lets BeginCommandBuffer reset the slot's buffers in one call
    // without touching slots the GPU still runs.
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.queueFamilyIndex = g_vulkan_context->GetGraphicsQueueFamilyIndex();
    VkResult res = vkCreateCommandPool(device, &pool_info, nullptr, &resources.command_pool);
    if (res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkCreateCommandPool failed: ");
      return false;
    }

    VkCommandBufferAllocateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    buffer_info.commandPool = resources.command_pool;
    buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer_info.commandBufferCount = static_cast<u32>(resources.command_buffers.size());
    res = vkAllocateCommandBuffers(device, &buffer_info, resources.command_buffers.data());
    if (res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkAllocateCommandBuffers failed: ");
      return false;
    }

    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Starts signalled, as if a submission had finished, so a wait on a slot that was never begun
    // would return at once.
    fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    res = vkCreateFence(device, &fence_info, nullptr, &resources.fence);
    if (res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkCreateFence failed: ");
      return false;
    }

    VkSemaphoreCreateInfo semaphore_info{};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    res = vkCreateSemaphore(device, &semaphore_info, nullptr, &resources.semaphore);
    if (res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkCreateSemaphore failed: ");
      return false;
    }
  }

  // These are indexed by swap chain image and not by slot, because a present may still be waiting
  // on its semaphore after the slot's fence has signalled.
  for (size_t i = 0; i < swapchain_image_count; ++i)
  {
    VkSemaphoreCreateInfo semaphore_info{};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if (const VkResult res = vkCreateSemaphore(device, &semaphore_info, nullptr, &semaphore);
        res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkCreateSemaphore failed: ");
      return false;
    }
    m_present_semaphores.push_back(semaphore);
  }

  // The first BeginCommandBuffer moves on to slot 0.
  m_current_cmd_buffer = NUM_COMMAND_BUFFERS - 1;
  BeginCommandBuffer();
  return true;
}

void CommandBufferManager::DestroyCommandBuffers()
{
  // The device comes from the context, so without one there is nothing to destroy the objects
  // with.
  if (!g_vulkan_context)
    return;
  const VkDevice device = g_vulkan_context->GetDevice();
  for (CmdBufferResources& resources : m_command_buffers)
  {
    // Destroying the pool frees its command buffers.
    if (resources.command_pool != VK_NULL_HANDLE)
      vkDestroyCommandPool(device, resources.command_pool, nullptr);
    // Run after the pool is gone, so no command buffer of this slot still refers to the objects
    // being destroyed. The fence counter is not consulted: whatever is still in the list is
    // released now.
    for (auto& callback : resources.cleanup_resources)
      callback();
    resources.cleanup_resources.clear();
    if (resources.semaphore != VK_NULL_HANDLE)
      vkDestroySemaphore(device, resources.semaphore, nullptr);
    if (resources.fence != VK_NULL_HANDLE)
      vkDestroyFence(device, resources.fence, nullptr);
    // With handles set to null and lists emptied, a second call finds nothing left to destroy.
    resources.command_pool = VK_NULL_HANDLE;
    resources.semaphore = VK_NULL_HANDLE;
    resources.fence = VK_NULL_HANDLE;
  }
  for (FrameResources& frame : m_frame_resources)
  {
    for (VkDescriptorPool pool : frame.descriptor_pools)
      vkDestroyDescriptorPool(device, pool, nullptr);
    frame.descriptor_pools.clear();
  }
  for (VkSemaphore semaphore : m_present_semaphores)
    vkDestroySemaphore(device, semaphore, nullptr);
  m_present_semaphores.clear();
}

// The counts are a budget shared by all sets of the pool: 100 sets allow 300 dynamic uniform
// buffers and 3200 samplers. Layouts that need more per set can use the pool up before
// max_descriptor_sets is reached. Returns VK_NULL_HANDLE on failure.
VkDescriptorPool CommandBufferManager::CreateDescriptorPool(u32 max_descriptor_sets)
{
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, max_descriptor_sets * 3},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, max_descriptor_sets * 32},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, max_descriptor_sets * 2},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, max_descriptor_sets * 3},
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, max_descriptor_sets},
  };
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = max_descriptor_sets;
  info.poolSizeCount = static_cast<u32>(std::size(sizes));
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (const VkResult res =
          vkCreateDescriptorPool(g_vulkan_context->GetDevice(), &info, nullptr, &pool);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateDescriptorPool failed: ");
    return VK_NULL_HANDLE;
  }
  return pool;
}

// Takes a set from the frame's current pool, moves to the next pool when that fails, and adds a
// pool when there is none left. Sets are not freed one by one: they last until this frame comes
// round again in SubmitCommandBuffer and its pools are reset or destroyed. Returns VK_NULL_HANDLE
// if no set can be had.
VkDescriptorSet CommandBufferManager::AllocateDescriptorSet(VkDescriptorSetLayout set_layout)
{
  FrameResources& frame = m_frame_resources[m_current_frame];
  bool new_pool = false;
  while (true)
  {
    if (!frame.descriptor_pools.empty())
    {
      VkDescriptorSetAllocateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      info.descriptorPool = frame.descriptor_pools[frame.current_descriptor_pool_index];
      info.descriptorSetCount = 1;
      info.pSetLayouts = &set_layout;
      VkDescriptorSet set = VK_NULL_HANDLE;
      const VkResult res = vkAllocateDescriptorSets(g_vulkan_context->GetDevice(), &info, &set);
      if (res == VK_SUCCESS)
        return set;
      // A set that an empty pool cannot give will not come from another one either: without
      // this, every retry would add a pool, without end.
      if (new_pool)
      {
        LOG_VULKAN_ERROR(res, "vkAllocateDescriptorSets failed: ");
        return VK_NULL_HANDLE;
      }
      if (frame.current_descriptor_pool_index + 1 < frame.descriptor_pools.size())
      {
        ++frame.current_descriptor_pool_index;
        continue;
      }
    }
    // The frame's pool is full: add one, and size the frame's single pool for the whole demand
    // the next time this frame comes round.
    const VkDescriptorPool pool = CreateDescriptorPool(DESCRIPTOR_SETS_PER_POOL);
    // The raised size is read only when the frame ring advances; the pool just created keeps
    // DESCRIPTOR_SETS_PER_POOL.
    m_descriptor_pool_size += m_descriptor_pool_step;
    if (pool == VK_NULL_HANDLE)
      return VK_NULL_HANDLE;
    frame.descriptor_pools.push_back(pool);
    frame.current_descriptor_pool_index = static_cast<u32>(frame.descriptor_pools.size() - 1);
    new_pool = true;
  }
}

void CommandBufferManager::CreateSubmitThread()
{
  m_submit_worker.Reset("VK submission thread",
                        [this](PendingCommandBufferSubmit submit)
                        {
                          SubmitCommandBuffer(submit.command_buffer_index,
                                              submit.present_swap_chain,
                                              submit.present_image_index);
                          // Cleared only after the submission and with release order, so a thread
                          // that reads false with acquire order also sees submit_failed as this
                          // submission left it.
                          m_command_buffers[submit.command_buffer_index].waiting_for_submit.store(
                              false, std::memory_order_release);
                        });
}

// Without a worker this returns at once, so callers need not check the mode. It waits for the
// queued submissions to be made, not for the GPU to finish them.
void CommandBufferManager::WaitForWorkerThreadIdle()
{
  if (m_use_threaded_submission)
    m_submit_worker.WaitForCompletion();
}

// Searches from the oldest slot for the first counter that reaches the requested one. With 6, 7
// and 8 pending and a request for 7, it waits for the slot holding 7 and leaves 8 running.
void CommandBufferManager::WaitForFenceCounter(u64 fence_counter)
{
  if (m_completed_fence_counter >= fence_counter)
    return;
  u32 index = (m_current_cmd_buffer + 1) % NUM_COMMAND_BUFFERS;
  for (u32 i = 0; i < NUM_COMMAND_BUFFERS; ++i, index = (index + 1) % NUM_COMMAND_BUFFERS)
  {
    if (index == m_current_cmd_buffer)
      break;
    if (m_command_buffers[index].fence_counter >= fence_counter)
    {
      WaitForCommandBufferCompletion(index);
      return;
    }
  }
  // Only the recording in progress carries the counter: it cannot complete before it is
  // submitted.
  ASSERT(index != m_current_cmd_buffer);
}

void CommandBufferManager::WaitForCommandBufferCompletion(u32 index)
{
  CmdBufferResources& resources = m_command_buffers[index];
  // This check must come before submit_failed is read, because the worker sets that flag while
  // submitting. Read too early, it could be false for a submission that then fails, and the fence
  // wait would never end.
  if (resources.waiting_for_submit.load(std::memory_order_acquire))
  {
    WaitForWorkerThreadIdle();
    ASSERT_MSG(VIDEO, !resources.waiting_for_submit.load(std::memory_order_relaxed),
               "Submit thread is idle but command buffer is still waiting for submission!");
  }

  // A failed submission left nothing that will signal the fence.
  if (!resources.submit_failed.load(std::memory_order_acquire))
  {
    if (const VkResult res = vkWaitForFences(g_vulkan_context->GetDevice(), 1, &resources.fence,
                                             VK_TRUE, UINT64_MAX);
        res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkWaitForFences failed: ");
    }
  }
  CleanupCompletedCommandBuffers(resources.fence_counter);
}

void CommandBufferManager::CleanupCompletedCommandBuffers(u64 up_to_counter)
{
  // Older slots completed before this one, so their cleanups run first, in ring order.
  for (u32 i = 1; i < NUM_COMMAND_BUFFERS; ++i)
  {
    CmdBufferResources& resources =
        m_command_buffers[(m_current_cmd_buffer + i) % NUM_COMMAND_BUFFERS];
    // Counters rise along the ring, so the first larger one ends the walk. With 5 completed and 7
    // reached, slots 6 and 7 run their callbacks and slot 8 stops the loop.
    if (resources.fence_counter > up_to_counter)
      break;
    if (resources.fence_counter > m_completed_fence_counter)
    {
      for (auto& callback : resources.cleanup_resources)
        callback();
      resources.cleanup_resources.clear();
    }
  }
  // The maximum keeps the counter from going backwards when the slot waited for was already
  // covered.
  m_completed_fence_counter = std::max(m_completed_fence_counter, up_to_counter);
}

// Opens the next slot of the ring for recording. Its pool and fence may still be in use by its
// last submission, so that must complete first; this limits how far recording can run ahead of the
// GPU.
void CommandBufferManager::BeginCommandBuffer()
{
  const u32 next = (m_current_cmd_buffer + 1) % NUM_COMMAND_BUFFERS;
  CmdBufferResources& resources = m_command_buffers[next];
  if (resources.fence_counter > m_completed_fence_counter)
    WaitForCommandBufferCompletion(next);

  const VkDevice device = g_vulkan_context->GetDevice();
  // vkQueueSubmit needs an unsignalled fence. The reset has to follow the wait above, which
  // depends on the old signal.
  if (VkResult res = vkResetFences(device, 1, &resources.fence); res != VK_SUCCESS)
    LOG_VULKAN_ERROR(res, "vkResetFences failed: ");
  if (VkResult res = vkResetCommandPool(device, resources.command_pool, 0); res != VK_SUCCESS)
    LOG_VULKAN_ERROR(res, "vkResetCommandPool failed: ");
  VkCommandBufferBeginInfo begin_info{};
  begin_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // Each buffer is begun even if it ends up unused, because SubmitCommandBuffer ends them all.
  for (VkCommandBuffer command_buffer : resources.command_buffers)
  {
    if (VkResult res = vkBeginCommandBuffer(command_buffer, &begin_info); res != VK_SUCCESS)
      LOG_VULKAN_ERROR(res, "vkBeginCommandBuffer failed: ");
  }

  resources.init_command_buffer_used = false;
  resources.semaphore_used = false;
  // A failure left over from the slot's last use would make the wait for this recording skip its
  // fence.
  resources.submit_failed.store(false, std::memory_order_relaxed);
  // Replaced only after the wait above, since the wait and the cleanup compare the slot's old
  // counter.
  resources.fence_counter = m_next_fence_counter++;
  resources.frame_index = m_current_frame;
  // Advanced last: the cleanup walk starts one past the current slot, which during the wait above
  // has to be the slot being reopened.
  m_current_cmd_buffer = next;
}

// Collects barriers so that several images can share one vkCmdPipelineBarrier. The queue holds at
// most one barrier per image, because barriers within one call have no order among themselves: a
// second one for the same image either cancels the first or flushes the queue before it is added.
// The queue must be flushed before any command that relies on a queued change.
void CommandBufferManager::QueueImageBarrier(const VkImageMemoryBarrier& barrier,
                                             VkPipelineStageFlags src_stage,
                                             VkPipelineStageFlags dst_stage)
{
  const auto same_image = std::find_if(
      m_queued_image_barriers.begin(), m_queued_image_barriers.end(),
      [&](const VkImageMemoryBarrier& queued) { return queued.image == barrier.image; });
  if (same_image != m_queued_image_barriers.end())
  {
    // Only out of a layout the image was read in: a write before the waiting barrier would lose
    // its ordering against the next one.
    constexpr VkAccessFlags kWrites =
        VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
        VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // For example, shader-read to transfer-source followed by transfer-source to shader-read drops
    // both barriers. The ranges must be equal; the range struct is made of 32-bit fields without
    // padding, so comparing bytes compares values.
    const bool undoes =
        same_image->oldLayout == barrier.newLayout && same_image->newLayout == barrier.oldLayout &&
        barrier.oldLayout != barrier.newLayout && (same_image->srcAccessMask & kWrites) == 0 &&
        std::memcmp(&same_image->subresourceRange, &barrier.subresourceRange,
                    sizeof(barrier.subresourceRange)) == 0;
    if (undoes)
    {
      m_queued_image_barriers.erase(same_image);
      if (m_queued_image_barriers.empty())
      {
        // The masks are merged over the whole queue, so one barrier's share cannot be taken out.
        // They are cleared only when the queue is empty and may otherwise stay wider than needed.
        m_queued_src_stages = 0;
        m_queued_dst_stages = 0;
      }
      return;
    }
    FlushImageBarriers();
  }
  m_queued_image_barriers.push_back(barrier);
  m_queued_src_stages |= src_stage;
  m_queued_dst_stages |= dst_stage;
}

void CommandBufferManager::FlushImageBarriers()
{
  // An empty queue also has empty stage masks, so there would be nothing to order.
  if (m_queued_image_barriers.empty())
    return;
  vkCmdPipelineBarrier(GetCurrentCommandBuffer(), m_queued_src_stages, m_queued_dst_stages, 0, 0,
                       nullptr, 0, nullptr, static_cast<u32>(m_queued_image_barriers.size()),
                       m_queued_image_barriers.data());
  m_queued_image_barriers.clear();
  m_queued_src_stages = 0;
  m_queued_dst_stages = 0;
}

// Ends and submits the current recording and leaves a new one open, so command buffer handles
// fetched before the call must be fetched again. VK_NULL_HANDLE as the swap chain means that
// nothing is presented.
void CommandBufferManager::SubmitCommandBuffer(bool submit_on_worker_thread,
                                               bool wait_for_completion, bool advance_to_next_frame,
                                               VkSwapchainKHR present_swap_chain,
                                               u32 present_image_index)
{
  // Queued barriers belong to this recording and must be written now: once ended, a command buffer
  // takes no more commands.
  FlushImageBarriers();
  CmdBufferResources& resources = m_command_buffers[m_current_cmd_buffer];
  for (VkCommandBuffer command_buffer : resources.command_buffers)
  {
    if (const VkResult res = vkEndCommandBuffer(command_buffer); res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkEndCommandBuffer failed: ");
      PanicAlertFmt("Failed to end command buffer: {} ({})", VkResultToString(res),
                    static_cast<int>(res));
    }
  }

  // A caller that waits for completion takes the direct path, since a queued submission would have
  // to be drained at once anyway.
  if (m_use_threaded_submission && submit_on_worker_thread && !wait_for_completion)
  {
    // Set before the item is queued. Set afterwards, it could overwrite the worker's false, and
    // the slot would look unsubmitted for good. The item carries the slot index because
    // m_current_cmd_buffer moves on below.
    resources.waiting_for_submit.store(true, std::memory_order_relaxed);
    m_submit_worker.EmplaceItem(
        PendingCommandBufferSubmit{present_swap_chain, present_image_index, m_current_cmd_buffer});
  }
  else
  {
    // Submissions still queued at the worker must reach Vulkan first to keep their order, and a
    // VkQueue must not be used by two threads at once.
    WaitForWorkerThreadIdle();
    SubmitCommandBuffer(m_current_cmd_buffer, present_swap_chain, present_image_index);
    if (wait_for_completion)
      WaitForCommandBufferCompletion(m_current_cmd_buffer);
  }

  if (advance_to_next_frame)
  {
    // Advanced before BeginCommandBuffer below, which stamps the new recording with this frame.
    // The loop finds a frame's recordings by that stamp, as one frame may span several slots.
    m_current_frame = (m_current_frame + 1) % NUM_FRAMES_IN_FLIGHT;
    // Every command buffer of the frame coming round must be done with its descriptor sets.
    for (u32 i = 1; i < NUM_COMMAND_BUFFERS; ++i)
    {
      const u32 index = (m_current_cmd_buffer + i) % NUM_COMMAND_BUFFERS;
      const CmdBufferResources& other = m_command_buffers[index];
      if (other.frame_index == m_current_frame && other.fence_counter != 0 &&
          other.fence_counter > m_completed_fence_counter)
      {
        WaitForCommandBufferCompletion(index);
      }
    }

    FrameResources& frame = m_frame_resources[m_current_frame];
    const VkDevice device = g_vulkan_context->GetDevice();
    // Resetting a single pool gives back all its sets at once. A frame that needed several pools,
    // or has none yet, gets one pool of the accumulated size.
    if (frame.descriptor_pools.size() == 1)
    {
      if (const VkResult res = vkResetDescriptorPool(device, frame.descriptor_pools[0], 0);
          res != VK_SUCCESS)
      {
        LOG_VULKAN_ERROR(res, "vkResetDescriptorPool failed: ");
      }
    }
    else
    {
      for (VkDescriptorPool pool : frame.descriptor_pools)
        vkDestroyDescriptorPool(device, pool, nullptr);
      frame.descriptor_pools.clear();
      // On failure the list stays empty, and the next AllocateDescriptorSet for this frame tries
      // to create a pool itself.
      if (const VkDescriptorPool pool = CreateDescriptorPool(m_descriptor_pool_size);
          pool != VK_NULL_HANDLE)
      {
        frame.descriptor_pools.push_back(pool);
      }
    }
    frame.current_descriptor_pool_index = 0;
  }

  BeginCommandBuffer();
}

// Does the queue work for one ended slot, on the worker or on the caller's thread. The slot comes
// from the index because the recording side may have moved m_current_cmd_buffer on by the time the
// worker runs this.
void CommandBufferManager::SubmitCommandBuffer(u32 command_buffer_index,
                                               VkSwapchainKHR present_swap_chain,
                                               u32 present_image_index)
{
  CmdBufferResources& resources = m_command_buffers[command_buffer_index];
  const bool present = present_swap_chain != VK_NULL_HANDLE;

  static constexpr VkPipelineStageFlags kWaitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit_info{};
  submit_info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  // When both are submitted, buffer 0 comes before buffer 1 in submission order. If the init
  // buffer was not used, the array starts at 1 and the count drops to one.
  submit_info.commandBufferCount = resources.init_command_buffer_used ? 2 : 1;
  submit_info.pCommandBuffers =
      &resources.command_buffers[resources.init_command_buffer_used ? 0 : 1];
  // The wait holds back only the colour output stage, so earlier stages may run before the
  // semaphore is signalled.
  if (resources.semaphore_used)
  {
    submit_info.waitSemaphoreCount = 1;
    submit_info.pWaitSemaphores = &resources.semaphore;
    submit_info.pWaitDstStageMask = &kWaitStage;
  }
  // Signalled when the submission has finished and waited on by the present below, so an image is
  // not shown before its rendering is done.
  if (present)
  {
    submit_info.signalSemaphoreCount = 1;
    submit_info.pSignalSemaphores = &m_present_semaphores[present_image_index];
  }

  const VkQueue queue = g_vulkan_context->GetGraphicsQueue();
  if (const VkResult res = vkQueueSubmit(queue, 1, &submit_info, resources.fence);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkQueueSubmit failed: ");
    PanicAlertFmt("Failed to submit command buffer: {} ({})", VkResultToString(res),
                  static_cast<int>(res));
    // Nothing will signal the present semaphore, so presenting would wait forever; and nothing
    // will signal the fence, so later waits must not wait for it.
    resources.submit_failed.store(true, std::memory_order_release);
    if (present)
      m_last_present_failed.store(true);
    return;
  }

  if (!present)
    return;
  VkPresentInfoKHR present_info{};
  present_info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  present_info.waitSemaphoreCount = 1;
  present_info.pWaitSemaphores = &m_present_semaphores[present_image_index];
  present_info.swapchainCount = 1;
  present_info.pSwapchains = &present_swap_chain;
  present_info.pImageIndices = &present_image_index;
  m_last_present_result = vkQueuePresentKHR(g_vulkan_context->GetPresentQueue(), &present_info);
  if (m_last_present_result == VK_SUCCESS)
    return;
  // These three results can follow from ordinary window changes and are not logged. They raise the
  // flag below like any other result but success, even VK_SUBOPTIMAL_KHR, with which the image was
  // still presented.
  if (m_last_present_result != VK_SUBOPTIMAL_KHR &&
      m_last_present_result != VK_ERROR_OUT_OF_DATE_KHR &&
      m_last_present_result != VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT)
  {
    LOG_VULKAN_ERROR(m_last_present_result, "vkQueuePresentKHR failed: ");
  }
  m_last_present_failed.store(true);
}

// Commands already recorded may use the buffer, so its destruction is left to the current slot's
// cleanup list, which runs after the slot's fence has passed or when the manager is destroyed.
// Handles are captured by value, while the context is looked up when the callback runs. The object
// must not be used in later recordings.
void CommandBufferManager::DeferBufferDestruction(VkBuffer object, Allocation* allocation)
{
  m_command_buffers[m_current_cmd_buffer].cleanup_resources.push_back(
      [object, allocation]
      { g_vulkan_context->GetMemoryAllocator()->DestroyBuffer(object, allocation); });
}

void CommandBufferManager::DeferFramebufferDestruction(VkFramebuffer object)
{
  m_command_buffers[m_current_cmd_buffer].cleanup_resources.push_back(
      [object] { vkDestroyFramebuffer(g_vulkan_context->GetDevice(), object, nullptr); });
}

// The memory must outlast the image's final use too, so the allocation is captured with it and
// neither is given up here.
void CommandBufferManager::DeferImageDestruction(VkImage object, Allocation* allocation)
{
  m_command_buffers[m_current_cmd_buffer].cleanup_resources.push_back(
      [object, allocation]
      { g_vulkan_context->GetMemoryAllocator()->DestroyImage(object, allocation); });
}

// Callbacks of one slot run in the order they were added, so a view deferred before its image in
// the same recording is also destroyed before it.
void CommandBufferManager::DeferImageViewDestruction(VkImageView object)
{
  m_command_buffers[m_current_cmd_buffer].cleanup_resources.push_back(
      [object] { vkDestroyImageView(g_vulkan_context->GetDevice(), object, nullptr); });
}
} // namespace Vulkan
