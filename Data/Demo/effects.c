#include "effects.h"

/* Offsets in the part's data. */
#define IMAGE_IA8 0x0000
#define IMAGE_RGBA8 0x0020
#define TEX_MATRICES 0x0080
#define POST_MATRICES 0x0180
#define STATE_LIST 0x0400
#define STATE_LIST_CAPACITY 0x1000
#define MATRIX_STRIDE 48

/* Texture maps 4 and 5 (the first part has 0-3): a 4x4 IA8 tile of indirect offsets and a 4x4
 * RGBA8 tile that also serves as a depth texture. */
#define MAP_INDIRECT 4
#define MAP_DEPTH 5
#define TMEM_INDIRECT 0x400
#define TMEM_DEPTH 0x500

#define VAT_EFFECTS 2

/* Texture matrix rows (five 3x4 matrices from row 33 on), loaded from TEX_MATRICES; the
 * post-transform rows, loaded from POST_MATRICES: four 3x4 matrices from row 0 on, and rows 62
 * and 63, which a post-transform from row 62 follows with row 0. */
#define TEX_ROW(n) (33 + 3 * (n))
#define TEX_MATRIX_COUNT 5
#define POST_ROW(n) (3 * (n))
#define POST_MATRIX_COUNT 4
#define POST_ROW_WRAPPING 62

static const float kTexMatrices[TEX_MATRIX_COUNT][12] = {
    {1.0f, 0.0f, 0.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.015625f, 0.0f, 0.0f, 0.5f, 0.0f, 0.015625f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f},
    {0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}};
/* The last one's first eight words are rows 62 and 63. */
static const float kPostMatrices[POST_MATRIX_COUNT + 1][12] = {
    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.5f, 0.0f, 0.25f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {1.0f, 0.0f, 0.0f, 0.125f, 0.0f, 1.0f, 0.0f, 0.125f}};

/* Lights 2-7 (the first part sets 0 and 1): colour, position, direction; and the angle and
 * distance attenuation of all eight. */
static const u32 kLightColors[6] = {0xFF4020FF, 0x20FF40C0, 0x4020FF80,
                                    0xFFFF80FF, 0x80FFFF40, 0xC0C0C0FF};
static const float kLightPlaces[6][2][3] = {
    {{-200.0f, 100.0f, 500.0f}, {0.0f, 0.0f, -1.0f}},
    {{200.0f, -100.0f, 300.0f}, {-0.6f, 0.0f, -0.8f}},
    {{0.0f, 200.0f, 200.0f}, {0.0f, -0.6f, -0.8f}},
    {{-100.0f, -200.0f, 100.0f}, {0.0f, 0.6f, -0.8f}},
    {{300.0f, 0.0f, 50.0f}, {-0.8f, 0.0f, -0.6f}},
    {{0.0f, 0.0f, 1000.0f}, {0.0f, 0.0f, -1.0f}}};
static const float kLightAttenuation[8][2][3] = {
    {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},     {{-3.0f, 4.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {{0.0f, 0.0f, 1.0f}, {0.5f, 0.0f, 0.5f}},     {{-1.5f, 2.5f, 0.0f}, {1.0f, 0.0625f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.00390625f}}, {{0.0f, 1.0f, 0.0f}, {0.25f, 0.5f, 0.25f}},
    {{0.5f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}},     {{0.0f, 0.0f, 1.0f}, {2.0f, 0.0f, 0.0f}}};

/* Three indirect matrices (1024 = 1.0) and their scale exponents. */
static const s32 kIndMatrices[3][2][3] = {{{512, 0, 0}, {0, 512, 0}},
                                          {{-256, 128, 0}, {64, -512, 1023}},
                                          {{1023, -1024, 0}, {0, 0, 256}}};
static const u32 kIndScales[3] = {17, 20, 11};

static const u32 kFogRangeFactors[10] = {0x100, 0x110, 0x120, 0x130, 0x140,
                                         0x150, 0x160, 0x170, 0x180, 0x190};

/* The vertices: a quad in strip order (lower left, lower right, upper left, upper right), each
 * with its position and texture matrix rows, a normal, tangent and binormal, two colours and
 * two texture coordinates. Row 3 is the first part's indexed position matrix (a quarter turn). */
#define VERTICES 4
static const u8 kPosRows[VERTICES] = {0, 3, 0, 3};
static const u8 kTexRows[VERTICES] = {TEX_ROW(0), TEX_ROW(0), TEX_ROW(1), TEX_ROW(0)};
static const float kPositions[VERTICES][3] = {
    {-40.0f, -30.0f, -100.0f}, {40.0f, -30.0f, -200.0f}, {-40.0f, 30.0f, -300.0f},
    {40.0f, 30.0f, -400.0f}};
static const float kNbt[VERTICES][9] = {
    {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {0.6f, 0.0f, 0.8f, 0.8f, 0.0f, -0.6f, 0.0f, 1.0f, 0.0f},
    {0.0f, 0.6f, 0.8f, 1.0f, 0.0f, 0.0f, 0.0f, 0.8f, -0.6f},
    {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f}};
static const u32 kColors[2][VERTICES] = {{0xFF8040FF, 0x40FF80C0, 0x8040FF80, 0xFFFFFF40},
                                         {0x102030FF, 0xF0E0D0FF, 0x808080FF, 0x00FF00FF}};
static const float kTexCoords[2][VERTICES][2] = {
    {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}},
    {{0.25f, 0.75f}, {0.75f, 0.75f}, {0.25f, 0.25f}, {0.75f, 0.25f}}};

/* The two materials: four stages over one or two indirect stages with four regular texture
 * generators, and three compare stages with emboss, colour and binormal generators. */
enum Material
{
  MATERIAL_INDIRECT,
  MATERIAL_COMPARE
};
/* Depth: a late test, an early one, none, an early one of frozen depth. */
enum Depth
{
  DEPTH_LATE,
  DEPTH_EARLY,
  DEPTH_OFF,
  DEPTH_FROZEN
};

struct Draw
{
  u8 primitive;
  u8 count;
  u8 order[VERTICES];
  u8 material;
  u8 ind_stages;
  u8 lighting;
  u8 alpha[5];  /* compare 0, reference 0, operation, compare 1, reference 1 */
  u8 fog[3];    /* function, orthographic, range adjustment */
  u8 z_texture[2]; /* format, operation */
  u8 depth;
  u8 sizes[4];     /* line width, point size, line offset, point offset */
  u8 offsets[2];   /* texture coordinates that take the line or point offsets */
  float x, y;
};

/* The frozen draw follows a strip: the depth plane it keeps is that of the strip's last
 * triangle, whose three vertices are also the last three loaded. */
static const struct Draw kDraws[] = {
    {GX_TRIANGLE_STRIP, 4, {0, 1, 2, 3}, MATERIAL_INDIRECT, 1, 0,
     {CMP_GEQUAL, 32, ALPHA_OP_AND, CMP_LEQUAL, 240}, {FOG_LINEAR, 0, 1}, {ZTEX_U16, ZTEX_ADD},
     DEPTH_LATE, {12, 18, 0, 0}, {0, 0}, -160, 120},
    {GX_TRIANGLES, 3, {0, 1, 2, 0}, MATERIAL_INDIRECT, 2, 0,
     {CMP_LESS, 200, ALPHA_OP_XOR, CMP_EQUAL, 100}, {FOG_EXP2, 0, 1}, {ZTEX_U8, ZTEX_ADD},
     DEPTH_FROZEN, {12, 18, 0, 0}, {0, 0}, 160, 120},
    {GX_QUADS, 4, {0, 1, 3, 2}, MATERIAL_COMPARE, 0, 1,
     {CMP_GREATER, 16, ALPHA_OP_OR, CMP_NEVER, 0}, {FOG_EXP, 1, 0}, {ZTEX_U24, ZTEX_REPLACE},
     DEPTH_EARLY, {12, 18, 0, 0}, {0, 0}, 0, 120},
    {GX_LINE_STRIP, 4, {0, 1, 3, 2}, MATERIAL_COMPARE, 0, 1,
     {CMP_ALWAYS, 0, ALPHA_OP_AND, CMP_ALWAYS, 0}, {FOG_BACKWARD_EXP, 1, 0}, {ZTEX_U8, 0},
     DEPTH_LATE, {36, 18, 1, 0}, {0x03, 0}, -120, -120},
    {GX_POINTS, 4, {0, 1, 2, 3}, MATERIAL_INDIRECT, 1, 1,
     {CMP_NEQUAL, 0, ALPHA_OP_XNOR, CMP_GEQUAL, 8}, {FOG_BACKWARD_EXP2, 0, 1},
     {ZTEX_U16, ZTEX_REPLACE}, DEPTH_OFF, {12, 60, 0, 3}, {0, 0x09}, 120, -120},
};
#define DRAWS (sizeof(kDraws) / sizeof(kDraws[0]))

/* The sizes of texture coordinates 0-5: those of the maps their stages read. */
static const u8 kCoordSizes[6][2] = {{8, 4}, {4, 4}, {8, 4}, {64, 64}, {4, 4}, {4, 4}};

static u32 s_phys;
static u32 s_list_size;

static void encode_state_list(void)
{
  const u32 vat = VAT_A_POS_XYZ | VAT_A_POS_FORMAT(COMP_FLOAT) | VAT_A_NRM_NBT |
                  VAT_A_NRM_FORMAT(COMP_FLOAT) | VAT_A_COL0_RGBA |
                  VAT_A_COL0_FORMAT(COLOR_RGBA8888) | VAT_A_COL1_RGBA |
                  VAT_A_COL1_FORMAT(COLOR_RGBA8888) | VAT_A_TEX0_ST | VAT_A_TEX0_FORMAT(COMP_FLOAT);
  gx_cp(CP_VAT_A(VAT_EFFECTS), vat);
  gx_cp(CP_VAT_B(VAT_EFFECTS),
        VAT_B_VCACHE_ENHANCE | VAT_B_TEX1_ST | VAT_B_TEX1_FORMAT(COMP_FLOAT));
  gx_cp(CP_VAT_C(VAT_EFFECTS), 0);
  gx_cp(CP_VCD_LO, VCD_LO_POSMTX | VCD_LO_TEXMTX(0) | VCD_LO_POSITION(VCD_DIRECT) |
                       VCD_LO_NORMAL(VCD_DIRECT) | VCD_LO_COLOR0(VCD_DIRECT) |
                       VCD_LO_COLOR1(VCD_DIRECT));
  gx_cp(CP_VCD_HI, VCD_HI_TEX(0, VCD_DIRECT) | VCD_HI_TEX(1, VCD_DIRECT));
  /* Two colours, normal, tangent and binormal, two texture coordinates. */
  gx_xf_word(XF_VERTEX_SPEC, 2 | (2 << 2) | (2 << 4));

  /* The matrices, by indexed loads C and D. */
  gx_cp(CP_ARRAY_BASE(ARRAY_XF_C), s_phys + TEX_MATRICES);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_XF_C), MATRIX_STRIDE);
  gx_cp(CP_ARRAY_BASE(ARRAY_XF_D), s_phys + POST_MATRICES);
  gx_cp(CP_ARRAY_STRIDE(ARRAY_XF_D), MATRIX_STRIDE);
  for (u32 i = 0; i < TEX_MATRIX_COUNT; ++i)
    gx_xf_indexed(ARRAY_XF_C - ARRAY_XF_A, i, XF_POS_MATRIX(TEX_ROW(i)), 12);
  for (u32 i = 0; i < POST_MATRIX_COUNT; ++i)
    gx_xf_indexed(ARRAY_XF_D - ARRAY_XF_A, i, XF_POST_MATRIX(POST_ROW(i)), 12);
  gx_xf_indexed(ARRAY_XF_D - ARRAY_XF_A, POST_MATRIX_COUNT, XF_POST_MATRIX(POST_ROW_WRAPPING), 8);
  /* Texture generators 0-3 take rows 33-42 (0 by default: the vertices name their own), 4-7
   * row 45. */
  gx_matrix_index(MATINDEX_A_TEX(0, TEX_ROW(0)) | MATINDEX_A_TEX(1, TEX_ROW(1)) |
                      MATINDEX_A_TEX(2, TEX_ROW(2)) | MATINDEX_A_TEX(3, TEX_ROW(3)),
                  MATINDEX_B_TEX(4, TEX_ROW(4)) | MATINDEX_B_TEX(5, TEX_ROW(4)) |
                      MATINDEX_B_TEX(6, TEX_ROW(4)) | MATINDEX_B_TEX(7, TEX_ROW(4)));
  gx_xf_word(XF_DUAL_TEX, 1);

  for (u32 light = 2; light < 8; ++light)
  {
    gx_light_color(light, kLightColors[light - 2]);
    gx_light_position(light, kLightPlaces[light - 2][0], kLightPlaces[light - 2][1]);
  }
  for (u32 light = 0; light < 8; ++light)
    gx_light_attenuation(light, kLightAttenuation[light][0], kLightAttenuation[light][1]);

  gx_texture(MAP_INDIRECT, s_phys + IMAGE_IA8, 4, 4, TEX_IA8, TMEM_INDIRECT,
             TEXMODE_WRAP_S(WRAP_REPEAT) | TEXMODE_WRAP_T(WRAP_REPEAT));
  gx_texture(MAP_DEPTH, s_phys + IMAGE_RGBA8, 4, 4, TEX_RGBA8, TMEM_DEPTH,
             TEXMODE_WRAP_S(WRAP_MIRROR) | TEXMODE_WRAP_T(WRAP_CLAMP) | TEXMODE_LINEAR);
  for (u32 m = 0; m < 3; ++m)
    gx_ind_matrix(m, kIndMatrices[m], kIndScales[m]);

  /* The previous colour, registers 0-2 (negative components included) and konstants 0-3. */
  gx_tev_register(0, 0, 0, 0, 255);
  gx_tev_register(1, 64, -32, 200, 255);
  gx_tev_register(2, 1023, 0, -1024, 128);
  gx_tev_register(3, 10, 20, 30, 40);
  gx_tev_konstant(0, 255, 128, 64, 32);
  gx_tev_konstant(1, 16, 32, 48, 200);
  gx_tev_konstant(2, 90, 180, 45, 135);
  gx_tev_konstant(3, 0, 255, 0, 255);
  /* Swap tables 1-3 (0 is the identity the first part sets). */
  gx_tev_swap_table(1, 1, 2, 0, 3);
  gx_tev_swap_table(2, 0, 0, 0, 1);
  gx_tev_swap_table(3, 3, 2, 1, 0);
  gx_fog_color(0x8090A0);
}

u32 effects_init(u8* data, u32 phys)
{
  s_phys = phys;
  for (u32 i = 0; i < EFFECTS_DATA_SIZE; ++i)
    data[i] = 0;
  /* IA8 texels are intensity then alpha; an RGBA8 tile holds its alpha-red pairs, then its
   * green-blue pairs. */
  for (u32 i = 0; i < 32; ++i)
    data[IMAGE_IA8 + i] = (u8)(i * 37 + 11);
  for (u32 i = 0; i < 64; ++i)
    data[IMAGE_RGBA8 + i] = (u8)(i * 4 + (i >> 4));
  for (u32 i = 0; i < TEX_MATRIX_COUNT; ++i)
    gx_store_floats(data + TEX_MATRICES + MATRIX_STRIDE * i, kTexMatrices[i], 12);
  for (u32 i = 0; i <= POST_MATRIX_COUNT; ++i)
    gx_store_floats(data + POST_MATRICES + MATRIX_STRIDE * i, kPostMatrices[i], 12);

  gx_list_begin(data + STATE_LIST, STATE_LIST_CAPACITY);
  encode_state_list();
  s_list_size = gx_list_end();
  return s_list_size != 0;
}

/* Four stages: texture by rasterised colour through swap tables; konstants subtracted from the
 * texture over an indirect offset; a compare; the alpha bump as the rasterised colour. */
static void material_indirect(u32 ind_stages, u32 flags)
{
  gx_genmode(4, 2, 4, ind_stages, flags);
  gx_texgen(0, TEXGEN_SOURCE(ROW_TEX(0)), POST_ROW_WRAPPING | POST_NORMALIZE);
  gx_texgen(1, TEXGEN_STQ | TEXGEN_SOURCE(ROW_TEX(1)), POST_ROW(1));
  gx_texgen(2, TEXGEN_STQ | TEXGEN_ABC1 | TEXGEN_SOURCE(ROW_GEOMETRY),
            POST_ROW(2) | POST_NORMALIZE);
  gx_texgen(3, TEXGEN_ABC1 | TEXGEN_SOURCE(ROW_NORMAL), POST_ROW(0));

  gx_ind_stage(0, MAP_INDIRECT, 1, 1, 2);
  gx_ind_stage(1, MAP_DEPTH, 0, 0, 3);
  const u32 last = IND_STAGE(ind_stages - 1);
  gx_tev_order(0, TEV_ORDER(0, 0, RAS_COLOR0), TEV_ORDER(1, 1, RAS_COLOR1));
  gx_tev_order(1, TEV_ORDER(2, 2, RAS_ZERO), TEV_ORDER(3, 3, RAS_ALPHA_BUMP));

  gx_tev_color_env(0, CC_ZERO, CC_TEXC, CC_RASC, CC_ZERO,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 1, TEV_SCALE_1, TEV_PREV));
  gx_tev_alpha_env(0, CA_ZERO, CA_TEXA, CA_RASA, CA_ZERO,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 1, TEV_SCALE_1, TEV_PREV), 1, 2);
  gx_tev_indirect(0, IND_STAGE(0) | IND_FORMAT(IND_FORMAT_8) | IND_BIAS(3) | IND_BUMP_ALPHA(1) |
                         IND_MATRIX(1, IND_KIND_MATRIX));

  gx_tev_color_env(1, CC_CPREV, CC_TEXC, CC_KONST, CC_RASC,
                   TEV_MODE(TEV_BIAS_ADD_HALF, TEV_SUB, 1, TEV_SCALE_2, TEV_REG0));
  gx_tev_alpha_env(1, CA_APREV, CA_TEXA, CA_KONST, CA_ZERO,
                   TEV_MODE(TEV_BIAS_SUB_HALF, TEV_ADD, 0, TEV_DIVIDE_2, TEV_REG0), 3, 0);
  gx_tev_konst_select(1, KCSEL_K(0), KSEL_K_A(1));
  gx_tev_indirect(1, IND_STAGE(0) | IND_FORMAT(IND_FORMAT_5) | IND_BIAS(7) |
                         IND_MATRIX(2, IND_KIND_S) | IND_WRAP_S(IND_WRAP_256) |
                         IND_WRAP_T(IND_WRAP_ZERO) | IND_ADD_PREVIOUS);

  gx_tev_color_env(2, CC_C0, CC_TEXC, CC_RASC, CC_CPREV,
                   TEV_MODE(TEV_COMPARE, TEV_GT, 1, TEV_GR16, TEV_PREV));
  gx_tev_alpha_env(2, CA_A0, CA_TEXA, CA_KONST, CA_APREV,
                   TEV_MODE(TEV_COMPARE, TEV_EQ, 1, TEV_RGB8, TEV_PREV), 0, 3);
  gx_tev_konst_select(2, 3, KSEL_K_G(0));
  gx_tev_indirect(2, last | IND_FORMAT(IND_FORMAT_4) | IND_BIAS(4) | IND_BUMP_ALPHA(3) |
                         IND_MATRIX(1, IND_KIND_T) | IND_WRAP_S(IND_WRAP_64) |
                         IND_WRAP_T(IND_WRAP_16));

  gx_tev_color_env(3, CC_CPREV, CC_KONST, CC_RASA, CC_ZERO,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 1, TEV_SCALE_4, TEV_PREV));
  gx_tev_alpha_env(3, CA_APREV, CA_A0, CA_RASA, CA_ZERO,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_ADD, 1, TEV_SCALE_1, TEV_PREV), 0, 1);
  gx_tev_konst_select(3, KSEL_K_B(2), KSEL_K_R(3));
  gx_tev_indirect(3, last | IND_FORMAT(IND_FORMAT_3) | IND_BUMP_ALPHA(2) |
                         IND_MATRIX(3, IND_KIND_MATRIX));
}

/* Three stages of compares over emboss, colour and binormal texture generators; the last one
 * leaves its result in register 2. */
static void material_compare(u32 flags)
{
  gx_genmode(6, 2, 3, 0, flags);
  gx_texgen(0, TEXGEN_ABC1 | TEXGEN_SOURCE(ROW_BINORMAL_T), POST_ROW(3));
  gx_texgen(1, TEXGEN_STQ | TEXGEN_ABC1 | TEXGEN_SOURCE(ROW_BINORMAL_B),
            POST_ROW(0) | POST_NORMALIZE);
  gx_texgen(2, TEXGEN_TYPE(TEXGEN_EMBOSS) | TEXGEN_SOURCE(ROW_TEX(0)) | TEXGEN_EMBOSS_SOURCE(0) |
                   TEXGEN_EMBOSS_LIGHT(2),
            0);
  gx_texgen(3, TEXGEN_TYPE(TEXGEN_COLOR0) | TEXGEN_SOURCE(ROW_COLORS), 0);
  gx_texgen(4, TEXGEN_TYPE(TEXGEN_COLOR1) | TEXGEN_SOURCE(ROW_COLORS), 0);
  gx_texgen(5, TEXGEN_SOURCE(ROW_TEX(1)), POST_ROW(1) | POST_NORMALIZE);

  gx_tev_order(0, TEV_ORDER(0, 2, RAS_COLOR0), TEV_ORDER(1, 5, RAS_COLOR1));
  gx_tev_order(1, TEV_ORDER(MAP_DEPTH, 4, RAS_ALPHA_BUMP_NORMALIZED), 0);

  gx_tev_color_env(0, CC_RASC, CC_TEXC, CC_KONST, CC_CPREV,
                   TEV_MODE(TEV_COMPARE, TEV_EQ, 1, TEV_R8, TEV_PREV));
  gx_tev_alpha_env(0, CA_RASA, CA_TEXA, CA_KONST, CA_ZERO,
                   TEV_MODE(TEV_COMPARE, TEV_GT, 1, TEV_R8, TEV_PREV), 2, 1);
  gx_tev_konst_select(0, KSEL_K_R(0), KSEL_1_8);
  gx_tev_indirect(0, 0);

  gx_tev_color_env(1, CC_C1, CC_TEXC, CC_ONE, CC_C2,
                   TEV_MODE(TEV_COMPARE, TEV_GT, 1, TEV_BGR24, TEV_REG1));
  gx_tev_alpha_env(1, CA_A1, CA_TEXA, CA_RASA, CA_A2,
                   TEV_MODE(TEV_COMPARE, TEV_EQ, 1, TEV_GR16, TEV_REG1), 3, 0);
  gx_tev_indirect(1, 0);

  gx_tev_color_env(2, CC_TEXC, CC_C1, CC_KONST, CC_CPREV,
                   TEV_MODE(TEV_BIAS_SUB_HALF, TEV_ADD, 0, TEV_DIVIDE_2, TEV_REG2));
  gx_tev_alpha_env(2, CA_TEXA, CA_A1, CA_RASA, CA_APREV,
                   TEV_MODE(TEV_BIAS_ZERO, TEV_SUB, 1, TEV_SCALE_2, TEV_REG2), 1, 3);
  gx_tev_konst_select(2, KSEL_HALF, KSEL_K_A(3));
  gx_tev_indirect(2, 0);
}

/* Both channels' colour and alpha parts: between the two setups every attenuation and diffuse
 * function, lights 0-7, vertex and register sources, an alpha part with other sources than its
 * colour part, an empty light mask and a part without lighting. */
static const u32 kLighting[2][4] = {
    {CHAN_MATERIAL_VERTEX | CHAN_LIGHTING | CHAN_LIGHTS(0x03) | CHAN_DIFFUSE(DIFFUSE_CLAMP) |
         CHAN_ATTEN(ATTEN_DIRECTIONAL),
     CHAN_LIGHTING | CHAN_LIGHTS(0x24) | CHAN_AMBIENT_VERTEX | CHAN_DIFFUSE(DIFFUSE_NONE) |
         CHAN_ATTEN(ATTEN_POINT),
     CHAN_LIGHTING | CHAN_LIGHTS(0x08) | CHAN_AMBIENT_VERTEX | CHAN_DIFFUSE(DIFFUSE_SIGN) |
         CHAN_ATTEN(ATTEN_SPOT),
     CHAN_MATERIAL_VERTEX | CHAN_LIGHTING | CHAN_LIGHTS(0)},
    {CHAN_LIGHTING | CHAN_LIGHTS(0xD0) | CHAN_AMBIENT_VERTEX | CHAN_DIFFUSE(DIFFUSE_SIGN) |
         CHAN_ATTEN(ATTEN_NONE),
     CHAN_MATERIAL_VERTEX | CHAN_LIGHTING | CHAN_LIGHTS(0x09) | CHAN_DIFFUSE(DIFFUSE_CLAMP) |
         CHAN_ATTEN(ATTEN_POINT),
     0,
     CHAN_MATERIAL_VERTEX | CHAN_LIGHTING | CHAN_LIGHTS(0x02) | CHAN_AMBIENT_VERTEX |
         CHAN_DIFFUSE(DIFFUSE_NONE) | CHAN_ATTEN(ATTEN_SPOT)}};

static void set_lighting(u32 setup)
{
  gx_xf(XF_COLOR_CONTROL(0), 4, kLighting[setup]);
}

static void set_depth(u32 depth)
{
  const u32 test = ZMODE_ENABLE | ZMODE_FUNC(CMP_LEQUAL) | ZMODE_UPDATE;
  gx_bp(BP_ZMODE, depth == DEPTH_OFF ? 0 : test);
  gx_bp(BP_PE_CONTROL, depth == DEPTH_EARLY || depth == DEPTH_FROZEN ? PE_EARLY_Z : 0);
}

static void vertex(u32 i, float x, float y)
{
  gx_u8(kPosRows[i]);
  gx_u8(kTexRows[i]);
  gx_f32(kPositions[i][0] + x);
  gx_f32(kPositions[i][1] + y);
  gx_f32(kPositions[i][2]);
  for (u32 k = 0; k < 9; ++k)
    gx_f32(kNbt[i][k]);
  gx_u32(kColors[0][i]);
  gx_u32(kColors[1][i]);
  for (u32 t = 0; t < 2; ++t)
  {
    gx_f32(kTexCoords[t][i][0]);
    gx_f32(kTexCoords[t][i][1]);
  }
}

static void draw(const struct Draw* d, float dx)
{
  const u32 flags = d->depth == DEPTH_FROZEN ? GENMODE_ZFREEZE : 0;
  if (d->material == MATERIAL_INDIRECT)
    material_indirect(d->ind_stages, flags);
  else
    material_compare(flags);
  set_lighting(d->lighting);
  gx_alpha_test(d->alpha[0], d->alpha[1], d->alpha[2], d->alpha[3], d->alpha[4]);
  /* Perspective fog: A / (B - (z >> 1)), B above every shifted depth. */
  gx_fog(d->fog[0], d->fog[1], 0.5f, 0xC00000, 1, 0.125f);
  gx_fog_range(320 + 342, d->fog[2], kFogRangeFactors);
  gx_z_texture(d->z_texture[0], d->z_texture[1], 0x000123);
  set_depth(d->depth);
  gx_line_point_size(d->sizes[0], d->sizes[1], d->sizes[2], d->sizes[3]);
  for (u32 coord = 0; coord < 6; ++coord)
  {
    const u32 offsets = (((d->offsets[0] >> coord) & 1) ? TEXCOORD_LINE_OFFSET : 0) |
                        (((d->offsets[1] >> coord) & 1) ? TEXCOORD_POINT_OFFSET : 0);
    gx_texcoord_scale(coord, kCoordSizes[coord][0], kCoordSizes[coord][1], offsets);
  }

  gx_begin(d->primitive, VAT_EFFECTS, d->count);
  for (u32 v = 0; v < d->count; ++v)
    vertex(d->order[v], d->x + dx, d->y);
}

void effects_field(float dx)
{
  gx_call_list(s_phys + STATE_LIST, s_list_size);
  for (u32 i = 0; i < DRAWS; ++i)
    draw(&kDraws[i], dx);
}
