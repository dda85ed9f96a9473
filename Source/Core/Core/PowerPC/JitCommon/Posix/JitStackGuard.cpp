#include "Core/PowerPC/JitCommon/JitStackGuard.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// The top of the initial thread's stack as the C library found it at start-up.
extern "C" void* __libc_stack_end;

namespace JitStackGuard
{
namespace
{
// The kernel's query for one mapping of /proc/self/maps (Linux 6.11 on), declared here for C
// library headers older than it; the request's number holds the structure's size.
struct MappingQuery
{
  std::uint64_t size = sizeof(MappingQuery);
  std::uint64_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Protection, page size, offset, inode, device, and the name and build id, which are not
  // asked for.
  std::uint64_t details[4] = {};
  std::uint32_t device_and_sizes[4] = {};
  std::uint64_t name_and_build_id[2] = {};
};
static_assert(sizeof(MappingQuery) == 104);
constexpr unsigned long kQueryMapping = _IOWR('f', 17, MappingQuery);
constexpr std::uint64_t kCoveringOrNext = 0x10;

// The mapping at `address`, or the first above it with `or_next`; false when there is none or
// the kernel lacks the query.
bool QueryMapping(int maps, uintptr_t address, bool or_next, MappingQuery& mapping)
{
  mapping = {};
  mapping.flags = or_next ? kCoveringOrNext : 0;
  mapping.address = address;
  return ioctl(maps, kQueryMapping, &mapping) == 0;
}

// The initial thread's stack's low end as the C library reports it: the top of the stack's
// mapping less the stack limit in whole pages, or the end of the mapping below when that is
// higher. The kernel is asked a mapping at a time, where the library reads the whole list as
// text. 0 when it cannot be asked, or this thread does not run on that stack.
uintptr_t InitialThreadStackLow(uintptr_t here)
{
  if (gettid() != getpid())
    return 0;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 0;
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0)
    return 0;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t size = static_cast<uintptr_t>(limit.rlim_cur) & ~(page - 1);
  const auto top = reinterpret_cast<uintptr_t>(__libc_stack_end);
  uintptr_t low = 0;
  MappingQuery stack;
  if (QueryMapping(maps, top, false, stack) && stack.start <= here && here < stack.end &&
      size >= stack.end - ((top & ~(page - 1)) + page) && size < stack.end)
  {
    low = stack.end - size;
    // A mapping between that and the stack's own cuts it short.
    MappingQuery below;
    while (low != 0 && low < stack.start)
    {
      if (!QueryMapping(maps, low, true, below))
        low = 0;
      else if (below.start >= stack.start)
        break;
      else
        low = std::max<uintptr_t>(low, below.end);
    }
  }
  close(maps);
  return low;
}

// The guard's place on this thread's stack: just above the reserve at its lowest end. None on a
// stack too small for it, or one whose lowest pages are not mapped yet (a main thread's, which
// grows on demand).
struct ThreadStackGuard
{
  bool probed = false;
  u8* address = nullptr;
};
thread_local ThreadStackGuard t_stack_guard;

u8* StackGuardOfThisThread()
{
  if (t_stack_guard.probed)
    return t_stack_guard.address;
  t_stack_guard.probed = true;
  const uintptr_t low = StackLowEnd();
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t guard = (low + kGuarantee + page - 1) & ~(page - 1);
  const auto here = reinterpret_cast<uintptr_t>(&guard);
  // The guard must lie well below the frames in use.
  if (low == 0 || guard + kGuardSize + kGuarantee > here)
    return nullptr;
  if (mprotect(reinterpret_cast<void*>(guard), kGuardSize, PROT_READ | PROT_WRITE) != 0)
    return nullptr;
  t_stack_guard.address = reinterpret_cast<u8*>(guard);
  return t_stack_guard.address;
}
} // namespace

uintptr_t StackLowEnd()
{
  // The frame's address, which lies on the thread's stack even where a sanitizer moves locals.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (const uintptr_t low = InitialThreadStackLow(here); low != 0)
    return low;
  // For another thread the library answers from its own records, without the mapping list.
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0)
    return 0;
  void* stack = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &stack, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<uintptr_t>(stack) : 0;
}

bool ReserveGuarantee(std::unique_ptr<u8[]>& alternate_stack)
{
  if (!alternate_stack)
    alternate_stack = std::make_unique_for_overwrite<u8[]>(kGuarantee);
  stack_t stack{};
  stack.ss_sp = alternate_stack.get();
  stack.ss_size = kGuarantee;
  stack.ss_flags = 0;
  return sigaltstack(&stack, nullptr) == 0;
}

void ReleaseGuarantee(const std::unique_ptr<u8[]>& alternate_stack)
{
  stack_t current{};
  if (alternate_stack && sigaltstack(nullptr, &current) == 0 &&
      current.ss_sp == alternate_stack.get())
  {
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
  }
}

u8* CloseGuard()
{
  u8* guard = StackGuardOfThisThread();
  if (guard != nullptr && mprotect(guard, kGuardSize, PROT_NONE) == 0)
    return guard;
  return nullptr;
}

void OpenGuard(u8* guard)
{
  if (guard != nullptr)
    mprotect(guard, kGuardSize, PROT_READ | PROT_WRITE);
}
} // namespace JitStackGuard
