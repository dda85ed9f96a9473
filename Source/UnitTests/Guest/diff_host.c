/* Host side: the same kernels compiled for the host, run once, their result words printed in
 * hexadecimal on one line, separated by blanks. */
#include <stdio.h>

#include "diff_kernel.h"

static u32 s_results[DIFF_MAX_RESULTS];

int main(void)
{
  const u32 count = kernel_main(s_results);
  for (u32 i = 0; i < count; ++i)
    printf("%08x%c", s_results[i], i + 1 < count ? ' ' : '\n');
  return 0;
}
