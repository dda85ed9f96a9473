/* Linux side (no C library): the result words go to standard output as raw big-endian bytes. */
#include "diff_kernel.h"

static u32 s_results[DIFF_MAX_RESULTS];

static long sys_call3(long number, long arg0, long arg1, long arg2)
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

void _start(void)
{
  const u32 count = kernel_main(s_results);
  const char* bytes = (const char*)s_results;
  unsigned long left = count * 4ul;
  while (left != 0)
  {
    const long written = sys_call3(4, 1, (long)bytes, (long)left);
    if (written <= 0)
      break;
    bytes += written;
    left -= (unsigned long)written;
  }
  sys_call3(1, left == 0 ? 0 : 1, 0, 0);
  for (;;)
  {
  }
}
