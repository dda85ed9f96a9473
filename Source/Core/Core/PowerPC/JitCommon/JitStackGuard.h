#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Common/CommonTypes.h"

// The host's side of the translating core's stack-overflow recovery: room for the fault handler
// to run once the stack is exhausted, and a guard region that faults while room remains.
namespace JitStackGuard
{
inline constexpr std::size_t kGuarantee = 0x40000;
inline constexpr std::size_t kGuardSize = 0x10000;

// The lowest address of this thread's stack as the C library reports it, 0 when unknown.
uintptr_t StackLowEnd();
// Gives the fault handler kGuarantee bytes to run in after an overflow on this thread: an
// alternate signal stack held in `alternate_stack`, or the host's own stack guarantee. False when
// the host refuses.
bool ReserveGuarantee(std::unique_ptr<u8[]>& alternate_stack);
// Stops using the alternate stack of this thread when it is that one, before its memory goes.
void ReleaseGuarantee(const std::unique_ptr<u8[]>& alternate_stack);
// Makes kGuardSize bytes just above the reserve at this thread's stack's low end inaccessible:
// null when the stack has no room for them, or where the host reports stack overflows itself.
u8* CloseGuard();
void OpenGuard(u8* guard);
} // namespace JitStackGuard
