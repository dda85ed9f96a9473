#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

namespace Vulkan
{
struct Allocation;

enum class StagingBufferType
{
  Upload,   // the host writes, the GPU reads
  Readback, // the GPU writes, the host reads
};

// A persistently mapped host-visible buffer for moving data between the host and the GPU.
class StagingBuffer
{
public:
  StagingBuffer(StagingBufferType type, VkBuffer buffer, Allocation* allocation, VkDeviceSize size,
                u8* map_ptr);
  virtual ~StagingBuffer();
  StagingBuffer(const StagingBuffer&) = delete;
  StagingBuffer& operator=(const StagingBuffer&) = delete;

  static bool AllocateBuffer(StagingBufferType type, VkDeviceSize size, VkBufferUsageFlags usage,
                             VkBuffer* out_buffer, Allocation** out_alloc, u8** out_map_ptr);
  static std::unique_ptr<StagingBuffer> Create(StagingBufferType type, VkDeviceSize size,
                                               VkBufferUsageFlags usage);

  StagingBufferType GetType() const { return m_type; }
  VkDeviceSize GetSize() const { return m_size; }
  VkBuffer GetBuffer() const { return m_buffer; }
  u8* GetMapPointer() const { return m_map_pointer; }

  // A size of VK_WHOLE_SIZE means up to the end of the buffer.
  void FlushCPUCache(VkDeviceSize offset = 0, VkDeviceSize size = VK_WHOLE_SIZE);
  void InvalidateCPUCache(VkDeviceSize offset = 0, VkDeviceSize size = VK_WHOLE_SIZE);
  // Makes device writes of the range visible to the host.
  void FlushGPUCache(VkCommandBuffer command_buffer, VkAccessFlagBits src_access_flags,
                     VkPipelineStageFlagBits src_pipeline_stage, VkDeviceSize offset = 0,
                     VkDeviceSize size = VK_WHOLE_SIZE);
  void PrepareForGPUWrite(VkCommandBuffer command_buffer, VkAccessFlagBits dst_access_flags,
                          VkPipelineStageFlagBits dst_pipeline_stage, VkDeviceSize offset = 0,
                          VkDeviceSize size = VK_WHOLE_SIZE);

  // Ranges outside the buffer are refused after the assertion; nothing outside is touched.
  void Read(VkDeviceSize offset, void* data, size_t size, bool invalidate_caches = true);
  void Write(VkDeviceSize offset, const void* data, size_t size, bool invalidate_caches = true);

  static void BufferMemoryBarrier(VkCommandBuffer command_buffer, VkBuffer buffer,
                                  VkAccessFlags src_access_mask, VkAccessFlags dst_access_mask,
                                  VkDeviceSize offset, VkDeviceSize size,
                                  VkPipelineStageFlags src_stage_mask,
                                  VkPipelineStageFlags dst_stage_mask);

private:
  bool InRange(VkDeviceSize offset, VkDeviceSize size) const;
  bool BarrierRangeValid(VkDeviceSize offset, VkDeviceSize size) const;

  StagingBufferType m_type;
  VkBuffer m_buffer;
  Allocation* m_alloc;
  VkDeviceSize m_size;
  u8* m_map_pointer;
};
} // namespace Vulkan
