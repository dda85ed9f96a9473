/*
 * Reserves the address space of the guard view on Windows, and finds the executable sections of
 * the loaded image that contains a given address by walking its PE headers in memory.
 */
#include <windows.h>

#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"

namespace StaticRecomp
{
u8* ReserveGuardView()
{
  // Reserved but not committed: no storage is used and an access faults. The result is null on
  // failure.
  return static_cast<u8*>(VirtualAlloc(nullptr, kGuardViewSize, MEM_RESERVE, PAGE_NOACCESS));
}

std::vector<HostRange> FindImageText(const void* address)
{
  HMODULE module = nullptr;
  // The reference count stays as it was, so nothing is released here, and the ranges hold only
  // while the module stays loaded.
  if (address == nullptr || GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                               static_cast<LPCWSTR>(address), &module) == 0)
  {
    return {};
  }
  const auto* image = reinterpret_cast<const u8*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  std::vector<HostRange> ranges;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
  {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0)
      continue;
    // Section addresses are relative to the image base; the end is exclusive.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(image) + section->VirtualAddress;
    ranges.push_back({begin, begin + section->Misc.VirtualSize});
  }
  return ranges;
}
} // namespace StaticRecomp
