/*
 * Creates host-visible, mapped Vulkan buffers and keeps the host's and the GPU's view of their
 * contents in step. Create calls AllocateBuffer and wraps the result in an object that owns the
 * buffer and its allocation until the destructor hands both over for deferred destruction. Read
 * and Write check the range, copy through the mapping and do the cache maintenance that
 * non-coherent memory needs. GPU accesses are ordered by barriers recorded into the caller's
 * command buffer, so a readback takes the barrier first, then a wait for the GPU, then Read.
 */
#include "VideoBackends/Vulkan/StagingBuffer.h"

#include <cstring>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/DriverDetails.h"

namespace Vulkan
{
// Takes over the buffer and the allocation. The mapping must last as long as the object, as
// nothing here maps or unmaps it.
StagingBuffer::StagingBuffer(StagingBufferType type, VkBuffer buffer, Allocation* allocation,
                             VkDeviceSize size, u8* map_ptr)
    : m_type(type), m_buffer(buffer), m_alloc(allocation), m_size(size), m_map_pointer(map_ptr)
{
}

StagingBuffer::~StagingBuffer()
{
  // A submitted command buffer may still use the buffer.
  if (m_buffer != VK_NULL_HANDLE)
    g_command_buffer_mgr->DeferBufferDestruction(m_buffer, m_alloc);
}

bool StagingBuffer::AllocateBuffer(StagingBufferType type, VkDeviceSize size,
                                   VkBufferUsageFlags usage, VkBuffer* out_buffer,
                                   Allocation** out_alloc, u8** out_map_ptr)
{
  VkBufferCreateInfo buffer_info{};
  buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer_info.size = size;
  buffer_info.usage = usage;
  buffer_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

  AllocationCreateInfo alloc_info;
  alloc_info.flags = ALLOCATION_CREATE_WITHIN_BUDGET | ALLOCATION_CREATE_MAPPED;
  if (DriverDetails::HasBug(DriverDetails::BUG_VULKAN_SETUP_1))
  {
    alloc_info.usage = MemoryUsage::Unknown;
    // With no usage hint the choice rests on these flags: visible and coherent are mandatory,
    // cached is taken where it is on offer.
    alloc_info.required_flags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    alloc_info.preferred_flags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  }
  else
  {
    alloc_info.usage = MemoryUsage::Auto;
    // The host may read a readback buffer in any order. An upload buffer is promised sequential
    // writes only, so its map pointer is a poor place to read from.
    alloc_info.flags |= type == StagingBufferType::Readback
                            ? ALLOCATION_CREATE_HOST_ACCESS_RANDOM
                            : ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
  }

  MemoryAllocator* allocator = g_vulkan_context->GetMemoryAllocator();
  if (const VkResult res = allocator->CreateBuffer(buffer_info, alloc_info, out_buffer, out_alloc);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vmaCreateBuffer failed: ");
    return false;
  }
  // Non-coherent memory still works, as Write can flush after its copy; that flush is the cost the
  // warning speaks of.
  if (type == StagingBufferType::Upload &&
      !(allocator->GetMemoryTypeProperties((*out_alloc)->memory_type) &
        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
  {
    WARN_LOG_FMT(VIDEO, "Vulkan: Failed to find a coherent memory type for uploads, this will "
                        "affect performance.");
  }
  *out_map_ptr = (*out_alloc)->mapped;
  return true;
}

std::unique_ptr<StagingBuffer> StagingBuffer::Create(StagingBufferType type, VkDeviceSize size,
                                                     VkBufferUsageFlags usage)
{
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation* allocation = nullptr;
  u8* map_ptr = nullptr;
  if (!AllocateBuffer(type, size, usage, &buffer, &allocation, &map_ptr))
    return nullptr;
  return std::make_unique<StagingBuffer>(type, buffer, allocation, size, map_ptr);
}

// (offset + size) <= m_size, without the sum wrapping round.
bool StagingBuffer::InRange(VkDeviceSize offset, VkDeviceSize size) const
{
  // The first test keeps the subtraction from wrapping. With m_size 256 and offset 200, a size of
  // 56 passes and 57 fails.
  return offset <= m_size && size <= m_size - offset;
}

// A range within the buffer, or from an offset inside it to the end.
bool StagingBuffer::BarrierRangeValid(VkDeviceSize offset, VkDeviceSize size) const
{
  // VK_WHOLE_SIZE is the largest 64-bit value, so InRange turns it down and it needs a test of its
  // own.
  return InRange(offset, size) || (offset < m_size && size == VK_WHOLE_SIZE);
}

// Matters for non-coherent memory only. The range is not checked here: Write has done so before it
// calls, and other callers must see to it themselves.
void StagingBuffer::FlushCPUCache(VkDeviceSize offset, VkDeviceSize size)
{
  g_vulkan_context->GetMemoryAllocator()->FlushAllocation(m_alloc, offset, size);
}

void StagingBuffer::InvalidateCPUCache(VkDeviceSize offset, VkDeviceSize size)
{
  g_vulkan_context->GetMemoryAllocator()->InvalidateAllocation(m_alloc, offset, size);
}

// The barrier takes effect when the GPU runs it, so the host must still wait for the submission to
// finish before it reads, and non-coherent memory needs InvalidateCPUCache after that.
void StagingBuffer::FlushGPUCache(VkCommandBuffer command_buffer, VkAccessFlagBits src_access_flags,
                                  VkPipelineStageFlagBits src_pipeline_stage, VkDeviceSize offset,
                                  VkDeviceSize size)
{
  // A barrier over a range outside the buffer is invalid, so none is recorded.
  const bool range_in_buffer = BarrierRangeValid(offset, size);
  ASSERT(range_in_buffer);
  if (!range_in_buffer)
    return;
  BufferMemoryBarrier(command_buffer, m_buffer, src_access_flags, VK_ACCESS_HOST_READ_BIT, offset,
                      size, src_pipeline_stage, VK_PIPELINE_STAGE_HOST_BIT);
}

void StagingBuffer::PrepareForGPUWrite(VkCommandBuffer command_buffer,
                                       VkAccessFlagBits dst_access_flags,
                                       VkPipelineStageFlagBits dst_pipeline_stage,
                                       VkDeviceSize offset, VkDeviceSize size)
{
  const bool range_in_buffer = BarrierRangeValid(offset, size);
  ASSERT(range_in_buffer);
  if (!range_in_buffer)
    return;
  // The source side names every command stage and any memory write, so the caller need not know
  // which earlier command wrote the range.
  BufferMemoryBarrier(command_buffer, m_buffer, VK_ACCESS_MEMORY_WRITE_BIT, dst_access_flags,
                      offset, size, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, dst_pipeline_stage);
}

void StagingBuffer::Read(VkDeviceSize offset, void* data, size_t size, bool invalidate_caches)
{
  const bool range_in_buffer = InRange(offset, size);
  ASSERT(range_in_buffer);
  if (!range_in_buffer)
    return;
  // Done before the copy, or memcpy could pick up stale lines from the host's cache.
  if (invalidate_caches)
    InvalidateCPUCache(offset, size);
  std::memcpy(data, m_map_pointer + offset, size);
}

void StagingBuffer::Write(VkDeviceSize offset, const void* data, size_t size,
                          bool invalidate_caches)
{
  const bool range_in_buffer = InRange(offset, size);
  ASSERT(range_in_buffer);
  if (!range_in_buffer)
    return;
  std::memcpy(m_map_pointer + offset, data, size);
  // Despite the parameter's name this flushes: the copied bytes must leave the host's cache before
  // the GPU reads them.
  if (invalidate_caches)
    FlushCPUCache(offset, size);
}

// Does no range check. Vulkan forbids buffer barriers inside a render pass, so call it outside
// one.
void StagingBuffer::BufferMemoryBarrier(VkCommandBuffer command_buffer, VkBuffer buffer,
                                        VkAccessFlags src_access_mask,
                                        VkAccessFlags dst_access_mask, VkDeviceSize offset,
                                        VkDeviceSize size, VkPipelineStageFlags src_stage_mask,
                                        VkPipelineStageFlags dst_stage_mask)
{
  VkBufferMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier.srcAccessMask = src_access_mask;
  barrier.dstAccessMask = dst_access_mask;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = buffer;
  barrier.offset = offset;
  barrier.size = size;
  vkCmdPipelineBarrier(command_buffer, src_stage_mask, dst_stage_mask, 0, 0, nullptr, 1, &barrier,
                       0, nullptr);
}
} // namespace Vulkan
