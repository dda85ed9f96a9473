/* Counts decrementer interrupts: a handler copied to the 0x900 vector bumps the counter in
 * GUEST_RESULTS[0] and re-arms DEC; main enables external interrupts and spins. */
#include "guest.h"

#define DEC_VALUE 1000

extern const unsigned int dec_handler[];
extern const unsigned int dec_handler_end[];

/* Runs in real mode (the exception clears IR and DR): the results area is physical 0x2000. */
__asm__(".section .text\n"
        ".globl dec_handler\n"
        "dec_handler:\n"
        "  mtsprg 0, 3\n"
        "  mtsprg 1, 4\n"
        "  li 3, 0x2000\n"
        "  lwz 4, 0(3)\n"
        "  addi 4, 4, 1\n"
        "  stw 4, 0(3)\n"
        "  li 4, 1000\n"
        "  mtdec 4\n"
        "  mfsprg 3, 0\n"
        "  mfsprg 4, 1\n"
        "  rfi\n"
        ".globl dec_handler_end\n"
        "dec_handler_end:\n");

int main(void)
{
  volatile unsigned int* vector = (volatile unsigned int*)0x80000900;
  const unsigned int* word;
  unsigned int msr;

  GUEST_RESULTS[0] = 0;
  for (word = dec_handler; word < dec_handler_end; ++word, ++vector)
  {
    *vector = *word;
    __asm__ volatile("dcbst 0, %0\n sync\n icbi 0, %0\n isync" : : "r"(vector) : "memory");
  }

  __asm__ volatile("mtdec %0" : : "r"(DEC_VALUE));
  __asm__ volatile("mfmsr %0" : "=r"(msr));
  msr |= 0x8000; /* EE */
  __asm__ volatile("mtmsr %0\n isync" : : "r"(msr));
  for (;;)
    __asm__ volatile("nop");
  return 0;
}
