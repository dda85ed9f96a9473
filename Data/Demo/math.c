/* Arithmetic every CPU core must agree on: integers, doubles and paired singles. */
#include "demo.h"

/* Goes through a union to keep the exact bit pattern, so results compare bit for bit; 1.0 gives
   0x3FF00000. */
static u32 bits_hi(double value)
{
  union { double d; u64 u; } v = {value};
  return (u32)(v.u >> 32);
}

static u32 bits_lo(double value)
{
  union { double d; u64 u; } v = {value};
  return (u32)v.u;
}

static u32 float_bits(float value)
{
  union { float f; u32 u; } v = {value};
  return v.u;
}

static void integers(void)
{
  /* volatile keeps the compiler from folding the work away. */
  volatile u32 seed = 0x12345678;
  u32 x = seed, sum = 0;
  s32 quotient = 0;
  for (u32 i = 1; i <= 200; ++i)
  {
    x = x * 1664525u + 1013904223u;
    sum += (x >> (i & 15)) ^ (x << 3);
    /* The division comes first, then the remainder. The divisor runs from 4 to 601, so it is never
       0 or -1, and 200 terms within ±999 cannot overflow the sum. */
    quotient += (s32)x / (s32)(i * 3 + 1) % 1000;
  }
  u32 rotated;
  /* The full mask 0-31 makes this a plain rotate left by 13: 0x80000000 becomes 0x00001000. */
  __asm__("rlwinm %0, %1, 13, 0, 31" : "=r"(rotated) : "r"(sum));
  RESULTS[R_INT_SUM] = sum;
  RESULTS[R_INT_DIV] = (u32)quotient;
  RESULTS[R_INT_ROTATE] = rotated;
}

static void doubles(void)
{
  volatile double n = 300.0;
  double zeta = 0.0;
  for (double k = 1.0; k <= n; k += 1.0)
    zeta += 1.0 / (k * k);
  /* sqrt(6 * zeta) by Newton's method: pi, nearly. */
  const double target = 6.0 * zeta;
  double root = 3.0;
  for (int i = 0; i < 8; ++i)
    root = 0.5 * (root + target / root);
  RESULTS[R_DOUBLE_HI] = bits_hi(zeta);
  RESULTS[R_DOUBLE_LO] = bits_lo(zeta);
  RESULTS[R_SQRT_HI] = bits_hi(root);
  RESULTS[R_SQRT_LO] = bits_lo(root);
  /* OSReport has no floating-point conversion, so the whole part and six truncated decimals are
     printed as two integers. */
  OSReport("math: pi from 300 terms is %u.%06u\n", (u32)root,
           (u32)((root - (double)(u32)root) * 1000000.0));
}

/* With these inputs a * b + a is (1.6875, -9.0). The swapped pair goes to out as (-9.0, 1.6875);
   the absolute values, times 16, are stored as bytes 27 and 144, which pack to 0x1B90. */
static void paired_singles(void)
{
  static const float in[4] __attribute__((aligned(8))) = {1.5f, -2.25f, 0.125f, 3.0f};
  static float out[2] __attribute__((aligned(8)));
  static u8 quantised[4] __attribute__((aligned(8)));
  /* GQR2: stores and loads of unsigned bytes scaled by 2^4. */
  MTSPR(SPR_GQR(2), (4u << 24) | (4u << 16) | (4u << 8) | 4u);
  /* GQR0 at zero means unscaled floats, which the two loads and the store to out rely on. */
  MTSPR(SPR_GQR(0), 0);
  __asm__ volatile("psq_l 1, 0(%0), 0, 0\n"
                   "psq_l 2, 8(%0), 0, 0\n"
                   "ps_madd 3, 1, 2, 1\n"   /* a * b + a */
                   "ps_merge10 4, 3, 3\n"   /* swap the halves */
                   "ps_sum0 5, 3, 4, 4\n"
                   "psq_st 4, 0(%1), 0, 0\n"
                   "ps_abs 6, 3\n"
                   "psq_st 6, 0(%2), 0, 2\n"
                   :
                   : "b"(in), "b"(out), "b"(quantised)
                   : "fr1", "fr2", "fr3", "fr4", "fr5", "fr6", "memory");
  RESULTS[R_PS0] = float_bits(out[0]);
  RESULTS[R_PS1] = float_bits(out[1]);
  RESULTS[R_PS_QUANTISED] = ((u32)quantised[0] << 8) | quantised[1];
}

/* Must follow results_init, which would clear these words. */
void math_run(void)
{
  integers();
  doubles();
  paired_singles();
  OSReport("math: integers %08x, paired singles %08x %08x\n", RESULTS[R_INT_SUM],
           RESULTS[R_PS0], RESULTS[R_PS1]);
}
