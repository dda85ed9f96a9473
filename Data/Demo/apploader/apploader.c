/* The demo disc's apploader: loaded at 0x81200000 by the boot, it hands out three functions.
 * main names one disc read at a time (the disc header's layout words, the DOL header, each DOL
 * section, the file table) and close returns the DOL's entry point. */
#include "../lib/hw.h"

typedef void (*Report)(const char* format, ...);

#define LOW_MEMORY_SIZE (*(volatile u32*)0x80000028)
#define LOW_ARENA_HIGH (*(volatile u32*)0x80000034)
#define LOW_FST (*(volatile u32*)0x80000038)
#define LOW_FST_MAX (*(volatile u32*)0x8000003C)

#define DOL_TEXT_SECTIONS 7
#define DOL_SECTIONS 18

struct DolHeader
{
  u32 offset[DOL_SECTIONS];
  u32 address[DOL_SECTIONS];
  u32 size[DOL_SECTIONS];
  u32 bss_address;
  u32 bss_size;
  u32 entry;
  u32 padding[7];
};

enum Step
{
  STEP_LAYOUT,
  STEP_DOL_HEADER,
  STEP_SECTIONS,
  STEP_FST,
  STEP_DONE,
};

static u32 s_layout[8] __attribute__((aligned(32)));
static struct DolHeader s_dol __attribute__((aligned(32)));
static Report s_report;
static u32 s_step;
static u32 s_section;

static void app_init(Report report)
{
  s_report = report;
  s_step = STEP_LAYOUT;
  s_report("apploader: DKVN35 demo\n");
}

static int app_main(void** address, u32* length, u32* offset)
{
  switch (s_step)
  {
  case STEP_LAYOUT:
    /* Disc header words 0x420-0x43F: DOL offset, FST offset, FST size, FST maximum size. */
    *address = s_layout;
    *length = sizeof(s_layout);
    *offset = 0x420;
    s_step = STEP_DOL_HEADER;
    return 1;
  case STEP_DOL_HEADER:
    *address = &s_dol;
    *length = sizeof(s_dol);
    *offset = s_layout[0];
    s_step = STEP_SECTIONS;
    s_section = 0;
    return 1;
  case STEP_SECTIONS:
    if (s_section == 0)
    {
      for (u32 i = 0; i < s_dol.bss_size; ++i)
        ((volatile u8*)s_dol.bss_address)[i] = 0;
    }
    while (s_section < DOL_SECTIONS && s_dol.size[s_section] == 0)
      ++s_section;
    if (s_section < DOL_SECTIONS)
    {
      *address = (void*)s_dol.address[s_section];
      *length = s_dol.size[s_section];
      *offset = s_layout[0] + s_dol.offset[s_section];
      ++s_section;
      return 1;
    }
    s_step = STEP_FST;
    /* fall through */
  case STEP_FST:
  {
    /* The file table goes to the top of RAM, where the game's OS expects it. */
    const u32 top = 0x80000000 | (LOW_MEMORY_SIZE != 0 ? LOW_MEMORY_SIZE : 0x01800000);
    const u32 fst = (top - s_layout[3]) & ~31u;
    LOW_FST = fst;
    LOW_FST_MAX = s_layout[3];
    LOW_ARENA_HIGH = fst;
    *address = (void*)fst;
    *length = s_layout[2];
    *offset = s_layout[1];
    s_step = STEP_DONE;
    s_report("apploader: file table of %u bytes at %x\n", s_layout[2], fst);
    return 1;
  }
  default:
    return 0;
  }
}

static void* app_close(void)
{
  s_report("apploader: entry point %x\n", s_dol.entry);
  return (void*)s_dol.entry;
}

void apploader_entry(void** init, void** main, void** close)
{
  *init = (void*)app_init;
  *main = (void*)app_main;
  *close = (void*)app_close;
}
