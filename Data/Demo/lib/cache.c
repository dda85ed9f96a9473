/*
 * Cache maintenance over byte ranges, in whole 32-byte lines: the start is rounded down, so lines
 * only partly covered at either end are included.
 */
#include "cpu.h"

#define LINE 32

void cache_flush(const void* start, u32 length)
{
  u32 address = (u32)start & ~(LINE - 1);
  const u32 end = (u32)start + length;
  for (; address < end; address += LINE)
    __asm__ volatile("dcbf 0, %0" : : "r"(address) : "memory");
  __asm__ volatile("sync" : : : "memory");
}

void cache_invalidate(void* start, u32 length)
{
  u32 address = (u32)start & ~(LINE - 1);
  const u32 end = (u32)start + length;
  /* Discards without writing back, so unsaved neighbours in a shared line are lost. */
  for (; address < end; address += LINE)
    __asm__ volatile("dcbi 0, %0" : : "r"(address) : "memory");
}

void cache_sync_code(void* start, u32 length)
{
  u32 address = (u32)start & ~(LINE - 1);
  const u32 end = (u32)start + length;
  /* The data line must reach memory before the instruction line is dropped, or old code could be
     fetched again. */
  for (; address < end; address += LINE)
    __asm__ volatile("dcbst 0, %0\n sync\n icbi 0, %0" : : "r"(address) : "memory");
  __asm__ volatile("sync\n isync" : : : "memory");
}
