/* A loop, a call and a store to the results area: the smallest program the harness runs. */
#include "guest.h"

static unsigned int triangle(unsigned int n)
{
  unsigned int sum = 0;
  for (unsigned int i = 1; i <= n; ++i)
    sum += i;
  return sum;
}

int main(void)
{
  GUEST_RESULTS[0] = triangle(100);
  GUEST_RESULTS[1] = 0x600DF00Du;
  return 0;
}
