/*
 * Keeps the sorted list of regions that covers the reserved window, and checks ranges against the
 * shared segment. Mapping asks EnsureSplitRegionForMapping for a free region of the exact size;
 * unmapping goes through JoinRegionsAfterUnmap, which finds the region and merges it with free
 * neighbours. Both change the host's placeholders before they resize or remove list entries, so a
 * refused split leaves the list as it was.
 */
#include "Common/Host/MemArena.h"

#include <algorithm>
#include <iterator>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

// The window's region list, the same on every host; the host files map and unmap.
namespace Common
{
namespace
{
// fmt prints an address only for void pointers, so byte pointers are converted first.
const void* Ptr(const void* p)
{
  return p;
}
} // namespace

bool MemArena::IsInSegment(u64 offset, size_t size) const
{
  // Subtracting avoids the overflow that offset + size could have. In a segment of 0x2000000
  // bytes, offset 0x1FFF000 leaves 0x1000, so a size of 0x2000 is refused.
  return HasSegment() && offset <= m_shm_size && size <= m_shm_size - offset;
}

bool MemArena::IsViewInSegment(u64 offset, size_t size) const
{
  // A view past the end of the segment would fault on first access instead of failing here.
  if (IsInSegment(offset, size))
    return true;
  ERROR_LOG_FMT(MI,
                "View of 0x{:x} bytes at offset 0x{:x} lies outside the shared memory "
                "segment (0x{:x} bytes)",
                size, offset, m_shm_size);
  return false;
}

// The same test as for views, but a failure raises an alert instead of only a log line.
bool MemArena::IsMappingInSegment(u64 offset, size_t size) const
{
  if (IsInSegment(offset, size))
    return true;
  PanicAlertFmt("Mapping memory region failed: 0x{:x} bytes at offset 0x{:x} lie outside the "
                "shared memory segment (0x{:x} bytes)",
                size, offset, m_shm_size);
  return false;
}

void MemArena::WarnOfMappedRegions() const
{
  const auto mapped = std::count_if(m_regions.begin(), m_regions.end(),
                                    [](const Region& region) { return region.is_mapped; });
  if (mapped > 0)
    PanicAlertFmt("Error while releasing fastmem region: {} regions are still mapped!", mapped);
}

// The list is what keeps overlapping or stray mappings out; the host's placeholders follow it.
MemArena::Region* MemArena::EnsureSplitRegionForMapping(void* start_address, size_t size)
{
  u8* const address = static_cast<u8*>(start_address);
  if (m_regions.empty())
  {
    NOTICE_LOG_FMT(MI, "Tried to map a memory region without reserving a memory block first.");
    return nullptr;
  }

  // Finds the first region starting after the address; the one before it is the only one that can
  // contain the address.
  auto it = std::upper_bound(m_regions.begin(), m_regions.end(), address,
                             [](u8* a, const Region& region) { return a < region.start; });
  if (it == m_regions.begin())
  {
    NOTICE_LOG_FMT(MI, "Invalid address {} given to map.", Ptr(address));
    return nullptr;
  }
  --it;
  const size_t index = static_cast<size_t>(it - m_regions.begin());
  Region& region = *it;
  if (region.is_mapped)
  {
    NOTICE_LOG_FMT(MI,
                   "Address to map {} with a size of 0x{:x} overlaps with existing mapping at {}.",
                   Ptr(address), size, Ptr(region.start));
    return nullptr;
  }

  u8* const mapping_address = region.start;
  const u64 region_size = region.size;
  if (mapping_address == address)
  {
    // An exact fit needs no split. The returned region is still marked free; setting is_mapped is
    // left to the caller.
    if (region_size == size)
      return &region;
    if (region_size < size)
    {
      NOTICE_LOG_FMT(MI,
                     "Not enough free space at address {} to map 0x{:x} bytes (0x{:x} available).",
                     Ptr(address), size, region_size);
      return nullptr;
    }
    if (!SplitPlaceholder(address, size))
      return nullptr;
    region.size = size;
    // The insertion may reallocate the vector, so region is not used afterwards and the result is
    // looked up by index.
    m_regions.insert(m_regions.begin() + index + 1,
                     Region{address + size, region_size - size, false});
    return &m_regions[index];
  }

  ASSERT(mapping_address < address);
  const u64 front = static_cast<u64>(address - mapping_address);
  // This also catches an address beyond the window's end, where front alone exceeds the last
  // region's size.
  if (region_size < front + size)
  {
    NOTICE_LOG_FMT(MI,
                   "Not enough free space at address {} to map memory region (need 0x{:x} bytes, "
                   "but only 0x{:x} available).",
                   Ptr(address), front + size, region_size);
    return nullptr;
  }
  if (!SplitPlaceholder(address, size))
    return nullptr;
  // Mapping 0x4000 bytes at 0x14000 in a free region at 0x10000 of size 0x10000 leaves 0x4000 in
  // front and 0x8000 behind.
  region.size = front;
  const u64 back = region_size - size - front;
  if (back != 0)
    m_regions.insert(m_regions.begin() + index + 1, Region{address + size, back, false});
  // Inserted at the same index after the back part, which pushes that part behind it and keeps the
  // list sorted by address.
  m_regions.insert(m_regions.begin() + index + 1, Region{address, size, false});
  return &m_regions[index + 1];
}

std::vector<MemArena::Region>::iterator MemArena::FindRegionToUnmap(void* start_address,
                                                                    size_t size)
{
  u8* const address = static_cast<u8*>(start_address);
  if (m_regions.empty())
  {
    NOTICE_LOG_FMT(MI, "Tried to unmap a memory region without reserving a memory block first.");
    return m_regions.end();
  }
  auto it = std::lower_bound(m_regions.begin(), m_regions.end(), address,
                             [](const Region& region, u8* a) { return region.start < a; });
  // Start and size must both match a region, so a mapping cannot be unmapped in part.
  if (it == m_regions.end() || it->start != address || it->size != size)
  {
    NOTICE_LOG_FMT(MI, "Invalid address/size given to unmap.");
    return m_regions.end();
  }
  return it;
}

bool MemArena::JoinRegionsAfterUnmap(void* address, size_t size)
{
  auto it = FindRegionToUnmap(address, size);
  if (it == m_regions.end())
    return false;

  it->is_mapped = false;
  const bool join_front = it != m_regions.begin() && !std::prev(it)->is_mapped;
  const bool join_back = std::next(it) != m_regions.end() && !std::next(it)->is_mapped;
  if (!join_front && !join_back)
    return true;
  // One coalescing call over everything that becomes one free region.
  u8* const first = join_front ? std::prev(it)->start : it->start;
  // For free neighbours of 0x4000 and 0x8000 around a freed 0x4000, the total is 0x10000.
  const u64 total =
      (join_front ? std::prev(it)->size : 0) + it->size + (join_back ? std::next(it)->size : 0);
  // On failure the freed range stays in the list as a separate free region.
  if (!CoalescePlaceholders(first, total))
    return false;
  if (join_back)
  {
    it->size += std::next(it)->size;
    // erase returns the position after the removed region, so the one before it is the region just
    // enlarged.
    it = std::prev(m_regions.erase(std::next(it)));
  }
  if (join_front)
  {
    // The back part was merged first, so this size already includes it and the front region takes
    // over the whole range.
    std::prev(it)->size += it->size;
    m_regions.erase(it);
  }
  return true;
}

// An index past the last block, or any index while no blocks are tracked, answers false.
bool LazyMemoryRegion::IsBlockWritable(size_t block_index) const
{
#ifdef _WIN32
  return block_index < m_writable_block_handles.size() &&
         m_writable_block_handles[block_index] != nullptr;
#else
  return block_index < m_writable_blocks.size() && m_writable_blocks[block_index];
#endif
}
} // namespace Common
