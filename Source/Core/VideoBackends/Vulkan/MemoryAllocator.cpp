/*
 * Backs Vulkan buffers and images with device memory. Creating a resource asks the driver for its
 * requirements, picks a memory type by cost, then cuts a range from a shared block or, for a large
 * request, makes a separate memory object, and finally binds the two. Destroying runs the other
 * way: the range goes back to its block, and an emptied block may be released. Each driver
 * allocation and release also adjusts a per-heap byte count, which the budget check reads. Flush
 * and invalidate requests are widened to the device's atom size before they reach the driver.
 */
#include "VideoBackends/Vulkan/MemoryAllocator.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "Common/Assert.h"

namespace Vulkan
{
namespace
{
struct FreeRange
{
  VkDeviceSize offset;
  VkDeviceSize size;
};

// Uses division, so the alignment need not be a power of two, but it must not be zero. For
// example, 300 aligned to 256 gives 555 / 256 * 256 = 512.
VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}
} // namespace

// A memory object shared by several resources of one memory type; its free ranges are kept
// sorted by offset and merged on release.
struct MemoryBlock
{
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u32 memory_type = 0;
  VkDeviceSize size = 0;
  // Host address of the block's first byte, or null when its memory type is not host-visible.
  u8* mapped = nullptr;
  std::vector<FreeRange> free_ranges;

  // First fit: takes the lowest free range that still holds the size once its start is aligned. On
  // failure neither the list nor the offset is changed. With a free range at 100 of size 1000,
  // asking for 256 bytes aligned to 256 yields offset 256 and leaves the ranges {100, 156} and
  // {512, 588}.
  bool Take(VkDeviceSize size_wanted, VkDeviceSize alignment, VkDeviceSize* offset)
  {
    for (auto it = free_ranges.begin(); it != free_ranges.end(); ++it)
    {
      const VkDeviceSize start = AlignUp(it->offset, alignment);
      const VkDeviceSize end = it->offset + it->size;
      // Aligning can push the start past the end of the range; testing that first keeps the
      // unsigned subtraction from wrapping.
      if (start > end || end - start < size_wanted)
        continue;
      // Both leftovers are computed before the erase, which invalidates the range they are read
      // from.
      const FreeRange before{it->offset, start - it->offset};
      const FreeRange after{start + size_wanted, end - start - size_wanted};
      // The tail goes in first and the head is then inserted in front of it, so the list stays
      // sorted by offset.
      it = free_ranges.erase(it);
      if (after.size != 0)
        it = free_ranges.insert(it, after);
      if (before.size != 0)
        free_ranges.insert(it, before);
      *offset = start;
      return true;
    }
    return false;
  }

  // Takes back a range exactly as Take handed it out. With {0, 256} and {512, 512} free, returning
  // 256 bytes at 256 first joins the following range into {256, 768}, then the preceding one into
  // {0, 1024}.
  void Give(VkDeviceSize offset, VkDeviceSize size_given)
  {
    auto it = std::lower_bound(free_ranges.begin(), free_ranges.end(), offset,
                               [](const FreeRange& r, VkDeviceSize o) { return r.offset < o; });
    it = free_ranges.insert(it, FreeRange{offset, size_given});
    // Erasing the later neighbour leaves the iterator to the new range valid, so the check against
    // the earlier neighbour can still use it.
    if (auto next = std::next(it);
        next != free_ranges.end() && it->offset + it->size == next->offset)
    {
      it->size += next->size;
      free_ranges.erase(next);
    }
    if (it != free_ranges.begin())
    {
      auto prev = std::prev(it);
      if (prev->offset + prev->size == it->offset)
      {
        prev->size += it->size;
        free_ranges.erase(it);
      }
    }
  }

  // Relies on Give merging neighbours: a wholly free block has a single range that spans it.
  bool IsEmpty() const { return free_ranges.size() == 1 && free_ranges[0].size == size; }
};

// The atom size and granularity are raised to at least 1 because both are used as divisors. The
// budget query needs its entry point as well as the caller's consent, since the function pointer
// may be null.
MemoryAllocator::MemoryAllocator(VkPhysicalDevice physical_device, VkDevice device,
                                 VkDeviceSize atom_size, VkDeviceSize buffer_image_granularity,
                                 bool use_memory_budget)
    : m_physical_device(physical_device), m_device(device),
      m_atom_size(std::max<VkDeviceSize>(atom_size, 1)),
      m_granularity(std::max<VkDeviceSize>(buffer_image_granularity, 1)),
      m_use_memory_budget(use_memory_budget && vkGetPhysicalDeviceMemoryProperties2 != nullptr)
{
  vkGetPhysicalDeviceMemoryProperties(physical_device, &m_properties);
}

// Only shared blocks are listed in m_blocks; separate memory objects are released through their
// own Allocation. The device must still exist here.
MemoryAllocator::~MemoryAllocator()
{
  // Every resource should be gone by now; what is left goes with the device anyway.
  for (const auto& block : m_blocks)
    FreeMemory(block->memory_type, block->size, block->memory);
}

// An index out of range yields no flags, so callers treat it as neither host-visible nor coherent.
VkMemoryPropertyFlags MemoryAllocator::GetMemoryTypeProperties(u32 memory_type) const
{
  return memory_type < m_properties.memoryTypeCount
             ? m_properties.memoryTypes[memory_type].propertyFlags
             : 0;
}

// Required flags rule a type out, while the others only add to its cost. Random host access takes
// precedence over sequential write when both are set. The mapped flag alone requires host-visible
// memory but does not count as host access, so Auto still prefers device-local memory then.
int MemoryAllocator::FindMemoryType(u32 type_bits, const AllocationCreateInfo& info) const
{
  VkMemoryPropertyFlags required = info.required_flags;
  VkMemoryPropertyFlags preferred = info.preferred_flags;
  VkMemoryPropertyFlags not_preferred = 0;
  const bool host_access = (info.flags & (ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE |
                                          ALLOCATION_CREATE_HOST_ACCESS_RANDOM)) != 0;
  if (host_access || (info.flags & ALLOCATION_CREATE_MAPPED))
    required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  if (info.flags & ALLOCATION_CREATE_HOST_ACCESS_RANDOM)
    preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  else if (info.flags & ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE)
    preferred |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  switch (info.usage)
  {
  case MemoryUsage::Unknown:
    break;
  case MemoryUsage::AutoPreferHost:
    not_preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    break;
  case MemoryUsage::Auto:
    if (!host_access)
      preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    break;
  case MemoryUsage::AutoPreferDevice:
    preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    break;
  }

  int best = -1;
  int best_cost = 0;
  for (u32 i = 0; i < m_properties.memoryTypeCount; ++i)
  {
    const VkMemoryPropertyFlags flags = m_properties.memoryTypes[i].propertyFlags;
    if (!(type_bits & (1u << i)) || (flags & required) != required)
      continue;
    // One point for each preferred flag that is missing and each unwanted flag that is present. If
    // device-local and coherent are preferred, a type that is only host-visible and coherent costs
    // 1, and one that is device-local too costs 0. Ties keep the lower index.
    const int cost = std::popcount(preferred & ~flags) + std::popcount(not_preferred & flags);
    if (best < 0 || cost < best_cost)
    {
      best = static_cast<int>(i);
      best_cost = cost;
    }
  }
  return best;
}

// Returns the ceiling for this allocator's own total in the heap, not the bytes left. With a
// budget of 1000 MiB, a reported usage of 300 and 100 held here, others account for 200 and the
// result is 800.
VkDeviceSize MemoryAllocator::HeapBudget(u32 heap) const
{
  if (m_use_memory_budget)
  {
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    properties.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(m_physical_device, &properties);
    // The driver's usage covers every process; what this allocator holds is part of it.
    const VkDeviceSize others = budget.heapUsage[heap] > m_heap_usage[heap]
                                    ? budget.heapUsage[heap] - m_heap_usage[heap]
                                    : 0;
    // Clamped to zero, as the unsigned difference would otherwise wrap to a huge budget.
    return budget.heapBudget[heap] > others ? budget.heapBudget[heap] - others : 0;
  }
  return m_properties.memoryHeaps[heap].size;
}

// Makes one driver allocation and, for a host-visible type, maps all of it. If mapping fails the
// memory is freed again, so the caller has nothing to undo.
VkResult MemoryAllocator::AllocateMemory(u32 memory_type, VkDeviceSize size, bool within_budget,
                                         VkDeviceMemory* memory, u8** mapped)
{
  const u32 heap = m_properties.memoryTypes[memory_type].heapIndex;
  if (within_budget && m_heap_usage[heap] + size > HeapBudget(heap))
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;

  VkMemoryAllocateInfo allocate_info{};
  allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate_info.allocationSize = size;
  allocate_info.memoryTypeIndex = memory_type;
  if (const VkResult res = vkAllocateMemory(m_device, &allocate_info, nullptr, memory);
      res != VK_SUCCESS)
  {
    return res;
  }
  *mapped = nullptr;
  if (GetMemoryTypeProperties(memory_type) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
  {
    void* address = nullptr;
    if (const VkResult res = vkMapMemory(m_device, *memory, 0, VK_WHOLE_SIZE, 0, &address);
        res != VK_SUCCESS)
    {
      vkFreeMemory(m_device, *memory, nullptr);
      *memory = VK_NULL_HANDLE;
      return res;
    }
    *mapped = static_cast<u8*>(address);
  }
  // Counted only once nothing can fail any more, so the error paths need no correction.
  m_heap_usage[heap] += size;
  return VK_SUCCESS;
}

// The size must be the one passed to AllocateMemory, or the heap's count drifts.
void MemoryAllocator::FreeMemory(u32 memory_type, VkDeviceSize size, VkDeviceMemory memory)
{
  // Freeing memory unmaps it.
  vkFreeMemory(m_device, memory, nullptr);
  m_heap_usage[m_properties.memoryTypes[memory_type].heapIndex] -= size;
}

// The output is written only on success; until then the unique_ptr owns the record and frees it on
// an early return.
VkResult MemoryAllocator::Allocate(const VkMemoryRequirements& requirements,
                                   const AllocationCreateInfo& info, Allocation** allocation)
{
  const int type = FindMemoryType(requirements.memoryTypeBits, info);
  if (type < 0)
    return VK_ERROR_FEATURE_NOT_PRESENT;
  const u32 memory_type = static_cast<u32>(type);
  const bool within_budget = (info.flags & ALLOCATION_CREATE_WITHIN_BUDGET) != 0;
  auto result = std::make_unique<Allocation>();
  result->memory_type = memory_type;
  result->size = requirements.size;

  // Small heaps get blocks of an eighth of their size.
  const VkDeviceSize heap_size =
      m_properties.memoryHeaps[m_properties.memoryTypes[memory_type].heapIndex].size;
  // A 256 MiB heap gets 32 MiB blocks, so requests above 16 MiB get their own memory. From 512 MiB
  // upwards the block size is the full 64 MiB and the limit 32 MiB.
  const VkDeviceSize block_size =
      heap_size <= 1024ull * 1024 * 1024 ? std::min(kBlockSize, heap_size / 8) : kBlockSize;
  if (requirements.size > std::min(kDedicatedThreshold, block_size / 2))
  {
    if (const VkResult res = AllocateMemory(memory_type, requirements.size, within_budget,
                                            &result->memory, &result->mapped);
        res != VK_SUCCESS)
    {
      return res;
    }
    *allocation = result.release();
    return VK_SUCCESS;
  }

  // Linear and optimal resources may share a block, so every range keeps the granularity apart.
  const VkDeviceSize alignment = std::max(requirements.alignment, m_granularity);
  // The size is rounded as well as the start, so the next range begins on a fresh granularity
  // unit. This rounded size is stored in the allocation, because Free must give back exactly what
  // was taken.
  const VkDeviceSize size = AlignUp(requirements.size, m_granularity);
  MemoryBlock* chosen = nullptr;
  for (const auto& block : m_blocks)
  {
    if (block->memory_type == memory_type && block->Take(size, alignment, &result->offset))
    {
      chosen = block.get();
      break;
    }
  }
  if (!chosen)
  {
    auto block = std::make_unique<MemoryBlock>();
    block->memory_type = memory_type;
    block->size = block_size;
    if (const VkResult res =
            AllocateMemory(memory_type, block_size, within_budget, &block->memory, &block->mapped);
        res != VK_SUCCESS)
    {
      return res;
    }
    // A new block is free from offset 0, which meets any alignment.
    block->free_ranges.push_back({0, block_size});
    const bool taken = block->Take(size, alignment, &result->offset);
    ASSERT(taken);
    chosen = block.get();
    m_blocks.push_back(std::move(block));
  }
  // The raw pointer stays valid when m_blocks grows, since the vector holds the blocks through
  // unique_ptr.
  result->block = chosen;
  result->memory = chosen->memory;
  result->size = size;
  result->mapped = chosen->mapped ? chosen->mapped + result->offset : nullptr;
  *allocation = result.release();
  return VK_SUCCESS;
}

// Accepts null, which the failure paths of CreateBuffer and CreateImage rely on. The record itself
// is deleted on return.
void MemoryAllocator::Free(Allocation* allocation)
{
  if (!allocation)
    return;
  const std::unique_ptr<Allocation> owned(allocation);
  MemoryBlock* block = allocation->block;
  if (!block)
  {
    FreeMemory(allocation->memory_type, allocation->size, allocation->memory);
    return;
  }
  block->Give(allocation->offset, allocation->size);
  // An empty block is returned to the driver unless it is the last of its type.
  if (!block->IsEmpty())
    return;
  const auto same_type =
      std::count_if(m_blocks.begin(), m_blocks.end(),
                    [block](const auto& b) { return b->memory_type == block->memory_type; });
  // The count includes this block, so 1 means it is the last. Keeping it spares a driver
  // allocation when a resource of that type is created next.
  if (same_type <= 1)
    return;
  // The memory is released before the erase, which destroys the block that holds the handle and
  // size.
  FreeMemory(block->memory_type, block->size, block->memory);
  std::erase_if(m_blocks, [block](const auto& b) { return b.get() == block; });
}

VkResult MemoryAllocator::CreateBuffer(const VkBufferCreateInfo& buffer_info,
                                       const AllocationCreateInfo& info, VkBuffer* buffer,
                                       Allocation** allocation)
{
  *buffer = VK_NULL_HANDLE;
  *allocation = nullptr;
  if (const VkResult res = vkCreateBuffer(m_device, &buffer_info, nullptr, buffer);
      res != VK_SUCCESS)
  {
    return res;
  }
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(m_device, *buffer, &requirements);
  VkResult res = Allocate(requirements, info, allocation);
  if (res == VK_SUCCESS)
    res = vkBindBufferMemory(m_device, *buffer, (*allocation)->memory, (*allocation)->offset);
  // Covers a failed allocation, where the allocation is still null, and a failed bind, where both
  // objects exist. The caller gets null handles either way.
  if (res != VK_SUCCESS)
  {
    DestroyBuffer(*buffer, *allocation);
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
  }
  return res;
}

VkResult MemoryAllocator::CreateImage(const VkImageCreateInfo& image_info,
                                      const AllocationCreateInfo& info, VkImage* image,
                                      Allocation** allocation)
{
  *image = VK_NULL_HANDLE;
  *allocation = nullptr;
  if (const VkResult res = vkCreateImage(m_device, &image_info, nullptr, image); res != VK_SUCCESS)
    return res;
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(m_device, *image, &requirements);
  VkResult res = Allocate(requirements, info, allocation);
  if (res == VK_SUCCESS)
    res = vkBindImageMemory(m_device, *image, (*allocation)->memory, (*allocation)->offset);
  if (res != VK_SUCCESS)
  {
    DestroyImage(*image, *allocation);
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
  }
  return res;
}

// The buffer goes before its memory, so the range is not reused while a live buffer is bound to
// it.
void MemoryAllocator::DestroyBuffer(VkBuffer buffer, Allocation* allocation)
{
  if (buffer != VK_NULL_HANDLE)
    vkDestroyBuffer(m_device, buffer, nullptr);
  Free(allocation);
}

void MemoryAllocator::DestroyImage(VkImage image, Allocation* allocation)
{
  if (image != VK_NULL_HANDLE)
    vkDestroyImage(m_device, image, nullptr);
  Free(allocation);
}

// Offsets are relative to the allocation. Coherent memory, a null allocation and an offset past
// the end succeed without a driver call, so callers need not check the memory type first.
VkResult MemoryAllocator::RangeOp(const Allocation* allocation, VkDeviceSize offset,
                                  VkDeviceSize size, bool flush)
{
  if (!allocation || offset >= allocation->size ||
      (GetMemoryTypeProperties(allocation->memory_type) & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
  {
    return VK_SUCCESS;
  }
  const VkDeviceSize memory_size = allocation->block ? allocation->block->size : allocation->size;
  // VK_WHOLE_SIZE is handled apart because adding an offset to it would wrap around.
  const VkDeviceSize end =
      allocation->offset +
      (size == VK_WHOLE_SIZE ? allocation->size : std::min(offset + size, allocation->size));
  VkMappedMemoryRange range{};
  range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
  range.memory = allocation->memory;
  // With an atom of 64 and an allocation at 256 of size 200, a request for 50 bytes at offset 100
  // covers 356 to 406. It is widened to 320 to 448, a size of 128.
  range.offset = (allocation->offset + offset) / m_atom_size * m_atom_size;
  // Rounding up could pass the end of the memory object, so the end is capped there; Vulkan
  // accepts a size that is not a multiple of the atom only when the range ends exactly at that
  // point.
  range.size = std::min(AlignUp(end, m_atom_size), memory_size) - range.offset;
  return flush ? vkFlushMappedMemoryRanges(m_device, 1, &range)
               : vkInvalidateMappedMemoryRanges(m_device, 1, &range);
}

VkResult MemoryAllocator::FlushAllocation(const Allocation* allocation, VkDeviceSize offset,
                                          VkDeviceSize size)
{
  return RangeOp(allocation, offset, size, true);
}

VkResult MemoryAllocator::InvalidateAllocation(const Allocation* allocation, VkDeviceSize offset,
                                               VkDeviceSize size)
{
  return RangeOp(allocation, offset, size, false);
}
} // namespace Vulkan
