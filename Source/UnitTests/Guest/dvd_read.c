/* Reads a file of the test disc through the DVD interface registers with DMA, as a game's disc
 * driver would. The harness puts the request in GUEST_PARAMS:
 *   [0] disc offset of the file, [1] its size, [2] DMA buffer (physical, 32-byte aligned)
 * and reads back GUEST_RESULTS:
 *   [0] 1 once everything below has run
 *   [1] DISR interrupt flags after the disc ID read, [2] after the file read
 *   [3] the 32-bit byte sum of the file as the program sees it in RAM
 *   [4] DIMAR and [5] DILENGTH after the file read
 *   [6] PI cause DI bit seen with the transfer-complete interrupt enabled
 *   [7] DISR flags after a read past the end of the disc, [8] the drive's error after it
 *   [9] the first word of the disc ID buffer */
#include "guest.h"

#include "di_registers.h"

#define REG32(a) (*(volatile unsigned int*)(a))

#define PI_CAUSE REG32(0xCC003000)
#define PI_RESET_CODE REG32(0xCC003024)

#define GUEST_PARAMS ((volatile unsigned int*)0x80002100)

#define DISR_TCINTMASK 0x08u
#define PI_DI 0x4u
#define DISC_ID_BUFFER 0x00003000u

static unsigned int command(unsigned int cmd0, unsigned int cmd1, unsigned int cmd2,
                            unsigned int address, unsigned int length, unsigned int mask)
{
  DISR = DISR_FLAGS | mask;
  DICMDBUF0 = cmd0;
  DICMDBUF1 = cmd1;
  DICMDBUF2 = cmd2;
  DIMAR = address;
  DILENGTH = length;
  DICR = 1;
  while (DICR & 1)
    ;
  return DISR & DISR_FLAGS;
}

int main(void)
{
  const unsigned int offset = GUEST_PARAMS[0];
  const unsigned int size = GUEST_PARAMS[1];
  const unsigned int buffer = GUEST_PARAMS[2];
  const unsigned int dma_length = (size + 31) & ~31u;

  /* Reset the drive with spin-up, then read the disc ID, as the boot ROM does. */
  PI_RESET_CODE = 3;
  PI_RESET_CODE = 7;
  GUEST_RESULTS[1] = command(0xA8000040, 0, 0x20, DISC_ID_BUFFER, 0x20, 0);
  GUEST_RESULTS[9] = *(volatile unsigned int*)(0xC0000000 | DISC_ID_BUFFER);

  GUEST_RESULTS[2] = command(0xA8000000, offset >> 2, dma_length, buffer, dma_length,
                             DISR_TCINTMASK);
  GUEST_RESULTS[6] = PI_CAUSE & PI_DI;
  GUEST_RESULTS[4] = DIMAR;
  GUEST_RESULTS[5] = DILENGTH;
  DISR = DISR_FLAGS;

  /* Uncached, so the sum sees what the DMA wrote. */
  const volatile unsigned char* data = (const volatile unsigned char*)(0xC0000000 | buffer);
  unsigned int sum = 0;
  for (unsigned int i = 0; i < size; ++i)
    sum += data[i];
  GUEST_RESULTS[3] = sum;

  /* The last 32 bytes of a GameCube disc and 32 more. */
  GUEST_RESULTS[7] = command(0xA8000000, (0x57058000u - 0x20) >> 2, 0x40, buffer, 0x40, 0);
  command(0xE0000000, 0, 0, 0, 0, 0);
  GUEST_RESULTS[8] = DIIMMBUF;

  GUEST_RESULTS[0] = 1;
  return 0;
}
