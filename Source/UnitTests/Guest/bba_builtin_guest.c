/* Drives the broadband adapter's built-in network on EXI channel 0, device 2, as a game's network
 * library would: reset, ring and receive on; DHCP discover and request; then one TCP exchange
 * with the router's address on port 7300: handshake, "ping" sent, the server's first data
 * segment read and acknowledged. Frames are built and parsed here, byte by byte.
 * GUEST_RESULTS:
 *   [0]  1 once every step has run; 0x100 + step when a frame did not come
 *   [1]  message type of the DHCP offer; [2] the offered address; [3] the server identifier
 *   [4]  message type of the DHCP acknowledge
 *   [5]  TCP flags of the SYN-ACK; [6] its acknowledgement number; [7] its frame length
 *   [8]  payload length of the server's first data segment; [9] its first four bytes
 * The SYN-ACK frame as received is copied to 0x80002100. */
#include "guest.h"
#include "bba_adapter.h"

#define SYN_ACK_COPY ((volatile unsigned char*)0x80002100)
#define SERVER_PORT 7300
#define GUEST_PORT 4000

static const unsigned char s_station[6] = {0x00, 0x09, 0xbf, 0x12, 0x34, 0x56};
static unsigned char s_tx[320] __attribute__((aligned(32)));
static unsigned char s_rx[512] __attribute__((aligned(32)));
static unsigned char s_router_mac[6];
static unsigned int s_address, s_router;

static void put16(unsigned char* at, unsigned int value)
{
  at[0] = (unsigned char)(value >> 8);
  at[1] = (unsigned char)value;
}

static void put32(unsigned char* at, unsigned int value)
{
  put16(at, value >> 16);
  put16(at + 2, value);
}

static unsigned int get16(const unsigned char* at)
{
  return ((unsigned int)at[0] << 8) | at[1];
}

static unsigned int get32(const unsigned char* at)
{
  return (get16(at) << 16) | get16(at + 2);
}

static unsigned int sum16(const unsigned char* at, unsigned int length, unsigned int sum)
{
  unsigned int i;
  for (i = 0; i + 1 < length; i += 2)
    sum += get16(at + i);
  if (length & 1)
    sum += (unsigned int)at[length - 1] << 8;
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

static void clear(unsigned char* at, unsigned int length)
{
  unsigned int i;
  for (i = 0; i < length; ++i)
    at[i] = 0;
}

/* Ethernet and IPv4 headers for a payload of `length` bytes of protocol `protocol`. */
static void ip_header(const unsigned char* destination_mac, unsigned int source,
                      unsigned int destination, unsigned int protocol, unsigned int length)
{
  unsigned int i;
  for (i = 0; i < 6; ++i)
  {
    s_tx[i] = destination_mac[i];
    s_tx[6 + i] = s_station[i];
  }
  put16(s_tx + 12, 0x0800);
  s_tx[14] = 0x45;
  s_tx[15] = 0;
  put16(s_tx + 16, 20 + length);
  put32(s_tx + 18, 0);
  s_tx[22] = 64;
  s_tx[23] = (unsigned char)protocol;
  put16(s_tx + 24, 0);
  put32(s_tx + 26, source);
  put32(s_tx + 30, destination);
  put16(s_tx + 24, ~sum16(s_tx + 14, 20, 0) & 0xFFFF);
}

static void send_frame(unsigned int length)
{
  mx_write(0x48, s_tx, length);
  mx_write_byte(0x00, 0x0C); /* receive on, transmit the FIFO */
}

/* The next frame of the ring at s_rx + 4; its length, 0 when none came. */
static unsigned int receive(void)
{
  unsigned int polls, page, descriptor;
  unsigned char next[2];
  for (polls = 0; (mx_read(0x16, 1) >> 24) == (mx_read(0x18, 1) >> 24); ++polls)
    if (polls > 2000000)
      return 0;
  page = mx_read(0x18, 1) >> 24;
  mx_dma_read(page << 8, s_rx, sizeof(s_rx));
  descriptor = s_rx[0] | (s_rx[1] << 8) | (s_rx[2] << 16) | ((unsigned int)s_rx[3] << 24);
  next[0] = (unsigned char)(descriptor & 0xFF);
  next[1] = (unsigned char)((descriptor >> 8) & 0x0F);
  mx_write(0x18, next, 2);
  return ((descriptor >> 12) & 0xFFF) - 4;
}

/* A DHCP message of type `type`; the reply's message type, 0 when none came. */
static unsigned int dhcp(unsigned int type)
{
  static const unsigned char broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  unsigned char* udp = s_tx + 34;
  unsigned char* body = udp + 8;
  unsigned int i;
  clear(s_tx, sizeof(s_tx));
  ip_header(broadcast, 0, 0xFFFFFFFF, 17, 8 + 244);
  put16(udp, 68);
  put16(udp + 2, 67);
  put16(udp + 4, 8 + 244);
  body[0] = 1;
  body[1] = 1;
  body[2] = 6;
  put32(body + 4, 0x12345678);
  for (i = 0; i < 6; ++i)
    body[28 + i] = s_station[i];
  put32(body + 236, 0x63825363);
  body[240] = 53;
  body[241] = 1;
  body[242] = (unsigned char)type;
  body[243] = 255;
  send_frame(34 + 8 + 244);

  if (receive() < 42 + 244)
    return 0;
  s_address = get32(s_rx + 4 + 42 + 16);
  s_router = get32(s_rx + 4 + 42 + 240 + 5);
  for (i = 0; i < 6; ++i)
    s_router_mac[i] = s_rx[4 + 6 + i];
  return s_rx[4 + 42 + 242];
}

/* A TCP segment to the router's port with these numbers, flags and payload. */
static void tcp(unsigned int sequence, unsigned int acknowledgement, unsigned int flags,
                const char* data, unsigned int length)
{
  unsigned char* segment = s_tx + 34;
  unsigned int i, sum;
  clear(s_tx, sizeof(s_tx));
  ip_header(s_router_mac, s_address, s_router, 6, 20 + length);
  put16(segment, GUEST_PORT);
  put16(segment + 2, SERVER_PORT);
  put32(segment + 4, sequence);
  put32(segment + 8, acknowledgement);
  segment[12] = 0x50;
  segment[13] = (unsigned char)flags;
  put16(segment + 14, 0xFFFF);
  for (i = 0; i < length; ++i)
    segment[20 + i] = (unsigned char)data[i];
  sum = sum16(s_tx + 26, 8, 6 + 20 + length);
  put16(segment + 16, ~sum16(segment, 20 + length, sum) & 0xFFFF);
  send_frame(34 + 20 + length);
}

int main(void)
{
  static const unsigned char ring[] = {1, 0};
  static const unsigned char end[] = {15, 0};
  unsigned int i, length, server_sequence, payload;
  const unsigned char* frame = s_rx + 4;
  for (i = 0; i < 16; ++i)
    GUEST_RESULTS[i] = 0;

  mx_write_byte(0x00, 0x01); /* reset: the built-in network starts */
  mx_write_byte(0x01, 0x10);
  mx_write(0x0A, ring, 2);
  mx_write(0x16, ring, 2);
  mx_write(0x18, ring, 2);
  mx_write(0x1A, end, 2);
  mx_write_byte(0x08, 0x06);
  exi_write(2, 0xFF);
  mx_write_byte(0x00, 0x08);

  GUEST_RESULTS[1] = dhcp(1);
  GUEST_RESULTS[2] = s_address;
  GUEST_RESULTS[3] = s_router;
  GUEST_RESULTS[4] = dhcp(3);
  if (GUEST_RESULTS[4] == 0)
  {
    GUEST_RESULTS[0] = 0x101;
    for (;;)
      ;
  }

  tcp(1000, 0, 0x02, "", 0);
  length = receive();
  if (length == 0)
  {
    GUEST_RESULTS[0] = 0x102;
    for (;;)
      ;
  }
  GUEST_RESULTS[5] = frame[47];
  GUEST_RESULTS[6] = get32(frame + 42);
  GUEST_RESULTS[7] = length;
  for (i = 0; i < length && i < 96; ++i)
    SYN_ACK_COPY[i] = frame[i];
  server_sequence = get32(frame + 38) + 1;
  tcp(1001, server_sequence, 0x10, "", 0);
  tcp(1001, server_sequence, 0x18, "ping", 4);

  /* The acknowledgement of "ping" and the server's data, in either order. */
  for (i = 0; i < 4; ++i)
  {
    if (receive() == 0)
    {
      GUEST_RESULTS[0] = 0x103;
      for (;;)
        ;
    }
    payload = get16(frame + 16) - 20 - (frame[46] >> 4) * 4;
    if (payload > 0)
    {
      GUEST_RESULTS[8] = payload;
      GUEST_RESULTS[9] = get32(frame + 54);
      tcp(1005, get32(frame + 38) + payload, 0x10, "", 0);
      break;
    }
  }
  GUEST_RESULTS[0] = 1;
  for (;;)
    __asm__ volatile("nop");
  return 0;
}
