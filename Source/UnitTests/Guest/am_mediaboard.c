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
 *   [15] DISR after an unlisted command byte
 * With GUEST_PARAMS[2] = 1 it runs the board's socket commands instead, against a Python server
 * that the rules reach at 192.168.29.152:5003 and a Python client that connects to the game's
 * seat (192.168.29.151:5000, which the rules put on 127.0.0.1:5010), and reads back:
 *   [16] socket, [17] connect, [18] send of "ping from the guest", [19] recv's length,
 *   [20] recv's first word (the server answers "pong:" and the data), [21] closesocket
 *   [22] socket, [23] bind, [24] listen, [25] accept before the client came, [26] the last error
 *   then, [27] the socket accept gave once the client came, [28] the port and [29] the address
 *   of its address record (the guest's view, network byte order), [30] recv's length and [31]
 *   its first word
 *   [32] select over the two sockets with a 0-second record, [33] its read set's first word
 *   [34] socket through the register block and [35] its closesocket there */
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

/* Stores bytes (at most 32) into the DMA buffer a word at a time, padded with zeros to the 32
 * bytes a DVD transfer moves, and writes them at a board offset. */
static void write_bytes_to_board(unsigned int offset, const unsigned char* bytes, unsigned int size)
{
  volatile unsigned int* const words = (volatile unsigned int*)buffer;
  unsigned char padded[32];
  unsigned int i;
  for (i = 0; i < 32; ++i)
    padded[i] = i < size ? bytes[i] : 0;
  for (i = 0; i < 32; i += 4)
    words[i / 4] = ((unsigned int)padded[i] << 24) | (padded[i + 1] << 16) |
                   (padded[i + 2] << 8) | padded[i + 3];
  command(0xAA, offset, 32, BUFFER);
}

#define NET 0x89040200u
#define ADDRESS (NET + 0x100)
#define ADDRESS_LENGTH (NET + 0x120)
#define READ_SET (NET + 0x140)
#define TIMEOUT (NET + 0x180)
#define DATA (NET + 0x400)
#define TEXT (NET + 0x800)

/* A command block with its ID and up to five parameters (little-endian), at a board offset. */
static void write_command(unsigned int offset, unsigned int id, const unsigned int* parameters,
                          unsigned int count)
{
  unsigned char bytes[32];
  unsigned int i, b;
  for (i = 0; i < 32; ++i)
    bytes[i] = 0;
  bytes[2] = id & 0xFF;
  bytes[3] = id >> 8;
  for (i = 0; i < count; ++i)
    for (b = 0; b < 4; ++b)
      bytes[8 + 4 * i + b] = (parameters[i] >> (8 * b)) & 0xFF;
  write_bytes_to_board(offset, bytes, 32);
}

/* One socket command through the network block; its result word. */
static unsigned int net(unsigned int id, unsigned int p0, unsigned int p1, unsigned int p2,
                        unsigned int p3, unsigned int p4)
{
  const unsigned int parameters[5] = {p0, p1, p2, p3, p4};
  write_command(0x89000200, id, parameters, 5);
  board_read(0x88000000, 32);
  board_read(0x89000000, 32);
  return le32(4);
}

/* The same through the register block, started by the execute command. */
static unsigned int reg(unsigned int id, unsigned int p0, unsigned int p1)
{
  const unsigned int parameters[2] = {p0, p1};
  write_command(0x84000020, id, parameters, 2);
  command(0xAB, 0, 0, 0);
  board_read(0x84000000, 32);
  return le32(4);
}

static void put_address(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                        unsigned int port)
{
  unsigned char record[16] = {0, 2, port >> 8, port & 0xFF, a, b, c, d};
  write_bytes_to_board(ADDRESS, record, 16);
}

static void socket_sequences(void)
{
  static const char ping[20] = "ping from the guest";
  static const unsigned char seat[16] = "192.168.29.151";
  unsigned char bytes[32];
  unsigned int s, listener, accepted = 0xFFFFFFFF, i;

  /* A client: connect, send, recv, close. */
  s = net(0x040B, 2, 1, 0, 0, 0);
  GUEST_RESULTS[16] = s;
  put_address(192, 168, 29, 152, 5003);
  GUEST_RESULTS[17] = net(0x0404, s, ADDRESS, 16, 0, 0);
  write_bytes_to_board(DATA, (const unsigned char*)ping, 20);
  GUEST_RESULTS[18] = net(0x040A, s, DATA, 19, 0, 0);
  GUEST_RESULTS[19] = net(0x0409, s, DATA + 0x100, 100, 0, 0);
  board_read(DATA + 0x100, 32);
  GUEST_RESULTS[20] = be32(0);
  GUEST_RESULTS[21] = net(0x0403, s, 0, 0, 0, 0);

  /* A listener on the game's seat, accepting without waiting. */
  write_bytes_to_board(TEXT, seat, 16);
  net(0x0415, TEXT, 0, 0, 0, 0);
  listener = net(0x040B, 2, 1, 0, 0, 0);
  GUEST_RESULTS[22] = listener;
  put_address(0, 0, 0, 0, 5000);
  GUEST_RESULTS[23] = net(0x0402, listener, ADDRESS, 16, 0, 0);
  GUEST_RESULTS[24] = net(0x0408, listener, 4, 0, 0, 0);
  for (i = 0; i < 16; ++i)
    bytes[i] = i == 0 ? 16 : 0;
  write_bytes_to_board(ADDRESS_LENGTH, bytes, 16);
  GUEST_RESULTS[25] = net(0x0401, listener, ADDRESS, ADDRESS_LENGTH, 0, 0);
  GUEST_RESULTS[26] = net(0x0411, listener, 0, 0, 0, 0);
  for (i = 0; i < 1000000 && accepted == 0xFFFFFFFF; ++i)
    accepted = net(0x0401, listener, ADDRESS, ADDRESS_LENGTH, 0, 0);
  GUEST_RESULTS[27] = accepted;
  board_read(ADDRESS, 32);
  GUEST_RESULTS[28] = (buffer[2] << 8) | buffer[3];
  GUEST_RESULTS[29] = be32(4);
  GUEST_RESULTS[30] = net(0x0409, accepted, DATA, 5, 0, 0);
  board_read(DATA, 32);
  GUEST_RESULTS[31] = be32(0);

  /* select over both with a record of 0 seconds. */
  if (accepted >= 64)
    return;
  for (i = 0; i < 32; ++i)
    bytes[i] = 0;
  write_bytes_to_board(TIMEOUT, bytes, 32);
  bytes[listener / 8] |= 1 << (listener % 8);
  bytes[accepted / 8] |= 1 << (accepted % 8);
  write_bytes_to_board(READ_SET, bytes, 32);
  GUEST_RESULTS[32] = net(0x040C, 64, READ_SET, 0, 0, TIMEOUT);
  board_read(READ_SET, 32);
  GUEST_RESULTS[33] = be32(0);

  /* The register block reaches socket and closesocket too. */
  s = reg(0x040B, 2, 1);
  GUEST_RESULTS[34] = s;
  GUEST_RESULTS[35] = reg(0x0403, s, 0);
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
  for (i = 0; i < 40; ++i)
    GUEST_RESULTS[i] = 0;
  keys[0] = low_word(0);
  keys[1] = low_word(4);
  keys[2] = low_word(8);
  if (GUEST_PARAMS[2] == 1)
  {
    socket_sequences();
    GUEST_RESULTS[0] = 1;
    for (;;)
      ;
  }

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
