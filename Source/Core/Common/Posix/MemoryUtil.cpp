#include "Common/Host/MemoryUtil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "Common/CommonFuncs.h"
#include "Common/MsgHandler.h"

namespace Common
{
namespace
{
void* MapPages(size_t size, int protection)
{
  void* ptr = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return ptr == MAP_FAILED ? nullptr : ptr;
}
} // namespace

void* AllocateExecutableMemory(size_t size)
{
  void* ptr = MapPages(size, PROT_READ | PROT_WRITE | PROT_EXEC);
  if (ptr == nullptr)
    PanicAlertFmt("Failed to allocate executable memory");
  return ptr;
}

void* AllocateMemoryPages(size_t size)
{
  void* ptr = MapPages(size, PROT_READ | PROT_WRITE);
  if (ptr == nullptr)
    PanicAlertFmt("Failed to allocate raw memory");
  return ptr;
}

bool FreeMemoryPages(void* ptr, size_t size)
{
  if (ptr == nullptr)
    return true;
  if (munmap(ptr, size) != 0)
  {
    PanicAlertFmt("FreeMemoryPages failed!\nmunmap: {}", GetLastErrorString());
    return false;
  }
  return true;
}

void ZeroMemoryPages(void* ptr, size_t size)
{
  if (ptr == nullptr || size == 0)
    return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(ptr);
  const uintptr_t end = begin + size;
  const uintptr_t inner_begin = (begin + page - 1) & ~(page - 1);
  const uintptr_t inner_end = end & ~(page - 1);
  // Private anonymous pages read as zero again after MADV_DONTNEED; when that is refused (or no
  // whole page lies inside) the bytes are cleared by hand.
  if (inner_begin >= inner_end ||
      madvise(reinterpret_cast<void*>(inner_begin), inner_end - inner_begin, MADV_DONTNEED) != 0)
  {
    std::memset(ptr, 0, size);
    return;
  }
  std::memset(ptr, 0, inner_begin - begin);
  std::memset(reinterpret_cast<void*>(inner_end), 0, end - inner_end);
}

void* AllocateAlignedMemory(size_t size, size_t alignment)
{
  // posix_memalign wants a power of two that is also a multiple of the pointer size.
  if (alignment < sizeof(void*))
    alignment = sizeof(void*);
  void* ptr = nullptr;
  if (posix_memalign(&ptr, alignment, size) != 0)
    ptr = nullptr;
  if (ptr == nullptr)
    PanicAlertFmt("Failed to allocate aligned memory");
  return ptr;
}

void FreeAlignedMemory(void* ptr)
{
  if (ptr != nullptr)
    std::free(ptr);
}

bool WriteProtectMemory(void* ptr, size_t size, bool allow_execute)
{
  if (mprotect(ptr, size, allow_execute ? PROT_READ | PROT_EXEC : PROT_READ) != 0)
  {
    PanicAlertFmt("WriteProtectMemory failed!\nmprotect: {}", GetLastErrorString());
    return false;
  }
  return true;
}

bool UnWriteProtectMemory(void* ptr, size_t size, bool allow_execute)
{
  const int protection =
      allow_execute ? PROT_READ | PROT_WRITE | PROT_EXEC : PROT_READ | PROT_WRITE;
  if (mprotect(ptr, size, protection) != 0)
  {
    PanicAlertFmt("UnWriteProtectMemory failed!\nmprotect: {}", GetLastErrorString());
    return false;
  }
  return true;
}

u64 GetTotalPhysicalMemory()
{
  struct sysinfo info
  {
  };
  if (sysinfo(&info) != 0)
    return 0;
  return static_cast<u64>(info.totalram) * info.mem_unit;
}
} // namespace Common
