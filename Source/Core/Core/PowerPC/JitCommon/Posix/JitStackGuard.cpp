#include "Core/PowerPC/JitCommon/JitStackGuard.h"

#include <csignal>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace JitStackGuard
{
namespace
{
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
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0)
    return nullptr;
  void* stack = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &stack, &size) == 0;
  pthread_attr_destroy(&attributes);
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t low = reinterpret_cast<uintptr_t>(stack);
  const uintptr_t guard = (low + kGuarantee + page - 1) & ~(page - 1);
  const uintptr_t here = reinterpret_cast<uintptr_t>(&attributes);
  // The guard must lie well below the frames in use.
  if (!known || guard + kGuardSize + kGuarantee > here)
    return nullptr;
  if (mprotect(reinterpret_cast<void*>(guard), kGuardSize, PROT_READ | PROT_WRITE) != 0)
    return nullptr;
  t_stack_guard.address = reinterpret_cast<u8*>(guard);
  return t_stack_guard.address;
}
} // namespace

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
