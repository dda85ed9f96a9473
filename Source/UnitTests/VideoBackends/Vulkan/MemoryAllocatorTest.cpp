/*
 * Checks where the memory allocator places buffers and images, mostly by comparing heap usage
 * before and after a call and by reading the fields of the returned Allocation. The tests that
 * need a device make one without command buffers and reach its allocator through the global Vulkan
 * context, so the device has to outlive every use of Allocator(). The last test needs no device,
 * since the range calculation it checks is a static function.
 */
#include "VideoBackends/Vulkan/MemoryAllocator.h"

#include <utility>

#include <gtest/gtest.h>

#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::Allocation;
using Vulkan::AllocationCreateInfo;
using Vulkan::MemoryAllocator;

VkBufferCreateInfo BufferInfo(VkDeviceSize size)
{
  // Zeroed members are valid choices here: sharingMode 0 is VK_SHARING_MODE_EXCLUSIVE, and pNext
  // stays null.
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  return info;
}

// Usable only while a VulkanTestDevice is alive, since the global context has to exist.
MemoryAllocator& Allocator()
{
  return *Vulkan::g_vulkan_context->GetMemoryAllocator();
}

// Maps the allocation's memory type to its heap. Usage is counted per heap, and several memory
// types can share one.
u32 HeapOf(const Allocation* allocation)
{
  VkPhysicalDeviceMemoryProperties properties;
  Vulkan::vkGetPhysicalDeviceMemoryProperties(Vulkan::g_vulkan_context->GetPhysicalDevice(),
                                              &properties);
  return properties.memoryTypes[allocation->memory_type].heapIndex;
}
} // namespace

TEST(MemoryAllocator, SmallResourcesShareABlockAndLargeOnesGetTheirOwnMemory)
{
  VulkanTestDevice device({.command_buffers = false});
  ASSERT_TRUE(device.Ok()) << device.Error();
  AllocationCreateInfo info;
  info.usage = Vulkan::MemoryUsage::AutoPreferDevice;
  VkBuffer a, b, large;
  Allocation *alloc_a, *alloc_b, *alloc_large;
  ASSERT_EQ(Allocator().CreateBuffer(BufferInfo(4096), info, &a, &alloc_a), VK_SUCCESS);
  const u32 heap = HeapOf(alloc_a);
  // Usage after one small buffer is that of the whole block behind it, not of 4096 bytes.
  const VkDeviceSize one_block = Allocator().GetHeapUsage(heap);
  ASSERT_EQ(Allocator().CreateBuffer(BufferInfo(5000), info, &b, &alloc_b), VK_SUCCESS);
  // Unchanged usage shows that the second buffer was cut from the existing block.
  EXPECT_EQ(Allocator().GetHeapUsage(heap), one_block);
  EXPECT_EQ(alloc_a->memory, alloc_b->memory);
  // Either buffer may come first in the block; only an overlap would be wrong.
  EXPECT_TRUE(alloc_a->offset + alloc_a->size <= alloc_b->offset ||
              alloc_b->offset + alloc_b->size <= alloc_a->offset);
  EXPECT_NE(alloc_a->block, nullptr);

  // 40 MiB is large enough to get memory of its own, which shows as a null block.
  constexpr VkDeviceSize kLarge = 40 * 1024 * 1024;
  ASSERT_EQ(Allocator().CreateBuffer(BufferInfo(kLarge), info, &large, &alloc_large), VK_SUCCESS);
  EXPECT_EQ(alloc_large->block, nullptr);
  EXPECT_NE(alloc_large->memory, alloc_a->memory);
  // Dedicated memory adds just its own size to the heap, not a block.
  EXPECT_EQ(Allocator().GetHeapUsage(heap), one_block + alloc_large->size);

  Allocator().DestroyBuffer(large, alloc_large);
  // Dedicated memory is given back at once, unlike the shared block checked below.
  EXPECT_EQ(Allocator().GetHeapUsage(heap), one_block);
  Allocator().DestroyBuffer(a, alloc_a);
  Allocator().DestroyBuffer(b, alloc_b);
  // The last block of a type stays for the next resource.
  EXPECT_EQ(Allocator().GetHeapUsage(heap), one_block);
}

TEST(MemoryAllocator, HostAccessIsMappedAndImpossibleFlagsFail)
{
  VulkanTestDevice device({.command_buffers = false});
  ASSERT_TRUE(device.Ok()) << device.Error();
  AllocationCreateInfo mapped;
  mapped.usage = Vulkan::MemoryUsage::Auto;
  mapped.flags = Vulkan::ALLOCATION_CREATE_MAPPED | Vulkan::ALLOCATION_CREATE_HOST_ACCESS_RANDOM;
  VkBuffer buffer;
  Allocation* allocation;
  ASSERT_EQ(Allocator().CreateBuffer(BufferInfo(100), mapped, &buffer, &allocation), VK_SUCCESS);
  ASSERT_NE(allocation->mapped, nullptr);
  EXPECT_TRUE(Allocator().GetMemoryTypeProperties(allocation->memory_type) &
              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
  // Index 99 is the last byte of the 100-byte buffer.
  allocation->mapped[99] = 0x5A;
  EXPECT_EQ(Allocator().FlushAllocation(allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
  // Covers bytes 90 to 99, including the one written above. The caller passes offsets relative to
  // the allocation and need not align them.
  EXPECT_EQ(Allocator().InvalidateAllocation(allocation, 90, 10), VK_SUCCESS);
  Allocator().DestroyBuffer(buffer, allocation);

  // No memory type of a CPU device is lazily allocated: nothing fits, nothing is left behind.
  AllocationCreateInfo impossible;
  // Vulkan forbids a memory type with both of these properties, so the request cannot be met on
  // any device.
  impossible.required_flags =
      VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  // ~0u allows every memory type, so the required flags alone cause the -1.
  EXPECT_EQ(Allocator().FindMemoryType(~0u, impossible), -1);
  EXPECT_NE(Allocator().CreateBuffer(BufferInfo(100), impossible, &buffer, &allocation),
            VK_SUCCESS);
  // Both outputs still held the values of the buffer destroyed above; a failed creation has to
  // overwrite them with null.
  EXPECT_EQ(buffer, VK_NULL_HANDLE);
  EXPECT_EQ(allocation, nullptr);
}

TEST(MemoryAllocator, WithinBudgetRefusesMoreThanTheHeap)
{
  VulkanTestDevice device({.command_buffers = false});
  ASSERT_TRUE(device.Ok()) << device.Error();
  VkPhysicalDeviceMemoryProperties properties;
  Vulkan::vkGetPhysicalDeviceMemoryProperties(Vulkan::g_vulkan_context->GetPhysicalDevice(),
                                              &properties);
  AllocationCreateInfo info;
  info.usage = Vulkan::MemoryUsage::AutoPreferDevice;
  info.flags = Vulkan::ALLOCATION_CREATE_WITHIN_BUDGET;
  // Finds the type that these settings select with no restriction from a resource, to learn which
  // heap's size to exceed.
  const int type = Allocator().FindMemoryType(~0u, info);
  ASSERT_GE(type, 0);
  const u32 heap = properties.memoryTypes[type].heapIndex;
  VkBuffer buffer;
  Allocation* allocation;
  // Asking for 4096 bytes more than the whole heap goes over the limit whatever else is in use.
  EXPECT_EQ(Allocator().CreateBuffer(BufferInfo(properties.memoryHeaps[heap].size + 4096), info,
                                     &buffer, &allocation),
            VK_ERROR_OUT_OF_DEVICE_MEMORY);
  // The refused request leaves no block behind.
  EXPECT_EQ(Allocator().GetHeapUsage(heap), 0u);
}

TEST(MemoryAllocator, ImagesAreBound)
{
  VulkanTestDevice device({.command_buffers = false});
  ASSERT_TRUE(device.Ok()) << device.Error();
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {64, 64, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  AllocationCreateInfo alloc;
  alloc.usage = Vulkan::MemoryUsage::AutoPreferDevice;
  VkImage image;
  Allocation* allocation;
  ASSERT_EQ(Allocator().CreateImage(info, alloc, &image, &allocation), VK_SUCCESS);
  // 64 x 64 texels of 4 bytes are 16384 bytes; alignment and tiling may make the allocation
  // larger.
  EXPECT_GE(allocation->size, 64u * 64u * 4u);
  Allocator().DestroyImage(image, allocation);
}

TEST(MemoryAllocator, HostRangesAreWholeAtomsWithinTheMemory)
{
  struct Row
  {
    // The input is a begin and an end, but the expected pair is an offset and a size.
    VkDeviceSize begin, end, memory_size, atom;
    std::pair<VkDeviceSize, VkDeviceSize> expected;
  };
  // The begin is rounded down to the atom and the end up, then the end is cut at the memory size.
  // 70 to 130 with atom 64 becomes 64 to 192, so offset 64 and size 128. 200 to 230 in 240 bytes
  // becomes 192 to 256, cut at 240, so the size is 48.
  const Row rows[] = {
      {10, 20, 256, 64, {0, 64}},      {70, 130, 256, 64, {64, 128}},
      {200, 250, 256, 64, {192, 64}},  {200, 230, 240, 64, {192, 48}},
      {0, 256, 256, 1, {0, 256}},      {128, 128 + 64, 1024, 64, {128, 64}},
      {255, 256, 4096, 256, {0, 256}},
  };
  for (const Row& row : rows)
  {
    EXPECT_EQ(MemoryAllocator::AtomAlignedRange(row.begin, row.end, row.memory_size, row.atom),
              row.expected)
        << row.begin << " " << row.end;
  }
}
