#include "Common/MemoryUtil.h"

#include <cstdlib>

#include <sys/mman.h>
#include <sys/sysinfo.h>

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
