/* The memory card in slot A (expansion interface channel 0, device 0), driven as a game's card
 * library would: the demo finds the card, reads its current allocation table and directory,
 * drops the save an earlier run left (after reporting it), allocates a block, writes the new
 * table and directory to the other copies with their counters raised, writes the save's data
 * and reads everything back. Reads go by DMA, a 512-byte page each; page programs go 128
 * bytes at a time through immediate transfers. The results do not depend on what the card held
 * before: a second run over the same card reports the first run's save in its text only. */
#include "demo.h"

#define CARD_CHANNEL 0
#define CARD_DEVICE 0
#define CARD_BLOCK 8192
#define CARD_READ 512
#define CARD_PAGE 128
#define CARD_ENTRIES 127
#define CARD_ENTRY_SIZE 64
#define CARD_FIRST_SAVE_BLOCK 5
#define CARD_DIR_COUNTER 8186
#define CARD_DIR_CHECKSUM 8188
#define CARD_BAT_COUNTER 4
#define CARD_BAT_FREE 6
#define CARD_BAT_LAST 8
#define CARD_BAT_MAP 10
#define CARD_CHAIN_END 0xFFFF
#define CARD_SPIN_LIMIT 50000000u
#define CARD_STATUS_READY 0x01

/* The demo's save: the disc's game and maker codes, one block. */
static const char s_game[4] = {'D', 'K', 'V', 'N'};
static const char s_maker[2] = {'3', '5'};
static const char s_name[] = "velmora-demo";
#define SAVE_MAGIC 0x564C4D53u /* 'VLMS' */

static u8 s_dir[CARD_BLOCK] __attribute__((aligned(32)));
static u8 s_bat[CARD_BLOCK] __attribute__((aligned(32)));
static u8 s_page[CARD_READ] __attribute__((aligned(32)));
static u8 s_data[CARD_PAGE] __attribute__((aligned(32)));

static u32 get16(const u8* p)
{
  return ((u32)p[0] << 8) | p[1];
}

static u32 get32(const u8* p)
{
  return (get16(p) << 16) | get16(p + 2);
}

static void put16(u8* p, u32 value)
{
  p[0] = (u8)(value >> 8);
  p[1] = (u8)value;
}

static void put32(u8* p, u32 value)
{
  put16(p, value >> 16);
  put16(p + 2, value);
}

static int bytes_equal(const void* a, const void* b, u32 length)
{
  const u8* x = (const u8*)a;
  const u8* y = (const u8*)b;
  for (u32 i = 0; i < length; ++i)
  {
    if (x[i] != y[i])
      return 0;
  }
  return 1;
}

static void bytes_copy(void* to, const void* from, u32 length)
{
  u8* d = (u8*)to;
  const u8* s = (const u8*)from;
  for (u32 i = 0; i < length; ++i)
    d[i] = s[i];
}

static void bytes_fill(void* to, u8 value, u32 length)
{
  u8* d = (u8*)to;
  for (u32 i = 0; i < length; ++i)
    d[i] = value;
}

/* The card's checksum pair over big-endian halfwords; 0xFFFF is stored as 0. */
static void checksums(const u8* data, u32 length, u32* sum, u32* inverse)
{
  u32 s = 0, v = 0;
  for (u32 i = 0; i < length; i += 2)
  {
    const u32 word = get16(data + i);
    s += word;
    v += ~word & 0xFFFF;
  }
  s &= 0xFFFF;
  v &= 0xFFFF;
  *sum = s == 0xFFFF ? 0 : s;
  *inverse = v == 0xFFFF ? 0 : v;
}

static int card_wait(void)
{
  u32 spins = 0;
  while ((EXI_CR(CARD_CHANNEL) & EXI_CR_TSTART) && ++spins < CARD_SPIN_LIMIT)
    ;
  return spins < CARD_SPIN_LIMIT;
}

static void card_select(void)
{
  EXI_CSR(CARD_CHANNEL) = EXI_CSR_CLK(4) | EXI_CSR_CS(CARD_DEVICE) | EXI_CSR_TCINT;
}

static void card_deselect(void)
{
  EXI_CSR(CARD_CHANNEL) = EXI_CSR_TCINT;
}

static int card_out(u32 data, u32 bytes)
{
  EXI_DATA(CARD_CHANNEL) = data;
  EXI_CR(CARD_CHANNEL) = EXI_CR_TLEN(bytes) | EXI_CR_WRITE | EXI_CR_TSTART;
  return card_wait();
}

static u32 card_in(u32 bytes)
{
  EXI_CR(CARD_CHANNEL) = EXI_CR_TLEN(bytes) | EXI_CR_READ | EXI_CR_TSTART;
  card_wait();
  return EXI_DATA(CARD_CHANNEL);
}

/* A command byte and the four address bytes of a read or a page program. */
static int card_address(u32 command, u32 address)
{
  return card_out((command << 24) | (((address >> 17) & 0xFF) << 16) |
                      (((address >> 9) & 0xFF) << 8) | ((address >> 7) & 3),
                  4) &&
         card_out((address & 0x7F) << 24, 1);
}

static u32 card_status(void)
{
  card_select();
  card_out(0x83000000, 1);
  const u32 status = card_in(1) >> 24;
  card_deselect();
  return status;
}

/* Erases and programs finish later; the status byte's ready bit says when. */
static int card_wait_ready(void)
{
  for (u32 polls = 0; polls < 100000; ++polls)
  {
    if (card_status() & CARD_STATUS_READY)
      return 1;
  }
  return 0;
}

/* The card's size in megabits from its identify reply, 0 when nothing answers. */
static u32 card_identify(void)
{
  card_select();
  card_out(0x00000000, 1);
  const u32 first = card_in(1) >> 24;
  const u32 size = card_in(4);
  card_deselect();
  return first == 0x80 ? size : 0;
}

static int card_read_page(u32 address, u8* to)
{
  cache_invalidate(to, CARD_READ);
  card_select();
  int ok = card_address(0x52, address);
  EXI_MAR(CARD_CHANNEL) = PHYS(to);
  EXI_LEN(CARD_CHANNEL) = CARD_READ;
  EXI_CR(CARD_CHANNEL) = EXI_CR_DMA | EXI_CR_READ | EXI_CR_TSTART;
  ok = card_wait() && ok;
  card_deselect();
  cache_invalidate(to, CARD_READ);
  return ok;
}

static int card_read(u32 address, u8* to, u32 length)
{
  for (u32 done = 0; done < length; done += CARD_READ)
  {
    if (!card_read_page(address + done, to + done))
      return 0;
  }
  return 1;
}

static int card_erase(u32 address)
{
  card_select();
  card_out((0xF1u << 24) | (((address >> 17) & 0xFF) << 16) | (((address >> 9) & 0xFF) << 8), 3);
  card_deselect();
  return card_wait_ready();
}

static int card_program(u32 address, const u8* from)
{
  card_select();
  int ok = card_address(0xF2, address);
  for (u32 i = 0; i < CARD_PAGE; i += 4)
    ok = card_out(get32(from + i), 4) && ok;
  card_deselect();
  return card_wait_ready() && ok;
}

/* A whole block: erased, then programmed page by page. */
static int card_write_block(u32 block, const u8* from)
{
  const u32 address = block * CARD_BLOCK;
  if (!card_erase(address))
    return 0;
  for (u32 page = 0; page < CARD_BLOCK; page += CARD_PAGE)
  {
    if (!card_program(address + page, from + page))
      return 0;
  }
  return 1;
}

/* Of two copies the second is current when its counter is greater as a signed halfword. */
static u32 current_copy(u32 counter0, u32 counter1)
{
  return (short)counter1 > (short)counter0 ? 1 : 0;
}

static int load_current(u32 first_block, u32 counter_offset, u8* to, u32* copy)
{
  if (!card_read_page(first_block * CARD_BLOCK + (counter_offset & ~(CARD_READ - 1)), s_page))
    return 0;
  const u32 counter0 = get16(s_page + (counter_offset & (CARD_READ - 1)));
  if (!card_read_page((first_block + 1) * CARD_BLOCK + (counter_offset & ~(CARD_READ - 1)),
                      s_page))
  {
    return 0;
  }
  const u32 counter1 = get16(s_page + (counter_offset & (CARD_READ - 1)));
  *copy = current_copy(counter0, counter1);
  return card_read((first_block + *copy) * CARD_BLOCK, to, CARD_BLOCK);
}

static int is_demo_save(const u8* entry)
{
  return bytes_equal(entry, s_game, 4) && bytes_equal(entry + 4, s_maker, 2) &&
         bytes_equal(entry + 8, s_name, sizeof(s_name));
}

static u32 bat_next(u32 block)
{
  return get16(s_bat + CARD_BAT_MAP + 2 * (block - CARD_FIRST_SAVE_BLOCK));
}

static void bat_set(u32 block, u32 next)
{
  put16(s_bat + CARD_BAT_MAP + 2 * (block - CARD_FIRST_SAVE_BLOCK), next);
}

/* Frees the chain of a save; false when the chain is not sound. */
static int bat_free(u32 first, u32 count, u32 blocks)
{
  u32 block = first;
  for (u32 i = 0; i < count; ++i)
  {
    if (block < CARD_FIRST_SAVE_BLOCK || block >= blocks)
      return 0;
    const u32 next = bat_next(block);
    bat_set(block, 0);
    block = next;
  }
  put16(s_bat + CARD_BAT_FREE, get16(s_bat + CARD_BAT_FREE) + count);
  return 1;
}

/* One free block, searched from the one after the last allocated; 0 when the card is full. */
static u32 bat_allocate(u32 blocks)
{
  if (get16(s_bat + CARD_BAT_FREE) == 0)
    return 0;
  u32 block = get16(s_bat + CARD_BAT_LAST);
  for (u32 tries = CARD_FIRST_SAVE_BLOCK; tries < blocks; ++tries)
  {
    block = block + 1 >= blocks ? CARD_FIRST_SAVE_BLOCK : block + 1;
    if (bat_next(block) == 0)
    {
      bat_set(block, CARD_CHAIN_END);
      put16(s_bat + CARD_BAT_FREE, get16(s_bat + CARD_BAT_FREE) - 1);
      put16(s_bat + CARD_BAT_LAST, block);
      return block;
    }
  }
  return 0;
}

static void dir_fix_checksums(void)
{
  u32 sum, inverse;
  checksums(s_dir, CARD_DIR_CHECKSUM, &sum, &inverse);
  put16(s_dir + CARD_DIR_CHECKSUM, sum);
  put16(s_dir + CARD_DIR_CHECKSUM + 2, inverse);
}

static void bat_fix_checksums(void)
{
  u32 sum, inverse;
  checksums(s_bat + 4, CARD_BLOCK - 4, &sum, &inverse);
  put16(s_bat, sum);
  put16(s_bat + 2, inverse);
}

static int dir_checksums_good(const u8* dir)
{
  u32 sum, inverse;
  checksums(dir, CARD_DIR_CHECKSUM, &sum, &inverse);
  return get16(dir + CARD_DIR_CHECKSUM) == sum && get16(dir + CARD_DIR_CHECKSUM + 2) == inverse;
}

static int bat_checksums_good(const u8* bat)
{
  u32 sum, inverse;
  checksums(bat + 4, CARD_BLOCK - 4, &sum, &inverse);
  return get16(bat) == sum && get16(bat + 2) == inverse;
}

/* The save's one data page: a magic, the run number and a text. */
static void make_data(u32 run)
{
  bytes_fill(s_data, 0, CARD_PAGE);
  put32(s_data, SAVE_MAGIC);
  put32(s_data + 4, run);
  bytes_copy(s_data + 8, "Velmora Tidecoat demo save", 27);
}

static u32 card_save(void)
{
  const u32 mbits = card_identify();
  if (mbits == 0 || mbits > 128 || (mbits & (mbits - 1)) != 0)
  {
    OSReport("card: no memory card in slot A\n");
    return 0;
  }
  const u32 blocks = mbits * 16;

  /* The header's size field and checksums say whether the card is formatted. */
  if (!card_read_page(0, s_page))
    return 0;
  u32 sum, inverse;
  checksums(s_page, 508, &sum, &inverse);
  if (get16(s_page + 34) != mbits || get16(s_page + 508) != sum || get16(s_page + 510) != inverse)
  {
    OSReport("card: the card in slot A is not formatted\n");
    return 0;
  }

  u32 dir_copy, bat_copy;
  if (!load_current(3, CARD_BAT_COUNTER, s_bat, &bat_copy) ||
      !load_current(1, CARD_DIR_COUNTER, s_dir, &dir_copy))
  {
    OSReport("card: reading the card's tables failed\n");
    return 0;
  }
  if (!dir_checksums_good(s_dir) || !bat_checksums_good(s_bat))
  {
    OSReport("card: the card's directory or allocation table is damaged\n");
    return 0;
  }

  /* An earlier run's save is reported, then replaced. */
  u32 run = 1;
  u32 slot = CARD_ENTRIES;
  for (u32 i = 0; i < CARD_ENTRIES; ++i)
  {
    u8* entry = s_dir + i * CARD_ENTRY_SIZE;
    if (is_demo_save(entry))
    {
      const u32 first = get16(entry + 54);
      const u32 count = get16(entry + 56);
      u32 earlier = 0;
      if (first >= CARD_FIRST_SAVE_BLOCK && first < blocks &&
          card_read_page(first * CARD_BLOCK, s_page) && get32(s_page) == SAVE_MAGIC)
      {
        earlier = get32(s_page + 4);
      }
      OSReport("card: slot A holds the save of run %u (%u block at %u)\n", earlier, count, first);
      run = earlier + 1;
      if (!bat_free(first, count, blocks))
      {
        OSReport("card: the earlier save's blocks are not a sound chain\n");
        return 0;
      }
      bytes_fill(entry, 0xFF, CARD_ENTRY_SIZE);
    }
    if (slot == CARD_ENTRIES && get32(entry) == 0xFFFFFFFFu)
      slot = i;
  }
  if (slot == CARD_ENTRIES)
  {
    OSReport("card: the directory of slot A is full\n");
    return 0;
  }
  const u32 block = bat_allocate(blocks);
  if (block == 0)
  {
    OSReport("card: slot A has no free block\n");
    return 0;
  }

  /* The entry: codes, name, first block and count; the rest as a new save leaves it. */
  u8* entry = s_dir + slot * CARD_ENTRY_SIZE;
  bytes_fill(entry, 0, CARD_ENTRY_SIZE);
  bytes_copy(entry, s_game, 4);
  bytes_copy(entry + 4, s_maker, 2);
  entry[6] = 0xFF;
  bytes_copy(entry + 8, s_name, sizeof(s_name));
  put16(entry + 54, block);
  put16(entry + 56, 1);

  /* The table first, then the directory, each to the copy that is not current, then the data. */
  put16(s_bat + CARD_BAT_COUNTER, get16(s_bat + CARD_BAT_COUNTER) + 1);
  bat_fix_checksums();
  put16(s_dir + CARD_DIR_COUNTER, get16(s_dir + CARD_DIR_COUNTER) + 1);
  dir_fix_checksums();
  make_data(run);
  if (!card_write_block(3 + (bat_copy ^ 1), s_bat) ||
      !card_write_block(1 + (dir_copy ^ 1), s_dir) || !card_erase(block * CARD_BLOCK) ||
      !card_program(block * CARD_BLOCK, s_data))
  {
    OSReport("card: writing slot A failed\n");
    return 0;
  }

  /* Read back: the new copies are current and hold the entry, and the data came through. */
  u32 check_copy;
  if (!load_current(1, CARD_DIR_COUNTER, s_dir, &check_copy) || check_copy != (dir_copy ^ 1) ||
      !dir_checksums_good(s_dir) || !is_demo_save(s_dir + slot * CARD_ENTRY_SIZE) ||
      get16(s_dir + slot * CARD_ENTRY_SIZE + 54) != block)
  {
    OSReport("card: the directory did not read back\n");
    return 0;
  }
  if (!load_current(3, CARD_BAT_COUNTER, s_bat, &check_copy) || check_copy != (bat_copy ^ 1) ||
      !bat_checksums_good(s_bat) || bat_next(block) != CARD_CHAIN_END)
  {
    OSReport("card: the allocation table did not read back\n");
    return 0;
  }
  if (!card_read_page(block * CARD_BLOCK, s_page) || !bytes_equal(s_page, s_data, CARD_PAGE))
  {
    OSReport("card: the save's data did not read back\n");
    return 0;
  }
  OSReport("card: saved run %u to slot A (%u Mbit card, block %u)\n", run, mbits, block);
  return 1;
}

void card_run(void)
{
  RESULTS[R_CARD_OK] = card_save();
}
