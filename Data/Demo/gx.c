/*
 * Encodes GX commands as a big-endian byte stream. Every writer ends in gx_u8, which updates the
 * running hash and then sends the byte to the current sink: the write-gather pipe or a RAM buffer.
 * The sink is file-wide state, swapped by gx_sink_buffer and the display-list pair and set back to
 * the pipe by gx_fifo_init. Register helpers only pack fields into those writes, so their order in
 * the code is their order in the stream. On hardware, gx_fifo_init comes first, and gx_draw_done
 * follows the commands it waits for.
 */
#include "gx.h"

#define FNV_PRIME 0x01000193u

/* A buffer sink; no buffer means the pipe. */
struct Sink
{
  u8* buffer;
  u32 capacity;
  u32 length;
  u32 overflow;
};

/* Starts zeroed, so output goes to the pipe until a buffer is set. */
static struct Sink s_sink;
/* The sink a display list interrupts. */
static struct Sink s_outer;
/* Bytes sent into the pipe since the FIFO was set up: where the current burst stands. */
static u32 s_pipe_length;
/* Starts at the FNV-1a offset basis; nothing here resets it, so it covers all output since program
   start. */
static u32 s_hash = 0x811C9DC5u;

void gx_sink_buffer(u8* buffer, u32 capacity)
{
  s_sink.buffer = buffer;
  s_sink.capacity = capacity;
  s_sink.length = 0;
  s_sink.overflow = 0;
}

void gx_list_begin(u8* buffer, u32 capacity)
{
  /* Only one outer sink is kept, so lists cannot nest: a second begin would overwrite the sink to
     return to. */
  s_outer = s_sink;
  gx_sink_buffer(buffer, capacity);
}

u32 gx_list_end(void)
{
  /* The padding must go in while the list is still the sink, because it counts toward the length
     and can itself overflow. */
  gx_pad();
  const u32 length = s_sink.overflow ? 0 : s_sink.length;
  s_sink = s_outer;
  return length;
}

u32 gx_hash(void)
{
  return s_hash;
}

static u32 float_bits(float value)
{
  union
  {
    float f;
    u32 u;
  } bits;
  bits.f = value;
  return bits.u;
}

void gx_store_u32(u8* at, u32 value)
{
  at[0] = (u8)(value >> 24);
  at[1] = (u8)(value >> 16);
  at[2] = (u8)(value >> 8);
  at[3] = (u8)value;
}

void gx_store_floats(u8* at, const float* values, u32 count)
{
  for (u32 i = 0; i < count; ++i)
    gx_store_u32(at + 4 * i, float_bits(values[i]));
}

void gx_u8(u32 value)
{
  const u8 byte = (u8)value;
  /* Hashed before the sink is looked at, so dropped bytes count too and the same bytes give the
     same hash in the pipe or in RAM. */
  s_hash = (s_hash ^ byte) * FNV_PRIME;
  if (!s_sink.buffer)
  {
    WGPIPE_U8 = byte;
    ++s_pipe_length;
  }
  else if (s_sink.length < s_sink.capacity)
  {
    s_sink.buffer[s_sink.length++] = byte;
  }
  else
  {
    s_sink.overflow = 1;
  }
}

void gx_u16(u32 value)
{
  /* High byte first, whatever the sink; gx_u8 cuts each part to eight bits, so 0x1234 goes out as
     12 34. */
  gx_u8(value >> 8);
  gx_u8(value);
}

void gx_u32(u32 value)
{
  gx_u16(value >> 16);
  gx_u16(value);
}

void gx_f32(float value)
{
  gx_u32(float_bits(value));
}

void gx_bp(u32 reg, u32 value)
{
  gx_u8(GX_LOAD_BP_REG);
  /* The register number takes the top byte and the value is cut to 24 bits: register 0xF3 with
     0x3F0000 goes out as 61 F3 3F 00 00. */
  gx_u32((reg << 24) | (value & 0x00FFFFFF));
}

void gx_cp(u32 reg, u32 value)
{
  gx_u8(GX_LOAD_CP_REG);
  gx_u8(reg);
  gx_u32(value);
}

static void xf_header(u32 address, u32 count)
{
  gx_u8(GX_LOAD_XF_REG);
  /* The length field holds the count minus one, so a count of 0 would wrap to 0xFFFF. */
  gx_u16(count - 1);
  gx_u16(address);
}

void gx_xf(u32 address, u32 count, const u32* words)
{
  xf_header(address, count);
  for (u32 i = 0; i < count; ++i)
    gx_u32(words[i]);
}

void gx_xf_word(u32 address, u32 word)
{
  gx_xf(address, 1, &word);
}

void gx_xf_floats(u32 address, u32 count, const float* values)
{
  xf_header(address, count);
  for (u32 i = 0; i < count; ++i)
    gx_f32(values[i]);
}

void gx_xf_indexed(u32 which, u32 index, u32 address, u32 size)
{
  /* The four opcodes lie 8 apart: 0x20, 0x28, 0x30 and 0x38. Twelve words to address 0 make the
     second halfword 0xB000. */
  gx_u8(GX_LOAD_INDX_A + 8 * which);
  gx_u16(index);
  gx_u16(((size - 1) << 12) | (address & 0xFFF));
}

void gx_begin(u32 primitive, u32 vat, u32 count)
{
  /* Triangles (2) with attribute format 1 give 0x80 | 0x10 | 1 = 0x91. Exactly count vertices must
     follow, or the GPU takes later commands for vertex data. */
  gx_u8(GX_PRIMITIVE | (primitive << 3) | vat);
  gx_u16(count);
}

void gx_call_list(u32 address, u32 size)
{
  gx_u8(GX_CALL_DL);
  gx_u32(address);
  gx_u32(size);
}

void gx_pad(void)
{
  /* Counts from the start of the current sink: at 45 bytes it adds 19 NOPs, at 64 none. */
  while ((s_sink.buffer ? s_sink.length : s_pipe_length) % GX_BURST != 0)
    gx_u8(GX_NOP);
}

void gx_bp_masked(u32 reg, u32 mask, u32 value)
{
  /* Nothing may be written to BP between these two, or that write would use up the mask. */
  gx_bp(BP_MASK, mask);
  gx_bp(reg, value & mask);
}

void gx_genmode(u32 texgens, u32 channels, u32 stages, u32 ind_stages, u32 flags)
{
  gx_bp(BP_GENMODE, GENMODE_TEXGENS(texgens) | GENMODE_CHANNELS(channels) |
                        GENMODE_STAGES(stages) | GENMODE_IND_STAGES(ind_stages) | flags);
  gx_xf_word(XF_NUM_TEXGEN, texgens);
  gx_xf_word(XF_NUM_CHANNELS, channels);
}

void gx_matrix_index(u32 a, u32 b)
{
  gx_cp(CP_MATINDEX_A, a);
  gx_cp(CP_MATINDEX_B, b);
  /* The two XF registers are adjacent, so one load of two words sets both. */
  const u32 words[2] = {a, b};
  gx_xf(XF_MATINDEX_A, 2, words);
}

void gx_texture(u32 unit, u32 phys, u32 width, u32 height, u32 format, u32 tmem, u32 mode)
{
  gx_bp(BP_TEX_MODE0(unit), mode);
  gx_bp(BP_TEX_MODE1(unit), 0);
  /* Sizes are stored minus one: a 64x32 image in format 4 gives 0x3F | 0x7C00 | 0x400000 =
     0x407C3F. */
  gx_bp(BP_TEX_IMAGE0(unit), (width - 1) | ((height - 1) << 10) | (format << 20));
  /* The TMEM cache of 32 KiB: width and height fields 3. */
  gx_bp(BP_TEX_IMAGE1(unit), tmem | (3 << 15) | (3 << 18));
  gx_bp(BP_TEX_IMAGE3(unit), phys >> 5);
}

void gx_texcoord_scale(u32 coord, u32 width, u32 height, u32 offsets)
{
  gx_bp(BP_TEX_S_SIZE(coord), (width - 1) | offsets);
  gx_bp(BP_TEX_T_SIZE(coord), height - 1);
}

void gx_line_point_size(u32 line_width, u32 point_size, u32 line_offset, u32 point_offset)
{
  gx_bp(BP_LINE_POINT_SIZE, line_width | (point_size << 8) | (line_offset << 16) |
                                (point_offset << 19));
}

void gx_tev_order(u32 pair, u32 even, u32 odd)
{
  gx_bp(BP_TEV_ORDER(pair), even | (odd << 12));
}

void gx_tev_color_env(u32 stage, u32 a, u32 b, u32 c, u32 d, u32 mode)
{
  /* Input a takes the highest of four 4-bit fields and d the lowest: zero, texture colour,
     rasterised colour, zero pack to 0xF8AF. */
  gx_bp(BP_TEV_COLOR(stage), d | (c << 4) | (b << 8) | (a << 12) | mode);
}

void gx_tev_alpha_env(u32 stage, u32 a, u32 b, u32 c, u32 d, u32 mode, u32 ras_swap,
                      u32 tex_swap)
{
  /* Alpha inputs are three bits wide; the low four bits hold the two swap-table numbers, which
     apply to the stage's colour inputs as well. */
  gx_bp(BP_TEV_ALPHA(stage),
        ras_swap | (tex_swap << 2) | (d << 4) | (c << 7) | (b << 10) | (a << 13) | mode);
}

/* A register pair: red and alpha, then blue and green, each with the kind bit. */
static void tev_pair(u32 n, s32 r, s32 g, s32 b, s32 a, u32 kind)
{
  /* The mask keeps the low 11 bits in two's complement, so -1 becomes 0x7FF and does not spill
     into the next field. */
  gx_bp(BP_TEV_REG_RA(n), ((u32)r & 0x7FF) | (((u32)a & 0x7FF) << 12) | kind);
  gx_bp(BP_TEV_REG_BG(n), ((u32)b & 0x7FF) | (((u32)g & 0x7FF) << 12) | kind);
}

void gx_tev_register(u32 n, s32 r, s32 g, s32 b, s32 a)
{
  tev_pair(n, r, g, b, a, 0);
}

void gx_tev_konstant(u32 n, s32 r, s32 g, s32 b, s32 a)
{
  /* Konstants share register addresses with the colour registers; bit 23 tells the two apart. */
  tev_pair(n, r, g, b, a, 1u << 23);
}

void gx_tev_swap_table(u32 table, u32 r, u32 g, u32 b, u32 a)
{
  /* These registers also hold konstant selections in higher bits, so only the low four are
     written. The identity table 0, 1, 2, 3 writes 0x4, then 0xE. */
  gx_bp_masked(BP_TEV_KSEL(2 * table), 0x00000F, r | (g << 2));
  gx_bp_masked(BP_TEV_KSEL(2 * table + 1), 0x00000F, b | (a << 2));
}

void gx_tev_konst_select(u32 stage, u32 kcsel, u32 kasel)
{
  /* Each register serves two stages with ten bits apiece: stage 5 uses register 2, bits 14-23. */
  const u32 shift = stage & 1 ? 14 : 4;
  gx_bp_masked(BP_TEV_KSEL(stage >> 1), 0x3FFu << shift, (kcsel | (kasel << 5)) << shift);
}

void gx_tev_indirect(u32 stage, u32 command)
{
  gx_bp(BP_IND_CMD(stage), command);
}

void gx_ind_matrix(u32 matrix, const s32 rows[2][3], u32 scale_exponent)
{
  /* Register k holds column k of both rows; the exponent's bits are spread over the three. */
  for (u32 k = 0; k < 3; ++k)
  {
    /* Two bits go to each of the first two registers and the last bit to the third: exponent 17
       (binary 10001) splits into 1, 0 and 1. */
    const u32 scale_bits = k == 2 ? (scale_exponent >> 4) & 1 : (scale_exponent >> (2 * k)) & 3;
    gx_bp(BP_IND_MATRIX(matrix) + k,
          ((u32)rows[0][k] & 0x7FF) | (((u32)rows[1][k] & 0x7FF) << 11) | (scale_bits << 22));
  }
}

void gx_ind_stage(u32 stage, u32 map, u32 coord, u32 scale_s, u32 scale_t)
{
  /* All four indirect stages share this register, six bits each, so the mask protects the others;
     stage 2 owns bits 12-17. */
  gx_bp_masked(BP_IND_REFS, 0x3Fu << (6 * stage), (map | (coord << 3)) << (6 * stage));
  const u32 shift = stage & 1 ? 8 : 0;
  gx_bp_masked(BP_IND_SCALE(stage >> 1), 0xFFu << shift, (scale_s | (scale_t << 4)) << shift);
}

void gx_alpha_test(u32 compare0, u32 ref0, u32 op, u32 compare1, u32 ref1)
{
  gx_bp(BP_ALPHA_TEST, ref0 | (ref1 << 8) | (compare0 << 16) | (compare1 << 19) | (op << 22));
}

/* The fog unit's 20-bit floats: the top bits of a single. */
static u32 float20(float value)
{
  /* Keeps the sign, the exponent and 11 mantissa bits, without rounding: 1.0 (0x3F800000) becomes
     0x3F800. */
  return float_bits(value) >> 12;
}

void gx_fog(u32 function, u32 orthographic, float a, u32 b_magnitude, u32 b_shift, float c)
{
  gx_bp(BP_FOG_A, float20(a));
  gx_bp(BP_FOG_B_MAGNITUDE, b_magnitude);
  gx_bp(BP_FOG_B_SHIFT, b_shift);
  gx_bp(BP_FOG_C_MODE, float20(c) | (orthographic << 20) | (function << 21));
}

void gx_fog_color(u32 rgb)
{
  gx_bp(BP_FOG_COLOR, rgb);
}

void gx_fog_range(u32 center, u32 enable, const u32 factors[10])
{
  gx_bp(BP_FOG_RANGE, center | (enable ? FOG_RANGE_ENABLE : 0));
  for (u32 i = 0; i < 5; ++i)
    gx_bp(BP_FOG_RANGE_K(i), (factors[2 * i] & 0xFFF) | ((factors[2 * i + 1] & 0xFFF) << 12));
}

void gx_z_texture(u32 format, u32 op, u32 bias)
{
  gx_bp(BP_ZTEX_BIAS, bias);
  gx_bp(BP_ZTEX, format | (op << 2));
}

void gx_light_color(u32 light, u32 rgba)
{
  gx_xf_word(XF_LIGHT(light) + XF_LIGHT_COLOR, rgba);
}

void gx_light_position(u32 light, const float position[3], const float direction[3])
{
  /* Direction follows position directly in XF memory (offsets 10 and 13), so a single six-word
     load covers both. */
  const float words[6] = {position[0],  position[1],  position[2],
                          direction[0], direction[1], direction[2]};
  gx_xf_floats(XF_LIGHT(light) + XF_LIGHT_POSITION, 6, words);
}

void gx_light_attenuation(u32 light, const float angle[3], const float distance[3])
{
  const float words[6] = {angle[0], angle[1], angle[2], distance[0], distance[1], distance[2]};
  gx_xf_floats(XF_LIGHT(light) + XF_LIGHT_COSATT, 6, words);
}

void gx_texgen(u32 texgen, u32 info, u32 post)
{
  gx_xf_word(XF_TEX_MATRIX_INFO(texgen), info);
  gx_xf_word(XF_POST_MATRIX_INFO(texgen), post);
}

void gx_signal_done(u32 token_value)
{
  /* The token goes before the done signal, so it is already in place when the finish arrives; the
     pad then pushes out the last partial burst. */
  gx_bp(BP_TOKEN_INT, token_value & 0xFFFF);
  gx_bp(BP_DRAW_DONE, DRAW_DONE_SIGNAL);
  gx_pad();
}

static void cp_write32(u32 offset, u32 value)
{
  CP_REG(offset) = (u16)value;
  CP_REG(offset + 2) = (u16)(value >> 16);
}

static u32 cp_read32(u32 offset)
{
  const u32 low = CP_REG(offset);
  return ((u32)CP_REG(offset + 2) << 16) | low;
}

void gx_fifo_init(void* base, u32 size)
{
  const u32 start = PHYS(base);
  /* The last burst's address: the pipe wraps after writing there. */
  const u32 end = start + size - GX_BURST;
  PI_FIFO_RESET = 1;
  /* The CP stops reading before its pointers change; reading and linking are switched on again
     only once both sides agree on the FIFO. */
  CP_CTRL = 0;
  cp_write32(CP_FIFO_BASE, start);
  cp_write32(CP_FIFO_END, end);
  /* The subtraction needs a FIFO larger than 16 KiB, or the watermark wraps. */
  cp_write32(CP_FIFO_HI_WATERMARK, size - 16 * 1024);
  cp_write32(CP_FIFO_LO_WATERMARK, size / 2);
  cp_write32(CP_FIFO_DISTANCE, 0);
  cp_write32(CP_FIFO_WRITE_POINTER, start);
  cp_write32(CP_FIFO_READ_POINTER, start);
  PI_FIFO_BASE = start;
  PI_FIFO_END = end;
  PI_FIFO_WRITE_POINTER = start;
  PE_CTRL = PE_CTRL_TOKEN_ENABLE | PE_CTRL_FINISH_ENABLE | PE_CTRL_TOKEN_ACK | PE_CTRL_FINISH_ACK;
  CP_CTRL = CP_CTRL_GP_READ | CP_CTRL_GP_LINK;
  s_sink.buffer = 0;
  s_pipe_length = 0;
}

/* Long enough for a slow host's GPU thread; short enough that a GPU that never answers does
 * not hang the demo. */
#define DRAW_DONE_POLLS 20000000u

u32 gx_draw_done(u32 token_value, u32* token)
{
  gx_signal_done(token_value);
  u32 polls = 0;
  while ((PI_CAUSE & PI_INT_PE_FINISH) == 0)
  {
    /* The status read lets a GPU that runs on the CPU's thread catch up. */
    (void)CP_STATUS;
    /* On a timeout *token is left untouched and nothing is acknowledged. */
    if (++polls == DRAW_DONE_POLLS)
      return 0;
  }
  *token = PE_TOKEN;
  /* Acknowledges the finish, so that the next call waits for its own signal and does not see this
     one. */
  PE_CTRL = PE_CTRL_TOKEN_ENABLE | PE_CTRL_FINISH_ENABLE | PE_CTRL_TOKEN_ACK | PE_CTRL_FINISH_ACK;
  return 1;
}

u32 gx_read_pointer(void)
{
  return cp_read32(CP_FIFO_READ_POINTER);
}
