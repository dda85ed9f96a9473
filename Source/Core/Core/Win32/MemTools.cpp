/*
 * Lets the JIT recover from memory faults on Windows through a process-wide vectored exception
 * handler. Handler runs on the faulting thread, wraps its saved registers in an SContext and
 * offers the fault to the JIT interface. SetIp and SetReg write straight into that saved context,
 * from which Windows resumes the thread once the fault is reported as handled; other exceptions
 * pass on to the next handler.
 */
#include "Core/MemTools.h"

#include <windows.h>

#include "Common/Assert.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/System.h"

namespace
{
// The access type of an access violation's first parameter for an instruction fetch.
constexpr ULONG_PTR kExecuteFault = 8;

void* s_veh_handle = nullptr;

CONTEXT& Context(void* context)
{
  return *static_cast<CONTEXT*>(context);
}

// The general registers of the context in x86 order.
DWORD64& Register(void* context, int x86_number)
{
  CONTEXT& c = Context(context);
  DWORD64* const registers[16] = {&c.Rax, &c.Rcx, &c.Rdx, &c.Rbx, &c.Rsp, &c.Rbp, &c.Rsi, &c.Rdi,
                                  &c.R8,  &c.R9,  &c.R10, &c.R11, &c.R12, &c.R13, &c.R14, &c.R15};
  // The mask keeps the index inside the table: 4 gives Rsp, and 17 wraps to 1, Rcx.
  return *registers[x86_number & 15];
}

LONG NTAPI Handler(EXCEPTION_POINTERS* pointers)
{
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  switch (record.ExceptionCode)
  {
  case EXCEPTION_ACCESS_VIOLATION:
  {
    // Parameter 0 is the access type and parameter 1 the address, so both must be present;
    // instruction fetches are left to other handlers.
    if (record.NumberParameters < 2 || record.ExceptionInformation[0] == kExecuteFault)
      return EXCEPTION_CONTINUE_SEARCH;
    SContext context{pointers->ContextRecord};
    if (Core::System::GetInstance().GetJitInterface().HandleFault(
            static_cast<uintptr_t>(record.ExceptionInformation[1]), &context))
    {
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  case EXCEPTION_STACK_OVERFLOW:
    if (Core::System::GetInstance().GetJitInterface().HandleStackFault())
      return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
  default:
    return EXCEPTION_CONTINUE_SEARCH;
  }
}
} // namespace

u64 SContext::GetIp() const
{
  return Context(ucontext).Rip;
}

void SContext::SetIp(u64 value)
{
  Context(ucontext).Rip = value;
}

u64 SContext::GetReg(int x86_number) const
{
  return Register(ucontext, x86_number);
}

void SContext::SetReg(int x86_number, u64 value)
{
  Register(ucontext, x86_number) = value;
}

namespace MemTools
{
void InstallExceptionHandler()
{
  ASSERT(!s_veh_handle);
  // TRUE puts the handler at the front of the vectored list, which Windows runs before frame-based
  // handlers.
  s_veh_handle = AddVectoredExceptionHandler(TRUE, Handler);
  ASSERT(s_veh_handle);
}

void UninstallExceptionHandler()
{
  if (!s_veh_handle)
    return;
  const ULONG status = RemoveVectoredExceptionHandler(s_veh_handle);
  ASSERT(status);
  // After a failed removal the handle stays, so the handler still counts as installed.
  if (status)
    s_veh_handle = nullptr;
}

bool IsExceptionHandlerInstalled()
{
  return s_veh_handle != nullptr;
}
} // namespace MemTools
