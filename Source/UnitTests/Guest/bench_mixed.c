/* A compute program of ordinary shape for the static core's benchmark, built for the guest and
 * for the host from this one source: a bytewise CRC-32, an insertion sort over short runs and a
 * merge of them, string scans and copies, and small floating-point kernels, all driven by outer
 * loops that call small functions whose inner loops run only a few iterations per call. */
#include "diff_kernel.h"

#define BYTES 4096
#define KEYS 2048
#define RUN 8
#define ROUNDS 12
#define NAMES 256
#define NAME_LEN 12
#define POINTS 512

static unsigned char s_bytes[BYTES];
static u32 s_keys[KEYS];
static u32 s_merged[KEYS];
static char s_names[NAMES][NAME_LEN];
static char s_joined[NAME_LEN * 2];
static double s_x[POINTS];
static double s_y[POINTS];
static u32 s_crc_table[256];

static void crc_init(void)
{
  for (u32 i = 0; i < 256; ++i)
  {
    u32 c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[i] = c;
  }
}

__attribute__((noinline)) static u32 crc_update(u32 crc, const unsigned char* p, u32 n)
{
  crc = ~crc;
  for (u32 i = 0; i < n; ++i)
    crc = s_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

/* Sorts one short run in place: a few iterations of each inner loop per call. */
__attribute__((noinline)) static void sort_run(u32* a, u32 n)
{
  for (u32 i = 1; i < n; ++i)
  {
    const u32 v = a[i];
    u32 j = i;
    while (j > 0 && a[j - 1] > v)
    {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

__attribute__((noinline)) static void merge(const u32* a, u32 na, const u32* b, u32 nb, u32* out)
{
  u32 i = 0, j = 0, k = 0;
  while (i < na && j < nb)
    out[k++] = a[i] <= b[j] ? a[i++] : b[j++];
  while (i < na)
    out[k++] = a[i++];
  while (j < nb)
    out[k++] = b[j++];
}

__attribute__((noinline)) static u32 str_len(const char* s)
{
  u32 n = 0;
  while (s[n] != 0)
    ++n;
  return n;
}

__attribute__((noinline)) static int str_cmp(const char* a, const char* b)
{
  while (*a != 0 && *a == *b)
  {
    ++a;
    ++b;
  }
  return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

__attribute__((noinline)) static char* str_cat(char* d, const char* s)
{
  char* p = d + str_len(d);
  while ((*p++ = *s++) != 0)
  {
  }
  return d;
}

/* A 4-term polynomial and a 4-point dot product: short floating-point inner loops. */
__attribute__((noinline)) static double poly4(const double* c, double x)
{
  double r = 0.0;
  for (int k = 3; k >= 0; --k)
    r = r * x + c[k];
  return r;
}

__attribute__((noinline)) static double dot4(const double* a, const double* b)
{
  double s = 0.0;
  for (int k = 0; k < 4; ++k)
    s += a[k] * b[k];
  return s;
}

u32 kernel_main(u32* out)
{
  crc_init();
  u32 seed = 12345u;
  for (u32 i = 0; i < BYTES; ++i)
  {
    seed = seed * 1103515245u + 12345u;
    s_bytes[i] = (unsigned char)(seed >> 16);
  }
  for (u32 i = 0; i < NAMES; ++i)
  {
    const u32 len = 3 + (i * 7) % (NAME_LEN - 4);
    for (u32 k = 0; k < len; ++k)
    {
      seed = seed * 1103515245u + 12345u;
      s_names[i][k] = (char)('a' + (seed >> 16) % 26);
    }
    s_names[i][len] = 0;
  }
  for (u32 i = 0; i < POINTS; ++i)
  {
    s_x[i] = (double)(i % 97) / 97.0;
    s_y[i] = (double)((i * 13) % 89) / 89.0 - 0.5;
  }
  static const double coeff[4] = {0.25, -0.5, 0.125, 0.0625};

  u32 crc = 0;
  u32 order = 0;
  u32 text = 0;
  double fsum = 0.0;
  for (u32 round = 0; round < ROUNDS; ++round)
  {
    /* CRC over 16-byte pieces: one call per piece. */
    for (u32 i = 0; i + 16 <= BYTES; i += 16)
      crc = crc_update(crc, s_bytes + i, 16);
    s_bytes[round * 31 % BYTES] ^= (unsigned char)crc;

    /* Short runs sorted one by one, then pairs of runs merged. */
    for (u32 i = 0; i < KEYS; ++i)
    {
      seed = seed * 1103515245u + 12345u;
      s_keys[i] = seed ^ (crc >> (i & 7));
    }
    for (u32 i = 0; i < KEYS; i += RUN)
      sort_run(s_keys + i, RUN);
    for (u32 i = 0; i < KEYS; i += 2 * RUN)
      merge(s_keys + i, RUN, s_keys + i + RUN, RUN, s_merged + i);
    for (u32 i = 0; i < KEYS; i += 16)
      order = order * 31u + s_merged[i];

    /* Names compared with their neighbours and joined. */
    for (u32 i = 0; i + 1 < NAMES; ++i)
    {
      const int c = str_cmp(s_names[i], s_names[i + 1]);
      s_joined[0] = 0;
      str_cat(s_joined, s_names[c < 0 ? i : i + 1]);
      str_cat(s_joined, s_names[(i + round) % NAMES]);
      text = text * 33u + str_len(s_joined) + (u32)(c < 0);
    }

    /* Floating point: a polynomial per point and a dot product per group of four. */
    for (u32 i = 0; i + 4 <= POINTS; i += 4)
    {
      fsum += poly4(coeff, s_x[i]) * 0.5;
      fsum += dot4(s_x + i, s_y + i);
      s_y[i] = s_y[i] * 0.75 + fsum * (1.0 / 65536.0);
    }
  }
  union
  {
    double d;
    u32 w[2];
  } bits = {fsum};
  out[0] = crc;
  out[1] = order;
  out[2] = text;
  out[3] = bits.w[0] ^ bits.w[1];
  out[4] = s_merged[KEYS / 2];
  return 5;
}
