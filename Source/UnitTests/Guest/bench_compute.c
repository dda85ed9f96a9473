/* A compute-heavy kernel for the static core's benchmark, built for the guest (hardware
 * floating point) and for the host from this one source: integer hashing loops, double
 * arithmetic, and copies and transforms over arrays. Writes a few checksum words. */
#include "diff_kernel.h"

#define WORDS 8192
#define ROUNDS 24

static u32 s_a[WORDS];
static u32 s_b[WORDS];
static double s_d[1024];

u32 kernel_main(u32* out)
{
  u32 hash = 2166136261u;
  for (u32 i = 0; i < WORDS; ++i)
    s_a[i] = i * 2654435761u;
  double x = 0.5;
  for (u32 i = 0; i < 1024; ++i)
  {
    x = x * 3.7 * (1.0 - x);
    s_d[i] = x;
  }
  for (u32 round = 0; round < ROUNDS; ++round)
  {
    for (u32 i = 0; i < WORDS; ++i)
    {
      const u32 v = s_a[(i * 7 + round) % WORDS];
      hash = (hash ^ v) * 16777619u;
      s_b[i] = (v << 3) ^ (v >> 5) ^ hash;
    }
    for (u32 i = 0; i < WORDS; ++i)
      s_a[i] = s_b[WORDS - 1 - i] + (s_a[i] >> 1);
    double acc = 0.0;
    for (u32 i = 1; i < 1024; ++i)
    {
      acc += s_d[i] * s_d[i - 1] - acc / (double)(i + round + 1);
      s_d[i - 1] = s_d[i] * 0.5 + 0.5 / (1.0 + acc * acc);
    }
    union
    {
      double d;
      u32 w[2];
    } bits = {acc};
    hash ^= bits.w[0] ^ bits.w[1];
  }
  out[0] = hash;
  out[1] = s_a[123];
  out[2] = s_b[4567];
  out[3] = (u32)(int)(s_d[17] * 1e6);
  return 4;
}
