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

static struct Sink s_sink;
/* The sink a display list interrupts. */
static struct Sink s_outer;
/* Bytes sent into the pipe since the FIFO was set up: where the current burst stands. */
static u32 s_pipe_length;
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
  s_outer = s_sink;
  gx_sink_buffer(buffer, capacity);
}

u32 gx_list_end(void)
{
  gx_pad();
  const u32 length = s_sink.overflow ? 0 : s_sink.length;
  s_sink = s_outer;
  return length;
}

u32 gx_hash(void)
{
  return s_hash;
}

void gx_u8(u32 value)
{
  const u8 byte = (u8)value;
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
  union
  {
    float f;
    u32 u;
  } bits;
  bits.f = value;
  gx_u32(bits.u);
}

void gx_bp(u32 reg, u32 value)
{
  gx_u8(GX_LOAD_BP_REG);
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
  gx_u8(GX_LOAD_INDX_A + 8 * which);
  gx_u16(index);
  gx_u16(((size - 1) << 12) | (address & 0xFFF));
}

void gx_begin(u32 primitive, u32 vat, u32 count)
{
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
  while ((s_sink.buffer ? s_sink.length : s_pipe_length) % GX_BURST != 0)
    gx_u8(GX_NOP);
}

void gx_signal_done(u32 token_value)
{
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
  CP_CTRL = 0;
  cp_write32(CP_FIFO_BASE, start);
  cp_write32(CP_FIFO_END, end);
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
    if (++polls == DRAW_DONE_POLLS)
      return 0;
  }
  *token = PE_TOKEN;
  PE_CTRL = PE_CTRL_TOKEN_ENABLE | PE_CTRL_FINISH_ENABLE | PE_CTRL_TOKEN_ACK | PE_CTRL_FINISH_ACK;
  return 1;
}

u32 gx_read_pointer(void)
{
  return cp_read32(CP_FIFO_READ_POINTER);
}
