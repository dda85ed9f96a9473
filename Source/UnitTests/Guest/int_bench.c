/* The integer benchmark's kernels: a table-driven CRC-32 over a generated buffer, a sieve of
 * Eratosthenes, and a quicksort of pseudo-random words. */
#include "diff_kernel.h"

/* The rounds of all three kernels; a longer build of the same program sets more. */
#ifndef INT_BENCH_ROUNDS
#define INT_BENCH_ROUNDS 64
#endif

enum
{
  kCrcBytes = 48 * 1024,
  kSieveLimit = 160000,
  kSortWords = 12000,
  kRounds = INT_BENCH_ROUNDS,
};

static u32 s_crc_table[256];
static unsigned char s_crc_data[kCrcBytes];
static unsigned char s_composite[kSieveLimit];
static u32 s_words[kSortWords];

static u32 Crc32(const unsigned char* data, u32 size)
{
  for (u32 n = 0; n < 256; ++n)
  {
    u32 c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[n] = c;
  }
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < size; ++i)
    crc = s_crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

static u32 CountPrimes(void)
{
  for (u32 i = 0; i < kSieveLimit; ++i)
    s_composite[i] = 0;
  u32 count = 0;
  for (u32 i = 2; i < kSieveLimit; ++i)
  {
    if (s_composite[i])
      continue;
    ++count;
    for (u32 j = i * 2; j < kSieveLimit; j += i)
      s_composite[j] = 1;
  }
  return count;
}

static void Sort(u32* words, int low, int high)
{
  while (high - low > 12)
  {
    const u32 pivot = words[low + (high - low) / 2];
    int i = low;
    int j = high;
    while (i <= j)
    {
      while (words[i] < pivot)
        ++i;
      while (words[j] > pivot)
        --j;
      if (i <= j)
      {
        const u32 t = words[i];
        words[i++] = words[j];
        words[j--] = t;
      }
    }
    /* The smaller part by recursion, the larger by the loop. */
    if (j - low < high - i)
    {
      Sort(words, low, j);
      low = i;
    }
    else
    {
      Sort(words, i, high);
      high = j;
    }
  }
  for (int i = low + 1; i <= high; ++i)
  {
    const u32 value = words[i];
    int j = i - 1;
    while (j >= low && words[j] > value)
    {
      words[j + 1] = words[j];
      --j;
    }
    words[j + 1] = value;
  }
}

u32 kernel_main(u32* out)
{
  /* Each round works on new data: the first round gives the CRC and the prime count, every
   * round the order flag, and the last word mixes all of them. */
  u32 seed = 0x2545F491u;
  u32 rounds_mix = 0;
  for (u32 round = 0; round < kRounds; ++round)
  {
    for (u32 i = 0; i < kCrcBytes; ++i)
    {
      seed = seed * 1664525u + 1013904223u;
      s_crc_data[i] = (unsigned char)(seed >> 24);
    }
    const u32 crc = Crc32(s_crc_data, kCrcBytes);
    const u32 primes = CountPrimes();
    for (u32 i = 0; i < kSortWords; ++i)
    {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      s_words[i] = seed;
    }
    Sort(s_words, 0, kSortWords - 1);
    u32 ordered = 1;
    u32 mix = 0;
    for (u32 i = 0; i < kSortWords; ++i)
    {
      if (i != 0 && s_words[i - 1] > s_words[i])
        ordered = 0;
      mix = (mix ^ s_words[i]) * 0x01000193u;
    }
    if (round == 0)
    {
      out[0] = crc;
      out[1] = primes;
      out[2] = ordered;
    }
    else
    {
      out[2] &= ordered;
    }
    rounds_mix = (rounds_mix ^ crc ^ mix) * 0x01000193u;
  }
  out[3] = rounds_mix;
  return 4;
}
