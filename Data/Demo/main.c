/* The bundled demo: sets the hardware up, runs its video fields (DEMO_FIELDS unless the disc
 * asks for another count) with the video interrupt driving the loop, leaves its results in RAM
 * and returns to the menu. */
#include "demo.h"
#include "efbaccess.h"
#include "textures.h"

void demo_exit(void);

/* Waits for the next field. Each pass spends a few hundred cycles in the divider instead of
 * polling the counter thousands of times per field. */
static void wait_for_field(void)
{
  const u32 seen = g_vi_fields;
  while (g_vi_fields == seen)
  {
    u32 x = seen | 1;
    __asm__ volatile("divwu %0, %0, %0\n divwu %0, %0, %0\n divwu %0, %0, %0\n"
                     "divwu %0, %0, %0\n divwu %0, %0, %0\n divwu %0, %0, %0\n"
                     "divwu %0, %0, %0\n divwu %0, %0, %0"
                     : "+r"(x));
  }
}

int main(void)
{
  results_init();
  *(volatile u32*)REPORT_ADDRESS = 0;
  OSReport("demo: DKVN35 demo starting\n");

  irq_init();
  timer_init();
  math_run();
  exi_run();
  card_run();
  aram_run();
  video_init();
  efbaccess_run();
  textures_run();
  /* The XFB the texture part copied in two halves, until the first field is drawn. */
  video_show_xfb(TEXTURES_XFB_PHYS);
  pad_init();
  audio_init();
  const u32 fields = dvd_field_count();
  const u64 start = cpu_time_base();
  cpu_enable_interrupts();
  dvd_start();

  for (u32 field = 0; field < fields; ++field)
  {
    wait_for_field();
    video_field(field);
    pad_field();
    dvd_field();
    RESULTS[R_FIELDS] = field + 1;
  }

  cpu_disable_interrupts();
  const u64 elapsed = cpu_time_base() - start;
  timer_finish();
  RESULTS[R_TIMER_OK] &= elapsed > 0;
  audio_finish();
  pad_finish();
  dvd_finish();
  video_finish();
  OSReport("demo: %u fields in %u ms\n", RESULTS[R_FIELDS],
           (u32)(elapsed / (cpu_time_base_rate() / 1000)));
  results_seal(STATE_DONE);
  OSReport("demo: results checksum %08x\n", RESULTS[R_CHECKSUM]);
  demo_exit();
  return 0;
}
