/* The demo's GX library: encodes GX commands (register loads, indexed loads, display-list
 * calls, primitives) into the write-gather pipe or into a buffer in RAM, keeps an FNV-1a hash
 * of every byte it encodes, and sets the FIFO up and waits for the GPU's signals. */
#pragma once

#include "lib/gxregs.h"

/* Where the encoded bytes go: the pipe (the default, and after gx_fifo_init), or a buffer
 * (the words of a program that checks the encoding). Bytes beyond a buffer's capacity are
 * dropped. */
void gx_sink_buffer(u8* buffer, u32 capacity);
/* Encodes a display list into a buffer until gx_list_end, which pads it to a whole line and
 * returns to the previous sink; it returns the list's size, or 0 when it did not fit. */
void gx_list_begin(u8* buffer, u32 capacity);
u32 gx_list_end(void);
/* The running hash of every byte encoded, through either sink. */
u32 gx_hash(void);

void gx_u8(u32 value);
void gx_u16(u32 value);
void gx_u32(u32 value);
void gx_f32(float value);

void gx_bp(u32 reg, u32 value);
void gx_cp(u32 reg, u32 value);
/* One XF register load of 1-16 words. */
void gx_xf(u32 address, u32 count, const u32* words);
void gx_xf_word(u32 address, u32 word);
void gx_xf_floats(u32 address, u32 count, const float* values);
/* Indexed XF load from CP array 12 + which (0-3): element index, 1-16 words at address. */
void gx_xf_indexed(u32 which, u32 index, u32 address, u32 size);
/* A primitive command; the vertices follow through gx_u8 ... gx_f32. */
void gx_begin(u32 primitive, u32 vat, u32 count);
/* Calls the display list at a physical address; address and size are multiples of 32. */
void gx_call_list(u32 address, u32 size);
/* NOPs up to the next 32-byte boundary, so that the last burst leaves the pipe (and a display
 * list ends on a whole line). */
void gx_pad(void);
/* A token (with its interrupt) and the draw-done signal, then the pad that sends them. */
void gx_signal_done(u32 token_value);

/* Hardware side, for the console only. */
/* Resets the FIFO and links a FIFO of size bytes at base (both multiples of 32) to the pipe. */
void gx_fifo_init(void* base, u32 size);
/* Signals as gx_signal_done and waits, a bounded time, for the pixel engine's finish; returns 1 when it came, and sets *token to the token
 * register then. */
u32 gx_draw_done(u32 token_value, u32* token);
/* The CP's FIFO read pointer, as the guest sees it. */
u32 gx_read_pointer(void);
