#include "efbaccess.h"

#include "copies.h"
#include "scene.h"

/* The report, from report.c. A weak reference: the program that checks the GX words builds the
   encoder alone and never runs the console side. */
void OSReport(const char* format, ...) __attribute__((weak));

/* The CPU's EFB window: x in address bits 2-11, y in bits 12-21, depth with bit 22. */
#define EFB_WINDOW 0xC8000000u
#define EFB_DEPTH 0x00400000u
#define EFB_WIDTH 640
#define EFB_HEIGHT 528
/* The pixel engine's alpha read mode: 0 reads alpha 0, 1 reads 0xFF, 2 the stored alpha. */
#define PE_ALPHA_READ REG16(PE_BASE + 0x08)

/* BP Z-control: the pixel format in bits 0-2, the 16-bit depth form in bits 3-5. */
#define PIXEL_RGB8_Z24 0
#define PIXEL_RGBA6_Z24 1
#define PIXEL_RGB565_Z16 2
#define ZFORMAT_NEAR (1u << 3)

#define VAT_EFB 3
_Static_assert(XFB_STRIDE * XFB_HEIGHT <= EFB_ACCESS_COPY_SIZE, "a whole picture's copy fits");

/* The cleared colour (ARGB) and depth, and what the CPU pokes: two colours and two depths. */
#define CLEAR_COLOR 0x41FF8001u
#define CLEAR_DEPTH 0x123456u
static const u32 kPokeColors[2] = {0x41FF8001u, 0x10844123u};
static const u32 kPokeDepths[2] = {0x7FFFFFu, 0xFFFFFFu};
/* Where: the cleared corner is CORNER pixels square; the pokes go on row 2 from column 8. */
#define CORNER 16
#define POKE_X 8
#define POKE_Y 2

struct FormatPart
{
  const char* name;
  u32 z_control;
};
static const struct FormatPart kFormats[3] = {{"RGB8", PIXEL_RGB8_Z24},
                                              {"RGBA6", PIXEL_RGBA6_Z24},
                                              {"RGB565", PIXEL_RGB565_Z16 | ZFORMAT_NEAR}};

/* The anamorphic picture: two quads side by side over x -400..400 and y -100..100 in the
   scene's units, which a 16:9 projection on the 640x480 viewport puts on screen x 20..620 and a
   standard one on -80..720. */
#define WIDE_HALF 400.0f
#define WIDE_HEIGHT 100.0f
#define WIDE_Z -10.0f
static const u32 kWideColors[2] = {0xE04020FFu, 0x2040E0FFu};
#define WIDE_BACKGROUND 0x00000000u
/* The peeks on the middle row: outside, left quad, right quad, outside (inside a standard
   projection's picture all four). */
static const u16 kWidePeeks[4] = {10, 30, 610, 630};

static volatile u32* efb_word(u32 x, u32 y, u32 depth)
{
  return (volatile u32*)(EFB_WINDOW | depth | y << 12 | x << 2);
}

static void clear_colors(u32 argb, u32 depth)
{
  gx_bp(BP_CLEAR_AR, ((argb >> 16) & 0xFF) | ((argb >> 24) << 8));
  gx_bp(BP_CLEAR_GB, (argb & 0xFF) | (((argb >> 8) & 0xFF) << 8));
  gx_bp(BP_CLEAR_Z, depth & 0xFFFFFF);
}

/* An EFB copy of the top-left width x height with the clear, as an RGB565 texture or as a
   display copy. */
static void copy_and_clear(u32 width, u32 height, u32 to_xfb)
{
  gx_bp(BP_ZMODE, ZMODE_ENABLE | ZMODE_FUNC(CMP_ALWAYS) | ZMODE_UPDATE);
  gx_bp(BP_BLENDMODE, (1 << 3) | (1 << 4));
  gx_bp(BP_COPY_SOURCE, 0);
  gx_bp(BP_COPY_SIZE, (width - 1) | ((height - 1) << 10));
  gx_bp(BP_COPY_DEST, EFB_ACCESS_COPY_PHYS >> 5);
  gx_bp(BP_COPY_STRIDE, (to_xfb ? XFB_STRIDE : width / 4 * 32) >> 5);
  gx_bp(BP_COPY_TRIGGER,
        COPY_CLAMP | COPY_CLEAR | (to_xfb ? COPY_TO_XFB : COPY_FORMAT(TEX_RGB565)));
}

/* The state the picture needs, all of it: nothing before the first field has set any. Depth
   always passes and is written. */
static void draw_wide_picture(void)
{
  copies_vertex_color_state(VAT_EFB);
  gx_tev_indirect(0, 0);
  gx_tev_swap_table(0, 0, 1, 2, 3);
  gx_alpha_test(CMP_ALWAYS, 0, ALPHA_OP_AND, CMP_ALWAYS, 0);
  gx_z_texture(ZTEX_U8, ZTEX_DISABLE, 0);
  gx_bp(BP_SCISSOR_TL, 342 | (342 << 12));
  gx_bp(BP_SCISSOR_BR, (342 + XFB_HEIGHT - 1) | ((342 + XFB_WIDTH - 1) << 12));
  gx_bp(BP_SCISSOR_OFFSET, (342 / 2) | ((342 / 2) << 10));
  static const float kViewport[6] = {320.0f, -240.0f, 16777215.0f,
                                     662.0f, 582.0f,  16777215.0f};
  gx_xf_floats(XF_VIEWPORT, 6, kViewport);
  /* Orthographic, x scaled by 3/4 against the scene's 1/320: the aspect of 16:9 on 4:3. */
  static const float kWideProjection[6] = {3.0f / 1280.0f, 0.0f, 1.0f / 240.0f,
                                           0.0f,           -0.001f, -1.0f};
  gx_xf_floats(XF_PROJECTION, 6, kWideProjection);
  gx_xf_word(XF_PROJECTION_TYPE, 1);
  gx_begin(GX_QUADS, VAT_EFB, 8);
  for (u32 half = 0; half < 2; ++half)
  {
    const float left = half ? 0.0f : -WIDE_HALF;
    copies_vertex(left, WIDE_HEIGHT, WIDE_Z, kWideColors[half]);
    copies_vertex(left + WIDE_HALF, WIDE_HEIGHT, WIDE_Z, kWideColors[half]);
    copies_vertex(left + WIDE_HALF, -WIDE_HEIGHT, WIDE_Z, kWideColors[half]);
    copies_vertex(left, -WIDE_HEIGHT, WIDE_Z, kWideColors[half]);
  }
}

void efbaccess_encode(u32 part)
{
  if (part < 3)
  {
    /* The format change converts what the EFB holds; the clear then defines the corner. */
    gx_bp(BP_PE_CONTROL, kFormats[part].z_control);
    clear_colors(CLEAR_COLOR, CLEAR_DEPTH);
    copy_and_clear(CORNER, CORNER, 0);
  }
  else if (part == 3)
  {
    gx_bp(BP_PE_CONTROL, PIXEL_RGB8_Z24);
    clear_colors(WIDE_BACKGROUND, 0xFFFFFF);
    copy_and_clear(XFB_WIDTH, XFB_HEIGHT, 0);
    draw_wide_picture();
  }
  else
  {
    /* A display copy as the scene makes it (rows weighed 21, 22, 21): it ends the frame. */
    gx_bp(BP_COPY_FILTER0, (21 << 12) | (22 << 18));
    gx_bp(BP_COPY_FILTER1, 21);
    gx_bp(BP_COPY_YSCALE, 256);
    copy_and_clear(XFB_WIDTH, XFB_HEIGHT, 1);
  }
}

static void peek_format(const struct FormatPart* format)
{
  *efb_word(POKE_X, POKE_Y, 0) = kPokeColors[0];
  *efb_word(POKE_X + 1, POKE_Y, 0) = kPokeColors[1];
  *efb_word(POKE_X + 2, POKE_Y, EFB_DEPTH) = kPokeDepths[0];
  *efb_word(POKE_X + 3, POKE_Y, EFB_DEPTH) = kPokeDepths[1];
  u32 alpha[3];
  for (u32 mode = 0; mode < 3; ++mode)
  {
    PE_ALPHA_READ = (u16)mode;
    alpha[mode] = *efb_word(POKE_X, POKE_Y, 0);
  }
  OSReport("efb: %s clear %08x %06x, pokes %08x %08x %08x %08x, depths %06x %06x, "
           "outside %x %x\n",
           format->name, *efb_word(1, 1, 0), *efb_word(1, 1, EFB_DEPTH), alpha[0], alpha[1],
           alpha[2], *efb_word(POKE_X + 1, POKE_Y, 0), *efb_word(POKE_X + 2, POKE_Y, EFB_DEPTH),
           *efb_word(POKE_X + 3, POKE_Y, EFB_DEPTH), *efb_word(EFB_WIDTH, 0, 0),
           *efb_word(0, EFB_HEIGHT, EFB_DEPTH));
}

void efbaccess_run(void)
{
  const u16 alpha_mode = PE_ALPHA_READ;
  for (u32 part = 0; part < EFB_ACCESS_PARTS; ++part)
  {
    efbaccess_encode(part);
    u32 token = 0;
    if (!gx_draw_done(EFB_ACCESS_TOKEN(part), &token) || token != EFB_ACCESS_TOKEN(part))
    {
      OSReport("efb: part %u: no draw-done\n", part);
      break;
    }
    if (part < 3)
    {
      peek_format(&kFormats[part]);
    }
    else if (part == 3)
    {
      PE_ALPHA_READ = 2;
      const u32 y = XFB_HEIGHT / 2;
      OSReport("efb: 16:9 row %u: %08x %08x %08x %08x\n", y, *efb_word(kWidePeeks[0], y, 0),
               *efb_word(kWidePeeks[1], y, 0), *efb_word(kWidePeeks[2], y, 0),
               *efb_word(kWidePeeks[3], y, 0));
    }
  }
  PE_ALPHA_READ = alpha_mode;
}
