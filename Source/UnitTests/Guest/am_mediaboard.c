/* Talks to the Triforce media board through the DVD interface registers as an arcade game does:
 * every command's words are scrambled with the board's keys, which start as the three words the
 * boot left at guest address 0 and move on with each command. The baseboard's EXI interrupt is
 * watched on channel 0 with the baseboard (device 2) selected. The harness puts in GUEST_PARAMS:
 *   [0] a disc offset and [1] a length (a multiple of 32) for a DIMM disc read
 * and reads back GUEST_RESULTS:
 *   [0]  1 once everything below has run
 *   [1]  the inquiry's immediate result
 *   [2-3] the first two words read at 0x80000040 (00000020, "GCAM")
 *   [4]  register word 0x80000100 through a command whose upper half moves the keys on
 *   [5]  the same word read again with the moved keys
 *   [6]  result and [7] progress word of the status command 0x0100 (the reply is little-endian)
 *   [8]  the 32-bit byte sum of the DIMM disc read
 *   [9]  the network reply's status word right after the test command
 *   [10] its status word once the test has finished
 *   [11] the number of baseboard interrupts seen, [12] and [13] the ISR values read
 *   [14] the first word the test command wrote at its address ("TSET")
 *   [15] DISR after an unlisted command byte */
#include "guest.h"

#include "di_registers.h"
#include "exi_channel0.h"

#define GUEST_PARAMS ((volatile unsigned int*)0x80002100)

#define BUFFER 0x00200000u
#define TEST_TARGET 0x00210000u
#define BASEBOARD_CS 0x200u
#define EXI_INT 0x2u

static volatile unsigned char* const buffer = (volatile unsigned char*)(0xC0000000 | BUFFER);
static unsigned int keys[3];

static unsigned int low_word(unsigned int address)
{
  return *(volatile unsigned int*)(0xC0000000 | address);
}

/* One board command: the words scrambled as the board expects, the keys moved on after it. */
static unsigned int command(unsigned int word0, unsigned int offset, unsigned int length,
                            unsigned int address)
{
  const unsigned int plain[3] = {word0, offset >> 2, length};
  unsigned int i;
  DISR = DISR_FLAGS;
  DICMDBUF0 = plain[0] ^ keys[0];
  DICMDBUF1 = plain[1] ^ keys[1];
  DICMDBUF2 = plain[2] ^ keys[2];
  for (i = 0; i < 3; ++i)
    keys[i] *= word0 >> 16;
  if (keys[0] == 0 && low_word(0) != 0)
  {
    keys[0] = low_word(0);
    keys[1] = low_word(4);
    keys[2] = low_word(8);
  }
  DIMAR = address;
  DILENGTH = length;
  DICR = 3;
  while (DICR & 1)
    ;
  return DISR & DISR_FLAGS;
}

static void board_read(unsigned int offset, unsigned int length)
{
  command(0xA8, offset, length, BUFFER);
}

static unsigned int le32(unsigned int at)
{
  return buffer[at] | (buffer[at + 1] << 8) | (buffer[at + 2] << 16) |
         ((unsigned int)buffer[at + 3] << 24);
}

static unsigned int be32(unsigned int at)
{
  return ((unsigned int)buffer[at] << 24) | (buffer[at + 1] << 16) | (buffer[at + 2] << 8) |
         buffer[at + 3];
}

/* A 32-byte command block with its ID and word 2, written at a board offset. Narrow stores to
 * uncached memory write whole blocks, so the block is stored a word at a time. */
static void write_block(unsigned int offset, unsigned int id, unsigned int word2)
{
  unsigned char bytes[32];
  volatile unsigned int* const words = (volatile unsigned int*)buffer;
  unsigned int i;
  for (i = 0; i < 32; ++i)
    bytes[i] = 0;
  bytes[2] = id & 0xFF;
  bytes[3] = id >> 8;
  for (i = 0; i < 4; ++i)
    bytes[8 + i] = (word2 >> (8 * i)) & 0xFF;
  for (i = 0; i < 8; ++i)
    words[i] = ((unsigned int)bytes[4 * i] << 24) | (bytes[4 * i + 1] << 16) |
               (bytes[4 * i + 2] << 8) | bytes[4 * i + 3];
  command(0xAA, offset, 32, BUFFER);
}

/* Reads the baseboard's ISR over EXI, which acknowledges its interrupt. */
static unsigned int read_isr(void)
{
  EXI0_STATUS = 0;
  EXI0_STATUS = BASEBOARD_CS;
  write_bytes(0x82000000, 4);
  return (read_bytes(3) >> 8) & 0xFF;
}

int main(void)
{
  unsigned int i, sum = 0, interrupts = 0, done = 0;
  for (i = 0; i < 16; ++i)
    GUEST_RESULTS[i] = 0;
  keys[0] = low_word(0);
  keys[1] = low_word(4);
  keys[2] = low_word(8);

  command(0x12, 0, 0, 0);
  GUEST_RESULTS[1] = DIIMMBUF;

  board_read(0x80000040, 32);
  GUEST_RESULTS[2] = be32(0);
  GUEST_RESULTS[3] = be32(4);

  command(0x000300A8, 0x80000100, 4, BUFFER);
  GUEST_RESULTS[4] = be32(0);
  board_read(0x80000100, 4);
  GUEST_RESULTS[5] = be32(0);

  write_block(0x84000020, 0x0100, 0);
  command(0xAB, 0, 0, 0);
  board_read(0x84000000, 32);
  GUEST_RESULTS[6] = le32(4);
  GUEST_RESULTS[7] = le32(8);

  board_read(GUEST_PARAMS[0], GUEST_PARAMS[1]);
  for (i = 0; i < GUEST_PARAMS[1]; ++i)
    sum += buffer[i];
  GUEST_RESULTS[8] = sum;

  /* The network test command, with the baseboard selected to see its interrupts. */
  EXI0_STATUS = BASEBOARD_CS | EXI_INT;
  write_block(0x89000200, 0x0301, 0x80000000 | TEST_TARGET);
  board_read(0x88000000, 32);
  board_read(0x89000000, 32);
  GUEST_RESULTS[9] = le32(0);
  for (i = 0; i < 100000 && !done; ++i)
  {
    if (EXI0_STATUS & EXI_INT)
    {
      const unsigned int isr = read_isr();
      if (interrupts < 2)
        GUEST_RESULTS[12 + interrupts] = isr;
      ++interrupts;
      EXI0_STATUS = BASEBOARD_CS | EXI_INT;
    }
    board_read(0x89000000, 32);
    done = le32(0) == 0x03020000 && interrupts >= 2;
  }
  GUEST_RESULTS[10] = le32(0);
  GUEST_RESULTS[11] = interrupts;
  GUEST_RESULTS[14] = low_word(TEST_TARGET);
  EXI0_STATUS = 0;

  GUEST_RESULTS[15] = command(0x77, 0, 0, 0);
  GUEST_RESULTS[0] = 1;
  for (;;)
    ;
  return 0;
}
