/*
 * Holds the bounding-box values in a GPU storage buffer and lets the CPU read or overwrite ranges
 * of them. Initialize creates that buffer and a readback buffer and hands the first to
 * StateTracker, so it has to succeed before Read or Write. Both record their transfer into the
 * current command buffer between two barriers, one against earlier fragment shader access and one
 * for later access. Read then submits and waits for the GPU, while Write leaves its update to run
 * in order with the draws around it.
 */
#include "VideoBackends/Vulkan/VKBoundingBox.h"

#include <cstring>

#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/StagingBuffer.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKGfx.h"
#include "VideoBackends/Vulkan/VulkanContext.h"

namespace Vulkan
{
VKBoundingBox::VKBoundingBox() = default;

VKBoundingBox::~VKBoundingBox()
{
  // The handle is null when Initialize never ran or the buffer could not be created.
  if (m_gpu_buffer != VK_NULL_HANDLE)
    g_vulkan_context->GetMemoryAllocator()->DestroyBuffer(m_gpu_buffer, m_gpu_allocation);
}

bool VKBoundingBox::Initialize()
{
  if (!CreateGPUBuffer())
    return false;
  m_readback_buffer = StagingBuffer::Create(StagingBufferType::Readback, BUFFER_SIZE,
                                            VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  if (!m_readback_buffer)
    return false;
  StateTracker::GetInstance()->SetSSBO(m_gpu_buffer, 0, BUFFER_SIZE);
  return true;
}

bool VKBoundingBox::CreateGPUBuffer()
{
  const VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                   nullptr,
                                   0,
                                   BUFFER_SIZE,
                                   VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                       VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                   VK_SHARING_MODE_EXCLUSIVE,
                                   0,
                                   nullptr};
  AllocationCreateInfo alloc_info;
  alloc_info.flags = ALLOCATION_CREATE_WITHIN_BUDGET;
  alloc_info.usage = MemoryUsage::AutoPreferDevice;
  if (const VkResult res = g_vulkan_context->GetMemoryAllocator()->CreateBuffer(
          info, alloc_info, &m_gpu_buffer, &m_gpu_allocation);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vmaCreateBuffer failed: ");
    // A failed creation leaves both members null, so the destructor has nothing to destroy.
    m_gpu_buffer = VK_NULL_HANDLE;
    m_gpu_allocation = nullptr;
    return false;
  }
  return true;
}

std::vector<s32> VKBoundingBox::Read(u32 index, u32 length)
{
  // The length is compared with what remains after index, so no sum can wrap: with four values,
  // index 2 and length 3 give 3 > 2 and an empty result.
  if (index >= NUM_BBOX_VALUES || length > NUM_BBOX_VALUES - index)
    return {};

  StateTracker::GetInstance()->EndRenderPass();
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  StagingBuffer::BufferMemoryBarrier(
      command_buffer, m_gpu_buffer, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
      VK_ACCESS_TRANSFER_READ_BIT, 0, BUFFER_SIZE, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
      VK_PIPELINE_STAGE_TRANSFER_BIT);
  m_readback_buffer->PrepareForGPUWrite(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                                        VK_PIPELINE_STAGE_TRANSFER_BIT);

  // The whole buffer is copied whatever range was asked for; index and length apply only to the
  // staging read below.
  const VkBufferCopy region = {0, 0, BUFFER_SIZE};
  vkCmdCopyBuffer(command_buffer, m_gpu_buffer, m_readback_buffer->GetBuffer(), 1, &region);
  StagingBuffer::BufferMemoryBarrier(command_buffer, m_gpu_buffer, VK_ACCESS_TRANSFER_READ_BIT,
                                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, 0,
                                     BUFFER_SIZE, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  m_readback_buffer->FlushGPUCache(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                                   VK_PIPELINE_STAGE_TRANSFER_BIT);

  // The values reach the readback buffer only when the GPU has run the copy, so this stalls until
  // the submission completes.
  VKGfx::GetInstance()->ExecuteCommandBuffer(false, true);
  m_readback_buffer->InvalidateCPUCache();

  std::vector<s32> values(length);
  m_readback_buffer->Read(index * sizeof(s32), values.data(), length * sizeof(s32), false);
  return values;
}

void VKBoundingBox::Write(u32 index, std::span<const s32> values)
{
  // vkCmdUpdateBuffer does not accept a size of zero, hence the test for an empty span.
  if (values.empty() || index >= NUM_BBOX_VALUES || values.size() > NUM_BBOX_VALUES - index)
    return;

  StateTracker::GetInstance()->EndRenderPass();
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  StagingBuffer::BufferMemoryBarrier(
      command_buffer, m_gpu_buffer, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
      VK_ACCESS_TRANSFER_WRITE_BIT, 0, BUFFER_SIZE, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
      VK_PIPELINE_STAGE_TRANSFER_BIT);
  // The data is copied into the command buffer while recording, so the caller's span may go away
  // on return. Offset and size are multiples of 4, as Vulkan requires, because the values are s32.
  vkCmdUpdateBuffer(command_buffer, m_gpu_buffer, index * sizeof(s32), values.size_bytes(),
                    values.data());
  StagingBuffer::BufferMemoryBarrier(command_buffer, m_gpu_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, 0,
                                     BUFFER_SIZE, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}
} // namespace Vulkan
