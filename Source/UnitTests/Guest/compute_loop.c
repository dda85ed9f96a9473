/* A compute loop for the interpreter benchmark: integer mixing in registers, no memory traffic
 * apart from the result. */
#include "diff_kernel.h"

u32 kernel_main(u32* out)
{
  u32 a = 0x12345678u, b = 0x9E3779B9u, c = 0;
  for (u32 i = 0; i < 400000u; ++i)
  {
    a ^= a << 13;
    a ^= a >> 17;
    a ^= a << 5;
    b = (b + a) * 33u;
    c += (a >> 3) ^ (b & 0xFFFFu);
  }
  out[0] = a;
  out[1] = b;
  out[2] = c;
  return 3;
}
