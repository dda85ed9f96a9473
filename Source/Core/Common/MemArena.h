#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
// One shared-memory segment holding all guest memory, ordinary views of it, and one large
// reserved address window into which parts of the segment are mapped at fixed places.
//
// The window is always fully covered by regions: each is either one view of the segment or one
// free stretch of the reservation. Mapping splits a free region; unmapping joins the freed
// range with free neighbours again, so the window's address range is never given back.
class MemArena
{
public:
  struct Region
  {
    u8* start;
    u64 size;
    bool is_mapped;
  };

  MemArena();
  ~MemArena();
  MemArena(const MemArena&) = delete;
  MemArena& operator=(const MemArena&) = delete;

  // Creates the segment of `size` bytes, named "<base_name>.<process id>". False (with a log
  // line) when the system refused it; later views then fail too.
  bool GrabSharedMemorySegment(size_t size, std::string_view base_name);
  void ReleaseSharedMemorySegment();

  // A read-write view of the segment placed by the system; null on failure or when the range
  // lies outside the segment.
  void* CreateView(u64 offset, size_t size);
  void ReleaseView(void* view, size_t size);

  // Reserves the window (no access). Null, with an alert, when it cannot be reserved or one is
  // already reserved.
  u8* ReserveMemoryRegion(size_t memory_size);
  // Gives the window back; warns when views are still mapped into it.
  void ReleaseMemoryRegion();

  // Maps `size` bytes of the segment at `offset` exactly at `base`, which must lie in a free
  // part of the window. Null, with an alert, on failure.
  void* MapInMemoryRegion(u64 offset, size_t size, void* base, bool writeable);
  void UnmapFromMemoryRegion(void* view, size_t size);

  bool ProtectView(void* view, size_t size, bool writeable);

  u32 GetMappingGranularity() const;

  const std::vector<Region>& GetRegions() const { return m_regions; }
  u8* GetReservedRegion() const { return m_reserved_region; }

private:
  Region* EnsureSplitRegionForMapping(void* address, size_t size);
  bool JoinRegionsAfterUnmap(void* address, size_t size);
  bool IsInSegment(u64 offset, size_t size) const;
  std::vector<Region>::iterator FindRegionToUnmap(void* address, size_t size);

  std::vector<Region> m_regions;
  u8* m_reserved_region = nullptr;
  u64 m_reserved_size = 0;
  int m_shm_fd = -1;
  u64 m_shm_size = 0;
};

// A large reserved range of 8 MiB blocks that read as zero and take memory only once a block
// is made writable.
class LazyMemoryRegion
{
public:
  static constexpr size_t BLOCK_SIZE = 0x800000;

  LazyMemoryRegion();
  ~LazyMemoryRegion();
  LazyMemoryRegion(const LazyMemoryRegion&) = delete;
  LazyMemoryRegion& operator=(const LazyMemoryRegion&) = delete;

  // Reserves `size` bytes raised to whole blocks, all reading zero. Null on failure or for 0.
  void* Create(size_t size);
  // Returns every block to zero and frees the memory written into them.
  void Clear();
  void Release();

  // Gives the block private writable memory. False, with an alert, when that failed; the block
  // must not be written then.
  bool MakeBlockWritable(size_t block_index);
  bool IsBlockWritable(size_t block_index) const;

  size_t GetBlockCount() const { return m_writable_blocks.size(); }

private:
  u8* m_memory = nullptr;
  size_t m_size = 0;
  std::vector<bool> m_writable_blocks;
};
} // namespace Common
