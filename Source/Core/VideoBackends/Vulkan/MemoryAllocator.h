#pragma once

// Device memory for the backend's buffers and images: resources of a memory type share 64 MiB
// blocks, large ones get memory of their own, and host-visible memory stays mapped for its whole
// life. Debian has no allocator library, so this is the backend's own, used from the GPU thread
// only (it takes no locks).

#include <array>
#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

namespace Vulkan
{
// Where a resource's memory should live.
enum class MemoryUsage
{
  Unknown,          // only the required and preferred property flags decide
  Auto,             // device memory unless host access is asked for
  AutoPreferDevice, // device-local memory first
  AutoPreferHost,   // memory that is not device-local first
};

enum AllocationCreateFlags : u32
{
  ALLOCATION_CREATE_MAPPED = 1u << 0,
  ALLOCATION_CREATE_WITHIN_BUDGET = 1u << 1,
  ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE = 1u << 2,
  ALLOCATION_CREATE_HOST_ACCESS_RANDOM = 1u << 3,
};

struct AllocationCreateInfo
{
  u32 flags = 0;
  MemoryUsage usage = MemoryUsage::Unknown;
  VkMemoryPropertyFlags required_flags = 0;
  VkMemoryPropertyFlags preferred_flags = 0;
};

struct MemoryBlock;

// One resource's memory: a range of a block, or memory of its own.
struct Allocation
{
  MemoryBlock* block = nullptr;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  u32 memory_type = 0;
  // The host address of the allocation's first byte; null when the memory is not host-visible.
  u8* mapped = nullptr;
};

class MemoryAllocator
{
public:
  static constexpr VkDeviceSize kBlockSize = 64 * 1024 * 1024;
  // Resources above this size get memory of their own.
  static constexpr VkDeviceSize kDedicatedThreshold = kBlockSize / 2;

  // The budget comes from VK_EXT_memory_budget when it is enabled (and the instance has
  // vkGetPhysicalDeviceMemoryProperties2), else from the heap sizes.
  MemoryAllocator(VkPhysicalDevice physical_device, VkDevice device, VkDeviceSize atom_size,
                  VkDeviceSize buffer_image_granularity, bool use_memory_budget);
  ~MemoryAllocator();
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  VkResult CreateBuffer(const VkBufferCreateInfo& buffer_info, const AllocationCreateInfo& info,
                        VkBuffer* buffer, Allocation** allocation);
  VkResult CreateImage(const VkImageCreateInfo& image_info, const AllocationCreateInfo& info,
                       VkImage* image, Allocation** allocation);
  void DestroyBuffer(VkBuffer buffer, Allocation* allocation);
  void DestroyImage(VkImage image, Allocation* allocation);

  // Host-range maintenance of non-coherent memory, rounded out to the device's atom size and
  // kept within the memory object; a size of VK_WHOLE_SIZE means up to the allocation's end.
  VkResult FlushAllocation(const Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);
  VkResult InvalidateAllocation(const Allocation* allocation, VkDeviceSize offset,
                                VkDeviceSize size);

  VkMemoryPropertyFlags GetMemoryTypeProperties(u32 memory_type) const;
  // The memory type chosen for these requirements, or -1 when none fits.
  int FindMemoryType(u32 type_bits, const AllocationCreateInfo& info) const;
  // Bytes of device memory this allocator holds in a heap.
  VkDeviceSize GetHeapUsage(u32 heap) const { return m_heap_usage[heap]; }

private:
  VkResult Allocate(const VkMemoryRequirements& requirements, const AllocationCreateInfo& info,
                    Allocation** allocation);
  VkResult AllocateMemory(u32 memory_type, VkDeviceSize size, bool within_budget,
                          VkDeviceMemory* memory, u8** mapped);
  void FreeMemory(u32 memory_type, VkDeviceSize size, VkDeviceMemory memory);
  void Free(Allocation* allocation);
  VkResult RangeOp(const Allocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                   bool flush);
  VkDeviceSize HeapBudget(u32 heap) const;

  VkPhysicalDevice m_physical_device;
  VkDevice m_device;
  VkDeviceSize m_atom_size;
  VkDeviceSize m_granularity;
  bool m_use_memory_budget;
  VkPhysicalDeviceMemoryProperties m_properties{};
  std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> m_heap_usage{};
  std::vector<std::unique_ptr<MemoryBlock>> m_blocks;
};
} // namespace Vulkan
