/* Video: a 640x480 interlaced NTSC mode scanning out an XFB in RAM, which GX fills: each field
 * the demo encodes its scene into the GPU FIFO, ending with the EFB copy to the XFB, and waits
 * for the pixel engine's token and draw-done. Before the first field the VI may show another
 * XFB of the same size; the first field's picture takes its place. */
#include "demo.h"
#include "scene.h"

static u32 s_tokens;
static u32 s_draw_done;

void vi_interrupt(void)
{
  for (u32 i = 0; i < 2; ++i)
  {
    const u32 value = VI_DI(i);
    if (value & VI_DI_IR)
    {
      VI_DI(i) = value & ~VI_DI_IR;
      ++g_vi_fields;
    }
  }
}

void video_show_xfb(u32 phys)
{
  /* The bottom field starts one line into the XFB; each field steps two lines. */
  VI_TFBL = phys;
  VI_BFBL = phys + XFB_STRIDE;
}

void video_init(void)
{
  /* 240 active lines per field, 525 half-lines per field. */
  VI_VTR = (240 << 4) | 6;
  VI_HTR0 = (71u << 24) | (105u << 16) | 429u;
  VI_HTR1 = (373u << 17) | (162u << 7) | 64u;
  VI_VTO = (3u << 16) | 24u;
  VI_VTE = (2u << 16) | 25u;
  VI_BBEI = 0x410C410C;
  VI_BBOI = 0x40ED40ED;
  video_show_xfb(XFB_PHYS);
  VI_HSW = ((XFB_WIDTH / 16) << 8) | (XFB_STRIDE * 2 / 32);
  VI_CLK = 0;
  /* An interrupt at the start of each field. */
  VI_DI(0) = VI_DI_ENB | (1u << 16) | 1u;
  VI_DI(1) = VI_DI_ENB | (263u << 16) | 430u;
  VI_DI(2) = 0;
  VI_DI(3) = 0;
  VI_DCR = VI_DCR_ENB;

  u8* const data = (u8*)CACHED(SCENE_DATA_PHYS);
  const u32 scene_ok = scene_init(data);
  cache_flush(data, SCENE_DATA_SIZE);
  gx_fifo_init(CACHED(GX_FIFO_PHYS), GX_FIFO_SIZE);
  RESULTS[R_VIDEO_OK] = VI_TFBL == XFB_PHYS && VI_BFBL == XFB_PHYS + XFB_STRIDE &&
                        (VI_VTR >> 4) == 240 && scene_ok;
}

void video_field(u32 field)
{
  scene_field(field);
  u32 token = 0;
  if (gx_draw_done(field + 1, &token))
  {
    ++s_draw_done;
    s_tokens += token == field + 1;
  }
  /* The first field's picture is in the XFB: from the next field on the VI shows it. */
  if (field == 0)
    video_show_xfb(XFB_PHYS);
}

void video_finish(void)
{
  RESULTS[R_GX_HASH] = gx_hash();
  RESULTS[R_GX_TOKENS] = s_tokens;
  RESULTS[R_GX_DRAW_DONE] = s_draw_done;
  OSReport("gx: %u fields drawn, %u tokens, %u draw-done\n", RESULTS[R_FIELDS], s_tokens, s_draw_done);
  /* What the GPU did, for the report only: it read the FIFO up to the pipe's last burst. */
  OSReport("gx: FIFO at %08x: read pointer %08x, write pointer %08x\n", GX_FIFO_PHYS,
           gx_read_pointer(), PI_FIFO_WRITE_POINTER & 0x03FFFFE0);
}
