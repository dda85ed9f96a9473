/* DSP interface: an ARAM DMA round trip, and the audio DMA that plays a tone. */
#include "demo.h"

#define ARAM_TEST_ADDRESS 0x00100000
#define ARAM_TEST_SIZE 0x1000
/* One period of a 500 Hz square-ish tone at 32 kHz: 64 stereo frames, repeated. */
#define TONE_FRAMES 1024
/* Each frame is two 16-bit samples, 4 bytes, and a block is 32 bytes: 1024 * 4 / 32 = 128 blocks. */
#define TONE_BLOCKS (TONE_FRAMES * 4 / 32)

static u8 s_aram_out[ARAM_TEST_SIZE] __attribute__((aligned(32)));
static u8 s_aram_back[ARAM_TEST_SIZE] __attribute__((aligned(32)));
static u16 s_tone[TONE_FRAMES * 2] __attribute__((aligned(32)));

/* Writes the control register without touching the reset bit or the other interrupt flags. */
static void dsp_control_write(u16 set, u16 clear_flags)
{
  /* The interrupt flags clear when written as 1, so a pending flag copied back from the read would
     be acknowledged by accident. They are masked out and only clear_flags goes back in. */
  const u16 value = DSP_CONTROL;
  DSP_CONTROL = (u16)((value & ~(DSP_CTRL_RES | DSP_CTRL_INT_BITS)) | set | clear_flags);
}

void dsp_interrupt(void)
{
  /* One read serves both tests, so two causes pending together are handled in one call. ARINT is
     left alone because aram_dma polls for it. */
  const u16 control = DSP_CONTROL;
  if (control & DSP_CTRL_AIDINT)
  {
    ++g_aid_count;
    dsp_control_write(0, DSP_CTRL_AIDINT);
  }
  if (control & DSP_CTRL_DSPINT)
    dsp_control_write(0, DSP_CTRL_DSPINT);
}

static int aram_dma(void* main_memory, u32 aram, u32 length, int to_main)
{
  DSP_AR_MMADDR_HI = (u16)(PHYS(main_memory) >> 16);
  DSP_AR_MMADDR_LO = (u16)PHYS(main_memory);
  DSP_AR_ARADDR_HI = (u16)(aram >> 16);
  DSP_AR_ARADDR_LO = (u16)aram;
  DSP_AR_COUNT_HI = (u16)((to_main ? 0x8000 : 0) | (length >> 16));
  /* Writing the low half of the count starts the transfer, so the addresses and the direction bit
     must be in place before it. */
  DSP_AR_COUNT_LO = (u16)length;
  /* ARINT is masked: the DMA's end is polled. */
  const u64 start = cpu_time_base();
  /* A hundredth of a second in time base ticks. */
  const u64 limit = cpu_time_base_rate() / 100;
  while (!(DSP_CONTROL & DSP_CTRL_ARINT))
  {
    if (cpu_time_base() - start > limit)
      return 0;
  }
  /* Without this the next call would see the old flag and return before its own transfer had
     ended. */
  dsp_control_write(0, DSP_CTRL_ARINT);
  return 1;
}

void aram_run(void)
{
  /* i * 7 alone repeats every 256 bytes; adding i >> 8 sets the pages apart: byte 0 is 0, byte 256
     is 1. */
  for (u32 i = 0; i < ARAM_TEST_SIZE; ++i)
    s_aram_out[i] = (u8)(i * 7 + (i >> 8));
  /* The DMA works on RAM behind the data cache: the pattern must be written out first, and stale
     lines over the return buffer dropped. */
  cache_flush(s_aram_out, sizeof(s_aram_out));
  cache_invalidate(s_aram_back, sizeof(s_aram_back));
  const int done = aram_dma(s_aram_out, ARAM_TEST_ADDRESS, ARAM_TEST_SIZE, 0) &&
                   aram_dma(s_aram_back, ARAM_TEST_ADDRESS, ARAM_TEST_SIZE, 1);
  u32 same = done;
  for (u32 i = 0; same && i < ARAM_TEST_SIZE; ++i)
    same = s_aram_out[i] == s_aram_back[i];
  RESULTS[R_ARAM_OK] = same;
  RESULTS[R_ARAM_HASH] = fnv1a(FNV_START, s_aram_back, sizeof(s_aram_back));
  OSReport("aram: %u bytes to ARAM and back: %s\n", ARAM_TEST_SIZE, same ? "same" : "different");
}

void audio_init(void)
{
  for (u32 i = 0; i < TONE_FRAMES; ++i)
  {
    /* 32 frames high, 32 low, ramped at the edges. */
    const u32 phase = i & 63;
    s32 sample = phase < 32 ? 8000 : -8000;
    if (phase == 0 || phase == 32)
      sample /= 2;
    /* The cast keeps the two's complement bits: -8000 is stored as 0xE0C0. */
    s_tone[2 * i] = (u16)sample;
    s_tone[2 * i + 1] = (u16)sample;
  }
  cache_flush(s_tone, sizeof(s_tone));
  RESULTS[R_AUDIO_HASH] = fnv1a(FNV_START, s_tone, sizeof(s_tone));

  AI_CONTROL = AI_CTRL_AIDFR;
  DSP_DMA_ADDR_HI = (u16)(PHYS(s_tone) >> 16);
  DSP_DMA_ADDR_LO = (u16)PHYS(s_tone);
  dsp_control_write(DSP_CTRL_AIDINTMSK, 0);
  /* Enabled last, once the buffer address is set and the interrupt unmasked. */
  DSP_DMA_CONTROL = DSP_DMA_ENABLE | TONE_BLOCKS;
  OSReport("audio: tone of %u blocks through the audio DMA at 32 kHz\n", TONE_BLOCKS);
}

void audio_finish(void)
{
  const u32 left = DSP_DMA_BLOCKS_LEFT;
  DSP_DMA_CONTROL = 0;
  /* Playing takes both an interrupt counted by dsp_interrupt and a block count that has moved
     below the full 128. */
  RESULTS[R_AUDIO_OK] = g_aid_count > 0 && left < TONE_BLOCKS;
  OSReport("audio: DMA %s\n", RESULTS[R_AUDIO_OK] ? "played" : "silent");
}
