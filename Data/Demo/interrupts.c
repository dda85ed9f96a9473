/* Exception vectors and the interrupt dispatcher. */
#include "demo.h"

volatile u32 g_vi_fields;
volatile u32 g_dec_count;
volatile u32 g_aid_count;
volatile u32 g_dvd_status;

extern const u32 vector_stub_0300[], vector_stub_0400[], vector_stub_0500[], vector_stub_0600[],
    vector_stub_0700[], vector_stub_0800[], vector_stub_0900[], vector_stub_0C00[],
    vector_stub_end[];
void demo_exit(void);

/* Copies one stub to its vector through the cached mapping. Its length is the distance to the next
   label, so the stubs must lie in memory in the order of the table. */
static void install(u32 vector, const u32* stub, const u32* stub_end)
{
  u32* target = (u32*)(0x80000000 | vector);
  const u32 words = (u32)(stub_end - stub);
  for (u32 i = 0; i < words; ++i)
    target[i] = stub[i];
  cache_sync_code(target, words * 4);
}

void irq_init(void)
{
  /* Nine labels for eight vectors: the last only marks where the 0xC00 stub ends. */
  static const u32* const stubs[] = {vector_stub_0300, vector_stub_0400, vector_stub_0500, vector_stub_0600,
                        vector_stub_0700, vector_stub_0800, vector_stub_0900, vector_stub_0C00,
                        vector_stub_end};
  static const u32 vectors[] = {0x300, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900, 0xC00};
  for (u32 i = 0; i < sizeof(vectors) / sizeof(vectors[0]); ++i)
    install(vectors[i], stubs[i], stubs[i + 1]);

  /* When nothing catches the menu return, the demo halts there. */
  *(volatile u32*)DEMO_MENU_RETURN = 0x48000000;
  cache_sync_code((void*)DEMO_MENU_RETURN, 4);

  PI_CAUSE = 0xFFFFFFFF & ~0x00010000;
  PI_MASK = PI_INT_VI | PI_INT_DSP | PI_INT_DI;
}

static void external_interrupt(void)
{
  /* Causes that are not enabled in the mask are ignored. The tests are independent, so several
     devices pending at once are served in one exception. */
  const u32 pending = PI_CAUSE & PI_MASK;
  if (pending & PI_INT_VI)
    vi_interrupt();
  if (pending & PI_INT_DSP)
    dsp_interrupt();
  if (pending & PI_INT_DI)
    dvd_interrupt();
}

void exception_dispatch(u32 vector, u32 srr0)
{
  switch (vector)
  {
  case 0x500:
    external_interrupt();
    return;
  case 0x900:
    ++g_dec_count;
    /* The decrementer does not reload itself; setting it again gives the next tick a millisecond
       later, 40500 ticks at a 162 MHz bus. */
    cpu_set_dec(cpu_time_base_rate() / 1000);
    return;
  default:
    /* The fault's details are stored before the results are sealed. */
    RESULTS[R_FAULT_VECTOR] = vector;
    RESULTS[R_FAULT_SRR0] = srr0;
    OSReport("demo: exception %x at %08x\n", vector, srr0);
    results_seal(STATE_FAULT);
    demo_exit();
  }
}

void timer_init(void)
{
  /* Stays 0 until timer_finish, which needs at least one decrementer exception, and so MSR_EE set,
     before it runs. */
  RESULTS[R_TIMER_OK] = 0;
  cpu_set_dec(cpu_time_base_rate() / 1000);
}

void timer_finish(void)
{
  RESULTS[R_TIMER_OK] = g_dec_count > 0;
}
