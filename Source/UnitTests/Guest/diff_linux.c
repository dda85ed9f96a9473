/* Linux side (no C library): the result words go to standard output as raw big-endian bytes. */
#include "diff_kernel.h"

static u32 s_results[DIFF_MAX_RESULTS];

#include "linux_syscall.h"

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
