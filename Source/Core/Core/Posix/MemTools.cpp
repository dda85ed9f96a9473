/*
 * Catches memory faults of the host process and offers them to the JIT before anyone else. The
 * installed Handler wraps the signal context in an SContext, through which the JIT can read and
 * change the interrupted registers, and a fault it declines goes to Chain. The actions saved by
 * InstallExceptionHandler are what Chain falls back on and what UninstallExceptionHandler puts
 * back.
 */
#include "Core/MemTools.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ucontext.h>

#include "Common/Assert.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/System.h"

namespace
{
// The error code's bit for an instruction fetch.
constexpr u64 kFetchFault = 0x10;

std::atomic<bool> s_installed{false};
struct sigaction s_previous_segv;
struct sigaction s_previous_bus;

// Register numbers of the signal context in x86 order.
constexpr int kGregOfX86[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                REG_R12, REG_R13, REG_R14, REG_R15};

mcontext_t& Machine(void* ucontext)
{
  return static_cast<ucontext_t*>(ucontext)->uc_mcontext;
}

// A fault that is not ours: the handler that was there before runs; with none (or an
// ignored one, which would fault for ever) the default action takes over when the faulting
// instruction runs again.
void Chain(int signal, siginfo_t* info, void* ucontext)
{
  const struct sigaction& previous = signal == SIGSEGV ? s_previous_segv : s_previous_bus;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
  {
    // This is a plain call, so the earlier handler runs with the signal mask and stack of our own
    // action, not those it registered.
    previous.sa_sigaction(signal, info, ucontext);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr)
  {
    previous.sa_handler(signal);
    return;
  }
  struct sigaction fallback
  {
  };
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

void Handler(int signal, siginfo_t* info, void* ucontext)
{
  const bool fetch = (static_cast<u64>(Machine(ucontext).gregs[REG_ERR]) & kFetchFault) != 0;
  // A failed instruction fetch skips the JIT and goes straight to Chain; only data accesses reach
  // HandleFault.
  if (!fetch)
  {
    SContext context{ucontext};
    if (Core::System::GetInstance().GetJitInterface().HandleFault(
            reinterpret_cast<uintptr_t>(info->si_addr), &context))
    {
      // Returning resumes the thread from the context, including an instruction pointer or
      // register changed through SContext.
      return;
    }
  }
  Chain(signal, info, ucontext);
}
} // namespace

u64 SContext::GetIp() const
{
  return static_cast<u64>(Machine(ucontext).gregs[REG_RIP]);
}

void SContext::SetIp(u64 value)
{
  Machine(ucontext).gregs[REG_RIP] = static_cast<greg_t>(value);
}

// The mask keeps the index inside the 16-entry table: 4 gives RSP, and 17 wraps to 1, RCX.
u64 SContext::GetReg(int x86_number) const
{
  return static_cast<u64>(Machine(ucontext).gregs[kGregOfX86[x86_number & 15]]);
}

void SContext::SetReg(int x86_number, u64 value)
{
  Machine(ucontext).gregs[kGregOfX86[x86_number & 15]] = static_cast<greg_t>(value);
}

namespace MemTools
{
void InstallExceptionHandler()
{
  ASSERT(!s_installed);
  // A second install would save our own Handler as the previous action, and Chain would then call
  // itself without end.
  if (s_installed)
    return;
  struct sigaction action
  {
  };
  action.sa_sigaction = &Handler;
  // SA_SIGINFO selects the three-argument handler, which needs the fault address and context.
  // SA_ONSTACK uses the thread's alternate signal stack if it has set one up.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  const bool segv = sigaction(SIGSEGV, &action, &s_previous_segv) == 0;
  const bool bus = sigaction(SIGBUS, &action, &s_previous_bus) == 0;
  ASSERT(segv && bus);
  s_installed = segv && bus;
}

void UninstallExceptionHandler()
{
  if (!s_installed)
    return;
  const bool segv = sigaction(SIGSEGV, &s_previous_segv, nullptr) == 0;
  const bool bus = sigaction(SIGBUS, &s_previous_bus, nullptr) == 0;
  ASSERT(segv && bus);
  s_installed = false;
}

bool IsExceptionHandlerInstalled()
{
  return s_installed;
}
} // namespace MemTools
