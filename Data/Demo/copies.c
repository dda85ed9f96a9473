#include "copies.h"

/* The vertical filter's seven weights: the identity the scene uses too (0, 64, 0 as the sums of
   the rows above, at and below), one that reads the neighbour rows (16, 32, 16), and one whose
   sums exceed 127 (20, 120, 20). */
enum
{
  FILTER_IDENTITY,
  FILTER_NEIGHBOURS,
  FILTER_OVERFLOW
};
static const u8 kFilters[3][7] = {
    {0, 0, 21, 22, 21, 0, 0}, {8, 8, 16, 0, 16, 8, 8}, {10, 10, 40, 40, 40, 10, 10}};

/* Trigger fields beyond the format: gamma (1.7, 2.2), half scale, intensity. */
#define COPY_GAMMA(g) ((g) << 7)
#define COPY_HALF 0x0200
#define COPY_INTENSITY (3u << 15)

/* EFB pixel formats: colour without and with alpha, and depth as the copy source. */
#define PIXEL_RGB8_Z24 0
#define PIXEL_RGBA6_Z24 1
#define PIXEL_Z24 3

struct CopyCase
{
  u8 format;
  u8 pixel_format;
  u8 filter;
  u32 flags;
};

static const struct CopyCase kCopies[] = {
    /* With alpha in the EFB, drawn first: every colour format, intensity, gamma and the
       filters. */
    {0, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {1, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {2, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {3, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {4, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {5, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {6, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {7, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {8, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {9, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {10, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {11, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {12, PIXEL_RGBA6_Z24, FILTER_IDENTITY, 0},
    {2, PIXEL_RGBA6_Z24, FILTER_IDENTITY, COPY_INTENSITY},
    {3, PIXEL_RGBA6_Z24, FILTER_IDENTITY, COPY_INTENSITY},
    {5, PIXEL_RGBA6_Z24, FILTER_NEIGHBOURS, 0},
    {6, PIXEL_RGBA6_Z24, FILTER_IDENTITY, COPY_GAMMA(2)},
    /* Without alpha: every colour format. */
    {0, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {1, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {2, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {3, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {4, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {5, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {6, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {7, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {8, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {9, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {10, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {11, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    {12, PIXEL_RGB8_Z24, FILTER_IDENTITY, 0},
    /* The intensity formats I4, I8, IA4, IA8. */
    {0, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_INTENSITY},
    {1, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_INTENSITY},
    {2, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_INTENSITY},
    {3, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_INTENSITY},
    /* Gamma, the filters and half scale. */
    {6, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_GAMMA(1)},
    {6, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_GAMMA(2)},
    {6, PIXEL_RGB8_Z24, FILTER_NEIGHBOURS, 0},
    {6, PIXEL_RGB8_Z24, FILTER_OVERFLOW, 0},
    {4, PIXEL_RGB8_Z24, FILTER_NEIGHBOURS, 0},
    {6, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_HALF},
    {4, PIXEL_RGB8_Z24, FILTER_IDENTITY, COPY_HALF},
    /* Depth: Z4, Z8 (both encodings), Z8M, Z8L, Z16, Z16R, Z16L and, last, Z24X8. */
    {0, PIXEL_Z24, FILTER_IDENTITY, 0},
    {1, PIXEL_Z24, FILTER_IDENTITY, 0},
    {8, PIXEL_Z24, FILTER_IDENTITY, 0},
    {9, PIXEL_Z24, FILTER_IDENTITY, 0},
    {10, PIXEL_Z24, FILTER_IDENTITY, 0},
    {3, PIXEL_Z24, FILTER_IDENTITY, 0},
    {11, PIXEL_Z24, FILTER_IDENTITY, 0},
    {12, PIXEL_Z24, FILTER_IDENTITY, 0},
    {6, PIXEL_Z24, FILTER_IDENTITY, 0},
};
#define COPY_COUNT (sizeof(kCopies) / sizeof(kCopies[0]))
_Static_assert(8 + COPY_COUNT * 24 <= COPY_TABLE_SIZE, "the table fits");

/* Block widths in texels of the copy formats 0-12; a block takes 32 bytes, RGBA8's 64. */
static const u8 kBlockWidth[13] = {8, 8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 4, 4};

static u32 filter_word(const u8* w, u32 which)
{
  return which == 0 ? (u32)w[0] | (u32)w[1] << 6 | (u32)w[2] << 12 | (u32)w[3] << 18
                    : (u32)w[4] | (u32)w[5] << 6 | (u32)w[6] << 12;
}

static u32 trigger(u32 i)
{
  const struct CopyCase* c = &kCopies[i];
  u32 word = COPY_CLAMP | COPY_FORMAT(c->format) | c->flags;
  if (i == COPY_COUNT - 1)
    word |= COPY_CLEAR;
  return word;
}

static u32 stride(u32 i)
{
  const struct CopyCase* c = &kCopies[i];
  const u32 width = c->flags & COPY_HALF ? COPY_SOURCE_SIZE / 2 : COPY_SOURCE_SIZE;
  const u32 block_bytes = c->format == 6 ? 64 : 32;
  return width / kBlockWidth[c->format] * block_bytes;
}

u32 copies_init(u8* table)
{
  if (COPY_COUNT * COPY_SLOT_SIZE > COPIES_SIZE)
    return 0;
  gx_store_u32(table, COPY_COUNT);
  gx_store_u32(table + 4, COPY_SOURCE_SIZE);
  for (u32 i = 0; i < COPY_COUNT; ++i)
  {
    u8* entry = table + 8 + 24 * i;
    gx_store_u32(entry, trigger(i));
    gx_store_u32(entry + 4, COPIES_PHYS + COPY_SLOT_SIZE * i);
    gx_store_u32(entry + 8, stride(i));
    gx_store_u32(entry + 12, filter_word(kFilters[kCopies[i].filter], 0));
    gx_store_u32(entry + 16, filter_word(kFilters[kCopies[i].filter], 1));
    gx_store_u32(entry + 20, kCopies[i].pixel_format);
  }
  return 1;
}

/* Where the pass with alpha ends and the one without begins. */
#define FIRST_RGB8_COPY 17

/* The pattern: a fan of four triangles over the corner (one pixel past it on each side), each
   vertex with its own colour and depth. Screen (x, y) is (x - 320, 240 - y) in the scene's
   projection; depths from near to far. */
#define FAN_VERTICES 6
static const float kFan[FAN_VERTICES][3] = {
    {-304.0f, 224.0f, -500.0f}, {-321.0f, 241.0f, -20.0f}, {-287.0f, 241.0f, -300.0f},
    {-287.0f, 207.0f, -990.0f}, {-321.0f, 207.0f, -650.0f}, {-321.0f, 241.0f, -20.0f}};
static const u32 kFanColors[FAN_VERTICES] = {0x80808080, 0xFF1000FF, 0x10F030C0,
                                            0x2040FF40, 0xF0E01000, 0xFF1000FF};

/* Quads drawn over the fan in the modes the host may have to rewrite or emulate (logic
   operations, blending from source and destination alpha, subtraction): the corner of each,
   its width, depth and vertex colours, and its blend mode register (colour and alpha updates
   on). */
struct ModeQuad
{
  float x, y, size, z;
  u32 colors[4];
  u32 mode;
};
#define BLEND_ON 0x0001
#define LOGIC_OP(op) (0x0002 | (op) << 12)
#define BLEND_SRC(f) ((f) << 8)
#define BLEND_DST(f) ((f) << 5)
#define BLEND_SUBTRACT 0x0800
#define BLEND_UPDATES 0x0018
static const struct ModeQuad kModeQuads[] = {
    /* XOR. */
    {-318.0f, 238.0f, 8.0f, -100.0f, {0xFF00FF80, 0x00FFFF80, 0xF0F00F80, 0x0F0FF080},
     LOGIC_OP(6)},
    /* Source alpha over inverse source alpha. */
    {-306.0f, 238.0f, 8.0f, -200.0f, {0xFF000010, 0x00FF0070, 0x0000FFC0, 0xFFFFFFF0},
     BLEND_ON | BLEND_SRC(4) | BLEND_DST(5)},
    /* Destination alpha over inverse destination alpha. */
    {-318.0f, 226.0f, 8.0f, -300.0f, {0x20E0A0FF, 0xA020E0FF, 0xE0A020FF, 0x808080FF},
     BLEND_ON | BLEND_SRC(6) | BLEND_DST(7)},
    /* Subtraction. */
    {-306.0f, 226.0f, 16.0f, -400.0f, {0x40404040, 0x80206080, 0x206080C0, 0x10101010},
     BLEND_ON | BLEND_SUBTRACT},
};
#define MODE_QUADS (sizeof(kModeQuads) / sizeof(kModeQuads[0]))

#define VAT_COPIES 2

void copies_vertex(float x, float y, float z, u32 color)
{
  gx_f32(x);
  gx_f32(y);
  gx_f32(z);
  gx_u32(color);
}

void copies_vertex_color_state(u32 vat)
{
  gx_genmode(0, 1, 1, 0, 0);
  gx_cp(CP_VAT_A(vat),
        VAT_A_POS_XYZ | VAT_A_POS_FORMAT(COMP_FLOAT) | VAT_A_COL0_RGBA |
            VAT_A_COL0_FORMAT(COLOR_RGBA8888));
  gx_cp(CP_VAT_B(vat), VAT_B_VCACHE_ENHANCE);
  gx_cp(CP_VAT_C(vat), 0);
  gx_cp(CP_VCD_LO, VCD_LO_POSITION(VCD_DIRECT) | VCD_LO_COLOR0(VCD_DIRECT));
  gx_cp(CP_VCD_HI, 0);
  gx_xf_word(XF_VERTEX_SPEC, 1);
  static const float kIdentity[12] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                                      0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  gx_xf_floats(XF_POS_MATRIX(0), 12, kIdentity);
  gx_matrix_index(0, 0);
  gx_xf_word(XF_COLOR_CONTROL(0), CHAN_MATERIAL_VERTEX);
  gx_xf_word(XF_ALPHA_CONTROL(0), CHAN_MATERIAL_VERTEX);
  gx_tev_order(0, TEV_ORDER_NO_TEXTURE(RAS_COLOR0), 0);
  gx_tev_color_env(0, CC_ZERO, CC_ZERO, CC_ZERO, CC_RASC,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 0, TEV_SCALE_1, TEV_PREV));
  gx_tev_alpha_env(0, CA_ZERO, CA_ZERO, CA_ZERO, CA_RASA,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 0, TEV_SCALE_1, TEV_PREV), 0, 0);
  gx_bp(BP_ZMODE, ZMODE_ENABLE | ZMODE_FUNC(CMP_ALWAYS) | ZMODE_UPDATE);
  gx_bp(BP_BLENDMODE, BLEND_UPDATES);
}

static void draw_pattern(void)
{
  copies_vertex_color_state(VAT_COPIES);
  gx_begin(GX_TRIANGLE_FAN, VAT_COPIES, FAN_VERTICES);
  for (u32 i = 0; i < FAN_VERTICES; ++i)
    copies_vertex(kFan[i][0], kFan[i][1], kFan[i][2], kFanColors[i]);
  for (u32 i = 0; i < MODE_QUADS; ++i)
  {
    const struct ModeQuad* q = &kModeQuads[i];
    gx_bp(BP_BLENDMODE, q->mode | BLEND_UPDATES);
    gx_begin(GX_QUADS, VAT_COPIES, 4);
    copies_vertex(q->x, q->y, q->z, q->colors[0]);
    copies_vertex(q->x + q->size, q->y, q->z, q->colors[1]);
    copies_vertex(q->x + q->size, q->y - q->size, q->z, q->colors[2]);
    copies_vertex(q->x, q->y - q->size, q->z, q->colors[3]);
  }
  gx_bp(BP_BLENDMODE, BLEND_UPDATES);
}

void copies_field(void)
{
  gx_bp(BP_COPY_SOURCE, 0);
  gx_bp(BP_COPY_SIZE, (COPY_SOURCE_SIZE - 1) | ((COPY_SOURCE_SIZE - 1) << 10));
  for (u32 i = 0; i < COPY_COUNT; ++i)
  {
    /* The pattern is drawn in each colour format it is copied from: switching formats converts
       the EFB's contents. */
    if (i == 0 || i == FIRST_RGB8_COPY)
    {
      gx_bp(BP_PE_CONTROL, kCopies[i].pixel_format);
      draw_pattern();
    }
    const u8* filter = kFilters[kCopies[i].filter];
    gx_bp(BP_PE_CONTROL, kCopies[i].pixel_format);
    gx_bp(BP_COPY_FILTER0, filter_word(filter, 0));
    gx_bp(BP_COPY_FILTER1, filter_word(filter, 1));
    gx_bp(BP_COPY_DEST, (COPIES_PHYS + COPY_SLOT_SIZE * i) >> 5);
    gx_bp(BP_COPY_STRIDE, stride(i) >> 5);
    gx_bp(BP_COPY_TRIGGER, trigger(i));
  }
  gx_bp(BP_PE_CONTROL, PIXEL_RGB8_Z24);
  gx_bp(BP_COPY_FILTER0, filter_word(kFilters[FILTER_IDENTITY], 0));
  gx_bp(BP_COPY_FILTER1, filter_word(kFilters[FILTER_IDENTITY], 1));
}
