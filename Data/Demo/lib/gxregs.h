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

/* CP register loads: the sub-command selects the register. */
#define CP_MATINDEX_A 0x30
#define CP_MATINDEX_B 0x40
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
/* Vertex component kinds in the descriptor. */
#define VCD_NONE 0
#define VCD_DIRECT 1
#define VCD_INDEX8 2
#define VCD_INDEX16 3
#define VCD_LO_POSITION(kind) ((kind) << 9)
#define VCD_LO_NORMAL(kind) ((kind) << 11)
#define VCD_LO_COLOR0(kind) ((kind) << 13)
#define VCD_LO_COLOR1(kind) ((kind) << 15)
#define VCD_HI_TEX(n, kind) ((kind) << (2 * (n)))
/* Attribute table group A fields. */
#define VAT_A_POS_XYZ 0x00000001
#define VAT_A_POS_FORMAT(f) ((f) << 1)
#define VAT_A_NRM_FORMAT(f) ((f) << 10)
#define VAT_A_COL0_RGBA 0x00002000
#define VAT_A_COL0_FORMAT(f) ((f) << 14)
#define VAT_A_TEX0_ST 0x00200000
#define VAT_A_TEX0_FORMAT(f) ((f) << 22)
#define COMP_U8 0
#define COMP_S16 3
#define COMP_FLOAT 4
#define COLOR_RGBA8888 5

/* XF memory and registers (word addresses). */
#define XF_POS_MATRIX(row) (4 * (row))
#define XF_NORMAL_MATRIX(row) (0x400 + 3 * (row))
#define XF_LIGHT(n) (0x600 + 16 * (n))
#define XF_LIGHT_COLOR 3
#define XF_LIGHT_POSITION 10
#define XF_LIGHT_DIRECTION 13
#define XF_VERTEX_SPEC 0x1008
#define XF_NUM_CHANNELS 0x1009
#define XF_AMBIENT(ch) (0x100A + (ch))
#define XF_MATERIAL(ch) (0x100C + (ch))
#define XF_COLOR_CONTROL(ch) (0x100E + (ch))
#define XF_ALPHA_CONTROL(ch) (0x1010 + (ch))
#define XF_MATINDEX_A 0x1018
#define XF_VIEWPORT 0x101A
#define XF_PROJECTION 0x1020
#define XF_PROJECTION_TYPE 0x1026
#define XF_NUM_TEXGEN 0x103F
#define XF_TEX_MATRIX_INFO(n) (0x1040 + (n))
/* Lighting channel fields. */
#define CHAN_MATERIAL_VERTEX 0x0001
#define CHAN_LIGHTING 0x0002
#define CHAN_LIGHTS_0_3(mask) ((mask) << 2)
#define CHAN_DIFFUSE_CLAMP (2 << 7)
#define CHAN_ATTEN_DIRECTIONAL (2 << 9)
/* Texture generation: a regular 2x4 transform of texture coordinate 0. */
#define TEXGEN_SOURCE_TEX0 (5 << 7)

/* BP registers. */
#define BP_GENMODE 0x00
#define BP_SCISSOR_TL 0x20
#define BP_SCISSOR_BR 0x21
#define BP_LINE_POINT_SIZE 0x22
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
#define BP_SCISSOR_OFFSET 0x59
#define BP_TLUT_SOURCE 0x64
#define BP_TLUT_LOAD 0x65
#define BP_TEX_INVALIDATE 0x66
#define BP_TEX_MODE0(unit) (0x80 + (unit))
#define BP_TEX_MODE1(unit) (0x84 + (unit))
#define BP_TEX_IMAGE0(unit) (0x88 + (unit))
#define BP_TEX_IMAGE1(unit) (0x8C + (unit))
#define BP_TEX_IMAGE3(unit) (0x94 + (unit))
#define BP_TEX_TLUT(unit) (0x98 + (unit))
#define BP_TEV_COLOR(stage) (0xC0 + 2 * (stage))
#define BP_TEV_ALPHA(stage) (0xC1 + 2 * (stage))
#define BP_TEV_KSEL(n) (0xF6 + (n))
/* EFB copy trigger fields. */
#define COPY_CLAMP 0x0003
#define COPY_FORMAT(f) ((((f)&7) << 4) | ((((f) >> 3) & 1) << 3))
#define COPY_CLEAR 0x0800
#define COPY_TO_XFB 0x4000
#define DRAW_DONE_SIGNAL 0x02
/* Texture formats, and the palette formats. */
#define TEX_I8 1
#define TEX_RGB565 4
#define TEX_C8 9
#define TLUT_RGB565 1
