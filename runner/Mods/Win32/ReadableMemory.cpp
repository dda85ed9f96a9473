#include "runner/Mods/ReadableMemory.h"

#include <cstdint>

#include <windows.h>

namespace corvane
{
// The system's map of this process's memory: every region the bytes cover must be committed
// with a readable protection and no guard.
bool IsReadableMemory(const void* data, size_t size)
{
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  const auto start = reinterpret_cast<uintptr_t>(data);
  if (size == 0)
    return true;
  if (start + size < start)
    return false;
  for (uintptr_t at = start; at < start + size;)
  {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof(region)) == 0)
      return false;
    if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
        (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
    {
      return false;
    }
    at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}
} // namespace corvane
