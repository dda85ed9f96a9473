/* The runner tests' game: computes a CRC-32 of a generated buffer into the results area and
   branches to 0x80001800, where the console's menu would take over. Built with PROBE_WAIT it
   first waits until the test sets GUEST_RESULTS[3] (through the automation's write_memory). */
#include "guest.h"

#define CRC_BYTES 4096
#define MENU_ENTRY 0x80001800u
#define READY 0x600DF00Du

static unsigned char buffer[CRC_BYTES];

static unsigned int crc32(const unsigned char* data, unsigned int length)
{
  unsigned int crc = 0xFFFFFFFFu;
  for (unsigned int i = 0; i < length; ++i)
  {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

int main(void)
{
  GUEST_RESULTS[3] = 0;
  unsigned int seed = 0x12345678u;
  for (unsigned int i = 0; i < CRC_BYTES; ++i)
  {
    seed = seed * 1103515245u + 12345u;
    buffer[i] = (unsigned char)(seed >> 16);
  }
  GUEST_RESULTS[0] = crc32(buffer, CRC_BYTES);
  GUEST_RESULTS[1] = (unsigned int)buffer;
  GUEST_RESULTS[2] = READY;
#ifdef PROBE_WAIT
  while (GUEST_RESULTS[3] == 0)
  {
  }
#endif
  ((void (*)(void))MENU_ENTRY)();
  return 0;
}
