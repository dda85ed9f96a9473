/* EXI channel 0's registers and its immediate transfers, as the guest programs that drive a
 * device on that channel (memory card, broadband adapter) use them. */
#pragma once

#define REG32(a) (*(volatile unsigned int*)(a))
#define EXI0_STATUS REG32(0xCC006800)
#define EXI0_MAR REG32(0xCC006804)
#define EXI0_LENGTH REG32(0xCC006808)
#define EXI0_CONTROL REG32(0xCC00680C)
#define EXI0_DATA REG32(0xCC006810)

#define TC_INT 0x8u

/* Starts a transfer with these control bits and waits until the channel has done it. */
static inline void transfer(unsigned int control)
{
  EXI0_CONTROL = control | 1;
  while (EXI0_CONTROL & 1)
    ;
}

/* Writes the top `count` bytes of `data`. */
static inline void write_bytes(unsigned int data, unsigned int count)
{
  EXI0_DATA = data;
  transfer(((count - 1) << 4) | (1u << 2));
}

/* Reads `count` bytes into the top of the result. */
static inline unsigned int read_bytes(unsigned int count)
{
  transfer((count - 1) << 4);
  return EXI0_DATA;
}
