/* PowerPC special registers and cache operations. */
#pragma once

#include "hw.h"

#define MSR_EE 0x8000
#define SPR_HID2 920
#define SPR_GQR(n) (912 + (n))

/* The register number is encoded in the instruction, so spr must be a compile-time constant here
   and in MTSPR. */
#define MFSPR(spr)                                                                             \
  ({                                                                                           \
    u32 value_;                                                                                \
    __asm__ volatile("mfspr %0, %1" : "=r"(value_) : "i"(spr));                                \
    value_;                                                                                    \
  })
#define MTSPR(spr, value) __asm__ volatile("mtspr %0, %1" : : "i"(spr), "r"(value))

static inline u32 cpu_msr(void)
{
  u32 msr;
  __asm__ volatile("mfmsr %0" : "=r"(msr));
  return msr;
}

static inline void cpu_set_msr(u32 msr)
{
  /* The isync makes the instructions that follow run under the new MSR. */
  __asm__ volatile("mtmsr %0\n isync" : : "r"(msr) : "memory");
}

static inline void cpu_enable_interrupts(void)
{
  /* Read, change and write back, so the other MSR bits keep their values. */
  cpu_set_msr(cpu_msr() | MSR_EE);
}

static inline void cpu_disable_interrupts(void)
{
  cpu_set_msr(cpu_msr() & ~MSR_EE);
}

static inline void cpu_set_dec(u32 value)
{
  __asm__ volatile("mtdec %0" : : "r"(value));
}

/* The 64-bit time base, read so that the halves belong together. */
static inline u64 cpu_time_base(void)
{
  u32 upper, lower, again;
  do
  {
    /* If the low half wraps between the reads, the upper halves differ, say 5 and then 6, and the
       loop reads again; otherwise the result could be off by 2^32 ticks. */
    __asm__ volatile("mftbu %0\n mftb %1\n mftbu %2" : "=r"(upper), "=r"(lower), "=r"(again));
  } while (upper != again);
  return ((u64)upper << 32) | lower;
}

/* Time-base ticks per second: a quarter of the bus clock. */
static inline u32 cpu_time_base_rate(void)
{
  /* A zero clock word in low memory falls back to 162 MHz, which gives 40500000 ticks per second. */
  const u32 bus = LOW_BUS_CLOCK;
  return (bus != 0 ? bus : 162000000) / 4;
}

void cache_flush(const void* start, u32 length);
void cache_invalidate(void* start, u32 length);
void cache_sync_code(void* start, u32 length);
