/* System calls through a handler copied to the 0xC00 vector: each call is counted in
 * GUEST_RESULTS[0] and logged at GUEST_RESULTS[4 * n] (SRR0, SRR1, r3, the handler's MSR);
 * the handler returns 2 * r3 + 1 with rfi. main then turns data translation off with mtmsr,
 * stores and loads through physical addresses, and turns it on again. */
#include "guest.h"

extern const unsigned int sc_handler[];
extern const unsigned int sc_handler_end[];

/* Runs in real mode (the exception clears IR and DR): the results area is physical 0x2000. */
__asm__(".section .text\n"
        ".globl sc_handler\n"
        "sc_handler:\n"
        "  mtsprg 0, 4\n"
        "  mtsprg 1, 5\n"
        "  li 4, 0x2000\n"
        "  lwz 5, 0(4)\n"
        "  addi 5, 5, 1\n"
        "  stw 5, 0(4)\n"
        "  slwi 5, 5, 4\n"
        "  add 4, 4, 5\n"
        "  mfsrr0 5\n"
        "  stw 5, 0(4)\n"
        "  mfsrr1 5\n"
        "  stw 5, 4(4)\n"
        "  stw 3, 8(4)\n"
        "  mfmsr 5\n"
        "  stw 5, 12(4)\n"
        "  slwi 3, 3, 1\n"
        "  addi 3, 3, 1\n"
        "  mfsprg 4, 0\n"
        "  mfsprg 5, 1\n"
        "  rfi\n"
        ".globl sc_handler_end\n"
        "sc_handler_end:\n");

static unsigned int system_call(unsigned int argument)
{
  register unsigned int r3 __asm__("r3") = argument;
  __asm__ volatile("sc" : "+r"(r3) : : "r4", "r5", "memory");
  return r3;
}

int main(void)
{
  volatile unsigned int* vector = (volatile unsigned int*)0x80000C00;
  const unsigned int* word;
  unsigned int sum = 0;
  unsigned int i;
  unsigned int msr;
  unsigned int seen;

  GUEST_RESULTS[0] = 0;
  for (word = sc_handler; word < sc_handler_end; ++word, ++vector)
  {
    *vector = *word;
    __asm__ volatile("dcbst 0, %0\n sync\n icbi 0, %0\n isync" : : "r"(vector) : "memory");
  }

  for (i = 1; i <= 4; ++i)
    sum += system_call(i * 7);
  GUEST_RESULTS[0x100 / 4] = sum;

  /* Data translation off: physical 0x2110 is GUEST_RESULTS[0x44]. The store, the load and the
   * second mtmsr follow the first in one block. */
  __asm__ volatile("mfmsr %0" : "=r"(msr));
  __asm__ volatile("rlwinm 6, %1, 0, 28, 26\n"
                   "mtmsr 6\n"
                   "li 7, 0x2110\n"
                   "stw %1, 0(7)\n"
                   "lwz %0, 0(7)\n"
                   "mtmsr %1\n"
                   "isync\n"
                   : "=&r"(seen)
                   : "r"(msr)
                   : "r6", "r7", "memory");
  GUEST_RESULTS[0x45] = seen;
  GUEST_RESULTS[0x46] = msr;
  return 0;
}
