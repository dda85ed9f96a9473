/* Talks to the AM baseboard on SI channel 0 through the serial interface's transfer registers
 * as an arcade game does, and records its answers in GUEST_RESULTS:
 *   [0]  1 once every step below has run
 *   [1]  the buffer's first word after the identification transfer (1 byte out, 3 in)
 *   [2-5]   the first 16 bytes of the frame returned for packet A (status switches)
 *   [6]     the frame's last word (the checksum in bits 7-0)
 *   [7-10]  the first 16 bytes returned for packet B: the frame of packet A again
 *   [11-14] the first 16 bytes returned for packet C: the frame of packet B (a JVS answer)
 *   [15] the communication control register after a transfer of an unknown command
 *   [16] the communication control register after packet C */
#include "guest.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define SI_COMCSR REG32(0xCC006434)
#define SI_BUFFER ((volatile unsigned int*)0xCC006480)

static void put_bytes(const unsigned char* bytes, unsigned int count)
{
  unsigned int i;
  for (i = 0; i < (count + 3) / 4; ++i)
  {
    unsigned int word = 0, j;
    for (j = 0; j < 4; ++j)
    {
      const unsigned int k = i * 4 + j;
      word = (word << 8) | (k < count ? bytes[k] : 0);
    }
    SI_BUFFER[i] = word;
  }
}

/* Channel 0; an input length of 0 asks for 128 bytes. */
static unsigned int transfer(unsigned int out_length, unsigned int in_length)
{
  SI_COMCSR = (out_length << 16) | (in_length << 8) | 1;
  while (SI_COMCSR & 1)
    ;
  return SI_COMCSR;
}

static void record(unsigned int first, unsigned int count)
{
  unsigned int i;
  for (i = 0; i < count; ++i)
    GUEST_RESULTS[first + i] = SI_BUFFER[i];
}

int main(void)
{
  static const unsigned char identify[] = {0x00};
  static const unsigned char packet_a[] = {0x70, 0x02, 0x10, 0x00};
  /* A JVS broadcast that gives the board node address 1. */
  static const unsigned char packet_b[] = {0x70, 0x08, 0x40, 0x06, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4};
  static const unsigned char packet_c[] = {0x70, 0x00};
  static const unsigned char unknown[] = {0x42};
  unsigned int i;
  for (i = 0; i < 17; ++i)
    GUEST_RESULTS[i] = 0;

  put_bytes(identify, sizeof(identify));
  transfer(1, 3);
  GUEST_RESULTS[1] = SI_BUFFER[0];

  put_bytes(packet_a, sizeof(packet_a));
  transfer(sizeof(packet_a), 0);
  record(2, 4);
  GUEST_RESULTS[6] = SI_BUFFER[31];

  put_bytes(packet_b, sizeof(packet_b));
  transfer(sizeof(packet_b), 0);
  record(7, 4);

  put_bytes(unknown, sizeof(unknown));
  GUEST_RESULTS[15] = transfer(1, 3);

  put_bytes(packet_c, sizeof(packet_c));
  GUEST_RESULTS[16] = transfer(sizeof(packet_c), 0);
  record(11, 4);

  GUEST_RESULTS[0] = 1;
  for (;;)
    ;
  return 0;
}
