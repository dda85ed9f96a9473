#include "Common/Host/MemArena.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Common/Assert.h"
#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

namespace Common
{
namespace
{
constexpr int kReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// Puts an inaccessible reservation back over a range of the window.
bool RestoreReservation(void* address, size_t size)
{
  return mmap(address, size, PROT_NONE, MAP_FIXED | kReserveFlags, -1, 0) != MAP_FAILED;
}

} // namespace

MemArena::MemArena() = default;

MemArena::~MemArena()
{
  if (m_reserved_region)
    ReleaseMemoryRegion();
  ReleaseSharedMemorySegment();
}

bool MemArena::GrabSharedMemorySegment(size_t size, std::string_view base_name)
{
  ReleaseSharedMemorySegment();
  const std::string name = fmt::format("{}.{}", base_name, getpid());
  const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0)
  {
    ERROR_LOG_FMT(MI, "Creating the shared memory segment \"{}\" failed: {}", name,
                  LastStrerrorString());
    return false;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0)
  {
    ERROR_LOG_FMT(MI, "Sizing the shared memory segment \"{}\" to 0x{:x} bytes failed: {}", name,
                  size, LastStrerrorString());
    close(fd);
    return false;
  }
  m_shm_fd = fd;
  m_shm_size = size;
  return true;
}

void MemArena::ReleaseSharedMemorySegment()
{
  if (m_shm_fd >= 0)
    close(m_shm_fd);
  m_shm_fd = -1;
  m_shm_size = 0;
}

bool MemArena::HasSegment() const
{
  return m_shm_fd >= 0;
}

// The reservation can be mapped over in any page-aligned part: splitting and joining only
// update the list.
bool MemArena::SplitPlaceholder(u8*, u64)
{
  return true;
}

bool MemArena::CoalescePlaceholders(u8*, u64)
{
  return true;
}

void* MemArena::CreateView(u64 offset, size_t size)
{
  if (!IsViewInSegment(offset, size))
    return nullptr;
  void* view =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_shm_fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED)
  {
    ERROR_LOG_FMT(MI, "Mapping a view of 0x{:x} bytes at offset 0x{:x} failed: {}", size, offset,
                  LastStrerrorString());
    return nullptr;
  }
  return view;
}

void MemArena::ReleaseView(void* view, size_t size)
{
  if (view)
    munmap(view, size);
}

u8* MemArena::ReserveMemoryRegion(size_t memory_size)
{
  if (m_reserved_region)
  {
    PanicAlertFmt("Tried to reserve a second memory region from the same MemArena.");
    return nullptr;
  }
  void* base = mmap(nullptr, memory_size, PROT_NONE, kReserveFlags, -1, 0);
  if (base == MAP_FAILED)
  {
    PanicAlertFmt("Failed to map enough memory space: {}", LastStrerrorString());
    return nullptr;
  }
  m_reserved_region = static_cast<u8*>(base);
  m_reserved_size = memory_size;
  m_regions.push_back({m_reserved_region, memory_size, false});
  return m_reserved_region;
}

void MemArena::ReleaseMemoryRegion()
{
  if (!m_reserved_region)
    return;
  WarnOfMappedRegions();
  ReleaseMemoryRegionWithViews();
}

// One unmapping of the window takes every view inside it too.
void MemArena::ReleaseMemoryRegionWithViews()
{
  if (!m_reserved_region)
    return;
  munmap(m_reserved_region, m_reserved_size);
  m_reserved_region = nullptr;
  m_reserved_size = 0;
  m_regions.clear();
}

bool MemArena::ReleasesViewsWithRegion() const
{
  return true;
}

void* MemArena::MapInMemoryRegion(u64 offset, size_t size, void* base, bool writeable)
{
  if (!IsMappingInSegment(offset, size))
    return nullptr;
  Region* region = EnsureSplitRegionForMapping(base, size);
  if (!region)
  {
    PanicAlertFmt("Splitting memory region failed.");
    return nullptr;
  }

  const int protection = writeable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view =
      mmap(base, size, protection, MAP_SHARED | MAP_FIXED, m_shm_fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED)
  {
    const int error = errno;
    PanicAlertFmt("Mapping memory region failed: {}", GetWin32ErrorString(error));
    // A refused argument leaves the range untouched; other failures may have unmapped it.
    if (error != EINVAL)
      RestoreReservation(base, size);
    JoinRegionsAfterUnmap(base, size);
    return nullptr;
  }
  region->is_mapped = true;
  return view;
}

void MemArena::UnmapFromMemoryRegion(void* view, size_t size)
{
  // The range is checked before anything is unmapped: a wrong size would otherwise tear out
  // neighbouring views or leave part of this one behind.
  if (FindRegionToUnmap(view, size) == m_regions.end())
  {
    PanicAlertFmt("Joining memory region failed.");
    return;
  }
  if (!RestoreReservation(view, size))
  {
    PanicAlertFmt("Unmapping memory region failed: {}", LastStrerrorString());
    return;
  }
  if (!JoinRegionsAfterUnmap(view, size))
    PanicAlertFmt("Joining memory region failed.");
}

bool MemArena::ProtectView(void* view, size_t size, bool writeable)
{
  const int protection = writeable ? PROT_READ | PROT_WRITE : PROT_READ;
  if (mprotect(view, size, protection) != 0)
  {
    PanicAlertFmt("VirtualProtect failed: {}", LastStrerrorString());
    return false;
  }
  return true;
}

u32 MemArena::GetMappingGranularity() const
{
  return static_cast<u32>(sysconf(_SC_PAGESIZE));
}

LazyMemoryRegion::LazyMemoryRegion() = default;

LazyMemoryRegion::~LazyMemoryRegion()
{
  Release();
}

// The reservation reads as the kernel's shared zero page until a block is made writable; a
// written block gets private pages, and clearing hands them back.
void* LazyMemoryRegion::Create(size_t size)
{
  ASSERT(!m_memory);
  if (m_memory || size == 0 || size > SIZE_MAX - BLOCK_SIZE)
    return nullptr;

  const size_t block_count = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
  const size_t raised = block_count * BLOCK_SIZE;
  void* memory = mmap(nullptr, raised, PROT_NONE, kReserveFlags, -1, 0);
  if (memory == MAP_FAILED)
  {
    NOTICE_LOG_FMT(MI, "Memory reservation of {} bytes failed.", size);
    return nullptr;
  }
  m_memory = static_cast<u8*>(memory);
  m_size = raised;

  if (mprotect(m_memory, m_size, PROT_READ) != 0)
  {
    NOTICE_LOG_FMT(MI, "Mapping the zero block failed: {}", LastStrerrorString());
    Release();
    return nullptr;
  }
  m_writable_blocks.assign(block_count, false);
  return m_memory;
}

bool LazyMemoryRegion::MakeBlockWritable(size_t block_index)
{
  if (block_index >= m_writable_blocks.size())
  {
    PanicAlertFmt("Failed to map the writable block: block {} is outside the region ({} blocks)",
                  block_index, m_writable_blocks.size());
    return false;
  }
  if (m_writable_blocks[block_index])
    return true;
  if (mprotect(m_memory + block_index * BLOCK_SIZE, BLOCK_SIZE, PROT_READ | PROT_WRITE) != 0)
  {
    PanicAlertFmt("Failed to map the writable block: {}", LastStrerrorString());
    return false;
  }
  m_writable_blocks[block_index] = true;
  return true;
}

void LazyMemoryRegion::Clear()
{
  ASSERT(m_memory);
  for (size_t i = 0; i < m_writable_blocks.size(); ++i)
  {
    if (!m_writable_blocks[i])
      continue;
    u8* const block = m_memory + i * BLOCK_SIZE;
    if (madvise(block, BLOCK_SIZE, MADV_DONTNEED) != 0)
      PanicAlertFmt("Failed to free the writable block: {}", LastStrerrorString());
    if (mprotect(block, BLOCK_SIZE, PROT_READ) != 0)
      PanicAlertFmt("Failed to re-map the zero block: {}", LastStrerrorString());
    m_writable_blocks[i] = false;
  }
}

void LazyMemoryRegion::Release()
{
  if (m_memory)
    munmap(m_memory, m_size);
  m_memory = nullptr;
  m_size = 0;
  m_writable_blocks.clear();
}
} // namespace Common
