/* Talks to the IOS kernel through the IPC registers as Wii software does: builds request blocks
 * in MEM1 and MEM2, posts each through IPC_PPCMSG/IPC_PPCCTRL, waits for the IPC interrupt
 * (polled at the PI cause register, with external interrupts off) and takes every
 * acknowledgement and reply it raises. Records in GUEST_RESULTS:
 *   [0] 1 once every case has run
 *   [1] acknowledgements taken, [2] replies taken
 *   [3] replies whose address was not a request posted and still unanswered
 *   [8 + 4 * case] the request block's words +0, +4 and +8 after its reply, then the place of
 *   its reply among all the replies taken (from 1)
 * The cases and their order are those of the host's table. The HID4 move at start-up marks the
 * program as Wii software for the executable readers. */
#include "guest.h"
#include "ipc_client.h"

/* MEM1 (physical 0) and MEM2 (physical 0x10000000, mapped by DBAT2 here); the tests run with
 * the data cache off. */
#define MEM1_BLOCKS 0x80010000u
#define MEM1_DATA 0x80018000u
#define MEM2_BLOCKS 0x90000000u
#define MEM2_DATA 0x90008000u

#define MAX_CASES 64
#define MAX_PENDING 8

enum
{
  R_DONE,
  R_ACKS,
  R_REPLIES,
  R_STRAY,
  R_CASES = 8,
};

enum
{
  CMD_OPEN = 1,
  CMD_CLOSE,
  CMD_READ,
  CMD_WRITE,
  CMD_SEEK,
  CMD_IOCTL,
  CMD_IOCTLV,
};

static unsigned pending[MAX_PENDING];
static unsigned pending_case[MAX_PENDING];
static unsigned replies_taken;
static unsigned next_case;

static unsigned physical(unsigned address)
{
  return address & 0x3FFFFFFFu;
}

static volatile unsigned* block_of(unsigned c)
{
  /* Even cases in MEM1, odd ones in MEM2. */
  return (volatile unsigned*)((c & 1) ? MEM2_BLOCKS + 0x40 * c : MEM1_BLOCKS + 0x40 * c);
}

static void record_reply(unsigned address)
{
  ++replies_taken;
  for (unsigned i = 0; i < MAX_PENDING; ++i)
  {
    if (pending[i] == address && address != 0)
    {
      const unsigned c = pending_case[i];
      volatile unsigned* block = block_of(c);
      GUEST_RESULTS[R_CASES + 4 * c + 0] = block[0];
      GUEST_RESULTS[R_CASES + 4 * c + 1] = block[1];
      GUEST_RESULTS[R_CASES + 4 * c + 2] = block[2];
      GUEST_RESULTS[R_CASES + 4 * c + 3] = replies_taken;
      pending[i] = 0;
      return;
    }
  }
  ++GUEST_RESULTS[R_STRAY];
}

static void on_ack(void)
{
  ++GUEST_RESULTS[R_ACKS];
}

static void on_reply(unsigned address)
{
  ++GUEST_RESULTS[R_REPLIES];
  record_reply(address);
}

static int any_pending(void)
{
  for (unsigned i = 0; i < MAX_PENDING; ++i)
  {
    if (pending[i] != 0)
      return 1;
  }
  return 0;
}

/* Posts a case's block and takes its acknowledgement (and any reply raised before it). */
static void post(unsigned c)
{
  const unsigned address = physical((unsigned)block_of(c));
  for (unsigned i = 0; i < MAX_PENDING; ++i)
  {
    if (pending[i] == 0)
    {
      pending[i] = address;
      pending_case[i] = c;
      break;
    }
  }
  IPC_PPCMSG = address;
  IPC_PPCCTRL = CTRL_IRQS | CTRL_X1;
  while (!take_interrupt())
  {
  }
}

static void wait_all(void)
{
  while (any_pending())
    take_interrupt();
}

static volatile unsigned* new_block(unsigned command, unsigned fd)
{
  volatile unsigned* block = block_of(next_case);
  for (unsigned i = 0; i < 16; ++i)
    block[i] = 0;
  block[0] = command;
  block[2] = fd;
  return block;
}

static void copy_string(unsigned address, const char* text)
{
  volatile char* out = (volatile char*)address;
  while ((*out++ = *text++) != 0)
  {
  }
}

/* Each case posts one request; `run` also waits for every reply, `start` does not. */
static unsigned start(void)
{
  const unsigned c = next_case++;
  post(c);
  return c;
}

static unsigned run(void)
{
  const unsigned c = start();
  wait_all();
  return c;
}

static unsigned result_of(unsigned c)
{
  return GUEST_RESULTS[R_CASES + 4 * c + 1];
}

static unsigned open_path(const char* path)
{
  volatile unsigned* block = new_block(CMD_OPEN, 0);
  /* The path sits in the block's second half. */
  copy_string((unsigned)(block + 8), path);
  block[3] = physical((unsigned)(block + 8));
  block[4] = 1;
  return result_of(run());
}

static void simple(unsigned command, unsigned fd, unsigned a0, unsigned a1)
{
  volatile unsigned* block = new_block(command, fd);
  block[3] = a0;
  block[4] = a1;
  run();
}

static volatile unsigned* ioctl_block(unsigned fd, unsigned number, unsigned in, unsigned in_size,
                                      unsigned out, unsigned out_size)
{
  volatile unsigned* block = new_block(CMD_IOCTL, fd);
  block[3] = number;
  block[4] = in;
  block[5] = in_size;
  block[6] = out;
  block[7] = out_size;
  return block;
}

static void ioctlv(unsigned fd, unsigned number, unsigned in_count, unsigned io_count,
                   unsigned vectors)
{
  volatile unsigned* block = new_block(CMD_IOCTLV, fd);
  block[3] = number;
  block[4] = in_count;
  block[5] = io_count;
  block[6] = vectors;
  run();
}

static void map_mem2(void)
{
  unsigned hid4;
  __asm__ volatile("mfspr %0, 1011" : "=r"(hid4));
  __asm__ volatile("mtspr 1011, %0" : : "r"(hid4));
  __asm__ volatile("mtspr 541, %0\n\tmtspr 540, %1\n\tisync"
                   :
                   : "r"(0x10000002u), "r"(0x90001FFFu));
}

int main(void)
{
  map_mem2();
  volatile unsigned char* mem1 = (volatile unsigned char*)MEM1_DATA;
  volatile unsigned char* mem2 = (volatile unsigned char*)MEM2_DATA;
  for (unsigned i = 0; i < 256; ++i)
  {
    mem1[i] = (unsigned char)i;
    mem2[i] = (unsigned char)(255 - i);
  }

  /* 0 */ open_path("/dev/test/none");
  /* 1 */ unsigned fd = open_path("/dev/test/echo");
  /* 2 */ simple(CMD_CLOSE, fd, 0, 0);
  /* 3 */ fd = open_path("/dev/test/echo");
  /* 4: read 16 bytes into MEM2 */ simple(CMD_READ, fd, physical(MEM2_DATA + 0x100), 16);
  /* 5: write 8 bytes from MEM1 (0..7, sum 28) */ simple(CMD_WRITE, fd, physical(MEM1_DATA), 8);
  /* 6 */ simple(CMD_SEEK, fd, 0x40, 1);
  /* 7: ioctl 1 copies 12 bytes MEM1 -> MEM2 */
  ioctl_block(fd, 1, physical(MEM1_DATA), 12, physical(MEM2_DATA + 0x200), 12);
  run();
  /* 8: ioctlv 1 sums two in vectors (MEM1 0..3 = 6, MEM2 255..252 = 1014) into an io word */
  volatile unsigned* vectors = (volatile unsigned*)(MEM1_DATA + 0x400);
  vectors[0] = physical(MEM1_DATA);
  vectors[1] = 4;
  vectors[2] = physical(MEM2_DATA);
  vectors[3] = 4;
  vectors[4] = physical(MEM2_DATA + 0x300);
  vectors[5] = 4;
  ioctlv(fd, 1, 2, 1, physical((unsigned)vectors));
  /* 9: an ioctl the device does not know */
  ioctl_block(fd, 0x55, 0, 0, 0, 0);
  run();
  /* 10: ioctl 2 is answered later from another thread; 11, posted after it, comes back first */
  ioctl_block(fd, 2, 0, 0, 0, 0);
  start();
  ioctl_block(fd, 1, physical(MEM1_DATA), 4, physical(MEM2_DATA + 0x280), 4);
  start();
  wait_all();

  /* Outside input the kernel refuses before the device sees it. */
  /* 12: output buffer outside RAM */
  ioctl_block(fd, 1, physical(MEM1_DATA), 4, 0x20000000u, 4);
  run();
  /* 13: input size that wraps the address space */
  ioctl_block(fd, 1, physical(MEM1_DATA), 0xFFFFF000u, physical(MEM2_DATA + 0x280), 4);
  run();
  /* 14: 33 vectors */
  ioctlv(fd, 1, 32, 1, physical((unsigned)vectors));
  /* 15: a vector outside RAM */
  vectors[2] = 0x18000000u;
  ioctlv(fd, 1, 2, 1, physical((unsigned)vectors));
  /* 16: a path without a terminator within 64 bytes */
  volatile unsigned* block = new_block(CMD_OPEN, 0);
  volatile char* long_path = (volatile char*)(MEM1_DATA + 0x800);
  for (unsigned i = 0; i < 80; ++i)
    long_path[i] = 'a';
  block[3] = physical(MEM1_DATA + 0x800);
  run();
  /* 17: a read into a buffer past the end of MEM1 */
  simple(CMD_READ, fd, 0x017FFFF0u, 0x20);
  /* 18: an unknown command */
  simple(9, fd, 0, 0);

  /* 19: close, then 20: a request on the closed descriptor */
  simple(CMD_CLOSE, fd, 0, 0);
  simple(CMD_IOCTL, fd, 0, 0);

  /* 21-44: 24 opens fill the table; 45: one more */
  for (unsigned i = 0; i < 25; ++i)
    open_path("/dev/test/echo");

  GUEST_RESULTS[R_DONE] = 1;
  return 0;
}
