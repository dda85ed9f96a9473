/* Freestanding side: GUEST_RESULTS[0] = word count, [1] = address of the result words. */
#include "diff_kernel.h"
#include "guest.h"

static u32 s_results[DIFF_MAX_RESULTS];

int main(void)
{
  const u32 count = kernel_main(s_results);
  GUEST_RESULTS[0] = count;
  GUEST_RESULTS[1] = (u32)s_results;
  return 0;
}
