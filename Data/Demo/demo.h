/* The bundled demo: what the areas share. */
#pragma once

#include "lib/cpu.h"

#include "results.h"

#define RESULTS ((volatile u32*)RESULTS_ADDRESS)

u32 fnv1a(u32 hash, const void* data, u32 length);
#define FNV_START 0x811C9DC5u
void results_init(void);
void results_seal(u32 state);

/* The guest OS report function: printf-like (%d %u %x %s %c, with width and 0 flag). The
 * emulator's report hooks find it by its name. */
void OSReport(const char* format, ...);

/* Interrupts: the dispatcher and the counters it keeps. */
void irq_init(void);
void exception_dispatch(u32 vector, u32 srr0);
extern volatile u32 g_vi_fields;
extern volatile u32 g_dec_count;
extern volatile u32 g_aid_count;
extern volatile u32 g_dvd_status;

/* The areas, each in its own file. */
void video_init(void);
/* Points the VI at a 640x480 XFB at `phys` (rows XFB_STRIDE apart) from the next field on. */
void video_show_xfb(u32 phys);
void video_field(u32 field);
void video_finish(void);
void vi_interrupt(void);

void pad_init(void);
void pad_field(void);
void pad_finish(void);

void exi_run(void);
void card_run(void);
void aram_run(void);

void audio_init(void);
void audio_finish(void);
void dsp_interrupt(void);

/* The fields to run: the disc's "fields.txt" when it holds a valid count, else DEMO_FIELDS. */
u32 dvd_field_count(void);
void dvd_start(void);
void dvd_field(void);
void dvd_finish(void);
void dvd_interrupt(void);

void math_run(void);
void timer_init(void);
void timer_finish(void);
