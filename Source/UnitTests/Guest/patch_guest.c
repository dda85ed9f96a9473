/* The patch engine's target: each round clears the cells the game patches and cheat codes write,
   waits for the next field to write them again and copies what it finds to the results area. */
#include "guest.h"

#define CELL32(offset) (*(volatile unsigned int*)(0x80300000u + (offset)))
#define CELL16(offset) (*(volatile unsigned short*)(0x80300000u + (offset)))

enum
{
  kRounds = 3,
  kCells = 8
};

static void __attribute__((noinline)) clear_cells(void)
{
  CELL16(0x04) = 0x5678; /* the conditional patch's compare value */
  CELL16(0x06) = 0x1111; /* a compare value the other conditional patch does not match */
  CELL32(0x08) = 0x3FC00000u; /* 1.5f, for the float add */
  CELL32(0x0C) = 0;
  CELL32(0x10) = 0;
  CELL32(0x14) = 0;
  CELL32(0x18) = 0;
  CELL32(0x1C) = 0;
  /* Last: a field landing in the middle of the clearing is followed by another. */
  CELL32(0x00) = 0;
}

int main(void)
{
  for (unsigned int round = 0; round < kRounds; ++round)
  {
    clear_cells();
    while (CELL32(0x00) == 0)
    {
    }
    for (unsigned int i = 0; i < kCells; ++i)
      GUEST_RESULTS[round * kCells + i] = CELL32(4 * i);
  }
  return 0;
}
