/*
 * Hands out space in a mapped ring buffer that the CPU fills while the GPU still reads earlier
 * parts. A caller reserves an upper bound with ReserveMemory, writes at the current offset, and
 * then commits what it used with CommitMemory. m_tracked_fences pairs fence counters with the
 * offset reached during that recording, which shows how far the GPU has read once a fence
 * completes. When space runs out, WaitForClearSpace blocks on the oldest fence that frees enough.
 */
#include "VideoBackends/Vulkan/VKStreamBuffer.h"

#include <algorithm>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/VulkanContext.h"

namespace Vulkan
{
StreamBuffer::StreamBuffer(VkBufferUsageFlags usage, u32 size) : m_usage(usage), m_size(size) {}

StreamBuffer::~StreamBuffer()
{
  // Command buffers in flight may still read from the buffer, so its destruction is deferred.
  if (m_buffer != VK_NULL_HANDLE)
    g_command_buffer_mgr->DeferBufferDestruction(m_buffer, m_allocation);
}

std::unique_ptr<StreamBuffer> StreamBuffer::Create(VkBufferUsageFlags usage, u32 size)
{
  auto buffer = std::make_unique<StreamBuffer>(usage, size);
  if (!buffer->AllocateBuffer())
    return nullptr;
  return buffer;
}

bool StreamBuffer::AllocateBuffer()
{
  VkBufferCreateInfo buffer_info{};
  buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer_info.size = m_size;
  buffer_info.usage = m_usage;
  buffer_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  AllocationCreateInfo alloc_info;
  alloc_info.usage = MemoryUsage::AutoPreferHost;
  alloc_info.flags = ALLOCATION_CREATE_MAPPED | ALLOCATION_CREATE_WITHIN_BUDGET |
                     ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation* allocation = nullptr;
  if (const VkResult res = g_vulkan_context->GetMemoryAllocator()->CreateBuffer(
          buffer_info, alloc_info, &buffer, &allocation);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vmaCreateBuffer failed: ");
    return false;
  }

  // The old buffer is given up only after the new one exists, so a failed allocation leaves the
  // stream buffer as it was. Offsets and fences are reset because they describe positions in the
  // old buffer.
  if (m_buffer != VK_NULL_HANDLE)
    g_command_buffer_mgr->DeferBufferDestruction(m_buffer, m_allocation);
  m_buffer = buffer;
  m_allocation = allocation;
  m_host_pointer = allocation->mapped;
  m_current_offset = 0;
  m_current_gpu_position = 0;
  m_tracked_fences.clear();
  return true;
}

bool StreamBuffer::ReserveMemory(u32 num_bytes, u32 alignment)
{
  // Adding the full alignment covers the worst padding. For 100 bytes aligned to 16 at offset 37,
  // 116 are required; the data starts at 48 and ends at 148, within 37 + 116 = 153.
  const u32 required_bytes = num_bytes + alignment;
  // The sum is checked for wrapping too, so a huge request fails instead of passing.
  if (required_bytes > m_size || required_bytes < num_bytes)
  {
    PanicAlertFmt("Attempting to allocate {} bytes from a {} byte stream buffer", num_bytes,
                  m_size);
    return false;
  }

  UpdateCurrentFencePosition();

  bool fits = false;
  // The CPU is level with or ahead of the GPU, so the space up to the end is free, and so is the
  // part before the GPU position.
  if (m_current_offset >= m_current_gpu_position)
  {
    if (m_size - m_current_offset >= required_bytes)
    {
      fits = true;
    }
    else if (required_bytes < m_current_gpu_position)
    {
      // Offset 0 satisfies any alignment. The comparison above is strict because filling up to the
      // GPU position would make both positions equal, which reads as an idle buffer.
      m_current_offset = 0;
      m_last_allocation_size = num_bytes;
      return true;
    }
  }
  else if (required_bytes < m_current_gpu_position - m_current_offset)
  {
    fits = true;
  }
  // False can mean that the space is held by commands not yet submitted; after a submission the
  // same request can succeed.
  if (!fits && !WaitForClearSpace(required_bytes))
    return false;

  // An alignment of 0 counts as 1, which avoids a division by zero.
  const u32 step = std::max<u32>(alignment, 1);
  m_current_offset = (m_current_offset + step - 1) / step * step;
  m_last_allocation_size = num_bytes;
  return true;
}

void StreamBuffer::CommitMemory(u32 final_num_bytes)
{
  ASSERT((m_current_offset + final_num_bytes) <= m_size);
  ASSERT(final_num_bytes <= m_last_allocation_size);
  // Past an ignored assertion the commit stays within what was reserved, so the offset never
  // passes the end of the mapping (which would wrap the next reservation's free space).
  final_num_bytes = std::min(final_num_bytes, m_last_allocation_size);
  final_num_bytes = std::min(final_num_bytes, m_size - std::min(m_current_offset, m_size));

  // Makes the CPU's writes visible to the GPU where the memory is not coherent. It must come
  // before the offset moves, since the written range starts at the old offset.
  g_vulkan_context->GetMemoryAllocator()->FlushAllocation(m_allocation, m_current_offset,
                                                          final_num_bytes);
  m_current_offset += final_num_bytes;
  m_last_allocation_size -= final_num_bytes;
}

void StreamBuffer::UpdateCurrentFencePosition()
{
  if (m_current_offset == m_current_gpu_position)
    return;

  const u64 counter = g_command_buffer_mgr->GetCurrentFenceCounter();
  // Still the same recording: its entry just moves forward, so there is one entry per fence
  // counter.
  if (!m_tracked_fences.empty() && m_tracked_fences.back().first == counter)
  {
    m_tracked_fences.back().second = m_current_offset;
    return;
  }

  const u64 completed = g_command_buffer_mgr->GetCompletedFenceCounter();
  while (!m_tracked_fences.empty() && m_tracked_fences.front().first <= completed)
  {
    m_current_gpu_position = m_tracked_fences.front().second;
    m_tracked_fences.pop_front();
  }
  m_tracked_fences.emplace_back(counter, m_current_offset);
}

bool StreamBuffer::WaitForClearSpace(u32 num_bytes)
{
  u32 new_offset = 0;
  u32 new_gpu_position = 0;
  // Goes from the oldest fence on, for the shortest wait. With size 1000, offset 900, fences at
  // 300 and 600 and a request of 400, the end has only 100 left and 300 is too small, but 400 <
  // 600, so the second fence allows a restart at 0.
  auto it = m_tracked_fences.begin();
  for (; it != m_tracked_fences.end(); ++it)
  {
    const u32 gpu_position = it->second;
    // This fence covers everything written so far, so the whole buffer is free after it.
    if (gpu_position == m_current_offset)
    {
      new_offset = 0;
      new_gpu_position = 0;
      break;
    }
    if (gpu_position < m_current_offset)
    {
      if (m_size - m_current_offset >= num_bytes)
      {
        new_offset = m_current_offset;
        new_gpu_position = gpu_position;
        break;
      }
      if (num_bytes < gpu_position)
      {
        new_offset = 0;
        new_gpu_position = gpu_position;
        break;
      }
    }
    else if (gpu_position - m_current_offset > num_bytes)
    {
      new_offset = m_current_offset;
      new_gpu_position = gpu_position;
      break;
    }
  }
  if (it == m_tracked_fences.end())
    return false;
  // The recording in progress cannot complete before it is submitted.
  if (it->first == g_command_buffer_mgr->GetCurrentFenceCounter())
    return false;

  g_command_buffer_mgr->WaitForFenceCounter(it->first);
  // A restart of the empty buffer makes all recorded positions meaningless; otherwise only the
  // entries up to the awaited fence are done.
  if (it->second == m_current_offset)
    m_tracked_fences.clear();
  else
    m_tracked_fences.erase(m_tracked_fences.begin(), std::next(it));
  m_current_offset = new_offset;
  m_current_gpu_position = new_gpu_position;
  return true;
}
} // namespace Vulkan
