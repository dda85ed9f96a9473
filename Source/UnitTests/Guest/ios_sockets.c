/* Uses "/dev/net/ip/top" as Wii software does, one request at a time through the IPC registers:
 * a UDP and a TCP exchange with the echo servers whose ports the host leaves at PORTS, the
 * names of the sockets, a non-blocking receive and a text conversion. Records in GUEST_RESULTS:
 *   [0] 1 once every step has run
 *   [8 + step] the result of each step, in the order of the host's table
 * and the bytes received and the address records in DATA, at the offsets the host's table
 * names. */
#include "guest.h"
#include "ipc_registers.h"

#define BLOCK 0x80010000u
#define ARGS 0x80011000u
#define PORTS ((volatile unsigned*)0x80017000u)
#define DATA 0x80018000u

enum
{
  CMD_OPEN = 1,
  CMD_IOCTL = 6,
  CMD_IOCTLV = 7,
};

static unsigned step;

static unsigned physical(unsigned address)
{
  return address & 0x3FFFFFFFu;
}

/* Posts the block and waits for its own reply; the result. */
static int call(void)
{
  volatile unsigned* block = (volatile unsigned*)BLOCK;
  IPC_PPCMSG = physical(BLOCK);
  IPC_PPCCTRL = CTRL_IRQS | CTRL_X1;
  for (;;)
  {
    unsigned ctrl;
    while (!(PI_CAUSE & CAUSE_IPC) || !((ctrl = IPC_PPCCTRL) & (CTRL_Y1 | CTRL_Y2)))
    {
    }
    const int reply = (ctrl & CTRL_Y1) != 0 && !(ctrl & CTRL_Y2);
    const unsigned address = reply ? IPC_ARMMSG : 0;
    IPC_PPCCTRL = CTRL_IRQS | (reply ? CTRL_Y1 : CTRL_Y2);
    PPC_IRQFLAG = IRQ_IPC;
    if (reply && address == physical(BLOCK))
      break;
  }
  const int result = (int)block[1];
  GUEST_RESULTS[8 + step++] = (unsigned)result;
  return result;
}

static volatile unsigned* request(unsigned command, unsigned fd, unsigned number)
{
  volatile unsigned* block = (volatile unsigned*)BLOCK;
  for (unsigned i = 0; i < 16; ++i)
    block[i] = 0;
  block[0] = command;
  block[2] = fd;
  block[3] = number;
  return block;
}

static int ioctl(unsigned fd, unsigned number, unsigned in, unsigned in_size, unsigned out,
                 unsigned out_size)
{
  volatile unsigned* block = request(CMD_IOCTL, fd, number);
  block[4] = physical(in);
  block[5] = in_size;
  block[6] = out != 0 ? physical(out) : 0;
  block[7] = out_size;
  return call();
}

/* vectors: address and size pairs, in vectors first. */
static int ioctlv(unsigned fd, unsigned number, unsigned in_count, unsigned io_count,
                  const unsigned* vectors)
{
  volatile unsigned* table = (volatile unsigned*)(ARGS + 0xF00);
  for (unsigned i = 0; i < 2 * (in_count + io_count); ++i)
    table[i] = (i & 1) ? vectors[i] : physical(vectors[i]);
  volatile unsigned* block = request(CMD_IOCTLV, fd, number);
  block[4] = in_count;
  block[5] = io_count;
  block[6] = physical((unsigned)table);
  return call();
}

static unsigned args(unsigned a, unsigned b, unsigned c)
{
  volatile unsigned* words = (volatile unsigned*)ARGS;
  words[0] = a;
  words[1] = b;
  words[2] = c;
  return ARGS;
}

/* A guest socket address of 127.0.0.1 at ARGS + 8 behind the socket number. */
static unsigned address_args(unsigned socket, unsigned port)
{
  volatile unsigned* words = (volatile unsigned*)ARGS;
  words[0] = socket;
  words[1] = 0;
  words[2] = 0x08020000u | port;
  words[3] = 0x7F000001u;
  return ARGS;
}

static void copy(unsigned address, const char* text, unsigned size)
{
  volatile char* out = (volatile char*)address;
  for (unsigned i = 0; i < size; ++i)
    out[i] = text[i];
}

/* Sends size bytes of text (to the port when it is not 0), then receives into DATA + offset
 * with the source address behind the data. */
static void exchange(int fd, unsigned socket, const char* text, unsigned size, unsigned port,
                     unsigned offset)
{
  copy(DATA + 0x800, text, size);
  volatile unsigned* send = (volatile unsigned*)(ARGS + 0x100);
  send[0] = socket;
  send[1] = 0;
  send[2] = port != 0;
  send[3] = 0x08020000u | port;
  send[4] = 0x7F000001u;
  const unsigned send_vectors[] = {DATA + 0x800, size, ARGS + 0x100, 20};
  ioctlv(fd, 13, 2, 0, send_vectors);
  volatile unsigned* receive = (volatile unsigned*)(ARGS + 0x200);
  receive[0] = socket;
  receive[1] = 0;
  const unsigned receive_vectors[] = {ARGS + 0x200, 8, DATA + offset, 32, DATA + offset + 32, 8};
  ioctlv(fd, 12, 1, 2, receive_vectors);
}

int main(void)
{
  volatile unsigned* block = request(CMD_OPEN, 0, 0);
  copy(BLOCK + 0x20, "/dev/net/ip/top", 16);
  block[3] = physical(BLOCK + 0x20);
  block[4] = 1;
  /* 0 */ const int fd = call();

  /* 1 */ const unsigned udp = (unsigned)ioctl(fd, 15, args(2, 2, 0), 12, 0, 0);
  /* 2, 3 */ exchange(fd, udp, "guest over udp", 14, PORTS[0], 0);
  /* 4: the UDP socket's own name */ ioctl(fd, 7, args(udp, 0, 0), 4, DATA + 0x100, 8);

  /* 5 */ const unsigned tcp = (unsigned)ioctl(fd, 15, args(2, 1, 0), 12, 0, 0);
  /* 6 */ ioctl(fd, 4, address_args(tcp, PORTS[1]), 16, 0, 0);
  /* 7, 8 */ exchange(fd, tcp, "guest over tcp", 14, 0, 0x200);
  /* 9: the TCP peer's name */ ioctl(fd, 6, args(tcp, 0, 0), 4, DATA + 0x300, 8);
  /* 10: non-blocking, then 11: a receive with nothing waiting */
  ioctl(fd, 5, args(tcp, 4, 4), 12, 0, 0);
  volatile unsigned* receive = (volatile unsigned*)(ARGS + 0x200);
  receive[0] = tcp;
  receive[1] = 0;
  const unsigned receive_vectors[] = {ARGS + 0x200, 8, DATA + 0x400, 32};
  ioctlv(fd, 12, 1, 1, receive_vectors);

  /* 12: a dotted quad into its four bytes at DATA + 0x504 */
  copy(ARGS + 0x300, "10.1.2.3", 9);
  ioctl(fd, 22, ARGS + 0x300, 9, DATA + 0x500, 8);
  /* 13, 14 */ ioctl(fd, 3, args(tcp, 0, 0), 4, 0, 0);
  ioctl(fd, 3, args(udp, 0, 0), 4, 0, 0);

  GUEST_RESULTS[0] = 1;
  return 0;
}
