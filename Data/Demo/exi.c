/* Expansion interface: the real-time clock and the SRAM of the IPL chip (channel 0,
 * device 1). */
#include "demo.h"

/* Device number within channel 0, turned into the chip-select bit by EXI_CSR_CS. */
#define IPL_DEVICE 1
#define IPL_RTC 0x20000000
#define IPL_SRAM 0x20000100
#define SRAM_SIZE 64

static u8 s_sram[SRAM_SIZE] __attribute__((aligned(32)));

static void exi_wait(void)
{
  /* The spin is bounded: after 100000 polls the wait returns even if the transfer bit is still
     set, and the caller goes on. */
  u32 spins = 0;
  while ((EXI_CR(0) & EXI_CR_TSTART) && ++spins < 100000)
    ;
}

static void ipl_select(void)
{
  EXI_CSR(0) = EXI_CSR_CLK(3) | EXI_CSR_CS(IPL_DEVICE) | EXI_CSR_TCINT;
}

static void ipl_deselect(void)
{
  EXI_CSR(0) = EXI_CSR_TCINT;
}

static void ipl_command(u32 command)
{
  EXI_DATA(0) = command;
  EXI_CR(0) = EXI_CR_TLEN(4) | EXI_CR_WRITE | EXI_CR_TSTART;
  exi_wait();
}

static u32 rtc_read(void)
{
  /* The command and the reply are two four-byte transfers under one chip select; deselecting
     between them would end the command before its answer. */
  ipl_select();
  ipl_command(IPL_RTC);
  EXI_CR(0) = EXI_CR_TLEN(4) | EXI_CR_READ | EXI_CR_TSTART;
  exi_wait();
  const u32 seconds = EXI_DATA(0);
  ipl_deselect();
  return seconds;
}

static void sram_read(void)
{
  /* The transfer writes RAM behind the data cache, so old lines must go first or the CPU would
     read stale bytes. The buffer is aligned and exactly two lines long, so no neighbour loses
     data. */
  cache_invalidate(s_sram, sizeof(s_sram));
  ipl_select();
  ipl_command(IPL_SRAM);
  EXI_MAR(0) = PHYS(s_sram);
  EXI_LEN(0) = sizeof(s_sram);
  EXI_CR(0) = EXI_CR_DMA | EXI_CR_READ | EXI_CR_TSTART;
  exi_wait();
  ipl_deselect();
}

void exi_run(void)
{
  /* Two reads in a row may straddle a tick, so the second may equal the first or be one more. */
  const u32 first = rtc_read();
  const u32 second = rtc_read();
  RESULTS[R_RTC_OK] = first != 0 && second >= first && second - first < 2;
  OSReport("exi: clock reads %u seconds since 2000\n", second);

  sram_read();
  /* The checksum pair covers the halfwords from the RTC bias (offset 12 here, 16 in the
   * whole SRAM) to the flags byte. */
  u32 sum = 0, inverse = 0;
  /* Four big-endian halfwords are summed. If all were zero, sum would be 0 and inverse 4 * 0xFFFF
     = 0x3FFFC, compared as 0xFFFC. */
  for (u32 offset = 12; offset < 20; offset += 2)
  {
    const u32 word = ((u32)s_sram[offset] << 8) | s_sram[offset + 1];
    sum += word;
    inverse += ~word & 0xFFFF;
  }
  const u32 stored = ((u32)s_sram[0] << 8) | s_sram[1];
  const u32 stored_inverse = ((u32)s_sram[2] << 8) | s_sram[3];
  RESULTS[R_SRAM_OK] = (sum & 0xFFFF) == stored && (inverse & 0xFFFF) == stored_inverse;
  RESULTS[R_SRAM_FLAGS] = s_sram[19];
  OSReport("exi: SRAM checksum %s, flags %02x, language %u\n",
           RESULTS[R_SRAM_OK] ? "good" : "bad", s_sram[19], s_sram[18]);
}
