/* Video: a 640x480 interlaced NTSC mode scanning out an XFB in RAM. Each field the XFB gets a
 * test pattern of vertical colour bars that moves by one bar step per field. */
#include "demo.h"

#define XFB_WIDTH 640
#define XFB_HEIGHT 480
#define XFB_STRIDE (XFB_WIDTH * 2)
#define XFB_PHYS 0x00800000
#define XFB ((volatile u32*)UNCACHED(XFB_PHYS))

/* Two pixels of Y'CbCr 4:2:2 (Y0 Cb Y1 Cr) per word: white, yellow, cyan, green, magenta,
 * red, blue, black. */
static const u32 kBars[8] = {0xEB80EB80, 0xD292D210, 0xAA10AAA6, 0x91229136,
                             0x6ADE6ACA, 0x51F0515A, 0x296E29F0, 0x10801080};

void vi_interrupt(void)
{
  for (u32 i = 0; i < 2; ++i)
  {
    const u32 value = VI_DI(i);
    if (value & VI_DI_IR)
    {
      VI_DI(i) = value & ~VI_DI_IR;
      ++g_vi_fields;
    }
  }
}

void video_init(void)
{
  /* 240 active lines per field, 525 half-lines per field. */
  VI_VTR = (240 << 4) | 6;
  VI_HTR0 = (71u << 24) | (105u << 16) | 429u;
  VI_HTR1 = (373u << 17) | (162u << 7) | 64u;
  VI_VTO = (3u << 16) | 24u;
  VI_VTE = (2u << 16) | 25u;
  VI_BBEI = 0x410C410C;
  VI_BBOI = 0x40ED40ED;
  /* The bottom field starts one line into the XFB; each field steps two lines. */
  VI_TFBL = XFB_PHYS;
  VI_BFBL = XFB_PHYS + XFB_STRIDE;
  VI_HSW = ((XFB_WIDTH / 16) << 8) | (XFB_STRIDE * 2 / 32);
  VI_CLK = 0;
  /* An interrupt at the start of each field. */
  VI_DI(0) = VI_DI_ENB | (1u << 16) | 1u;
  VI_DI(1) = VI_DI_ENB | (263u << 16) | 430u;
  VI_DI(2) = 0;
  VI_DI(3) = 0;
  VI_DCR = VI_DCR_ENB;
  RESULTS[R_VIDEO_OK] = VI_TFBL == XFB_PHYS && VI_BFBL == XFB_PHYS + XFB_STRIDE &&
                        (VI_VTR >> 4) == 240;
}

/* A line of the pattern, as 8-byte units so that a line is copied with floating-point
 * loads and stores (no arithmetic on them, so any bits pass unchanged). */
union Line
{
  u32 words[XFB_WIDTH / 2];
  double units[XFB_WIDTH / 4];
};

static void make_line(union Line* line, u32 shift)
{
  const u32 bar_words = XFB_WIDTH / 2 / 8;
  for (u32 x = 0; x < XFB_WIDTH / 2; ++x)
    line->words[x] = kBars[((x / bar_words) + shift) & 7];
}

static void copy_line(volatile double* target, const double* source)
{
  for (u32 x = 0; x < XFB_WIDTH / 4; x += 8)
  {
    target[x] = source[x];
    target[x + 1] = source[x + 1];
    target[x + 2] = source[x + 2];
    target[x + 3] = source[x + 3];
    target[x + 4] = source[x + 4];
    target[x + 5] = source[x + 5];
    target[x + 6] = source[x + 6];
    target[x + 7] = source[x + 7];
  }
}

void video_field(u32 field)
{
  static union Line upper, lower;
  /* The lower quarter scrolls twice as fast, so the two parts of the picture differ. */
  make_line(&upper, field);
  make_line(&lower, field * 2);
  volatile double* xfb = (volatile double*)UNCACHED(XFB_PHYS);
  for (u32 y = 0; y < XFB_HEIGHT; ++y)
    copy_line(xfb + y * (XFB_WIDTH / 4), y < XFB_HEIGHT * 3 / 4 ? upper.units : lower.units);
}

void video_finish(void)
{
  /* Read the last picture back from RAM, a word at a time. */
  u32 hash = FNV_START;
  for (u32 i = 0; i < XFB_STRIDE * XFB_HEIGHT / 4; ++i)
    hash = (hash ^ XFB[i]) * 0x01000193u;
  RESULTS[R_XFB_HASH] = hash;
}
