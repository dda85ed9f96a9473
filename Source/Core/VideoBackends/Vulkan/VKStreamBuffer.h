#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

namespace Vulkan
{
struct Allocation;

// A ring in one persistently mapped buffer through which the CPU streams data to the GPU. It
// remembers how far each command buffer had written, so space is reused as soon as the GPU is
// done with it. Used on the GPU thread only.
class StreamBuffer
{
public:
  StreamBuffer(VkBufferUsageFlags usage, u32 size);
  ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  static std::unique_ptr<StreamBuffer> Create(VkBufferUsageFlags usage, u32 size);

  VkBuffer GetBuffer() const { return m_buffer; }
  u8* GetHostPointer() const { return m_host_pointer; }
  u8* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }
  u32 GetCurrentSize() const { return m_size; }
  u32 GetCurrentOffset() const { return m_current_offset; }

  // On true the current offset is aligned (any alignment of 1 or more) and at least num_bytes
  // are free from there.
  bool ReserveMemory(u32 num_bytes, u32 alignment);
  // The caller wrote final_num_bytes at the current host pointer; never more than it reserved.
  void CommitMemory(u32 final_num_bytes);

private:
  bool AllocateBuffer();
  void UpdateCurrentFencePosition();
  bool WaitForClearSpace(u32 num_bytes);

  VkBufferUsageFlags m_usage;
  u32 m_size;
  u32 m_current_offset = 0;
  u32 m_current_gpu_position = 0;
  u32 m_last_allocation_size = 0;
  VkBuffer m_buffer = VK_NULL_HANDLE;
  Allocation* m_allocation = nullptr;
  u8* m_host_pointer = nullptr;
  // (fence counter, offset written up to), oldest first.
  std::deque<std::pair<u64, u32>> m_tracked_fences;
};
} // namespace Vulkan
