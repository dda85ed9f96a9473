#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#ifdef _WIN32
#include "Common/Host/DynamicLibrary.h"
#endif

namespace Common
{
#ifdef _WIN32
// The placeholder functions of current Windows, looked up at run time, all or nothing. The
// pointers are null when the system lacks them; the arena then uses its legacy mappings.
struct WindowsMemoryFunctions
{
  DynamicLibrary kernel32_module;
  DynamicLibrary memory_api_module;
  void* UnmapViewOfFileEx = nullptr;
  void* VirtualAlloc2FromApp = nullptr;
  void* MapViewOfFile3FromApp = nullptr;
};

bool LoadWindowsMemoryFunctions(WindowsMemoryFunctions* functions);
#endif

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
  // Gives the window back with the views still mapped into it, which go with it, where
  // ReleasesViewsWithRegion; elsewhere (Windows without placeholders) the window keeps no list of
  // them and the caller unmaps each first.
  void ReleaseMemoryRegionWithViews();
  bool ReleasesViewsWithRegion() const;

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
  bool HasSegment() const;
  bool IsInSegment(u64 offset, size_t size) const;
  // The range checks of views and window mappings, with their messages, and the alert for
  // views left in a window being released.
  bool IsViewInSegment(u64 offset, size_t size) const;
  bool IsMappingInSegment(u64 offset, size_t size) const;
  void WarnOfMappedRegions() const;
  std::vector<Region>::iterator FindRegionToUnmap(void* address, size_t size);
  // The host's placeholder operations over a free part of the window. On Linux a reservation
  // can be mapped over in any page-aligned part, so there they only succeed.
  bool SplitPlaceholder(u8* address, u64 size);
  bool CoalescePlaceholders(u8* address, u64 size);

  std::vector<Region> m_regions;
  u8* m_reserved_region = nullptr;
  u64 m_reserved_size = 0;
  u64 m_shm_size = 0;
#ifdef _WIN32
  void* m_memory_handle = nullptr;
  WindowsMemoryFunctions m_memory_functions;
#else
  int m_shm_fd = -1;
#endif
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

  size_t GetBlockCount() const { return m_size / BLOCK_SIZE; }

private:
  u8* m_memory = nullptr;
  size_t m_size = 0;
#ifdef _WIN32
  // The shared read-only zero mapping, and each block's private mapping (null while it shows
  // the zero block).
  void* m_zero_block = nullptr;
  WindowsMemoryFunctions m_memory_functions;
  std::vector<void*> m_writable_block_handles;
#else
  std::vector<bool> m_writable_blocks;
#endif
};
} // namespace Common
