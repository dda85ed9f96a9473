/* The GPU's registers as the demo programs them: the command processor and the pixel engine
 * (16-bit, memory-mapped), the processor interface's FIFO registers, the write-gather pipe, and
 * the register numbers inside the command stream (GX opcodes, CP, XF and BP addresses). */
#pragma once

#include "hw.h"

/* Command processor: 16-bit registers; a 32-bit FIFO field is a low half then a high half. */
#define CP_BASE 0xCC000000
#define CP_STATUS REG16(CP_BASE + 0x00)
#define CP_CTRL REG16(CP_BASE + 0x02)
#define CP_CLEAR REG16(CP_BASE + 0x04)
#define CP_REG(offset) REG16(CP_BASE + (offset))
#define CP_FIFO_BASE 0x20
#define CP_FIFO_END 0x24
#define CP_FIFO_HI_WATERMARK 0x28
#define CP_FIFO_LO_WATERMARK 0x2C
#define CP_FIFO_DISTANCE 0x30
#define CP_FIFO_WRITE_POINTER 0x34
#define CP_FIFO_READ_POINTER 0x38
#define CP_FIFO_BREAKPOINT 0x3C
#define CP_CTRL_GP_READ 0x0001
#define CP_CTRL_GP_LINK 0x0010
#define CP_STATUS_READ_IDLE 0x0004
#define CP_STATUS_COMMAND_IDLE 0x0008

/* Pixel engine: the control register's interrupt enables and acknowledges, and the token. */
#define PE_BASE 0xCC001000
#define PE_CTRL REG16(PE_BASE + 0x0A)
#define PE_TOKEN REG16(PE_BASE + 0x0E)
#define PE_CTRL_TOKEN_ENABLE 0x0001
#define PE_CTRL_FINISH_ENABLE 0x0002
#define PE_CTRL_TOKEN_ACK 0x0004
#define PE_CTRL_FINISH_ACK 0x0008

/* Processor interface: the CPU side of the GPU FIFO, and the pixel engine's cause bits. */
#define PI_FIFO_BASE REG32(0xCC00300C)
#define PI_FIFO_END REG32(0xCC003010)
#define PI_FIFO_WRITE_POINTER REG32(0xCC003014)
#define PI_FIFO_RESET REG32(0xCC003018)
#define PI_INT_PE_TOKEN 0x00000200
#define PI_INT_PE_FINISH 0x00000400

/* The write-gather pipe: stores here collect into 32-byte bursts into the FIFO. */
#define WGPIPE_U8 (*(volatile u8*)0xCC008000)
#define GX_BURST 32

/* GX opcodes (the first byte of a command). */
#define GX_NOP 0x00
#define GX_LOAD_CP_REG 0x08
#define GX_LOAD_XF_REG 0x10
#define GX_LOAD_INDX_A 0x20
#define GX_CALL_DL 0x40
#define GX_LOAD_BP_REG 0x61
#define GX_PRIMITIVE 0x80
/* Primitive kinds (bits 5-3 of a primitive command). */
#define GX_QUADS 0
#define GX_TRIANGLES 2
#define GX_TRIANGLE_STRIP 3
#define GX_TRIANGLE_FAN 4
#define GX_LINES 5
#define GX_LINE_STRIP 6
#define GX_POINTS 7

/* CP register loads: the sub-command selects the register. The matrix index registers (here
 * and in XF) hold 6-bit rows: the position matrix in bits 0-5, texture matrices 0-3 (A) or 4-7
 * (B) in the following fields. */
#define CP_MATINDEX_A 0x30
#define CP_MATINDEX_B 0x40
#define MATINDEX_A_TEX(n, row) ((row) << (6 + 6 * (n)))
#define MATINDEX_B_TEX(n, row) ((row) << (6 * ((n)-4)))
#define CP_VCD_LO 0x50
#define CP_VCD_HI 0x60
#define CP_VAT_A(format) (0x70 + (format))
#define CP_VAT_B(format) (0x80 + (format))
#define CP_VAT_C(format) (0x90 + (format))
#define CP_ARRAY_BASE(slot) (0xA0 + (slot))
#define CP_ARRAY_STRIDE(slot) (0xB0 + (slot))
/* Array slots. The indexed XF loads A-D read slots 12-15. */
#define ARRAY_POSITION 0
#define ARRAY_NORMAL 1
#define ARRAY_COLOR0 2
#define ARRAY_TEX0 4
#define ARRAY_XF_A 12
#define ARRAY_XF_C 14
#define ARRAY_XF_D 15
/* Vertex component kinds in the descriptor. */
#define VCD_NONE 0
#define VCD_DIRECT 1
#define VCD_INDEX8 2
#define VCD_INDEX16 3
/* Matrix indices are one byte in the vertex when their bit is set. */
#define VCD_LO_POSMTX 0x00000001
#define VCD_LO_TEXMTX(n) (1 << (1 + (n)))
#define VCD_LO_POSITION(kind) ((kind) << 9)
#define VCD_LO_NORMAL(kind) ((kind) << 11)
#define VCD_LO_COLOR0(kind) ((kind) << 13)
#define VCD_LO_COLOR1(kind) ((kind) << 15)
#define VCD_HI_TEX(n, kind) ((kind) << (2 * (n)))
/* Attribute table group A fields. */
#define VAT_A_POS_XYZ 0x00000001
#define VAT_A_POS_FORMAT(f) ((f) << 1)
#define VAT_A_NRM_NBT 0x00000200
#define VAT_A_NRM_FORMAT(f) ((f) << 10)
#define VAT_A_COL0_RGBA 0x00002000
#define VAT_A_COL0_FORMAT(f) ((f) << 14)
#define VAT_A_COL1_RGBA 0x00020000
#define VAT_A_COL1_FORMAT(f) ((f) << 18)
#define VAT_A_TEX0_ST 0x00200000
#define VAT_A_TEX0_FORMAT(f) ((f) << 22)
/* Group B: bit 31 must be set; texture coordinate 1 in its low bits. */
#define VAT_B_VCACHE_ENHANCE 0x80000000
#define VAT_B_TEX1_ST 0x00000001
#define VAT_B_TEX1_FORMAT(f) ((f) << 1)
#define COMP_U8 0
#define COMP_S16 3
#define COMP_FLOAT 4
#define COLOR_RGBA8888 5

/* XF memory and registers (word addresses). */
#define XF_POS_MATRIX(row) (4 * (row))
#define XF_NORMAL_MATRIX(row) (0x400 + 3 * (row))
#define XF_LIGHT(n) (0x600 + 16 * (n))
#define XF_POST_MATRIX(row) (0x500 + 4 * (row))
#define XF_LIGHT_COLOR 3
#define XF_LIGHT_COSATT 4
#define XF_LIGHT_DISTATT 7
#define XF_LIGHT_POSITION 10
#define XF_LIGHT_DIRECTION 13
#define XF_VERTEX_SPEC 0x1008
#define XF_NUM_CHANNELS 0x1009
#define XF_AMBIENT(ch) (0x100A + (ch))
#define XF_MATERIAL(ch) (0x100C + (ch))
#define XF_COLOR_CONTROL(ch) (0x100E + (ch))
#define XF_ALPHA_CONTROL(ch) (0x1010 + (ch))
#define XF_DUAL_TEX 0x1012
#define XF_MATINDEX_A 0x1018
#define XF_MATINDEX_B 0x1019
#define XF_VIEWPORT 0x101A
#define XF_PROJECTION 0x1020
#define XF_PROJECTION_TYPE 0x1026
#define XF_NUM_TEXGEN 0x103F
#define XF_TEX_MATRIX_INFO(n) (0x1040 + (n))
#define XF_POST_MATRIX_INFO(n) (0x1050 + (n))
/* Lighting channel fields; CHAN_LIGHTS takes a mask of lights 0-7. */
#define CHAN_MATERIAL_VERTEX 0x0001
#define CHAN_LIGHTING 0x0002
#define CHAN_LIGHTS(mask) ((((mask)&0x0F) << 2) | ((((mask) >> 4) & 0x0F) << 11))
#define CHAN_AMBIENT_VERTEX 0x0040
#define CHAN_DIFFUSE(f) ((f) << 7)
#define CHAN_ATTEN(f) ((f) << 9)
#define DIFFUSE_NONE 0
#define DIFFUSE_SIGN 1
#define DIFFUSE_CLAMP 2
#define ATTEN_NONE 0
#define ATTEN_POINT 1
#define ATTEN_DIRECTIONAL 2
#define ATTEN_SPOT 3
#define CHAN_DIFFUSE_CLAMP CHAN_DIFFUSE(DIFFUSE_CLAMP)
#define CHAN_ATTEN_DIRECTIONAL CHAN_ATTEN(ATTEN_DIRECTIONAL)
/* Texture generation fields. */
#define TEXGEN_STQ 0x0002
#define TEXGEN_ABC1 0x0004
#define TEXGEN_TYPE(t) ((t) << 4)
#define TEXGEN_SOURCE(row) ((row) << 7)
#define TEXGEN_EMBOSS_SOURCE(n) ((n) << 12)
#define TEXGEN_EMBOSS_LIGHT(n) ((n) << 15)
#define TEXGEN_REGULAR 0
#define TEXGEN_EMBOSS 1
#define TEXGEN_COLOR0 2
#define TEXGEN_COLOR1 3
#define ROW_GEOMETRY 0
#define ROW_NORMAL 1
#define ROW_COLORS 2
#define ROW_BINORMAL_T 3
#define ROW_BINORMAL_B 4
#define ROW_TEX(n) (5 + (n))
/* A regular 2x4 transform of texture coordinate 0. */
#define TEXGEN_SOURCE_TEX0 TEXGEN_SOURCE(ROW_TEX(0))
/* Post-transform information: the matrix row, and normalizing before it. */
#define POST_NORMALIZE 0x0100

/* BP registers. */
#define BP_GENMODE 0x00
#define BP_IND_MATRIX(m) (0x06 + 3 * (m))
#define BP_IND_CMD(stage) (0x10 + (stage))
#define BP_SCISSOR_TL 0x20
#define BP_SCISSOR_BR 0x21
#define BP_LINE_POINT_SIZE 0x22
#define BP_IND_SCALE(pair) (0x25 + (pair))
#define BP_IND_REFS 0x27
#define BP_TEV_ORDER(pair) (0x28 + (pair))
#define BP_TEX_S_SIZE(n) (0x30 + 2 * (n))
#define BP_TEX_T_SIZE(n) (0x31 + 2 * (n))
#define BP_ZMODE 0x40
#define BP_BLENDMODE 0x41
#define BP_PE_CONTROL 0x43
#define BP_DRAW_DONE 0x45
#define BP_TOKEN_INT 0x48
#define BP_COPY_SOURCE 0x49
#define BP_COPY_SIZE 0x4A
#define BP_COPY_DEST 0x4B
#define BP_COPY_STRIDE 0x4D
#define BP_COPY_YSCALE 0x4E
#define BP_CLEAR_AR 0x4F
#define BP_CLEAR_GB 0x50
#define BP_CLEAR_Z 0x51
#define BP_COPY_TRIGGER 0x52
#define BP_COPY_FILTER0 0x53
#define BP_COPY_FILTER1 0x54
#define BP_SCISSOR_OFFSET 0x59
#define BP_TLUT_SOURCE 0x64
#define BP_TLUT_LOAD 0x65
#define BP_TEX_INVALIDATE 0x66
/* Texture units 0-3 lie at 0x80, units 4-7 at 0xA0, each register kind four apart. */
#define BP_TEX_UNIT(unit, kind) (0x80 + 0x20 * ((unit) >> 2) + 4 * (kind) + ((unit)&3))
#define BP_TEX_MODE0(unit) BP_TEX_UNIT(unit, 0)
#define BP_TEX_MODE1(unit) BP_TEX_UNIT(unit, 1)
#define BP_TEX_IMAGE0(unit) BP_TEX_UNIT(unit, 2)
#define BP_TEX_IMAGE1(unit) BP_TEX_UNIT(unit, 3)
#define BP_TEX_IMAGE3(unit) BP_TEX_UNIT(unit, 5)
#define BP_TEX_TLUT(unit) BP_TEX_UNIT(unit, 6)
#define BP_TEV_COLOR(stage) (0xC0 + 2 * (stage))
#define BP_TEV_ALPHA(stage) (0xC1 + 2 * (stage))
#define BP_TEV_REG_RA(n) (0xE0 + 2 * (n))
#define BP_TEV_REG_BG(n) (0xE1 + 2 * (n))
#define BP_FOG_RANGE 0xE8
#define BP_FOG_RANGE_K(n) (0xE9 + (n))
#define BP_FOG_A 0xEE
#define BP_FOG_B_MAGNITUDE 0xEF
#define BP_FOG_B_SHIFT 0xF0
#define BP_FOG_C_MODE 0xF1
#define BP_FOG_COLOR 0xF2
#define BP_ALPHA_TEST 0xF3
#define BP_ZTEX_BIAS 0xF4
#define BP_ZTEX 0xF5
#define BP_TEV_KSEL(n) (0xF6 + (n))
#define BP_MASK 0xFE
/* EFB copy trigger fields. */
#define COPY_CLAMP 0x0003
#define COPY_FORMAT(f) ((((f)&7) << 4) | ((((f) >> 3) & 1) << 3))
#define COPY_CLEAR 0x0800
#define COPY_TO_XFB 0x4000
#define DRAW_DONE_SIGNAL 0x02
/* Generation mode fields. */
#define GENMODE_TEXGENS(n) (n)
#define GENMODE_CHANNELS(n) ((n) << 4)
#define GENMODE_STAGES(n) (((n)-1) << 10)
#define GENMODE_IND_STAGES(n) ((n) << 16)
#define GENMODE_ZFREEZE 0x00080000
/* Depth control and the pixel engine's early depth test. */
#define ZMODE_ENABLE 0x0001
#define ZMODE_FUNC(f) ((f) << 1)
#define ZMODE_UPDATE 0x0010
#define PE_EARLY_Z 0x0040
/* Comparisons (depth and alpha tests) and the alpha test's combining operations. */
#define CMP_NEVER 0
#define CMP_LESS 1
#define CMP_EQUAL 2
#define CMP_LEQUAL 3
#define CMP_GREATER 4
#define CMP_NEQUAL 5
#define CMP_GEQUAL 6
#define CMP_ALWAYS 7
#define ALPHA_OP_AND 0
#define ALPHA_OP_OR 1
#define ALPHA_OP_XOR 2
#define ALPHA_OP_XNOR 3
/* TEV order of one stage (the even stage of a register; the odd one is 12 bits up). */
#define TEV_ORDER(map, coord, chan) ((map) | ((coord) << 3) | (1 << 6) | ((chan) << 7))
#define TEV_ORDER_NO_TEXTURE(chan) ((chan) << 7)
#define RAS_COLOR0 0
#define RAS_COLOR1 1
#define RAS_ALPHA_BUMP 5
#define RAS_ALPHA_BUMP_NORMALIZED 6
#define RAS_ZERO 7
/* TEV combiner inputs: colour ... */
#define CC_CPREV 0
#define CC_APREV 1
#define CC_C0 2
#define CC_A0 3
#define CC_C1 4
#define CC_A1 5
#define CC_C2 6
#define CC_A2 7
#define CC_TEXC 8
#define CC_TEXA 9
#define CC_RASC 10
#define CC_RASA 11
#define CC_ONE 12
#define CC_HALF 13
#define CC_KONST 14
#define CC_ZERO 15
/* ... and alpha. */
#define CA_APREV 0
#define CA_A0 1
#define CA_A1 2
#define CA_A2 3
#define CA_TEXA 4
#define CA_RASA 5
#define CA_KONST 6
#define CA_ZERO 7
/* The combiner's mode (bits 16-23 of both registers): bias, operation, clamp, scale and
 * destination; a bias of TEV_COMPARE makes the stage compare, the operation and scale then
 * choosing the comparison and its width. */
#define TEV_MODE(bias, op, clamp, scale, dest)                                                  \
  (((bias) << 16) | ((op) << 18) | ((clamp) << 19) | ((scale) << 20) | ((dest) << 22))
#define TEV_BIAS_ZERO 0
#define TEV_BIAS_ADD_HALF 1
#define TEV_BIAS_SUB_HALF 2
#define TEV_COMPARE 3
#define TEV_ADD 0
#define TEV_SUB 1
#define TEV_GT 0
#define TEV_EQ 1
#define TEV_SCALE_1 0
#define TEV_SCALE_2 1
#define TEV_SCALE_4 2
#define TEV_DIVIDE_2 3
#define TEV_R8 0
#define TEV_GR16 1
#define TEV_BGR24 2
#define TEV_RGB8 3
#define TEV_PREV 0
#define TEV_REG0 1
#define TEV_REG1 2
#define TEV_REG2 3
/* Konstant selections: 0-7 the fixed fractions 8/8 down to 1/8, then konstant n whole (colour
 * only) or one of its components. */
#define KSEL_HALF 4
#define KSEL_1_8 7
#define KCSEL_K(n) (12 + (n))
#define KSEL_K_R(n) (16 + (n))
#define KSEL_K_G(n) (20 + (n))
#define KSEL_K_B(n) (24 + (n))
#define KSEL_K_A(n) (28 + (n))
/* Indirect command of a TEV stage. */
#define IND_STAGE(n) (n)
#define IND_FORMAT(f) ((f) << 2)
#define IND_BIAS(components) ((components) << 4)
#define IND_BUMP_ALPHA(c) ((c) << 7)
#define IND_MATRIX(index, kind) (((index) << 9) | ((kind) << 11))
#define IND_WRAP_S(w) ((w) << 13)
#define IND_WRAP_T(w) ((w) << 16)
#define IND_ADD_PREVIOUS 0x00100000
#define IND_FORMAT_8 0
#define IND_FORMAT_5 1
#define IND_FORMAT_4 2
#define IND_FORMAT_3 3
#define IND_KIND_MATRIX 0
#define IND_KIND_S 1
#define IND_KIND_T 2
#define IND_WRAP_256 1
#define IND_WRAP_64 3
#define IND_WRAP_16 5
#define IND_WRAP_ZERO 6
/* Fog: the function, orthographic projection, and the range adjustment's enable. */
#define FOG_LINEAR 2
#define FOG_EXP 4
#define FOG_EXP2 5
#define FOG_BACKWARD_EXP 6
#define FOG_BACKWARD_EXP2 7
#define FOG_RANGE_ENABLE 0x0400
/* The depth texture's format and operation. */
#define ZTEX_U8 0
#define ZTEX_U16 1
#define ZTEX_U24 2
#define ZTEX_DISABLE 0
#define ZTEX_ADD 1
#define ZTEX_REPLACE 2
/* Texture sampling (mode 0): wrap s and t, linear magnification and minification. */
#define TEXMODE_WRAP_S(w) (w)
#define TEXMODE_WRAP_T(w) ((w) << 2)
#define TEXMODE_LINEAR ((1 << 4) | (1 << 7))
#define WRAP_CLAMP 0
#define WRAP_REPEAT 1
#define WRAP_MIRROR 2
/* Texture coordinate scale (s size register): line and point texture offsets. */
#define TEXCOORD_LINE_OFFSET 0x00040000
#define TEXCOORD_POINT_OFFSET 0x00080000
/* Texture formats, and the palette formats. */
#define TEX_I8 1
#define TEX_IA8 3
#define TEX_RGB565 4
#define TEX_RGBA8 6
#define TEX_C8 9
#define TLUT_RGB565 1
