#include "scene.h"

#include "copies.h"

/* Offsets in the data area. */
#define POSITIONS 0x0000
#define NORMALS 0x0200
#define COLORS 0x0400
#define TEXCOORDS 0x0500
#define POS_MATRICES 0x0600
#define NRM_MATRICES 0x0700
#define IMAGE_I8 0x0800
#define IMAGE_RGB565 0x0820
#define IMAGE_C8 0x0840
#define PALETTE 0x0900
#define DISPLAY_LIST 0x0C00
#define DISPLAY_LIST_CAPACITY 0x0400
#define EFB_COPY 0x1000
#define EFB_COPY_SIZE 64
#define POSITION_STRIDE 12
#define NORMAL_STRIDE 12
#define COLOR_STRIDE 4
#define TEXCOORD_STRIDE 8
#define POS_MATRIX_STRIDE 48
#define NRM_MATRIX_STRIDE 36
_Static_assert(EFB_COPY + EFB_COPY_SIZE * EFB_COPY_SIZE * 2 <= SCENE_COPY_TABLE,
               "the first part's data ends before the copy table");
_Static_assert(SCENE_COPY_TABLE + COPY_TABLE_SIZE <= SCENE_EFFECTS_DATA,
               "the copy table ends before the effects' data");

/* Vertex formats: 0 every component direct, 1 every component indexed. */
#define VAT_DIRECT 0
#define VAT_INDEXED 1
/* Matrix rows: the direct position matrix at row 0, the indexed one at row 3, the texture
 * matrix at row 30. */
#define ROW_DIRECT 0
#define ROW_INDEXED 3
#define ROW_TEXTURE 30

#define VERTICES 8

static const float kPositions[VERTICES][3] = {
    {-200.0f, -150.0f, -10.0f}, {200.0f, -150.0f, -10.0f}, {200.0f, 150.0f, -10.0f},
    {-200.0f, 150.0f, -10.0f},  {-100.0f, -50.0f, -20.0f}, {100.0f, -50.0f, -20.0f},
    {0.0f, 120.0f, -20.0f},     {0.0f, 0.0f, -30.0f}};
static const float kNormals[VERTICES][3] = {
    {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f},     {0.0f, 0.0f, 1.0f},      {0.0f, 0.0f, 1.0f},
    {0.6f, 0.0f, 0.8f}, {-0.6f, 0.0f, 0.8f},    {0.0f, 0.6f, 0.8f},      {0.0f, -0.6f, 0.8f}};
static const u32 kColors[VERTICES] = {0xFF2020FF, 0x20FF20FF, 0x2020FFFF, 0xFFFF20FF,
                                      0xFF20FFFF, 0x20FFFFFF, 0xFFFFFFFF, 0x808080FF};
static const float kTexCoords[VERTICES][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f},
                                              {0.0f, 1.0f}, {0.5f, 0.0f}, {0.0f, 0.5f},
                                              {0.5f, 1.0f}, {0.5f, 0.5f}};
/* The field's offset, a quarter turn of steps: a table, so that no arithmetic decides the
 * words. */
static const float kStep[8] = {0.0f, 8.0f, 16.0f, 24.0f, 32.0f, 24.0f, 16.0f, 8.0f};
/* Two position matrices and two normal matrices for the indexed loads. */
static const float kPosMatrices[2][12] = {
    {1.0f, 0.0f, 0.0f, 40.0f, 0.0f, 1.0f, 0.0f, -30.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.0f, -1.0f, 0.0f, -40.0f, 1.0f, 0.0f, 0.0f, 30.0f, 0.0f, 0.0f, 1.0f, 0.0f}};
static const float kNrmMatrices[2][9] = {
    {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

static u32 s_list_size;

/* One indexed vertex: position, normal and texture coordinate by 8-bit index, colour by a
 * 16-bit index. */
static void indexed_vertex(u32 i)
{
  gx_u8(i);
  gx_u8(i);
  gx_u16(i);
  gx_u8(i);
}

static void direct_vertex(u32 i, float dx)
{
  gx_f32(kPositions[i][0] + dx);
  gx_f32(kPositions[i][1]);
  gx_f32(kPositions[i][2]);
  gx_f32(kNormals[i][0]);
  gx_f32(kNormals[i][1]);
  gx_f32(kNormals[i][2]);
  gx_u32(kColors[i]);
  gx_f32(kTexCoords[i][0]);
  gx_f32(kTexCoords[i][1]);
}

static void use_indexed_vertices(void)
{
  gx_cp(CP_VCD_LO, VCD_LO_POSITION(VCD_INDEX8) | VCD_LO_NORMAL(VCD_INDEX8) |
                       VCD_LO_COLOR0(VCD_INDEX16));
  gx_cp(CP_VCD_HI, VCD_HI_TEX(0, VCD_INDEX8));
}

static void use_direct_vertices(void)
{
  gx_cp(CP_VCD_LO,
        VCD_LO_POSITION(VCD_DIRECT) | VCD_LO_NORMAL(VCD_DIRECT) | VCD_LO_COLOR0(VCD_DIRECT));
  gx_cp(CP_VCD_HI, VCD_HI_TEX(0, VCD_DIRECT));
}

/* The list: the indexed matrices by indexed XF loads, then a strip of indexed vertices. */
static void encode_display_list(void)
{
  gx_xf_indexed(0, 1, XF_POS_MATRIX(ROW_INDEXED), 12);
  gx_xf_indexed(1, 1, XF_NORMAL_MATRIX(ROW_INDEXED), 9);
  gx_matrix_index(ROW_INDEXED | MATINDEX_A_TEX(0, ROW_TEXTURE), 0);
  use_indexed_vertices();
  gx_begin(GX_TRIANGLE_STRIP, VAT_INDEXED, 4);
  indexed_vertex(4);
  indexed_vertex(5);
  indexed_vertex(7);
  indexed_vertex(6);
}

u32 scene_init(u8* data)
{
  for (u32 i = 0; i < SCENE_DATA_SIZE; ++i)
    data[i] = 0;
  for (u32 i = 0; i < VERTICES; ++i)
  {
    gx_store_floats(data + POSITIONS + POSITION_STRIDE * i, kPositions[i], 3);
    gx_store_floats(data + NORMALS + NORMAL_STRIDE * i, kNormals[i], 3);
    gx_store_u32(data + COLORS + COLOR_STRIDE * i, kColors[i]);
    gx_store_floats(data + TEXCOORDS + TEXCOORD_STRIDE * i, kTexCoords[i], 2);
  }
  for (u32 i = 0; i < 2; ++i)
  {
    gx_store_floats(data + POS_MATRICES + POS_MATRIX_STRIDE * i, kPosMatrices[i], 12);
    gx_store_floats(data + NRM_MATRICES + NRM_MATRIX_STRIDE * i, kNrmMatrices[i], 9);
  }
  /* One tile each: I8 8x4 (a ramp), RGB565 4x4 (a checker), C8 8x4 (palette indices), and a
   * palette of 256 RGB565 entries. */
  for (u32 i = 0; i < 32; ++i)
  {
    data[IMAGE_I8 + i] = (u8)(i * 8);
    data[IMAGE_RGB565 + i] = (u8)(((i >> 1) ^ (i >> 3)) & 1 ? 0xF8 : 0x07);
    data[IMAGE_C8 + i] = (u8)(i * 7);
  }
  for (u32 i = 0; i < 256; ++i)
  {
    const u32 entry = ((i >> 3) << 11) | ((255 - i) >> 2 << 5) | (i & 31);
    data[PALETTE + 2 * i] = (u8)(entry >> 8);
    data[PALETTE + 2 * i + 1] = (u8)entry;
  }

  gx_list_begin(data + DISPLAY_LIST, DISPLAY_LIST_CAPACITY);
  encode_display_list();
  s_list_size = gx_list_end();
  const u32 effects_ok = effects_init(data + SCENE_EFFECTS_DATA, SCENE_DATA_PHYS + SCENE_EFFECTS_DATA);
  const u32 copies_ok = copies_init(data + SCENE_COPY_TABLE);
  return s_list_size != 0 && effects_ok && copies_ok;
}

/* A base-scene texture on unit n, sampled through texture coordinate n: clamped, linear. */
static void set_texture(u32 unit, u32 phys, u32 width, u32 height, u32 format, u32 tmem)
{
  gx_texture(unit, phys, width, height, format, tmem,
             TEXMODE_WRAP_S(WRAP_CLAMP) | TEXMODE_WRAP_T(WRAP_CLAMP) | TEXMODE_LINEAR);
  gx_texcoord_scale(unit, width, height, 0);
}

/* TEV stage 0 modulates the rasterised colour with texture map `map`. */
static void use_texture_map(u32 map)
{
  gx_tev_order(0, TEV_ORDER(map, 0, RAS_COLOR0), 0);
  gx_tev_color_env(0, CC_ZERO, CC_TEXC, CC_RASC, CC_ZERO,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 0, TEV_SCALE_1, TEV_PREV));
  gx_tev_alpha_env(0, CA_ZERO, CA_TEXA, CA_RASA, CA_ZERO,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 0, TEV_SCALE_1, TEV_PREV), 0, 0);
}

/* What the copy part changes too: one texture coordinate, two colour channels and one TEV
 * stage; colours, a normal and one texture coordinate per vertex; channel 0 takes the vertex
 * colour lit by light 0; depth test LEqual with updates; blending off, colour and alpha
 * written. */
static void set_draw_state(void)
{
  gx_genmode(1, 2, 1, 0, 0);
  gx_xf_word(XF_VERTEX_SPEC, 1 | (1 << 2) | (1 << 4));
  gx_xf_word(XF_COLOR_CONTROL(0), CHAN_MATERIAL_VERTEX | CHAN_LIGHTING | CHAN_LIGHTS(1) |
                                      CHAN_DIFFUSE_CLAMP | CHAN_ATTEN_DIRECTIONAL);
  gx_xf_word(XF_ALPHA_CONTROL(0), CHAN_MATERIAL_VERTEX);
  gx_bp(BP_ZMODE, ZMODE_ENABLE | ZMODE_FUNC(CMP_LEQUAL) | ZMODE_UPDATE);
  gx_bp(BP_BLENDMODE, (1 << 3) | (1 << 4));
}

static void set_state(void)
{
  /* The TEV stage reads the texture directly through swap table 0 (the identity); every pixel
   * passes the alpha test, no fog, no depth texture, no post-transform: the effects part,
   * drawn after, changes all of these. */
  set_draw_state();
  gx_tev_indirect(0, 0);
  gx_tev_swap_table(0, 0, 1, 2, 3);
  gx_alpha_test(CMP_ALWAYS, 0, ALPHA_OP_AND, CMP_ALWAYS, 0);
  gx_fog(0, 0, 0.0f, 0, 0, 0.0f);
  gx_z_texture(ZTEX_U8, ZTEX_DISABLE, 0);
  gx_xf_word(XF_DUAL_TEX, 0);
  gx_bp(BP_SCISSOR_TL, 342 | (342 << 12));
  gx_bp(BP_SCISSOR_BR, (342 + XFB_HEIGHT - 1) | ((342 + XFB_WIDTH - 1) << 12));
  gx_bp(BP_SCISSOR_OFFSET, (342 / 2) | ((342 / 2) << 10));
  gx_line_point_size(12, 18, 0, 0);
  gx_bp(BP_PE_CONTROL, 0);
  gx_bp(BP_CLEAR_AR, 0x20 | (0xFF << 8));
  gx_bp(BP_CLEAR_GB, 0x60 | (0x30 << 8));
  gx_bp(BP_CLEAR_Z, 0xFFFFFF);

  /* The vertex formats. */
  const u32 vat = VAT_A_POS_XYZ | VAT_A_POS_FORMAT(COMP_FLOAT) | VAT_A_NRM_FORMAT(COMP_FLOAT) |
                  VAT_A_COL0_RGBA | VAT_A_COL0_FORMAT(COLOR_RGBA8888) | VAT_A_TEX0_ST |
                  VAT_A_TEX0_FORMAT(COMP_FLOAT);
  for (u32 format = VAT_DIRECT; format <= VAT_INDEXED; ++format)
  {
    gx_cp(CP_VAT_A(format), vat);
    gx_cp(CP_VAT_B(format), VAT_B_VCACHE_ENHANCE);
    gx_cp(CP_VAT_C(format), 0);
  }
  const u32 base = SCENE_DATA_PHYS;
  gx_cp(CP_ARRAY_BASE(ARRAY_POSITION), base + POSITIONS);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_POSITION), POSITION_STRIDE);
  gx_cp(CP_ARRAY_BASE(ARRAY_NORMAL), base + NORMALS);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_NORMAL), NORMAL_STRIDE);
  gx_cp(CP_ARRAY_BASE(ARRAY_COLOR0), base + COLORS);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_COLOR0), COLOR_STRIDE);
  gx_cp(CP_ARRAY_BASE(ARRAY_TEX0), base + TEXCOORDS);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_TEX0), TEXCOORD_STRIDE);
  gx_cp(CP_ARRAY_BASE(ARRAY_XF_A), base + POS_MATRICES);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_XF_A), POS_MATRIX_STRIDE);
  gx_cp(CP_ARRAY_BASE(ARRAY_XF_A + 1), base + NRM_MATRICES);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_XF_A + 1), NRM_MATRIX_STRIDE);

  /* Transform: an orthographic projection of the 640x480 picture. */
  static const float kViewport[6] = {320.0f, -240.0f, 16777215.0f,
                                     662.0f, 582.0f,  16777215.0f};
  gx_xf_floats(XF_VIEWPORT, 6, kViewport);
  static const float kProjection[6] = {1.0f / 320.0f, 0.0f, 1.0f / 240.0f, 0.0f, -0.001f, -1.0f};
  gx_xf_floats(XF_PROJECTION, 6, kProjection);
  gx_xf_word(XF_PROJECTION_TYPE, 1);
  gx_texgen(0, TEXGEN_SOURCE_TEX0, 0);

  /* The two lit channels' colours and lights: channel 1 takes a material colour lit by
   * light 1. */
  gx_xf_word(XF_AMBIENT(0), 0x202020FF);
  gx_xf_word(XF_AMBIENT(1), 0x101040FF);
  gx_xf_word(XF_MATERIAL(0), 0xFFFFFFFF);
  gx_xf_word(XF_MATERIAL(1), 0xC0A060FF);
  gx_xf_word(XF_COLOR_CONTROL(1),
             CHAN_LIGHTING | CHAN_LIGHTS(2) | CHAN_DIFFUSE_CLAMP | CHAN_ATTEN_DIRECTIONAL);
  gx_xf_word(XF_ALPHA_CONTROL(1), 0);
  static const float kLights[2][2][3] = {{{0.0f, 0.0f, 10000.0f}, {0.0f, 0.0f, -1.0f}},
                                         {{10000.0f, 10000.0f, 10000.0f}, {-0.6f, -0.6f, -0.5f}}};
  static const u32 kLightColors[2] = {0xFFF0E0FF, 0x6080FFFF};
  for (u32 light = 0; light < 2; ++light)
  {
    gx_light_color(light, kLightColors[light]);
    gx_light_position(light, kLights[light][0], kLights[light][1]);
  }

  /* Palette, then the three textures on maps 0-2. */
  gx_bp(BP_TLUT_SOURCE, (SCENE_DATA_PHYS + PALETTE) >> 5);
  gx_bp(BP_TLUT_LOAD, 0 | (16 << 10));
  gx_bp(BP_TEX_INVALIDATE, 0);
  set_texture(0, SCENE_DATA_PHYS + IMAGE_I8, 8, 4, TEX_I8, 0x000);
  set_texture(1, SCENE_DATA_PHYS + IMAGE_RGB565, 4, 4, TEX_RGB565, 0x100);
  set_texture(2, SCENE_DATA_PHYS + IMAGE_C8, 8, 4, TEX_C8, 0x200);
  gx_bp(BP_TEX_TLUT(2), 0 | (TLUT_RGB565 << 10));
}

static void load_matrices(u32 field)
{
  const float dx = kStep[field & 7];
  const float position[12] = {1.0f, 0.0f, 0.0f, dx,   0.0f, 1.0f,
                              0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  static const float kNormal[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const float texture[8] = {1.0f, 0.0f, 0.0f, dx / 64.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  gx_xf_floats(XF_POS_MATRIX(ROW_DIRECT), 12, position);
  gx_xf_floats(XF_NORMAL_MATRIX(ROW_DIRECT), 9, kNormal);
  gx_xf_floats(XF_POS_MATRIX(ROW_TEXTURE), 8, texture);
  gx_matrix_index(ROW_DIRECT | MATINDEX_A_TEX(0, ROW_TEXTURE), 0);
}

static void draw_direct(u32 field)
{
  const float dx = kStep[field & 7];
  use_direct_vertices();
  use_texture_map(0);
  gx_begin(GX_QUADS, VAT_DIRECT, 4);
  for (u32 i = 0; i < 4; ++i)
    direct_vertex(i, 0.0f);
  use_texture_map(1);
  gx_begin(GX_TRIANGLES, VAT_DIRECT, 3);
  for (u32 i = 4; i < 7; ++i)
    direct_vertex(i, dx);
  use_texture_map(2);
  gx_begin(GX_TRIANGLE_STRIP, VAT_DIRECT, 4);
  direct_vertex(0, -dx);
  direct_vertex(4, -dx);
  direct_vertex(3, -dx);
  direct_vertex(6, -dx);
}

static void draw_indexed(void)
{
  use_indexed_vertices();
  gx_begin(GX_TRIANGLE_FAN, VAT_INDEXED, 4);
  indexed_vertex(7);
  indexed_vertex(4);
  indexed_vertex(5);
  indexed_vertex(6);
  gx_begin(GX_LINES, VAT_INDEXED, 2);
  indexed_vertex(0);
  indexed_vertex(2);
  gx_begin(GX_LINE_STRIP, VAT_INDEXED, 3);
  indexed_vertex(1);
  indexed_vertex(7);
  indexed_vertex(3);
  gx_begin(GX_POINTS, VAT_INDEXED, 3);
  indexed_vertex(4);
  indexed_vertex(5);
  indexed_vertex(6);
}

/* A texture copy's destination stride: one row of 4x4 tiles of a 16-bit format, 32 bytes a
 * tile. */
#define TILE_ROW_BYTES(width) ((width) / 4 * 32)

static void copy_efb(u32 phys, u32 width, u32 height, u32 stride, u32 trigger)
{
  gx_bp(BP_COPY_SOURCE, 0);
  gx_bp(BP_COPY_SIZE, (width - 1) | ((height - 1) << 10));
  gx_bp(BP_COPY_DEST, phys >> 5);
  gx_bp(BP_COPY_STRIDE, stride >> 5);
  gx_bp(BP_COPY_TRIGGER, trigger);
}

/* A copy clears only what the pixel engine may write: colour, alpha and depth updates on. */
static void enable_writes(void)
{
  gx_bp(BP_ZMODE, ZMODE_ENABLE | ZMODE_FUNC(CMP_LEQUAL) | ZMODE_UPDATE);
  gx_bp(BP_BLENDMODE, (1 << 3) | (1 << 4));
}

void scene_field(u32 field)
{
  set_state();
  /* The EFB's contents at power-on are undefined: the first field clears it first, by a
     texture copy of the whole picture into the XFB's memory (RGB565 takes exactly its size),
     which the field's display copy overwrites; a texture copy ends no frame. */
  if (field == 0)
  {
    enable_writes();
    copy_efb(XFB_PHYS, XFB_WIDTH, XFB_HEIGHT, TILE_ROW_BYTES(XFB_WIDTH),
             COPY_CLAMP | COPY_CLEAR | COPY_FORMAT(TEX_RGB565));
  }
  /* The copy part leaves its own state behind. */
  copies_field();
  set_draw_state();
  load_matrices(field);
  draw_direct(field);
  draw_indexed();
  gx_call_list(SCENE_DATA_PHYS + DISPLAY_LIST, s_list_size);

  /* The corner drawn so far becomes a texture, drawn back over the middle. */
  copy_efb(SCENE_DATA_PHYS + EFB_COPY, EFB_COPY_SIZE, EFB_COPY_SIZE,
           TILE_ROW_BYTES(EFB_COPY_SIZE), COPY_CLAMP | COPY_FORMAT(TEX_RGB565));
  set_texture(3, SCENE_DATA_PHYS + EFB_COPY, EFB_COPY_SIZE, EFB_COPY_SIZE, TEX_RGB565, 0x300);
  load_matrices(0);
  use_direct_vertices();
  use_texture_map(3);
  gx_begin(GX_QUADS, VAT_DIRECT, 4);
  for (u32 i = 4; i < 8; ++i)
    direct_vertex(i, 0.0f);

  effects_field(kStep[field & 7]);

  /* The picture to the XFB, clearing the EFB for the next field: the effects leave depth
     updates off, which would keep the depth plane. The vertical filter weighs the rows above,
     at and below each line 21, 22 and 21 (64 in all): with every weight 0, as the registers
     start, the copy is black. */
  gx_bp(BP_COPY_FILTER0, (21 << 12) | (22 << 18));
  gx_bp(BP_COPY_FILTER1, 21);
  gx_bp(BP_COPY_YSCALE, 256);
  enable_writes();
  copy_efb(XFB_PHYS, XFB_WIDTH, XFB_HEIGHT, XFB_STRIDE, COPY_CLAMP | COPY_CLEAR | COPY_TO_XFB);
}
