/* Linux system calls for the guest programs built without a C library (run under qemu-ppc). */
#pragma once

static inline long sys_call3(long number, long arg0, long arg1, long arg2)
{
  register long r0 __asm__("r0") = number;
  register long r3 __asm__("r3") = arg0;
  register long r4 __asm__("r4") = arg1;
  register long r5 __asm__("r5") = arg2;
  __asm__ volatile("sc"
                   : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                   :
                   : "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "memory");
  return r3;
}
