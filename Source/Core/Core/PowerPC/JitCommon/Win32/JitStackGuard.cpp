#include "Core/PowerPC/JitCommon/JitStackGuard.h"

#include <windows.h>

namespace JitStackGuard
{
uintptr_t StackLowEnd()
{
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<uintptr_t>(low);
}

// The thread's stack guarantee keeps room for the exception handler, and the system itself
// reports an exhausted stack (EXCEPTION_STACK_OVERFLOW): no guard region is needed.
bool ReserveGuarantee(std::unique_ptr<u8[]>&)
{
  ULONG size = static_cast<ULONG>(kGuarantee);
  return SetThreadStackGuarantee(&size) != 0;
}

void ReleaseGuarantee(const std::unique_ptr<u8[]>&) {}

u8* CloseGuard()
{
  return nullptr;
}

void OpenGuard(u8*) {}
} // namespace JitStackGuard
