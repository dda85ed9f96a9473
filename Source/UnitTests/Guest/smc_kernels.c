/* Self-modifying code: a routine in data memory is run, rewritten (store, dcbst, sync, icbi,
 * isync) and run again. Each run records what the routine returned, so a core that keeps
 * running the old instructions gives different words. */
#include "diff_kernel.h"

#define LI_R3(value) (0x38600000u | ((value)&0xFFFFu))
#define ADDI_R3(value) (0x38630000u | ((value)&0xFFFFu))
#define BLR 0x4E800020u

/* Writable and executable on both sides: the freestanding image is all RAM, and the Linux
 * build gets a writable, executable segment for this section. */
static u32 s_code[16] __attribute__((aligned(32), section(".smc,\"awx\",@progbits#")));

typedef u32 (*Routine)(u32);

static void sync_code(const u32* first, u32 words)
{
  for (u32 i = 0; i < words; i += 8)
    __asm__ volatile("dcbst 0,%0\n\tsync\n\ticbi 0,%0" : : "r"(first + i) : "memory");
  __asm__ volatile("sync\n\tisync" : : : "memory");
}

u32 kernel_main(u32* out)
{
  u32* o = out;
  Routine routine = (Routine)(void*)s_code;

  /* li r3,N; blr, rewritten with a new N each round. */
  for (u32 round = 0; round < 8; ++round)
  {
    s_code[0] = LI_R3(round * 7 + 1);
    s_code[1] = BLR;
    sync_code(s_code, 2);
    *o++ = routine(0);
  }

  /* A longer routine (it spans two cache lines) whose second half changes: addi r3,r3,k
   * repeated, then blr. */
  for (u32 i = 0; i < 12; ++i)
    s_code[i] = ADDI_R3(1);
  s_code[12] = BLR;
  sync_code(s_code, 13);
  *o++ = routine(100);
  for (u32 round = 0; round < 4; ++round)
  {
    s_code[10] = ADDI_R3(round * 100);
    s_code[11] = round % 2 == 0 ? BLR : ADDI_R3(5);
    sync_code(s_code + 8, 8);
    *o++ = routine(1000);
  }

  /* The instruction after a store of its own: the store rewrites the next routine's entry. */
  s_code[0] = LI_R3(42);
  s_code[1] = BLR;
  sync_code(s_code, 2);
  const u32 before = routine(0);
  s_code[0] = LI_R3(43);
  sync_code(s_code, 1);
  *o++ = before;
  *o++ = routine(0);
  return (u32)(o - out);
}
