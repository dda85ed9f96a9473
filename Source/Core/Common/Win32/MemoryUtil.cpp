#include "Common/Host/MemoryUtil.h"

#include <cstdint>
#include <cstring>

#include <malloc.h>
#include <windows.h>

#include "Common/CommonFuncs.h"
#include "Common/MsgHandler.h"

namespace Common
{
namespace
{
// Committing without a reserve lets the system reserve the range; its pages read as zero.
void* CommitPages(size_t size, DWORD protection)
{
  return VirtualAlloc(nullptr, size, MEM_COMMIT, protection);
}

uintptr_t PageSize()
{
  static const uintptr_t page = []
  {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<uintptr_t>(info.dwPageSize);
  }();
  return page;
}
} // namespace

void* AllocateExecutableMemory(size_t size)
{
  void* ptr = CommitPages(size, PAGE_EXECUTE_READWRITE);
  if (ptr == nullptr)
    PanicAlertFmt("Failed to allocate executable memory");
  return ptr;
}

void* AllocateMemoryPages(size_t size)
{
  void* ptr = CommitPages(size, PAGE_READWRITE);
  if (ptr == nullptr)
    PanicAlertFmt("Failed to allocate raw memory");
  return ptr;
}

bool FreeMemoryPages(void* ptr, size_t)
{
  if (ptr == nullptr)
    return true;
  if (!VirtualFree(ptr, 0, MEM_RELEASE))
  {
    PanicAlertFmt("FreeMemoryPages failed!\nVirtualFree: {}", GetLastErrorString());
    return false;
  }
  return true;
}

void ZeroMemoryPages(void* ptr, size_t size)
{
  if (ptr == nullptr || size == 0)
    return;
  const uintptr_t page = PageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(ptr);
  const uintptr_t end = begin + size;
  const uintptr_t inner_begin = (begin + page - 1) & ~(page - 1);
  const uintptr_t inner_end = end & ~(page - 1);
  // Decommitted pages read as zero once committed again; when either step is refused (or no
  // whole page lies inside) the bytes are cleared by hand.
  void* const inner = reinterpret_cast<void*>(inner_begin);
  if (inner_begin >= inner_end || !VirtualFree(inner, inner_end - inner_begin, MEM_DECOMMIT) ||
      VirtualAlloc(inner, inner_end - inner_begin, MEM_COMMIT, PAGE_READWRITE) == nullptr)
  {
    std::memset(ptr, 0, size);
    return;
  }
  std::memset(ptr, 0, inner_begin - begin);
  std::memset(reinterpret_cast<void*>(inner_end), 0, end - inner_end);
}

void* AllocateAlignedMemory(size_t size, size_t alignment)
{
  void* ptr = _aligned_malloc(size, alignment);
  if (ptr == nullptr)
    PanicAlertFmt("Failed to allocate aligned memory");
  return ptr;
}

void FreeAlignedMemory(void* ptr)
{
  if (ptr != nullptr)
    _aligned_free(ptr);
}

bool WriteProtectMemory(void* ptr, size_t size, bool allow_execute)
{
  DWORD previous = 0;
  if (!VirtualProtect(ptr, size, allow_execute ? PAGE_EXECUTE_READ : PAGE_READONLY, &previous))
  {
    PanicAlertFmt("WriteProtectMemory failed!\nVirtualProtect: {}", GetLastErrorString());
    return false;
  }
  return true;
}

bool UnWriteProtectMemory(void* ptr, size_t size, bool allow_execute)
{
  DWORD previous = 0;
  if (!VirtualProtect(ptr, size, allow_execute ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE,
                      &previous))
  {
    PanicAlertFmt("UnWriteProtectMemory failed!\nVirtualProtect: {}", GetLastErrorString());
    return false;
  }
  return true;
}

u64 GetTotalPhysicalMemory()
{
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status))
    return 0;
  return status.ullTotalPhys;
}
} // namespace Common
