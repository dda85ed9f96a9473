/* Double and single precision arithmetic compiled with the hardware floating-point unit: sums,
 * products, quotients, fused multiply-adds, conversions, rounding to single, compares and sign
 * operations over a table of operands. Every case records the result's bit pattern. */
#include "diff_kernel.h"

typedef unsigned long long u64;

static const double kValues[] = {0.0,     -0.0,   1.0,    -1.0,     0.5,     3.0,
                                 1e300,   -1e-300, 1.5e-5, 123456.75, -2.5,   7.0 / 3.0,
                                 65536.0, 0.1,     -42.0,  1e10};
#define NUM_VALUES (sizeof(kValues) / sizeof(kValues[0]))

static u32* put_double(u32* out, double d)
{
  union
  {
    double d;
    u64 u;
  } v = {d};
  out[0] = (u32)(v.u >> 32);
  out[1] = (u32)v.u;
  return out + 2;
}

static u32* put_float(u32* out, float f)
{
  union
  {
    float f;
    u32 u;
  } v = {f};
  out[0] = v.u;
  return out + 1;
}

/* Keeps the compiler from folding the table's values into constants. */
static double opaque(double d)
{
  __asm__ volatile("" : "+f"(d));
  return d;
}

u32 kernel_main(u32* out)
{
  u32* start = out;
  for (u32 i = 0; i < NUM_VALUES; ++i)
  {
    for (u32 j = 0; j < NUM_VALUES; ++j)
    {
      const double a = opaque(kValues[i]);
      const double b = opaque(kValues[j]);
      const double c = opaque(kValues[(i + j) % NUM_VALUES]);
      out = put_double(out, a + b);
      out = put_double(out, a - b);
      out = put_double(out, a * b);
      if (b != 0.0)
        out = put_double(out, a / b);
      out = put_double(out, a * b + c);
      out = put_double(out, a * b - c);
      out = put_double(out, -(a * b + c));
      out = put_float(out, (float)a + (float)b);
      out = put_float(out, (float)a * (float)b);
      out = put_float(out, (float)(a * b));
      out[0] = (a < b) | ((a == b) << 1) | ((a > b) << 2);
      out[1] = (u32)(int)(a > -2e9 && a < 2e9 ? a : 0.0);
      out += 2;
      out = put_double(out, a < 0 ? -a : a);
      out = put_double(out, a >= 0.0 ? b : c);
    }
  }
  double sum = 0.0;
  for (u32 k = 1; k <= 1000; ++k)
    sum += 1.0 / (double)k;
  out = put_double(out, sum);
  return (u32)(out - start);
}
