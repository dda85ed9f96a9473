/* Uses the USB interfaces as Wii software does, through the IPC registers: OH0 with a device
 * node and HIDv4 (MODE 0, an IOS before the USBv5 interfaces) or the USBv5 HID and VEN
 * interfaces (MODE 1). Each request is a case with a block of its own; hooks and device-change
 * requests stay posted while later cases run. Where the host must plug or unplug a device the
 * program asks for it and waits:
 *   GUEST_RESULTS[1] = n  asks for the host's step n; the host writes n to GO when it is done.
 * Records in GUEST_RESULTS:
 *   [0] 1 once every case has run
 *   [2] replies whose address was no posted request
 *   [8 + 2 * case] the case's result, then the place of its reply among all replies (from 1)
 * and the buffers the host reads at DATA + the offsets of its table. MODE 2 loops on requests
 * until the host sets STOP. */
#include "guest.h"
#include "ipc_client.h"

#define BLOCKS 0x80010000u
#define TABLES 0x80011000u
#define ARGS 0x80013000u
#define GO (*(volatile unsigned*)0x80017000u)
#define MODE (*(volatile unsigned*)0x80017004u)
#define STOP (*(volatile unsigned*)0x80017008u)
#define TRANSFERS (*(volatile unsigned*)0x8001700Cu)
#define DATA 0x80018000u

#define MAX_CASES 64
#define MAX_PENDING 8
#define NO_REPLY 0x7FFFFFFFu

enum
{
  R_DONE,
  R_STEP,
  R_STRAY,
  R_CASES = 8,
};

enum
{
  CMD_OPEN = 1,
  CMD_CLOSE = 2,
  CMD_IOCTL = 6,
  CMD_IOCTLV = 7,
};

static unsigned pending[MAX_PENDING];
static unsigned replies_taken;
static unsigned next_case;

static unsigned physical(unsigned address)
{
  return address & 0x3FFFFFFFu;
}

static volatile unsigned* block_of(unsigned c)
{
  return (volatile unsigned*)(BLOCKS + 0x40 * (c % MAX_CASES));
}

static unsigned args_of(unsigned c)
{
  return ARGS + 0x80 * (c % MAX_CASES);
}

static void record_reply(unsigned address)
{
  ++replies_taken;
  for (unsigned i = 0; i < MAX_PENDING; ++i)
  {
    if (pending[i] != 0 && physical((unsigned)block_of(pending[i] - 1)) == address)
    {
      const unsigned c = pending[i] - 1;
      GUEST_RESULTS[R_CASES + 2 * (c % MAX_CASES)] = block_of(c)[1];
      GUEST_RESULTS[R_CASES + 2 * (c % MAX_CASES) + 1] = replies_taken;
      pending[i] = 0;
      return;
    }
  }
  ++GUEST_RESULTS[R_STRAY];
}

static void on_ack(void)
{
}

static void on_reply(unsigned address)
{
  record_reply(address);
}

static int is_pending(unsigned c)
{
  for (unsigned i = 0; i < MAX_PENDING; ++i)
  {
    if (pending[i] == c + 1)
      return 1;
  }
  return 0;
}

static volatile unsigned* new_block(unsigned command, unsigned fd)
{
  volatile unsigned* block = block_of(next_case);
  for (unsigned i = 0; i < 16; ++i)
    block[i] = 0;
  block[0] = command;
  block[2] = fd;
  GUEST_RESULTS[R_CASES + 2 * (next_case % MAX_CASES)] = NO_REPLY;
  GUEST_RESULTS[R_CASES + 2 * (next_case % MAX_CASES) + 1] = 0;
  return block;
}

/* Posts the case being built and takes its acknowledgement; its reply may come later. */
static unsigned start(void)
{
  const unsigned c = next_case++;
  for (unsigned i = 0; i < MAX_PENDING; ++i)
  {
    if (pending[i] == 0)
    {
      pending[i] = c + 1;
      break;
    }
  }
  IPC_PPCMSG = physical((unsigned)block_of(c));
  IPC_PPCCTRL = CTRL_IRQS | CTRL_X1;
  while (!take_interrupt())
  {
  }
  return c;
}

static int wait_for(unsigned c)
{
  while (is_pending(c))
    take_interrupt();
  return (int)GUEST_RESULTS[R_CASES + 2 * (c % MAX_CASES)];
}

/* Posts the case being built and waits for its reply; its result. */
static int run(void)
{
  return wait_for(start());
}

/* Asks the host for its step n and waits until it is done. */
static void host_step(unsigned n)
{
  GUEST_RESULTS[R_STEP] = n;
  while (GO != n)
  {
  }
}

static void copy_string(unsigned address, const char* text)
{
  volatile char* out = (volatile char*)address;
  while ((*out++ = *text++) != 0)
  {
  }
}

static void fill(unsigned address, unsigned char value, unsigned size)
{
  volatile unsigned char* out = (volatile unsigned char*)address;
  for (unsigned i = 0; i < size; ++i)
    out[i] = value;
}

static void put8(unsigned address, unsigned value)
{
  *(volatile unsigned char*)address = (unsigned char)value;
}

static void put16(unsigned address, unsigned value)
{
  *(volatile unsigned short*)address = (unsigned short)value;
}

static void put32(unsigned address, unsigned value)
{
  *(volatile unsigned*)address = value;
}

static int open_path(const char* path)
{
  volatile unsigned* block = new_block(CMD_OPEN, 0);
  copy_string((unsigned)(block + 8), path);
  block[3] = physical((unsigned)(block + 8));
  block[4] = 1;
  return run();
}

static int close_fd(unsigned fd)
{
  new_block(CMD_CLOSE, fd);
  return run();
}

static void ioctl(unsigned fd, unsigned number, unsigned in, unsigned in_size, unsigned out,
                  unsigned out_size)
{
  volatile unsigned* block = new_block(CMD_IOCTL, fd);
  block[3] = number;
  block[4] = in != 0 ? physical(in) : 0;
  block[5] = in_size;
  block[6] = out != 0 ? physical(out) : 0;
  block[7] = out_size;
}

/* vectors: (address, size) pairs, in vectors first; copied into the case's own table. */
static void ioctlv(unsigned fd, unsigned number, unsigned in_count, unsigned io_count,
                   const unsigned* vectors)
{
  volatile unsigned* table = (volatile unsigned*)(TABLES + 0x80 * (next_case % MAX_CASES));
  for (unsigned i = 0; i < 2 * (in_count + io_count); ++i)
    table[i] = (i & 1) || vectors[i] == 0 ? vectors[i] : physical(vectors[i]);
  volatile unsigned* block = new_block(CMD_IOCTLV, fd);
  block[3] = number;
  block[4] = in_count;
  block[5] = io_count;
  block[6] = physical((unsigned)table);
}

/* OH0 ioctlv 12: max entries of a class into an io[1] of size bytes at out + 4. */
static int device_list(unsigned fd, unsigned max, unsigned device_class, unsigned size,
                       unsigned out)
{
  const unsigned a = args_of(next_case);
  put8(a, max);
  put8(a + 1, device_class);
  fill(out, 0xEE, 4 + size);
  const unsigned v[] = {a, 1, a + 1, 1, out, 1, out + 4, size};
  ioctlv(fd, 12, 2, 2, v);
  return run();
}

/* OH0 ioctlv 27, posted. */
static unsigned insertion_hook(unsigned fd, unsigned vid, unsigned pid)
{
  const unsigned a = args_of(next_case);
  put16(a, vid);
  put16(a + 2, pid);
  const unsigned v[] = {a, 2, a + 2, 2};
  ioctlv(fd, 27, 2, 0, v);
  return start();
}

/* A control request on an OH0 node: in[4] holds the length little-endian, io[0] is size
 * bytes filled with filler. */
static int node_control(unsigned fd, unsigned type, unsigned request, unsigned value,
                        unsigned index, unsigned length, unsigned out, unsigned size,
                        unsigned char filler)
{
  const unsigned a = args_of(next_case);
  put8(a, type);
  put8(a + 1, request);
  put16(a + 2, ((value & 0xFF) << 8) | (value >> 8));
  put16(a + 4, ((index & 0xFF) << 8) | (index >> 8));
  put16(a + 6, ((length & 0xFF) << 8) | (length >> 8));
  put8(a + 8, 0);
  fill(out, filler, size);
  const unsigned v[] = {a, 1, a + 1, 1, a + 2, 2, a + 4, 2, a + 6, 2, a + 8, 1, out, size};
  ioctlv(fd, 0, 6, 1, v);
  return run();
}

/* An interrupt request on an OH0 node: the u16 length at in[1], io[0] of size bytes. */
static int node_interrupt(unsigned fd, unsigned endpoint, unsigned length, unsigned out,
                          unsigned size)
{
  const unsigned a = args_of(next_case);
  put8(a, endpoint);
  put16(a + 2, length);
  fill(out, 0xEE, size);
  const unsigned v[] = {a, 1, a + 2, 2, out, size};
  ioctlv(fd, 2, 2, 1, v);
  return run();
}

/* HIDv4 ioctl 0 into a 0x600-byte list at out (size bytes given), posted. */
static unsigned hid4_device_change(unsigned fd, unsigned out, unsigned size)
{
  fill(out, 0xEE, 0x600);
  ioctl(fd, 0, 0, 0, out, size);
  return start();
}

/* HIDv4 interrupt (ioctl 3) on an IOS id; in_size bytes of input. */
static int hid4_interrupt(unsigned fd, unsigned ios_id, unsigned endpoint, unsigned length,
                          unsigned out, unsigned in_size)
{
  const unsigned a = args_of(next_case);
  fill(a, 0, 32);
  put32(a + 16, ios_id);
  put32(a + 20, endpoint);
  put32(a + 24, length);
  put32(a + 28, physical(out));
  fill(out, 0xEE, length);
  ioctl(fd, 3, a, in_size, 0, 0);
  return run();
}

/* USBv5 ioctl 1 into a 0x180-byte table at out, posted. */
static unsigned v5_device_change(unsigned fd, unsigned out)
{
  fill(out, 0xEE, 0x180);
  ioctl(fd, 1, 0, 0, out, 0x180);
  return start();
}

static void oh0_and_hidv4(void)
{
  /* The host has plugged the HID device 046d:c216 and the vendor-class pad 057e:0308 is not
   * plugged yet. */
  /* 0 */ const int oh0 = open_path("/dev/usb/oh0");
  /* 1: vendor class (0xFF): nothing; 2: HID class: the HID device */
  device_list(oh0, 8, 0xFF, 64, DATA);
  device_list(oh0, 8, 0x03, 64, DATA + 0x100);
  /* 3: io[1] of 24 bytes for 2 entries, 4: max 0 with 8 bytes, 5: max 255 with 8 bytes */
  device_list(oh0, 2, 0x03, 24, DATA + 0x200);
  device_list(oh0, 0, 0x03, 8, DATA + 0x300);
  device_list(oh0, 255, 0x03, 8, DATA + 0x400);
  /* 6: a hook for the present device is answered at once */
  wait_for(insertion_hook(oh0, 0x046D, 0xC216));
  /* 7: a hook for the pad waits for its plug (host step 1) */
  const unsigned pad_hook = insertion_hook(oh0, 0x057E, 0x0308);
  host_step(1);
  wait_for(pad_hook);
  /* 8: a hook that matches nothing, 9: cancelled by ioctl 31 */
  const unsigned lost_hook = insertion_hook(oh0, 0x1234, 0x5678);
  const unsigned a = args_of(next_case);
  put16(a, 0x1234);
  put16(a + 2, 0x5678);
  ioctl(oh0, 31, a, 4, 0, 0);
  run();
  wait_for(lost_hook);
  /* 10: the device list after the plug, vendor class */
  device_list(oh0, 8, 0xFF, 64, DATA + 0x500);

  /* 11, 12: node paths that name no device are refused at open */
  open_path("/dev/usb/oh0/57e/zz");
  open_path("/dev/usb/oh0/57e/308/x");
  /* 13: the HID device's node; 14: a second open of it */
  const int node = open_path("/dev/usb/oh0/46d/c216");
  open_path("/dev/usb/oh0/46d/c216");
  /* 15: a removal hook, 16: a second one */
  ioctl(node, 26, 0, 0, 0, 0);
  const unsigned removal = start();
  ioctl(node, 26, 0, 0, 0, 0);
  run();
  /* 17: a control request returns the script's bytes (the script holds the zeroed buffer the
   * request carries); 18: its length disagrees with io[0] */
  node_control(node, 0x80, 6, 0x0300, 0, 4, DATA + 0x600, 4, 0);
  node_control(node, 0x80, 6, 0x0300, 0, 4, DATA + 0x610, 8, 0xEE);
  /* 19: interrupt IN; 20: its length disagrees with io[0] */
  node_interrupt(node, 0x81, 8, DATA + 0x620, 8);
  node_interrupt(node, 0x81, 8, DATA + 0x630, 16);
  /* 21: closing the node answers the removal hook (15) -6 */
  close_fd(node);
  wait_for(removal);
  /* 22: opened again, 23: its removal hook answered 0 by the unplug (host step 2) */
  const int again = open_path("/dev/usb/oh0/46d/c216");
  ioctl(again, 26, 0, 0, 0, 0);
  const unsigned unplugged = start();
  host_step(2);
  wait_for(unplugged);
  /* 24 */ close_fd(again);

  /* HIDv4. 25: open; 26: a list buffer of the wrong size */
  const int hid = open_path("/dev/usb/hid");
  ioctl(hid, 0, 0, 0, DATA + 0x700, 0x400);
  run();
  /* 27: the first request is answered at once (the pad is no HID device) */
  wait_for(hid4_device_change(hid, DATA + 0x700, 0x600));
  /* 28: held until the HID device is plugged (host step 3) */
  const unsigned plug = hid4_device_change(hid, DATA + 0xD00, 0x600);
  host_step(3);
  wait_for(plug);
  /* 29: interrupt IN on IOS id 0; 30: an unknown IOS id; 31: a short input */
  hid4_interrupt(hid, 0, 0x81, 8, DATA + 0x1300, 32);
  hid4_interrupt(hid, 5, 0x81, 8, DATA + 0x1310, 32);
  hid4_interrupt(hid, 0, 0x81, 8, DATA + 0x1320, 31);
  /* 32: ioctl 6 */
  ioctl(hid, 6, 0, 0, 0, 0);
  run();
  /* 33: held until the unplug (host step 4) */
  const unsigned unplug = hid4_device_change(hid, DATA + 0x1400, 0x600);
  host_step(4);
  wait_for(unplug);
  /* 35: shutdown answers a waiting request (34) with -1 */
  const unsigned waiting = hid4_device_change(hid, DATA + 0x1A00, 0x600);
  ioctl(hid, 7, 0, 0, 0, 0);
  run();
  wait_for(waiting);
}

static void usbv5(void)
{
  /* The host has plugged the HID device and the vendor-class pad. */
  /* 0, 1: the two interfaces; 2: OH0 refuses opening on this IOS; 3: no node is made */
  const int hid = open_path("/dev/usb/hid");
  const int ven = open_path("/dev/usb/ven");
  open_path("/dev/usb/oh0");
  open_path("/dev/usb/oh0/46d/c216");
  /* 4, 5: the first device-change requests are answered at once */
  wait_for(v5_device_change(hid, DATA));
  wait_for(v5_device_change(ven, DATA + 0x200));
  /* 6: held until the HID device is unplugged (host step 1), 7: until it is back (step 2) */
  const unsigned unplug = v5_device_change(hid, DATA + 0x400);
  host_step(1);
  wait_for(unplug);
  const unsigned replug = v5_device_change(hid, DATA + 0x600);
  host_step(2);
  wait_for(replug);
  /* 8: device info of the replugged entry, alternate setting 1 */
  const unsigned a = args_of(next_case);
  fill(a, 0, 32);
  for (unsigned i = 0; i < 4; ++i)
    put8(a + i, *(volatile unsigned char*)(DATA + 0x600 + i));
  put8(a + 8, 1);
  fill(DATA + 0x800, 0xEE, 96);
  ioctl(hid, 3, a, 32, DATA + 0x800, 96);
  run();
  /* 9: version, 10: version with an input buffer */
  ioctl(ven, 0, 0, 0, DATA + 0x900, 32);
  run();
  fill(DATA + 0x920, 0xEE, 32);
  ioctl(ven, 0, a, 4, DATA + 0x920, 32);
  run();
  /* 11: the VEN table after the HID device's replug; 13: shutdown answers a waiting one (12) */
  wait_for(v5_device_change(ven, DATA + 0xA00));
  const unsigned waiting = v5_device_change(ven, DATA + 0xC00);
  ioctl(ven, 2, 0, 0, 0, 0);
  run();
  wait_for(waiting);
}

/* Loops on HIDv4 device-change requests and OH0 device lists while the host plugs and unplugs
 * the HID device, with an interrupt transfer after each change that lists it; counts the
 * transfers at TRANSFERS. Each request takes a fixed case, the device-change request 2. */
static void change_loop(void)
{
  const int hid = open_path("/dev/usb/hid");
  const int oh0 = open_path("/dev/usb/oh0");
  unsigned change = 0;
  while (!STOP)
  {
    next_case = 2;
    change = hid4_device_change(hid, DATA, 0x600);
    while (is_pending(change) && !STOP)
    {
      next_case = 3;
      device_list(oh0, 8, 0x03, 64, DATA + 0x900);
    }
    if (is_pending(change))
      break;
    if (*(volatile unsigned*)DATA != 0xFFFFFFFFu)
    {
      next_case = 4;
      hid4_interrupt(hid, 0, 0x81, 8, DATA + 0x800, 32);
      ++TRANSFERS;
    }
  }
  /* Shutdown answers the request still waiting. */
  next_case = 5;
  ioctl(hid, 7, 0, 0, 0, 0);
  run();
  wait_for(change);
}

int main(void)
{
  if (MODE == 0)
    oh0_and_hidv4();
  else if (MODE == 1)
    usbv5();
  else
    change_loop();
  GUEST_RESULTS[R_DONE] = 1;
  return 0;
}
