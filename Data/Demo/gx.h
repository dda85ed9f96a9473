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

/* Big-endian words in RAM, as the GPU reads arrays, matrices and textures. */
void gx_store_u32(u8* at, u32 value);
void gx_store_floats(u8* at, const float* values, u32 count);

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
/* Register writers: each programs one concern of the GPU, in the fields of lib/gxregs.h. */
/* Writes only the bits of mask (the mask register covers the one write after it). */
void gx_bp_masked(u32 reg, u32 mask, u32 value);
/* Texture generators, colour channels and TEV stages in the BP generation mode, and the same
 * counts in XF (the two must agree); flags: GENMODE_ZFREEZE. */
void gx_genmode(u32 texgens, u32 channels, u32 stages, u32 ind_stages, u32 flags);
/* The matrix index registers, in the CP and in XF (the two must agree). */
void gx_matrix_index(u32 a, u32 b);
/* Texture unit 0-7: its image in RAM (phys, a multiple of 32), size, format, TMEM offset (in
 * 32-byte lines) and sampling mode (TEXMODE_*). */
void gx_texture(u32 unit, u32 phys, u32 width, u32 height, u32 format, u32 tmem, u32 mode);
/* The scale of texture coordinate 0-7, and its line and point offset enables (TEXCOORD_*). */
void gx_texcoord_scale(u32 coord, u32 width, u32 height, u32 offsets);
/* Line width and point size in sixths of a pixel, and their texture offsets (indices into 0,
 * 16, 8, 4, 2, 1). */
void gx_line_point_size(u32 line_width, u32 point_size, u32 line_offset, u32 point_offset);
/* The texture map, coordinate and colour channel of two stages (TEV_ORDER values). */
void gx_tev_order(u32 pair, u32 even, u32 odd);
/* A stage's colour and alpha combiners: inputs a-d (CC_* and CA_*), TEV_MODE, and the alpha
 * register's swap tables for the rasterised colour and the texture. */
void gx_tev_color_env(u32 stage, u32 a, u32 b, u32 c, u32 d, u32 mode);
void gx_tev_alpha_env(u32 stage, u32 a, u32 b, u32 c, u32 d, u32 mode, u32 ras_swap,
                      u32 tex_swap);
/* TEV colour register n (0 the previous colour, 1-3 registers 0-2) and konstant n, signed
 * 11-bit components. */
void gx_tev_register(u32 n, s32 r, s32 g, s32 b, s32 a);
void gx_tev_konstant(u32 n, s32 r, s32 g, s32 b, s32 a);
/* Swap table 0-3: the source component (0-3, red to alpha) of red, green, blue and alpha. */
void gx_tev_swap_table(u32 table, u32 r, u32 g, u32 b, u32 a);
/* A stage's konstant colour and alpha selections. */
void gx_tev_konst_select(u32 stage, u32 kcsel, u32 kasel);
/* A stage's indirect command (IND_* fields). */
void gx_tev_indirect(u32 stage, u32 command);
/* Indirect matrix 0-2: rows of three signed 11-bit elements (1024 = 1.0), and its scale
 * exponent (0-31). */
void gx_ind_matrix(u32 matrix, const s32 rows[2][3], u32 scale_exponent);
/* Indirect stage 0-3: the texture map and coordinate it reads, and that coordinate's scale
 * (0-8: divided by 1 to 256). */
void gx_ind_stage(u32 stage, u32 map, u32 coord, u32 scale_s, u32 scale_t);
/* Alpha test: two comparisons (CMP_*) with their references, combined by ALPHA_OP_*. */
void gx_alpha_test(u32 compare0, u32 ref0, u32 op, u32 compare1, u32 ref1);
/* Fog: function (FOG_*, 0 off), projection (1 orthographic) and the parameters of its depth
 * curve; its colour (0xRRGGBB). */
void gx_fog(u32 function, u32 orthographic, float a, u32 b_magnitude, u32 b_shift, float c);
void gx_fog_color(u32 rgb);
/* Fog range adjustment: the centre (screen x + 342), enable, and the ten 12-bit factors. */
void gx_fog_range(u32 center, u32 enable, const u32 factors[10]);
/* The depth texture: format (ZTEX_U*), operation (ZTEX_*), 24-bit bias. */
void gx_z_texture(u32 format, u32 op, u32 bias);
/* Light 0-7 in XF: colour (0xRRGGBBAA), position and direction, angle and distance
 * attenuation. */
void gx_light_color(u32 light, u32 rgba);
void gx_light_position(u32 light, const float position[3], const float direction[3]);
void gx_light_attenuation(u32 light, const float angle[3], const float distance[3]);
/* Texture generator 0-7: its TEXGEN_* fields and its post-transform row and POST_NORMALIZE. */
void gx_texgen(u32 texgen, u32 info, u32 post);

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
