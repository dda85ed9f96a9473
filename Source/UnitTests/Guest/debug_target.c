/* The debugger tests' target: a recursion whose deepest call walks its own stack back chain,
 * a watched global and a data table. Breakpoints go on debug_stop. */
#include "diff_kernel.h"

volatile u32 g_watched;
u32 g_table[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
/* Read after each call, so the recursion stays a recursion. */
volatile u32 g_bias = 1;

__attribute__((noinline)) u32 debug_stop(u32* out, u32 frames)
{
  g_watched = frames;
  out[0] = frames;
  return frames + g_table[frames & 3];
}

/* out[0] = number of frames, out[1..] = the saved link register of each frame. */
__attribute__((noinline)) u32 debug_bottom(u32* out)
{
  u32* sp;
  __asm__ volatile("mr %0, 1" : "=r"(sp));
  u32 n = 0;
  u32* frame = (u32*)sp[0];
  /* Frames are 16-byte aligned and lie above each other; a Linux start-up frame ends in argc. */
  while (frame != 0 && ((u32)frame & 15) == 0 && n < 64)
  {
    out[1 + n] = frame[1];
    ++n;
    u32* next = (u32*)frame[0];
    if (next != 0 && next <= frame)
      break;
    frame = next;
  }
  return debug_stop(out, n) + g_bias;
}

__attribute__((noinline)) u32 debug_recurse(u32* out, u32 depth)
{
  if (depth == 0)
    return debug_bottom(out);
  return debug_recurse(out, depth - 1) + g_bias;
}

u32 kernel_main(u32* out)
{
  const u32 frames = debug_recurse(out, 5);
  (void)frames;
  g_watched = 0xC0FFEEu;
  return out[0] + 1;
}
