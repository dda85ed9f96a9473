/* Freestanding side: GUEST_RESULTS[0] = word count, [1] = address of the result words. */
#include "diff_kernel.h"
#include "guest.h"

static u32 s_results[DIFF_MAX_RESULTS];

int main(void)
{
  /* The word in main's frame where a callee saves its return address. A leaf kernel_main with
     a frame saves none, and the word would stay zero for the whole run: the console's
     per-field patch work finds no saved return address behind the newest frame then, takes the
     stack for one it must not patch under, and tries again every 1000 cycles instead of once a
     field. main's own return address stands in for it, as a call made earlier would have left
     one there. */
  __asm__ volatile("mflr 0\n\tstw 0, 4(1)" : : : "r0", "memory");
  const u32 count = kernel_main(s_results);
  GUEST_RESULTS[0] = count;
  GUEST_RESULTS[1] = (u32)s_results;
  return 0;
}
