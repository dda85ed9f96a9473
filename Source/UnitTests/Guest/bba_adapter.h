/* The broadband adapter on EXI channel 0, device 2, as the guest programs that drive it reach
 * it: its controller registers, its EXI-side registers and DMA to and from its memory. */
#pragma once

#include "exi_channel0.h"

#define SELECT_ADAPTER ((1u << 9) | (5u << 4))

static inline void dma(void* buffer, unsigned int length, unsigned int write)
{
  unsigned int polls;
  EXI0_MAR = (unsigned int)buffer & 0x1FFFFFFF;
  EXI0_LENGTH = length;
  EXI0_CONTROL = (write << 2) | 0x3;
  for (polls = 0; !(EXI0_STATUS & TC_INT) && polls < 10000000; ++polls)
    ;
  EXI0_STATUS = SELECT_ADAPTER | TC_INT;
}

static inline void mx_write(unsigned int address, const unsigned char* bytes, unsigned int count)
{
  unsigned int i;
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(0xC0000000 | (address << 8), 4);
  for (i = 0; i < count; ++i)
    write_bytes((unsigned int)bytes[i] << 24, 1);
  EXI0_STATUS = 0;
}

static inline void mx_write_byte(unsigned int address, unsigned char value)
{
  mx_write(address, &value, 1);
}

static inline unsigned int mx_read(unsigned int address, unsigned int count)
{
  unsigned int value;
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(0x80000000 | (address << 8), 4);
  value = read_bytes(count);
  EXI0_STATUS = 0;
  return value;
}

static inline unsigned int exi_read(unsigned int address, unsigned int count)
{
  unsigned int value;
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(address << 24, 2);
  value = read_bytes(count);
  EXI0_STATUS = 0;
  return value;
}

static inline void exi_write(unsigned int address, unsigned char value)
{
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(0x40000000 | (address << 24), 2);
  write_bytes((unsigned int)value << 24, 1);
  EXI0_STATUS = 0;
}

/* Reads `length` bytes (a multiple of 32) of controller memory from `address` by DMA. */
static inline void mx_dma_read(unsigned int address, void* buffer, unsigned int length)
{
  unsigned int i;
  EXI0_STATUS = SELECT_ADAPTER;
  write_bytes(0x80000000 | (address << 8), 4);
  dma(buffer, length, 0);
  EXI0_STATUS = 0;
  for (i = 0; i < length; i += 32)
    __asm__ volatile("dcbi 0,%0" : : "r"((unsigned char*)buffer + i));
}
