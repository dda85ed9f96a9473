/* Ordinary compiled C at -O2: recursion, loops, a dense switch (a jump table through CTR),
 * memory copies, sorting, hashing and 64-bit arithmetic. */
#include "diff_kernel.h"

/* Runs a fixed series of integer workloads and appends each result to one output array, so two
   builds can be compared word by word. kernel_main is the only entry point: it fills s_source from
   a linear congruential generator, feeds those words to Dispatch, then copies, hashes and sorts
   s_dest in place. Those steps share state, so changing their order changes every later checksum. */
typedef unsigned long long u64;

/* The compiler may turn copy and clear loops into calls to these. */
void* memcpy(void* dest, const void* src, unsigned long n)
{
  /* volatile keeps the compiler from turning this loop back into a call to memcpy, which would
     recurse forever. */
  volatile unsigned char* d = dest;
  const volatile unsigned char* s = src;
  while (n--)
    *d++ = *s++;
  return dest;
}

void* memset(void* dest, int value, unsigned long n)
{
  volatile unsigned char* d = dest;
  while (n--)
    *d++ = (unsigned char)value;
  return dest;
}

static u32 Fibonacci(u32 n)
{
  return n < 2 ? n : Fibonacci(n - 1) + Fibonacci(n - 2);
}

static u32 Ackermann(u32 m, u32 n)
{
  if (m == 0)
    return n + 1;
  if (n == 0)
    return Ackermann(m - 1, 1);
  return Ackermann(m - 1, Ackermann(m, n - 1));
}

static __attribute__((noinline)) u32 Dispatch(u32 op, u32 a, u32 b)
{
  /* Ops 12 and 13 reach the default, so op 12 yields 0xDEAD000C. Shift counts are masked because
     shifting a u32 by 32 or more is undefined in C. */
  switch (op)
  {
  case 0: return a + b;
  case 1: return a - b;
  case 2: return a * b;
  case 3: return b ? a / b : 0;
  case 4: return b ? a % b : 0;
  case 5: return a << (b & 31);
  case 6: return a >> (b & 31);
  case 7: return (u32)((int)a >> (b & 31));
  case 8: return a & b;
  case 9: return a | b;
  case 10: return a ^ b;
  case 11: return ~a;
  default: return 0xDEAD0000u | op;
  }
}

static u32 s_source[257];
static u32 s_dest[257];

static u32 Checksum(const u32* data, u32 count)
{
  u32 hash = 2166136261u;
  for (u32 i = 0; i < count; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

static void InsertionSort(u32* data, u32 count)
{
  for (u32 i = 1; i < count; ++i)
  {
    const u32 value = data[i];
    u32 j = i;
    /* Compares as signed, so 0xFFFFFFFF sorts before 0. Testing j first keeps j - 1 from wrapping. */
    while (j > 0 && (int)data[j - 1] > (int)value)
    {
      data[j] = data[j - 1];
      --j;
    }
    data[j] = value;
  }
}

static __attribute__((noinline)) void CopyWords(u32* dest, const u32* src, u32 count)
{
  for (u32 i = 0; i < count; ++i)
    dest[i] = src[i];
}

static __attribute__((noinline)) void CopyBytes(unsigned char* dest, const unsigned char* src,
                                                 u32 count)
{
  while (count--)
    *dest++ = *src++;
}

u32 kernel_main(u32* out)
{
  u32* const start = out;
  for (u32 n = 0; n < 20; n += 3)
    *out++ = Fibonacci(n);
  *out++ = Ackermann(2, 3);
  *out++ = Ackermann(3, 3);

  u32 seed = 12345;
  for (u32 i = 0; i < 257; ++i)
  {
    seed = seed * 1103515245u + 12345u;
    s_source[i] = seed;
  }
  for (u32 op = 0; op < 14; ++op)
    for (u32 i = 0; i < 16; ++i)
      *out++ = Dispatch(op, s_source[i], s_source[i + 16] >> (i * 2));

  CopyWords(s_dest, s_source, 257);
  *out++ = Checksum(s_dest, 257);
  /* Source and destination have different misalignments, and the first three bytes of s_dest keep
     their earlier values. */
  CopyBytes((unsigned char*)s_dest + 3, (const unsigned char*)s_source + 1, 500);
  *out++ = Checksum(s_dest, 257);
  InsertionSort(s_dest, 257);
  *out++ = Checksum(s_dest, 257);
  *out++ = s_dest[0];
  *out++ = s_dest[256];

  u64 wide = 0x0123456789ABCDEFull;
  for (u32 i = 0; i < 10; ++i)
    wide = wide * 0x9E3779B97F4A7C15ull + (wide >> 7);
  *out++ = (u32)(wide >> 32);
  *out++ = (u32)wide;

  /* C division truncates toward zero: -123456 with remainder -7. */
  int negative = -1234567;
  *out++ = (u32)(negative / 10);
  *out++ = (u32)(negative % 10);
  *out++ = 0xFFFFFFFFu / 7u;
  return (u32)(out - start);
}
