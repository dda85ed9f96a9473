/* Programs the hardware blocks through their registers as a game would and records what they
 * did in GUEST_RESULTS:
 *   [0]  1 once every check below has run (VI interrupts keep counting afterwards)
 *   [1]  words of an ARAM round trip that came back equal (of 64)
 *   [2-5] the first 16 SRAM bytes, read through EXI channel 0's IPL device by immediate reads
 *   [6-7] channel 0's SI input registers after a poll
 *   [8]  the AI sample counter when the AI interrupt arrived, [9] AI interrupts taken
 *   [10] VI interrupts taken, [11] the time base at the last, [12] at the one before
 *   [13] the PI cause bits seen with the AI interrupt
 * External interrupts go through a stub at 0x500 that turns translation back on and calls
 * irq_handler. */
#include "guest.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))

#define PI_CAUSE REG32(0xCC003000)
#define PI_MASK REG32(0xCC003004)

#define VI_VTR REG16(0xCC002000)
#define VI_DCR REG16(0xCC002002)
#define VI_HLW REG16(0xCC002006)
#define VI_VTO REG32(0xCC00200C)
#define VI_VTE REG32(0xCC002010)
#define VI_DI0 REG32(0xCC002030)
#define VI_DI1 REG32(0xCC002034)
#define VI_CLOCK REG16(0xCC00206C)

#define DSP_CONTROL REG16(0xCC00500A)
#define AR_MMADDR REG32(0xCC005020)
#define AR_ARADDR REG32(0xCC005024)
#define AR_COUNT REG32(0xCC005028)

#define SI_CH0_OUT REG32(0xCC006400)
#define SI_CH0_IN_HI REG32(0xCC006404)
#define SI_CH0_IN_LO REG32(0xCC006408)
#define SI_POLL REG32(0xCC006430)
#define SI_STATUS REG32(0xCC006438)

#define EXI0_STATUS REG32(0xCC006800)
#define EXI0_CONTROL REG32(0xCC00680C)
#define EXI0_DATA REG32(0xCC006810)

#define AI_CONTROL REG32(0xCC006C00)
#define AI_TIMING REG32(0xCC006C0C)

#define PI_VI 0x100u
#define PI_AI 0x20u
#define VI_IR 0x80000000u

extern const unsigned int irq_stub[];
extern const unsigned int irq_stub_end[];

/* At 0x500, in real mode: keep SRR0/SRR1 in SPRG2/3 and return into irq_entry with
 * translation on. */
__asm__(".section .text\n"
        ".globl irq_stub\n"
        "irq_stub:\n"
        "  mtsprg 0, 3\n"
        "  mfsrr0 3\n"
        "  mtsprg 2, 3\n"
        "  mfsrr1 3\n"
        "  mtsprg 3, 3\n"
        "  lis 3, irq_entry@ha\n"
        "  addi 3, 3, irq_entry@l\n"
        "  mtsrr0 3\n"
        "  li 3, 0x32\n"
        "  mtsrr1 3\n"
        "  mfsprg 3, 0\n"
        "  rfi\n"
        ".globl irq_stub_end\n"
        "irq_stub_end:\n"
        "irq_entry:\n"
        "  stwu 1, -96(1)\n"
        "  stw 0, 8(1)\n"
        "  mflr 0\n"
        "  stw 0, 12(1)\n"
        "  stmw 3, 16(1)\n"
        "  mfcr 0\n"
        "  stw 0, 84(1)\n"
        "  mfctr 0\n"
        "  stw 0, 88(1)\n"
        "  mfxer 0\n"
        "  stw 0, 92(1)\n"
        "  bl irq_handler\n"
        "  lwz 0, 92(1)\n"
        "  mtxer 0\n"
        "  lwz 0, 88(1)\n"
        "  mtctr 0\n"
        "  lwz 0, 84(1)\n"
        "  mtcr 0\n"
        "  lmw 3, 16(1)\n"
        "  lwz 0, 12(1)\n"
        "  mtlr 0\n"
        "  lwz 0, 8(1)\n"
        "  addi 1, 1, 96\n"
        "  mtsprg 0, 3\n"
        "  mfsprg 3, 2\n"
        "  mtsrr0 3\n"
        "  mfsprg 3, 3\n"
        "  mtsrr1 3\n"
        "  mfsprg 3, 0\n"
        "  rfi\n");

static unsigned int read_tbl(void)
{
  unsigned int tbl;
  __asm__ volatile("mftb %0" : "=r"(tbl));
  return tbl;
}

void irq_handler(void)
{
  const unsigned int cause = PI_CAUSE;
  if (cause & PI_AI)
  {
    GUEST_RESULTS[8] = REG32(0xCC006C08);
    GUEST_RESULTS[9] += 1;
    GUEST_RESULTS[13] = cause & PI_AI;
    /* Stop streaming and acknowledge (AIINT is write-one-to-clear). */
    AI_CONTROL = (AI_CONTROL & ~1u) | 0x8;
  }
  if (cause & PI_VI)
  {
    if (VI_DI0 & VI_IR)
      VI_DI0 &= ~VI_IR;
    if (VI_DI1 & VI_IR)
      VI_DI1 &= ~VI_IR;
    GUEST_RESULTS[12] = GUEST_RESULTS[11];
    GUEST_RESULTS[11] = read_tbl();
    GUEST_RESULTS[10] += 1;
  }
}

static void install_stub(void)
{
  volatile unsigned int* vector = (volatile unsigned int*)0x80000500;
  const unsigned int* word;
  for (word = irq_stub; word < irq_stub_end; ++word, ++vector)
  {
    *vector = *word;
    __asm__ volatile("dcbst 0, %0\n sync\n icbi 0, %0\n isync" : : "r"(vector) : "memory");
  }
}

/* Short fields, so that 120 of them pass quickly: 17 half-lines each (EQU 1, ACV 1, PRB 11,
 * PSB 1) of 100 samples on the 54 MHz clock. Display interrupt 1 at the start of the odd
 * field, 0 at the start of the even one. */
static void program_video(void)
{
  VI_CLOCK = 1;
  VI_HLW = 100;
  VI_VTR = (1 << 4) | 1;
  VI_VTO = (1u << 16) | 11;
  VI_VTE = (1u << 16) | 11;
  VI_DI0 = (1u << 28) | (9u << 16) | 430;
  VI_DI1 = (1u << 28) | (1u << 16) | 1;
}

static unsigned int aram_round_trip(void)
{
  volatile unsigned int* out = (volatile unsigned int*)0xC0100000;
  volatile unsigned int* back = (volatile unsigned int*)0xC0100400;
  unsigned int i, same = 0;
  for (i = 0; i < 64; ++i)
  {
    out[i] = 0xA5000000u | (i * 0x01010101u);
    back[i] = 0;
  }
  /* Main memory to ARAM, then wait for ARINT and acknowledge it. */
  AR_MMADDR = 0x00100000;
  AR_ARADDR = 0x00200000;
  AR_COUNT = 256;
  while (!(DSP_CONTROL & 0x20))
    ;
  DSP_CONTROL = (DSP_CONTROL & ~0xA8) | 0x20;
  /* And back into a second buffer. */
  AR_MMADDR = 0x00100400;
  AR_ARADDR = 0x00200000;
  AR_COUNT = 0x80000000u | 256;
  while (!(DSP_CONTROL & 0x20))
    ;
  DSP_CONTROL = (DSP_CONTROL & ~0xA8) | 0x20;
  for (i = 0; i < 64; ++i)
    same += out[i] == back[i];
  return same;
}

static void exi_transfer(unsigned int control)
{
  EXI0_CONTROL = control;
  while (EXI0_CONTROL & 1)
    ;
}

static void read_sram(void)
{
  unsigned int i;
  /* Channel 0, chip select 2 (the IPL device), 8 MHz. */
  EXI0_STATUS = (2u << 7) | (3u << 4);
  EXI0_DATA = 0x20000100;
  exi_transfer((3u << 4) | (1u << 2) | 1); /* 4-byte immediate write */
  for (i = 0; i < 4; ++i)
  {
    exi_transfer((3u << 4) | 1); /* 4-byte immediate read */
    GUEST_RESULTS[2 + i] = EXI0_DATA;
  }
  EXI0_STATUS = 0;
}

static void poll_controller(void)
{
  /* Poll channel 0 in analog mode 3, then wait for its new-input bit. */
  SI_POLL = (8u << 16) | 0x80;
  SI_CH0_OUT = 0x00400300;
  SI_STATUS = 0x80000000u;
  while (!(SI_STATUS & 0x20000000u))
    ;
  GUEST_RESULTS[6] = SI_CH0_IN_HI;
  GUEST_RESULTS[7] = SI_CH0_IN_LO;
}

static void start_sample_counter(void)
{
  /* Counter reset, interrupt at sample 100, mask on, streaming on at 48 kHz. */
  AI_TIMING = 100;
  AI_CONTROL = 0x20 | 0x4 | 0x2 | 0x1;
}

int main(void)
{
  unsigned int msr, i;
  for (i = 0; i < 16; ++i)
    GUEST_RESULTS[i] = 0;

  install_stub();
  program_video();
  PI_MASK = PI_VI | PI_AI;
  __asm__ volatile("mfmsr %0" : "=r"(msr));
  __asm__ volatile("mtmsr %0\n isync" : : "r"(msr | 0x8000));

  GUEST_RESULTS[1] = aram_round_trip();
  read_sram();
  poll_controller();
  start_sample_counter();
  while (GUEST_RESULTS[9] == 0)
    ;
  GUEST_RESULTS[0] = 1;
  for (;;)
    __asm__ volatile("nop");
  return 0;
}
