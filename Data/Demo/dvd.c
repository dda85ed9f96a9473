/* DVD: finds the data file in the file table the apploader left in RAM and reads it through
 * the DVD interface. The read runs while the main loop goes on; its interrupt ends it. */
#include "demo.h"

#define DATA_FILE "tide.txt"
#define DATA_MAX 0x4000

static u8 s_data[DATA_MAX] __attribute__((aligned(32)));
static u32 s_size;
static int s_busy;

static int name_equals(const char* a, const char* b)
{
  while (*a != 0 && *a == *b)
  {
    ++a;
    ++b;
  }
  return *a == *b;
}

void dvd_interrupt(void)
{
  const u32 status = DI_SR;
  g_dvd_status |= status & (DI_SR_TCINT | DI_SR_DEINT);
  /* Acknowledge, keeping the masks. */
  DI_SR = (status & (DI_SR_TCINTMASK | DI_SR_DEINTMASK)) | DI_SR_TCINT | DI_SR_DEINT;
}

void dvd_start(void)
{
  const u32 fst_address = LOW_FST_ADDRESS;
  if (fst_address < 0x80000000 || fst_address >= 0x81800000)
  {
    RESULTS[R_DVD_STATUS] = DVD_NO_FST;
    OSReport("dvd: no file table in RAM\n");
    return;
  }
  const volatile u32* fst = (const volatile u32*)fst_address;
  const u32 entries = fst[2];
  const char* names = (const char*)(fst_address + entries * 12);
  u32 offset = 0;
  s_size = 0;
  for (u32 i = 1; i < entries && i < 0x10000; ++i)
  {
    const u32 word = fst[3 * i];
    if ((word >> 24) == 0 && name_equals(names + (word & 0xFFFFFF), DATA_FILE))
    {
      offset = fst[3 * i + 1];
      s_size = fst[3 * i + 2];
      break;
    }
  }
  if (s_size == 0 || s_size > DATA_MAX)
  {
    RESULTS[R_DVD_STATUS] = DVD_NOT_FOUND;
    OSReport("dvd: %s not on the disc\n", DATA_FILE);
    return;
  }
  const u32 length = (s_size + 31) & ~31u;
  cache_invalidate(s_data, length);
  g_dvd_status = 0;
  DI_SR = DI_SR_TCINTMASK | DI_SR_DEINTMASK | DI_SR_TCINT | DI_SR_DEINT;
  DI_CMD(0) = DI_CMD_READ;
  DI_CMD(1) = offset >> 2;
  DI_CMD(2) = length;
  DI_MAR = PHYS(s_data);
  DI_LENGTH = length;
  DI_CR = DI_CR_TSTART;
  s_busy = 1;
  RESULTS[R_DVD_SIZE] = s_size;
  OSReport("dvd: reading %s, %u bytes at disc offset %08x\n", DATA_FILE, s_size, offset);
}

void dvd_field(void)
{
  if (!s_busy || g_dvd_status == 0)
    return;
  s_busy = 0;
  if (g_dvd_status & DI_SR_DEINT)
  {
    RESULTS[R_DVD_STATUS] = DVD_ERROR;
    OSReport("dvd: the drive reported an error\n");
    return;
  }
  RESULTS[R_DVD_STATUS] = DVD_OK;
  RESULTS[R_DVD_HASH] = fnv1a(FNV_START, s_data, s_size);
  /* The file's first line. */
  char line[64];
  u32 n = 0;
  while (n < s_size && n < sizeof(line) - 1 && s_data[n] != '\n')
  {
    line[n] = (char)s_data[n];
    ++n;
  }
  line[n] = 0;
  OSReport("dvd: read it: \"%s\"\n", line);
}

void dvd_finish(void)
{
  if (s_busy)
  {
    s_busy = 0;
    RESULTS[R_DVD_STATUS] = DVD_TIMEOUT;
    OSReport("dvd: the read did not finish\n");
  }
}
