/* DVD: finds the data file in the file table the apploader left in RAM and reads it through
 * the DVD interface. The read runs while the main loop goes on; its interrupt ends it. Before
 * that, an optional file may ask for a longer or shorter run; it is read with the drive polled. */
#include "demo.h"

#define DATA_FILE "tide.txt"
#define DATA_MAX 0x4000
#define FIELDS_FILE "fields.txt"
/* Room for the digits and a line end or two; anything longer is not a field count. */
#define FIELDS_FILE_MAX 32
/* Polls of the drive before a read of the field count is given up. */
#define FIELDS_READ_POLLS 0x4000000u

static u8 s_data[DATA_MAX] __attribute__((aligned(32)));
static u8 s_fields_text[FIELDS_FILE_MAX] __attribute__((aligned(32)));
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

static int have_file_table(void)
{
  const u32 fst_address = LOW_FST_ADDRESS;
  return fst_address >= 0x80000000 && fst_address < 0x81800000;
}

/* Finds a file by name in the file table; 0 when it is not there. */
static int find_file(const char* name, u32* offset, u32* size)
{
  const u32 fst_address = LOW_FST_ADDRESS;
  const volatile u32* fst = (const volatile u32*)fst_address;
  const u32 entries = fst[2];
  const char* names = (const char*)(fst_address + entries * 12);
  for (u32 i = 1; i < entries && i < 0x10000; ++i)
  {
    const u32 word = fst[3 * i];
    if ((word >> 24) == 0 && name_equals(names + (word & 0xFFFFFF), name))
    {
      *offset = fst[3 * i + 1];
      *size = fst[3 * i + 2];
      return 1;
    }
  }
  return 0;
}

/* Starts a read of `length` bytes (a multiple of 32) into `buffer`, with the interrupt masks
 * given. */
static void start_read(u8* buffer, u32 offset, u32 length, u32 masks)
{
  cache_invalidate(buffer, length);
  DI_SR = masks | DI_SR_TCINT | DI_SR_DEINT;
  DI_CMD(0) = DI_CMD_READ;
  DI_CMD(1) = offset >> 2;
  DI_CMD(2) = length;
  DI_MAR = PHYS(buffer);
  DI_LENGTH = length;
  DI_CR = DI_CR_TSTART;
}

/* The field count as decimal digits, then nothing but line ends and spaces; 0 when the text
 * is anything else or the count is out of range. */
static u32 parse_field_count(const u8* text, u32 size)
{
  u32 value = 0;
  u32 i = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
  {
    value = value * 10 + (u32)(text[i] - '0');
    if (value > DEMO_FIELDS_MAX)
      return 0;
  }
  if (i == 0)
    return 0;
  for (; i < size; ++i)
  {
    if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ')
      return 0;
  }
  return value;
}

u32 dvd_field_count(void)
{
  u32 offset = 0, size = 0;
  if (!have_file_table() || !find_file(FIELDS_FILE, &offset, &size))
    return DEMO_FIELDS;
  u32 fields = 0;
  if (size != 0 && size <= FIELDS_FILE_MAX)
  {
    /* Interrupts are still off: the drive is polled, its interrupts left masked. */
    start_read(s_fields_text, offset, FIELDS_FILE_MAX, 0);
    u32 status = 0;
    for (u32 poll = 0; poll < FIELDS_READ_POLLS && status == 0; ++poll)
      status = DI_SR & (DI_SR_TCINT | DI_SR_DEINT);
    DI_SR = DI_SR_TCINT | DI_SR_DEINT;
    if (status == DI_SR_TCINT)
      fields = parse_field_count(s_fields_text, size);
  }
  if (fields == 0)
  {
    OSReport("dvd: %s holds no field count from 1 to %u; running %u fields\n", FIELDS_FILE,
             DEMO_FIELDS_MAX, DEMO_FIELDS);
    return DEMO_FIELDS;
  }
  OSReport("dvd: %s asks for %u fields\n", FIELDS_FILE, fields);
  return fields;
}

void dvd_start(void)
{
  if (!have_file_table())
  {
    RESULTS[R_DVD_STATUS] = DVD_NO_FST;
    OSReport("dvd: no file table in RAM\n");
    return;
  }
  u32 offset = 0;
  s_size = 0;
  find_file(DATA_FILE, &offset, &s_size);
  if (s_size == 0 || s_size > DATA_MAX)
  {
    RESULTS[R_DVD_STATUS] = DVD_NOT_FOUND;
    OSReport("dvd: %s not on the disc\n", DATA_FILE);
    return;
  }
  const u32 length = (s_size + 31) & ~31u;
  g_dvd_status = 0;
  start_read(s_data, offset, length, DI_SR_TCINTMASK | DI_SR_DEINTMASK);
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
