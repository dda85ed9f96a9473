/* An apploader of our own for the boot tests. The boot ROM calls its entry function, then init
 * with a report function, then main until main returns 0, then close, which returns the game's
 * entry point. main asks for one disc read per call: the DOL offset from the disc header, the
 * DOL header, then every DOL section to its load address. The variant word at the end of the
 * image selects a broken behaviour. */

typedef unsigned int u32;
typedef void (*report_fn)(const char* format, ...);

enum
{
  kNormal = 0,
  kMainNeverFinishes = 1, /* main asks for reads for ever */
};

/* The last word of the image: the test patches it to pick a variant. */
volatile u32 apploader_variant __attribute__((section(".variant"))) = kNormal;

static report_fn s_report;
static u32 s_state;
static u32 s_dol_offset;
static u32 s_section;

/* Scratch RAM the boot ROM leaves alone. */
#define SCRATCH_DISC_HEADER ((volatile u32*)0x81300100)
#define SCRATCH_DOL_HEADER ((volatile u32*)0x81300200)

static void init(report_fn report)
{
  s_report = report;
  s_state = 0;
  s_section = 0;
  report("apploader init %s %d\n", "ok", 17);
}

static int main_(void** address, u32* length, u32* offset)
{
  if (apploader_variant == kMainNeverFinishes)
  {
    *address = (void*)0x81300100;
    *length = 0x20;
    *offset = 0x420;
    return 1;
  }
  switch (s_state)
  {
  case 0:
    /* The DOL offset is the first word at disc offset 0x420. */
    *address = (void*)SCRATCH_DISC_HEADER;
    *length = 0x20;
    *offset = 0x420;
    s_state = 1;
    return 1;
  case 1:
    s_dol_offset = SCRATCH_DISC_HEADER[0];
    *address = (void*)SCRATCH_DOL_HEADER;
    *length = 0x100;
    *offset = s_dol_offset;
    s_state = 2;
    return 1;
  default:
    /* Sections 0-17: seven text, eleven data. */
    while (s_section < 18)
    {
      const u32 i = s_section++;
      const u32 size = SCRATCH_DOL_HEADER[0x90 / 4 + i];
      if (size == 0)
        continue;
      *address = (void*)SCRATCH_DOL_HEADER[0x48 / 4 + i];
      *length = size;
      *offset = s_dol_offset + SCRATCH_DOL_HEADER[i];
      return 1;
    }
    s_report("apploader loaded %d sections\n", (int)s_section);
    return 0;
  }
}

static void* close(void)
{
  return (void*)SCRATCH_DOL_HEADER[0xE0 / 4];
}

__attribute__((section(".text.start"))) void apploader_entry(void** init_out, void** main_out,
                                                             void** close_out)
{
  *init_out = (void*)init;
  *main_out = (void*)main_;
  *close_out = (void*)close;
}
