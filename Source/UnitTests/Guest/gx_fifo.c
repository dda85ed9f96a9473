/* Sets up a small FIFO linked to the gather pipe, writes GX command bursts through the pipe as
 * a game would, and records what the command processor and the pixel engine did in
 * GUEST_RESULTS:
 *   [0]  1 once everything below is recorded
 *   [1]  CP write pointer after the first burst, [2] after the third (wrapped to the base)
 *   [3]  the processor interface's write pointer after the third burst
 *   [4]  PI cause bits (token 0x200, finish 0x400) right after the GPU took the bursts,
 *   [5]  both after waiting
 *   [8]  the PE token register, [9] the CP status register at the end
 *   [10] the CP read-write distance at the end, [11] the CP read pointer at the end
 *   [12] PI cause bits after the acknowledge
 * Reading the CP status register after each burst lets the GPU catch up, as the FIFO holds
 * only three bursts. Interrupts stay masked; the program polls the cause register. */
#include "guest.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned int*)(a))

#define CP_STATUS REG16(0xCC000000)
#define CP_CTRL REG16(0xCC000002)
#define CP_REG(o) REG16(0xCC000000 + (o))
#define PE_CTRL REG16(0xCC00100A)
#define PE_TOKEN REG16(0xCC00100E)
#define PI_CAUSE REG32(0xCC003000)
#define PI_FIFO_BASE REG32(0xCC00300C)
#define PI_FIFO_END REG32(0xCC003010)
#define PI_FIFO_WPTR REG32(0xCC003014)
#define PI_FIFO_RESET REG32(0xCC003018)
#define WGPIPE (*(volatile unsigned char*)0xCC008000)

#define PI_PE_TOKEN 0x200u
#define PI_PE_FINISH 0x400u

#define FIFO_BASE 0x00100000u
#define FIFO_END (FIFO_BASE + 0x40u)

static void cp_write32(unsigned int offset, unsigned int value)
{
  CP_REG(offset) = (unsigned short)value;
  CP_REG(offset + 2) = (unsigned short)(value >> 16);
}

static unsigned int cp_read32(unsigned int offset)
{
  const unsigned int lo = CP_REG(offset);
  return ((unsigned int)CP_REG(offset + 2) << 16) | lo;
}

/* One 32-byte burst: a BP register load padded with nops. */
static void bp_burst(unsigned int reg, unsigned int value)
{
  unsigned int i;
  WGPIPE = 0x61;
  WGPIPE = (unsigned char)reg;
  WGPIPE = (unsigned char)(value >> 16);
  WGPIPE = (unsigned char)(value >> 8);
  WGPIPE = (unsigned char)value;
  for (i = 5; i < 32; ++i)
    WGPIPE = 0;
  (void)CP_STATUS;
}

int main(void)
{
  unsigned int polls = 0, seen = 0;

  PI_FIFO_RESET = 1;
  CP_CTRL = 0;
  cp_write32(0x20, FIFO_BASE);
  cp_write32(0x24, FIFO_END);
  cp_write32(0x28, 0x20);
  cp_write32(0x2C, 0);
  cp_write32(0x30, 0);
  cp_write32(0x34, FIFO_BASE);
  cp_write32(0x38, FIFO_BASE);
  PI_FIFO_BASE = FIFO_BASE;
  PI_FIFO_END = FIFO_END;
  PI_FIFO_WPTR = FIFO_BASE;
  CP_CTRL = 0x11;
  PE_CTRL = 0x3;

  bp_burst(0xF4, 0x123456);
  GUEST_RESULTS[1] = cp_read32(0x34);
  bp_burst(0x48, 0xBEEF);
  bp_burst(0x45, 0x02);
  GUEST_RESULTS[4] = PI_CAUSE & (PI_PE_TOKEN | PI_PE_FINISH);
  GUEST_RESULTS[2] = cp_read32(0x34);
  GUEST_RESULTS[3] = PI_FIFO_WPTR & 0x03FFFFE0u;

  while ((seen & (PI_PE_TOKEN | PI_PE_FINISH)) != (PI_PE_TOKEN | PI_PE_FINISH) &&
         ++polls < 1000000)
    seen |= PI_CAUSE & (PI_PE_TOKEN | PI_PE_FINISH);
  GUEST_RESULTS[5] = seen;
  GUEST_RESULTS[8] = PE_TOKEN;
  GUEST_RESULTS[9] = CP_STATUS;
  GUEST_RESULTS[10] = cp_read32(0x30);
  GUEST_RESULTS[11] = cp_read32(0x38);
  PE_CTRL = 0xF;
  GUEST_RESULTS[12] = PI_CAUSE & (PI_PE_TOKEN | PI_PE_FINISH);
  GUEST_RESULTS[0] = 1;
  for (;;)
  {
  }
  return 0;
}
