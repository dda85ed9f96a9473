#include "textures.h"

#include "copies.h"
#include "scene.h"

#include "demo.h"

/* The console side's helpers (report.c, results.c, lib/cache.c) as weak references: the program
   that checks the GX words builds the encoder alone and never runs the console side. */
#pragma weak OSReport
#pragma weak fnv1a
#pragma weak cache_flush
#pragma weak cache_invalidate

/* The layout below TEXTURES_PHYS: one slot of 1 KiB per texture, four palettes, then what the
   parts write: their RGBA8 copies, the render target, the partly copied texture, a scratch copy
   and the XFB. */
#define SLOT(n) (0x0000 + 0x400 * (n))
#define PALETTE(n) (0x4000 + 0x200 * (n))
#define PARTIAL_TEXTURE 0x4800
#define STRIP(part) (0x8000 + 0x1000 * (part))
#define RENDER_TARGET 0xC000
#define SCRATCH 0xD000
#define XFB (TEXTURES_XFB_PHYS - TEXTURES_PHYS)
_Static_assert(XFB + XFB_STRIDE * XFB_HEIGHT <= TEXTURES_SIZE, "the XFB fits");

#define AT(offset) (TEXTURES_PHYS + (offset))

/* Texture formats beyond gxregs.h's, and the TLUT formats. */
#define TEX_I4 0
#define TEX_IA4 2
#define TEX_RGB5A3 5
#define TEX_C4 8
#define TEX_C14X2 10
#define TEX_CMPR 14
#define TLUT_IA8 0
#define TLUT_RGB5A3 2
/* EFB copy formats: R8 (read as I8) and RGBA8. */
#define COPY_R8 8
#define COPY_RGBA8 6

/* BP registers of the TMEM preload and of a texture's odd TMEM bank. */
#define BP_PRELOAD_ADDR 0x60
#define BP_PRELOAD_EVEN 0x61
#define BP_PRELOAD_ODD 0x62
#define BP_PRELOAD_MODE 0x63
#define BP_TEX_IMAGE2(unit) BP_TEX_UNIT(unit, 4)
#define PRELOAD_RGBA8 (3u << 15)
#define TEX_PRELOADED (1u << 21)
#define TMEM_CACHE_SIZES ((3u << 15) | (3u << 18))
/* Where the preloaded texture's banks and the palettes lie in TMEM (in 32-byte lines and
   512-byte units). */
#define PRELOAD_EVEN_LINE 0x800
#define PRELOAD_ODD_LINE 0x1000
#define PALETTE_TMEM(n) (0x300 + (n))
/* Minification with the nearest texel of the nearest level, and the largest level in 1/16. */
#define TEXMODE_NEAR_MIP_NEAR (1u << 5)
#define TEXMODE1_MAX_LOD(levels) ((levels)*16u << 8)

/* The EFB formats: colour with alpha for the slots, without it for the display copies. */
#define PIXEL_RGB8_Z24 0
#define PIXEL_RGBA6_Z24 1

#define VAT_TEXTURED 4
#define VAT_FLAT 5
#define DEPTH -10.0f
#define CLEAR_ARGB 0x40102030u

enum SlotKind
{
  SLOT_PLAIN,
  SLOT_MIPS,
  SLOT_PRELOAD,
  SLOT_ALIAS,
};

/* The slots of the first part, 8 pixels apart: each format once, each palette format, the mip
   chain (16x16 with four levels below it, drawn 4x4), the preloaded RGBA8 texture, and the
   bytes of the I8 slot read again as IA4. */
struct Slot
{
  u8 format;
  u8 kind;
  u8 palette;
  u8 tlut_format;
};
static const struct Slot kSlots[] = {
    {TEX_I4, SLOT_PLAIN, 0, 0},         {TEX_I8, SLOT_PLAIN, 0, 0},
    {TEX_IA4, SLOT_PLAIN, 0, 0},        {TEX_IA8, SLOT_PLAIN, 0, 0},
    {TEX_RGB565, SLOT_PLAIN, 0, 0},     {TEX_RGB5A3, SLOT_PLAIN, 0, 0},
    {TEX_RGBA8, SLOT_PLAIN, 0, 0},      {TEX_C4, SLOT_PLAIN, 0, TLUT_IA8},
    {TEX_C8, SLOT_PLAIN, 1, TLUT_RGB565}, {TEX_C8, SLOT_PLAIN, 2, TLUT_RGB5A3},
    {TEX_C14X2, SLOT_PLAIN, 3, TLUT_RGB5A3}, {TEX_CMPR, SLOT_PLAIN, 0, 0},
    {TEX_RGB565, SLOT_MIPS, 0, 0},      {TEX_RGBA8, SLOT_PRELOAD, 0, 0},
    {TEX_IA4, SLOT_ALIAS, 0, 0},        {TEX_C8, SLOT_PLAIN, 0, TLUT_IA8},
};
#define SLOTS (sizeof(kSlots) / sizeof(kSlots[0]))
_Static_assert(SLOT(16) <= PALETTE(0), "the slots fit");
/* The quads of the later parts. */
#define QUAD 16
#define SLOT_SIZE 8
#define ALIASED_SLOT 1
_Static_assert(SLOTS * SLOT_SIZE <= 640, "the slots fit in a row");

/* The preloaded RGBA8 texture's 4x4 tiles, 64 bytes each. */
#define PRELOAD_TILES ((SLOT_SIZE / 4) * (SLOT_SIZE / 4))

/* The mip chain's size in bytes: 16x16, 8x8, 4x4, 2x2 and 1x1 of RGB565. */
#define MIP_LEVELS 5
#define MIP_SIZE 16

static u32 s_seed;
static u8 next_byte(void)
{
  s_seed = s_seed * 1103515245u + 12345u;
  return (u8)(s_seed >> 16);
}

void textures_init(u8* data)
{
  s_seed = 0x7E57u;
  for (u32 i = 0; i < SLOTS; ++i)
  {
    u8* slot = data + SLOT(i);
    for (u32 b = 0; b < 0x400; ++b)
      slot[b] = next_byte();
    /* The 14-bit indices stay below the 64 palette entries loaded for them. */
    if (kSlots[i].format == TEX_C14X2)
    {
      for (u32 b = 0; b < 0x400; b += 2)
      {
        slot[b] = 0;
        slot[b + 1] &= 0x3F;
      }
    }
  }
  for (u32 b = 0; b < 4 * 0x200; ++b)
    data[PALETTE(0) + b] = next_byte();
  for (u32 b = 0; b < QUAD * QUAD * 2; ++b)
    data[PARTIAL_TEXTURE + b] = next_byte();
}

/* The state the textured slots are drawn with: position and one texture coordinate per vertex,
   the texture's colour and alpha straight through one TEV stage, depth always passing and
   written, the picture's viewport and an orthographic projection (screen x = x + 320,
   y = 240 - y). */
static void textured_state(void)
{
  gx_genmode(1, 0, 1, 0, 0);
  gx_cp(CP_VAT_A(VAT_TEXTURED), VAT_A_POS_XYZ | VAT_A_POS_FORMAT(COMP_FLOAT) | VAT_A_TEX0_ST |
                                    VAT_A_TEX0_FORMAT(COMP_FLOAT));
  gx_cp(CP_VAT_B(VAT_TEXTURED), VAT_B_VCACHE_ENHANCE);
  gx_cp(CP_VAT_C(VAT_TEXTURED), 0);
  gx_cp(CP_VCD_LO, VCD_LO_POSITION(VCD_DIRECT));
  gx_cp(CP_VCD_HI, VCD_HI_TEX(0, VCD_DIRECT));
  gx_xf_word(XF_VERTEX_SPEC, 1 << 4);
  static const float kIdentity[12] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                                      0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  gx_xf_floats(XF_POS_MATRIX(0), 12, kIdentity);
  gx_matrix_index(0, 0);
  gx_texgen(0, TEXGEN_SOURCE_TEX0, 0);
  gx_xf_word(XF_DUAL_TEX, 0);
  gx_tev_order(0, TEV_ORDER(0, 0, RAS_ZERO), 0);
  gx_tev_color_env(0, CC_ZERO, CC_ZERO, CC_ZERO, CC_TEXC,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 0, TEV_SCALE_1, TEV_PREV));
  gx_tev_alpha_env(0, CA_ZERO, CA_ZERO, CA_ZERO, CA_TEXA,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 0, TEV_SCALE_1, TEV_PREV), 0, 0);
  gx_tev_indirect(0, 0);
  gx_tev_swap_table(0, 0, 1, 2, 3);
  gx_alpha_test(CMP_ALWAYS, 0, ALPHA_OP_AND, CMP_ALWAYS, 0);
  gx_fog(0, 0, 0.0f, 0, 0, 0.0f);
  gx_z_texture(ZTEX_U8, ZTEX_DISABLE, 0);
  gx_bp(BP_ZMODE, ZMODE_ENABLE | ZMODE_FUNC(CMP_ALWAYS) | ZMODE_UPDATE);
  gx_bp(BP_BLENDMODE, (1 << 3) | (1 << 4));
}

static void picture_transform(void)
{
  gx_bp(BP_SCISSOR_TL, 342 | (342 << 12));
  gx_bp(BP_SCISSOR_BR, (342 + XFB_HEIGHT - 1) | ((342 + XFB_WIDTH - 1) << 12));
  gx_bp(BP_SCISSOR_OFFSET, (342 / 2) | ((342 / 2) << 10));
  static const float kViewport[6] = {320.0f, -240.0f, 16777215.0f,
                                     662.0f, 582.0f,  16777215.0f};
  gx_xf_floats(XF_VIEWPORT, 6, kViewport);
  static const float kProjection[6] = {1.0f / 320.0f, 0.0f, 1.0f / 240.0f, 0.0f, -0.001f, -1.0f};
  gx_xf_floats(XF_PROJECTION, 6, kProjection);
  gx_xf_word(XF_PROJECTION_TYPE, 1);
}

/* A size x size quad at screen (x, y), the texture's whole extent over it. */
static void textured_quad(u32 x, u32 y, u32 size)
{
  const float left = (float)x - 320.0f, top = 240.0f - (float)y, s = (float)size;
  static const float kCorners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
  gx_begin(GX_QUADS, VAT_TEXTURED, 4);
  for (u32 i = 0; i < 4; ++i)
  {
    gx_f32(left + s * kCorners[i][0]);
    gx_f32(top - s * kCorners[i][1]);
    gx_f32(DEPTH);
    gx_f32(kCorners[i][0]);
    gx_f32(kCorners[i][1]);
  }
}

/* A flat size x size quad in one colour (RGBA), in the copy part's vertex-colour state. */
static void flat_quad(u32 x, u32 y, u32 size, u32 color)
{
  copies_vertex_color_state(VAT_FLAT);
  const float left = (float)x - 320.0f, top = 240.0f - (float)y, s = (float)size;
  gx_begin(GX_QUADS, VAT_FLAT, 4);
  copies_vertex(left, top, DEPTH, color);
  copies_vertex(left + s, top, DEPTH, color);
  copies_vertex(left + s, top - s, DEPTH, color);
  copies_vertex(left, top - s, DEPTH, color);
}

/* Texture unit 0 from RAM, point sampled and clamped, its palette (if any) from TMEM. */
static void bind(u32 phys, u32 width, u32 height, u32 format, u32 palette, u32 tlut_format)
{
  gx_texture(0, phys, width, height, format, 0, TEXMODE_WRAP_S(WRAP_CLAMP) | TEXMODE_WRAP_T(WRAP_CLAMP));
  gx_bp(BP_TEX_TLUT(0), PALETTE_TMEM(palette) | (tlut_format << 10));
  gx_texcoord_scale(0, width, height, 0);
}

static void bind_slot(u32 i)
{
  const struct Slot* slot = &kSlots[i];
  switch (slot->kind)
  {
  case SLOT_MIPS:
    gx_texture(0, AT(SLOT(i)), MIP_SIZE, MIP_SIZE, slot->format, 0,
               TEXMODE_WRAP_S(WRAP_CLAMP) | TEXMODE_WRAP_T(WRAP_CLAMP) | TEXMODE_NEAR_MIP_NEAR);
    gx_bp(BP_TEX_MODE1(0), TEXMODE1_MAX_LOD(MIP_LEVELS - 1));
    gx_texcoord_scale(0, MIP_SIZE, MIP_SIZE, 0);
    break;
  case SLOT_PRELOAD:
    /* The texture's 64-byte tiles go as 32-byte halves to the even and the odd bank. */
    gx_bp(BP_PRELOAD_ADDR, AT(SLOT(i)) >> 5);
    gx_bp(BP_PRELOAD_EVEN, PRELOAD_EVEN_LINE);
    gx_bp(BP_PRELOAD_ODD, PRELOAD_ODD_LINE);
    gx_bp(BP_PRELOAD_MODE, PRELOAD_RGBA8 | PRELOAD_TILES);
    gx_texture(0, AT(SLOT(i)), SLOT_SIZE, SLOT_SIZE, slot->format, 0,
               TEXMODE_WRAP_S(WRAP_CLAMP) | TEXMODE_WRAP_T(WRAP_CLAMP));
    gx_bp(BP_TEX_IMAGE1(0), PRELOAD_EVEN_LINE | TMEM_CACHE_SIZES | TEX_PRELOADED);
    gx_bp(BP_TEX_IMAGE2(0), PRELOAD_ODD_LINE | TMEM_CACHE_SIZES);
    gx_texcoord_scale(0, SLOT_SIZE, SLOT_SIZE, 0);
    break;
  case SLOT_ALIAS:
    bind(AT(SLOT(ALIASED_SLOT)), SLOT_SIZE, SLOT_SIZE, slot->format, 0, 0);
    break;
  default:
    bind(AT(SLOT(i)), SLOT_SIZE, SLOT_SIZE, slot->format, slot->palette, slot->tlut_format);
    break;
  }
}

static void set_clear(u32 argb)
{
  gx_bp(BP_CLEAR_AR, ((argb >> 16) & 0xFF) | ((argb >> 24) << 8));
  gx_bp(BP_CLEAR_GB, (argb & 0xFF) | (((argb >> 8) & 0xFF) << 8));
  gx_bp(BP_CLEAR_Z, 0xFFFFFF);
}

/* An EFB copy of width x height from (x, y): its format (COPY_FORMAT or COPY_TO_XFB), clearing
   the rectangle when asked, rows stride bytes apart. */
static void copy(u32 x, u32 y, u32 width, u32 height, u32 phys, u32 stride, u32 trigger)
{
  gx_bp(BP_ZMODE, ZMODE_ENABLE | ZMODE_FUNC(CMP_ALWAYS) | ZMODE_UPDATE);
  gx_bp(BP_BLENDMODE, (1 << 3) | (1 << 4));
  gx_bp(BP_COPY_SOURCE, x | (y << 10));
  gx_bp(BP_COPY_SIZE, (width - 1) | ((height - 1) << 10));
  gx_bp(BP_COPY_DEST, phys >> 5);
  gx_bp(BP_COPY_STRIDE, stride >> 5);
  gx_bp(BP_COPY_TRIGGER, COPY_CLAMP | trigger);
}

/* An RGBA8 copy of a strip from the EFB's origin into the part's strip, clearing it. */
#define RGBA8_ROW_BYTES(width) ((width) / 4 * 64)
static void copy_strip(u32 part, u32 width, u32 height)
{
  copy(0, 0, width, height, AT(STRIP(part)), RGBA8_ROW_BYTES(width),
       COPY_FORMAT(COPY_RGBA8) | COPY_CLEAR);
}

#define STRIP0_WIDTH (SLOTS * SLOT_SIZE)
#define STRIP_WIDTH (3 * QUAD)
/* The render target's colours, four 8x8 quads of it, and the partly copied texture's patch. */
static const u32 kTargetColors[4] = {0x102030FFu, 0x80F040FFu, 0xC01070FFu, 0xFCFCFCFFu};
#define PATCH_COLOR 0xE0601CFFu
/* The patch lands on the texture's second row of 4x4 tiles (of 32 bytes, four a row). */
#define PARTIAL_ROW_BYTES (QUAD / 4 * 32)

void textures_encode(u32 part)
{
  if (part == 0)
  {
    /* Palettes into TMEM: 256 entries each, the fourth (for 14-bit indices) 64. */
    for (u32 p = 0; p < 4; ++p)
    {
      gx_bp(BP_TLUT_SOURCE, AT(PALETTE(p)) >> 5);
      gx_bp(BP_TLUT_LOAD, PALETTE_TMEM(p) | ((p == 3 ? 4u : 16u) << 10));
    }
    gx_bp(BP_TEX_INVALIDATE, 0);
    gx_bp(BP_PE_CONTROL, PIXEL_RGBA6_Z24);
    set_clear(CLEAR_ARGB);
    copy(0, 0, STRIP0_WIDTH, QUAD, AT(SCRATCH), STRIP0_WIDTH / 4 * 32,
         COPY_FORMAT(TEX_RGB565) | COPY_CLEAR);
    picture_transform();
    textured_state();
    for (u32 i = 0; i < SLOTS; ++i)
    {
      bind_slot(i);
      textured_quad(SLOT_SIZE * i, 0, kSlots[i].kind == SLOT_MIPS ? MIP_SIZE / 4 : SLOT_SIZE);
    }
    copy_strip(0, STRIP0_WIDTH, SLOT_SIZE);
  }
  else if (part == 1)
  {
    /* Drawn, copied as R8 into a texture, and drawn from it as I8, IA4 and C8. */
    for (u32 q = 0; q < 4; ++q)
      flat_quad(8 * (q & 1), 8 * (q >> 1), 8, kTargetColors[q]);
    copy(0, 0, QUAD, QUAD, AT(RENDER_TARGET), QUAD / 8 * 32, COPY_FORMAT(COPY_R8) | COPY_CLEAR);
    textured_state();
    static const u8 kReads[3][3] = {{TEX_I8, 0, 0}, {TEX_IA4, 0, 0}, {TEX_C8, 1, TLUT_RGB565}};
    for (u32 r = 0; r < 3; ++r)
    {
      bind(AT(RENDER_TARGET), QUAD, QUAD, kReads[r][0], kReads[r][1], kReads[r][2]);
      textured_quad(QUAD * r, 0, QUAD);
    }
    copy_strip(1, STRIP_WIDTH, QUAD);
  }
  else if (part == 2)
  {
    /* A texture drawn, a patch copied over its middle rows' left half, the texture drawn again
       beside the first. */
    textured_state();
    bind(AT(PARTIAL_TEXTURE), QUAD, QUAD, TEX_RGB565, 0, 0);
    textured_quad(0, 0, QUAD);
    flat_quad(2 * QUAD, 0, 8, PATCH_COLOR);
    copy(2 * QUAD, 0, 8, 8, AT(PARTIAL_TEXTURE) + PARTIAL_ROW_BYTES, PARTIAL_ROW_BYTES,
         COPY_FORMAT(TEX_RGB565));
    /* TMEM still caches the texture as first drawn: drop it, as a program must before drawing
       from memory a copy has changed. */
    gx_bp(BP_TEX_INVALIDATE, 0);
    textured_state();
    bind(AT(PARTIAL_TEXTURE), QUAD, QUAD, TEX_RGB565, 0, 0);
    textured_quad(QUAD, 0, QUAD);
    copy_strip(2, STRIP_WIDTH, QUAD);
  }
  else
  {
    /* The picture as an XFB in two halves, the newer copy below the older; the second clears.
       Rows weighed 21, 22, 21 as the scene's display copy. */
    gx_bp(BP_PE_CONTROL, PIXEL_RGB8_Z24);
    flat_quad(0, 0, QUAD, kTargetColors[1]);
    flat_quad(0, XFB_HEIGHT / 2 - 8, QUAD, kTargetColors[2]);
    gx_bp(BP_COPY_FILTER0, (21 << 12) | (22 << 18));
    gx_bp(BP_COPY_FILTER1, 21);
    gx_bp(BP_COPY_YSCALE, 256);
    const u32 half = XFB_HEIGHT / 2;
    copy(0, 0, XFB_WIDTH, half, AT(XFB), XFB_STRIDE, COPY_TO_XFB);
    copy(0, half, XFB_WIDTH, half, AT(XFB) + half * XFB_STRIDE, XFB_STRIDE,
         COPY_TO_XFB | COPY_CLEAR);
  }
}

/* The hash of a width x height rectangle at (x, y) of an RGBA8 copy whose rows of 4x4 tiles are
   row_bytes long. */
static u32 hash_rect(const u8* copy_bytes, u32 row_bytes, u32 x, u32 y, u32 width, u32 height)
{
  u32 hash = FNV_START;
  for (u32 ty = y / 4; ty < (y + height) / 4; ++ty)
    for (u32 tx = x / 4; tx < (x + width) / 4; ++tx)
      hash = fnv1a(hash, copy_bytes + ty * row_bytes + tx * 64, 64);
  return hash;
}

static void report_part(u32 part)
{
  const u8* data = (const u8*)CACHED(AT(STRIP(part)));
  if (part == 0)
  {
    u32 h[SLOTS];
    for (u32 i = 0; i < SLOTS; ++i)
      h[i] = hash_rect(data, RGBA8_ROW_BYTES(STRIP0_WIDTH), SLOT_SIZE * i, 0, SLOT_SIZE, SLOT_SIZE);
    OSReport("gx tex: formats %08x %08x %08x %08x %08x %08x %08x %08x\n", h[0], h[1], h[2], h[3], h[4],
             h[5], h[6], h[7]);
    OSReport("gx tex: palettes %08x %08x %08x %08x %08x, mips %08x, preload %08x, alias %08x\n",
             h[7], h[8], h[9], h[10], h[15], h[12], h[13], h[14]);
    OSReport("gx tex: cmpr %08x\n", h[11]);
  }
  else if (part < 3)
  {
    u32 h[3];
    for (u32 i = 0; i < 3; ++i)
      h[i] = hash_rect(data, RGBA8_ROW_BYTES(STRIP_WIDTH), QUAD * i, 0, QUAD, QUAD);
    OSReport(part == 1 ? "gx tex: render target as I8 %08x IA4 %08x C8 %08x\n"
                       : "gx tex: partial copy before %08x after %08x patch %08x\n",
             h[0], h[1], h[2]);
  }
  else
  {
    const u8* xfb = (const u8*)CACHED(AT(XFB));
    OSReport("gx tex: xfb halves %08x\n", fnv1a(FNV_START, xfb, XFB_STRIDE * XFB_HEIGHT));
  }
}

void textures_run(void)
{
  u8* const data = (u8*)CACHED(TEXTURES_PHYS);
  textures_init(data);
  cache_flush(data, TEXTURES_DATA_SIZE);
  for (u32 part = 0; part < TEXTURES_PARTS; ++part)
  {
    textures_encode(part);
    u32 token = 0;
    if (!gx_draw_done(TEXTURES_TOKEN(part), &token) || token != TEXTURES_TOKEN(part))
    {
      OSReport("gx tex: part %u: no draw-done\n", part);
      break;
    }
    cache_invalidate(data, TEXTURES_SIZE);
    report_part(part);
  }
}
