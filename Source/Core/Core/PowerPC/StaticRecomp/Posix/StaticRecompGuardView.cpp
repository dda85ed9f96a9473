/*
 * Supplies the address-space side of guarded memory on POSIX hosts: one function reserves a range
 * of inaccessible addresses, the other finds the executable ranges of the loaded image that
 * contains a given address.
 */
#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"

namespace StaticRecomp
{
u8* ReserveGuardView()
{
  // PROT_NONE makes every access fault until a part is given other rights, and MAP_NORESERVE
  // avoids setting swap space aside for the whole range.
  void* base =
      mmap(nullptr, kGuardViewSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  return base == MAP_FAILED ? nullptr : static_cast<u8*>(base);
}

namespace
{
struct TextSearch
{
  uintptr_t image_base = 0;
  std::vector<HostRange> ranges;
};
} // namespace

std::vector<HostRange> FindImageText(const void* address)
{
  Dl_info info{};
  // An address outside any loaded image gives an empty list.
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
    return {};
  TextSearch search;
  search.image_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  dl_iterate_phdr(
      [](dl_phdr_info* image, std::size_t, void* data)
      {
        auto& found = *static_cast<TextSearch*>(data);
        // The image's lowest loaded segment is where dladdr says it begins.
        uintptr_t lowest = UINTPTR_MAX;
        for (ElfW(Half) i = 0; i < image->dlpi_phnum; ++i)
        {
          const ElfW(Phdr)& segment = image->dlpi_phdr[i];
          if (segment.p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(lowest, image->dlpi_addr + (segment.p_vaddr & ~0xFFFu));
        }
        // Returning 0 moves on to the next image; the 1 below ends the walk.
        if (lowest != found.image_base)
          return 0;
        for (ElfW(Half) i = 0; i < image->dlpi_phnum; ++i)
        {
          const ElfW(Phdr)& segment = image->dlpi_phdr[i];
          if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
          {
            const uintptr_t begin = image->dlpi_addr + segment.p_vaddr;
            found.ranges.push_back({begin, begin + segment.p_memsz});
          }
        }
        return 1;
      },
      &search);
  return search.ranges;
}
} // namespace StaticRecomp
