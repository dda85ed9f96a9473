#pragma once

#include <cstdint>

#include "Common/CommonTypes.h"

// The host thread context of a fault: the interrupted instruction pointer and the 16 general
// registers, indexed by their x86 numbers (0 RAX, 1 RCX, 2 RDX, 3 RBX, 4 RSP, 5 RBP, 6 RSI,
// 7 RDI, 8-15 R8-R15). Changes are written back when the fault handler returns.
struct SContext
{
  // The host's thread context: the signal's ucontext_t, or Windows' CONTEXT.
  void* ucontext = nullptr;

  u64 GetIp() const;
  void SetIp(u64 value);
  u64 GetReg(int x86_number) const;
  void SetReg(int x86_number, u64 value);
};

// The fault handler of guest memory accesses, given to the translating core first: SIGSEGV and
// SIGBUS on the alternate signal stack, where a fault it does not handle goes to whatever the
// process had installed before, or takes the default action; on Windows the process's first
// vectored exception handler, which also takes stack overflows, and lets every other exception
// take its normal course.
namespace MemTools
{
void InstallExceptionHandler();
void UninstallExceptionHandler();
bool IsExceptionHandlerInstalled();
} // namespace MemTools
