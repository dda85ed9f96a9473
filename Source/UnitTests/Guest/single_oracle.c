/* Reference bit patterns of single loads and stores, from a Linux build run under qemu-ppc.
 * Lines "L single double" (lfs then stfd) and "S double single" (lfd then stfs), in hex. */
typedef unsigned long long u64;
typedef unsigned int u32;
typedef unsigned long size_t;

#include "linux_syscall.h"

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Holds the whole report until the one write at the end. Each of the 26 singles and 26 doubles
   gives a line of 28 bytes, so 1456 bytes are used; characters past the end of the buffer are
   dropped. */
static char s_buffer[1 << 14];
static size_t s_used;

static void put_char(char c)
{
  if (s_used < sizeof(s_buffer))
    s_buffer[s_used++] = c;
}

static void put_hex(u64 value, int digits)
{
  /* Highest digit first, leading zeros kept: for 0x3F800000 and 8 digits the first shift is 28 and
     yields '3'. */
  for (int i = digits - 1; i >= 0; --i)
    put_char("0123456789abcdef"[(value >> (i * 4)) & 0xF]);
}

/* Normals, denormals, zeros, infinities, quiet and signalling NaNs of both signs. */
static const u32 kSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00400000,
    0x00000100, 0x00012345, 0x00800000, 0x3F800000, 0xBF800000, 0x40490FDB, 0x3FFFFFFF,
    0x40000000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000,
    0x7F800001, 0x7FA00000, 0xFFFFFFFF, 0x1E3CE508, 0x61A3B0C5,
};

static const u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x36A0000000000000, 0xB6A0000000000000,
    0x36A8000000000000, 0x380FFFFFC0000000, 0x380FFFFFFFFFFFFF, 0x3800000000000000,
    0x37F0000000000000, 0x3810000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
    0x3FF123456789ABCD, 0x400921FB54442D18, 0x47EFFFFFE0000000, 0x47EFFFFFFFFFFFFF,
    0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 0xFFF8000000000001,
    0x7FF0000000000001, 0x7FF4000000000000, 0x7FFFFFFFFFFFFFFF, 0x3690000000000000,
    0x0000000000000001, 0x4700000000000000,
};

static u64 load_single(const u32* in)
{
  u64 out;
  /* The "b" constraint keeps both addresses out of r0, which as a base would read as zero. The
     result arrives through a pointer, so the memory clobber tells the compiler that out has
     changed. Working on addresses keeps C float conversions, which could alter a NaN, out of the
     path. */
  __asm__ volatile("lfs 0,0(%1)\n\tstfd 0,0(%0)" : : "b"(&out), "b"(in) : "fr0", "memory");
  return out;
}

static u32 store_single(const u64* in)
{
  u32 out;
  __asm__ volatile("lfd 0,0(%1)\n\tstfs 0,0(%0)" : : "b"(&out), "b"(in) : "fr0", "memory");
  return out;
}

void _start(void)
{
  for (size_t i = 0; i < COUNT(kSingles); ++i)
  {
    put_char('L');
    put_char(' ');
    put_hex(kSingles[i], 8);
    put_char(' ');
    put_hex(load_single(&kSingles[i]), 16);
    put_char('\n');
  }
  for (size_t i = 0; i < COUNT(kDoubles); ++i)
  {
    put_char('S');
    put_char(' ');
    put_hex(kDoubles[i], 16);
    put_char(' ');
    put_hex(store_single(&kDoubles[i]), 8);
    put_char('\n');
  }
  /* On PowerPC Linux call 4 is write, here to standard output, and call 1 is exit. _start has no
     caller to return to, so it must end the process itself. */
  sys_call3(4, 1, (long)s_buffer, (long)s_used);
  sys_call3(1, 0, 0, 0);
  for (;;)
  {
  }
}
