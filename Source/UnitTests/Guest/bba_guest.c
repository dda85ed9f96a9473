/* Drives the broadband adapter on EXI channel 0, device 2, as a network library would: reset,
 * station address, receive mode and ring, an ARP request sent twice (by the data port, then by
 * DMA and the data port), and the reply the tapserver sends back read from the ring by DMA.
 * GUEST_RESULTS:
 *   [0]  1 once every step below has run
 *   [1]  EXI-side register 4, a 2-byte read (bits 31-16)
 *   [2]  transmit FIFO count once the first request is in it (2 bytes, little-endian)
 *   [3]  interrupt status (0x09) after the first transmission
 *   [4]  transmit FIFO count after the second transmission
 *   [5]  write page pointer once the reply is stored; [6] polls until then
 *   [7]  EXI-side interrupt register (bits 31-24) after the reply
 *   [8]-[11] the ring's first page: descriptor, then the reply's first 12 bytes */
#include "guest.h"
#include "bba_adapter.h"

static const unsigned char s_station[6] = {0x00, 0x09, 0xbf, 0xaa, 0xbb, 0xcc};
static unsigned char s_frame[64] __attribute__((aligned(32)));
static unsigned char s_ring[32] __attribute__((aligned(32)));

/* The FIFO's data port: whole words, from offset `from` of the frame to 60. */
static void fifo_words(unsigned int from)
{
  unsigned int i;
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(0xC0004800, 4);
  for (i = from; i < 60; i += 4)
    write_bytes(((unsigned int)s_frame[i] << 24) | ((unsigned int)s_frame[i + 1] << 16) |
                    ((unsigned int)s_frame[i + 2] << 8) | s_frame[i + 3],
                4);
  EXI0_STATUS = 0;
}

static void build_request(void)
{
  static const unsigned char header[] = {0x08, 0x06, 0x00, 0x01, 0x08,
                                         0x00, 0x06, 0x04, 0x00, 0x01};
  static const unsigned char addresses[] = {192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1};
  unsigned int i;
  for (i = 0; i < 64; ++i)
    s_frame[i] = 0;
  for (i = 0; i < 6; ++i)
  {
    s_frame[i] = 0xff;
    s_frame[6 + i] = s_station[i];
    s_frame[22 + i] = s_station[i];
  }
  for (i = 0; i < sizeof(header); ++i)
    s_frame[12 + i] = header[i];
  for (i = 0; i < sizeof(addresses); ++i)
    s_frame[28 + i] = addresses[i];
}

int main(void)
{
  static const unsigned char ring[] = {1, 0};
  static const unsigned char end[] = {15, 0};
  unsigned int i, polls;
  for (i = 0; i < 16; ++i)
    GUEST_RESULTS[i] = 0;

  GUEST_RESULTS[1] = exi_read(4, 2);
  mx_write_byte(0x00, 0x01); /* reset: the tapserver connection opens */
  mx_write(0x20, s_station, 6);
  mx_write_byte(0x01, 0x10); /* broadcasts and the station's own frames */
  mx_write(0x0A, ring, 2);
  mx_write(0x16, ring, 2);
  mx_write(0x18, ring, 2);
  mx_write(0x1A, end, 2);
  mx_write_byte(0x08, 0x06);
  exi_write(2, 0xFF);
  mx_write_byte(0x00, 0x08); /* receive on */

  build_request();
  fifo_words(0);
  GUEST_RESULTS[2] = mx_read(0x3E, 2);
  mx_write_byte(0x00, 0x0C);
  GUEST_RESULTS[3] = mx_read(0x09, 1);
  mx_write_byte(0x09, 0xFF);

  /* The first 32 bytes by DMA, the rest by the data port. */
  for (i = 0; i < 64; i += 32)
    __asm__ volatile("dcbf 0,%0" : : "r"(s_frame + i));
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(0xC0004800, 4);
  dma(s_frame, 32, 1);
  EXI0_STATUS = 0;
  fifo_words(32);
  mx_write_byte(0x00, 0x0C);
  GUEST_RESULTS[4] = mx_read(0x3E, 2);

  for (polls = 0; (mx_read(0x16, 1) >> 24) == 1 && polls < 100000000; ++polls)
    ;
  GUEST_RESULTS[5] = mx_read(0x16, 2);
  GUEST_RESULTS[6] = polls;
  GUEST_RESULTS[7] = exi_read(3, 1);

  mx_dma_read(0x100, s_ring, 32);
  for (i = 0; i < 4; ++i)
    GUEST_RESULTS[8 + i] = ((unsigned int)s_ring[4 * i] << 24) |
                           ((unsigned int)s_ring[4 * i + 1] << 16) |
                           ((unsigned int)s_ring[4 * i + 2] << 8) | s_ring[4 * i + 3];
  GUEST_RESULTS[0] = 1;
  for (;;)
    __asm__ volatile("nop");
  return 0;
}
