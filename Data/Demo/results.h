/* The layout of the demo's results in RAM; read by the demo and by the host tools. */
#pragma once

/* Fields the demo runs before it returns to the menu. */
#define DEMO_FIELDS 10
/* The most fields the disc's "fields.txt" may ask for (a minute of fields). */
#define DEMO_FIELDS_MAX 3600
/* Where the demo ends: the console's menu-return address. */
#define DEMO_MENU_RETURN 0x80001800

/* The results area: fixed words read back by whoever ran the demo. The last word is the
 * FNV-1a hash of the bytes before it. */
#define RESULTS_ADDRESS 0x80002000
#define RESULTS_WORDS 64
enum DemoResult
{
  R_MAGIC,          /* 'DEMO' */
  R_VERSION,
  R_STATE,          /* STATE_* */
  R_FIELDS,         /* fields the main loop ran */
  R_FAULT_VECTOR,   /* an unexpected exception's vector, else 0 */
  R_FAULT_SRR0,
  R_INT_SUM,
  R_INT_DIV,
  R_INT_ROTATE,
  R_DOUBLE_HI,
  R_DOUBLE_LO,
  R_SQRT_HI,
  R_SQRT_LO,
  R_PS0,
  R_PS1,
  R_PS_QUANTISED,
  R_PAD_ID,         /* the controller's identity reply, or 0xFFFFFFFF when nothing answered */
  R_PAD_HASH,       /* hash of both ports' input words read each field */
  R_PAD_LAST_HI,
  R_PAD_LAST_LO,
  R_RTC_OK,
  R_SRAM_OK,        /* the SRAM's checksum pair matches its contents */
  R_SRAM_FLAGS,
  R_ARAM_OK,
  R_ARAM_HASH,
  R_AUDIO_OK,
  R_AUDIO_HASH,
  R_DVD_STATUS,     /* DVD_* */
  R_DVD_SIZE,
  R_DVD_HASH,
  R_VIDEO_OK,
  R_GX_HASH,        /* FNV-1a of every GX command byte the demo encoded */
  R_TIMER_OK,
  R_GX_TOKENS,      /* fields whose token the pixel engine showed */
  R_GX_DRAW_DONE,   /* fields whose draw-done signal arrived */
  R_CARD_OK,        /* the save in slot A was written and read back */
  R_PAD2_LAST_HI,   /* port 2's last input words (its error words when the port is empty) */
  R_PAD2_LAST_LO,
  R_COUNT,
  R_CHECKSUM = RESULTS_WORDS - 1,
};
enum DemoState { STATE_RUNNING = 1, STATE_DONE = 2, STATE_FAULT = 3 };
enum DemoDvdStatus { DVD_NOT_RUN, DVD_OK, DVD_NO_FST, DVD_NOT_FOUND, DVD_ERROR, DVD_TIMEOUT };

/* The report text: a length word, then the lines. */
#define REPORT_ADDRESS 0x80002100
#define REPORT_CAPACITY 0xE00

