// The routine a thread resumes in after a guarded access of the module faulted: the fault handler
// only points the thread here, and the access is completed outside the signal, on the faulting
// thread, with every register of the interrupted code kept.

#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"

#if defined(__x86_64__) && defined(__linux__)

#include <cpuid.h>
#include <cstddef>

extern "C"
{
  // Bytes of the XSAVE area the routine keeps the vector and floating-point state in (a multiple
  // of 64), 0 until the host was found to have XSAVE enabled.
  __attribute__((visibility("hidden"))) u64 staticrecomp_xsave_size = 0;
  __attribute__((visibility("hidden"))) void staticrecomp_guarded_resume();
}

static_assert(offsetof(StaticRecomp::GuardedFaultFrame, gpr) == 0);
static_assert(offsetof(StaticRecomp::GuardedFaultFrame, rflags) == 128);
static_assert(offsetof(StaticRecomp::GuardedFaultFrame, resume) == 136);
static_assert(sizeof(StaticRecomp::GuardedFaultFrame) == 144);

// Entered with every register as the faulting instruction found it and the stack pointer R of the
// interrupted code, whose 128 bytes below R (the red zone) may hold its data. The frame goes below
// the red zone: the slot of the resume address at R - 136, then the flags and the 16 general
// registers in x86 order (the stack pointer's slot is not restored), a GuardedFaultFrame at
// R - 272. The vector, x87 and MXCSR state goes into an XSAVE area below it, aligned to 64 bytes
// (the module's code keeps AVX values in registers across its accesses). The completion fills the
// resume address and the loaded register in the frame; the return then pops the resume address
// and releases the red zone's 128 bytes, leaving the stack pointer at R.
//
// The unwind rules describe the interrupted code as this routine's caller: its stack pointer (the
// CFA) is R, its return address is at R - 136, so that a backtrace taken inside the completion
// leads through here into the generated code.
asm(R"(
  .text
  .p2align 4
  .globl staticrecomp_guarded_resume
  .hidden staticrecomp_guarded_resume
  .type staticrecomp_guarded_resume, @function
staticrecomp_guarded_resume:
  .cfi_startproc simple
  .cfi_def_cfa rsp, 0
  .cfi_offset rip, -136
  lea -136(%rsp), %rsp
  .cfi_adjust_cfa_offset 136
  pushfq
  .cfi_adjust_cfa_offset 8
  push %r15
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset r15, 0
  push %r14
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset r14, 0
  push %r13
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset r13, 0
  push %r12
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset r12, 0
  push %r11
  .cfi_adjust_cfa_offset 8
  push %r10
  .cfi_adjust_cfa_offset 8
  push %r9
  .cfi_adjust_cfa_offset 8
  push %r8
  .cfi_adjust_cfa_offset 8
  push %rdi
  .cfi_adjust_cfa_offset 8
  push %rsi
  .cfi_adjust_cfa_offset 8
  push %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset rbp, 0
  push %rsp
  .cfi_adjust_cfa_offset 8
  push %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset rbx, 0
  push %rdx
  .cfi_adjust_cfa_offset 8
  push %rcx
  .cfi_adjust_cfa_offset 8
  push %rax
  .cfi_adjust_cfa_offset 8
  mov %rsp, %rbx
  .cfi_def_cfa_register rbx
  and $-64, %rsp
  sub staticrecomp_xsave_size(%rip), %rsp
  # XRSTOR takes only a header whose bytes past the first 8 are zero.
  xor %eax, %eax
  mov %rax, 512(%rsp)
  mov %rax, 520(%rsp)
  mov %rax, 528(%rsp)
  mov %rax, 536(%rsp)
  mov %rax, 544(%rsp)
  mov %rax, 552(%rsp)
  mov %rax, 560(%rsp)
  mov %rax, 568(%rsp)
  mov $-1, %eax
  mov $-1, %edx
  xsave64 (%rsp)
  cld
  mov %rbx, %rdi
  call staticrecomp_complete_guarded_fault
  mov $-1, %eax
  mov $-1, %edx
  xrstor64 (%rsp)
  mov %rbx, %rsp
  .cfi_def_cfa_register rsp
  pop %rax
  .cfi_adjust_cfa_offset -8
  pop %rcx
  .cfi_adjust_cfa_offset -8
  pop %rdx
  .cfi_adjust_cfa_offset -8
  pop %rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore rbx
  lea 8(%rsp), %rsp
  .cfi_adjust_cfa_offset -8
  pop %rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore rbp
  pop %rsi
  .cfi_adjust_cfa_offset -8
  pop %rdi
  .cfi_adjust_cfa_offset -8
  pop %r8
  .cfi_adjust_cfa_offset -8
  pop %r9
  .cfi_adjust_cfa_offset -8
  pop %r10
  .cfi_adjust_cfa_offset -8
  pop %r11
  .cfi_adjust_cfa_offset -8
  pop %r12
  .cfi_adjust_cfa_offset -8
  .cfi_restore r12
  pop %r13
  .cfi_adjust_cfa_offset -8
  .cfi_restore r13
  pop %r14
  .cfi_adjust_cfa_offset -8
  .cfi_restore r14
  pop %r15
  .cfi_adjust_cfa_offset -8
  .cfi_restore r15
  popfq
  .cfi_adjust_cfa_offset -8
  ret $128
  .cfi_endproc
  .size staticrecomp_guarded_resume, . - staticrecomp_guarded_resume
)");

namespace StaticRecomp
{
namespace
{
// The XSAVE area's size for the state components the system enables, or 0 where XSAVE is not
// enabled (the routine is then not used).
u64 FindXsaveSize()
{
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  constexpr unsigned kXsave = 1u << 26;
  constexpr unsigned kOsXsave = 1u << 27;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
      (ecx & (kXsave | kOsXsave)) != (kXsave | kOsXsave))
  {
    return 0;
  }
  if (__get_cpuid_count(0xD, 0, &eax, &ebx, &ecx, &edx) == 0 || ebx < 576)
    return 0;
  return (u64{ebx} + 63) & ~u64{63};
}
} // namespace

const void* GuardedResumeRoutine()
{
  static const bool available = []
  {
    staticrecomp_xsave_size = FindXsaveSize();
    return staticrecomp_xsave_size != 0;
  }();
  return available ? reinterpret_cast<const void*>(&staticrecomp_guarded_resume) : nullptr;
}
} // namespace StaticRecomp

#else

namespace StaticRecomp
{
const void* GuardedResumeRoutine()
{
  return nullptr;
}
} // namespace StaticRecomp

#endif
