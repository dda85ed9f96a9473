/* The scene's copy part, encoded each field before the scene: a fixed pattern of interpolated
 * colours and depths, with quads in logic-operation and blend modes over it, drawn into the
 * EFB's top-left corner, then copied into RAM in every copy format the pixel engine has: colour
 * and intensity, depth, gamma, the vertical filter (with neighbour rows, and summing past 127)
 * and half scale, from an EFB with alpha (RGBA6) and without (RGB8). The pattern and the copies
 * are the same every field, so the copies' bytes are too. The last copy clears the corner for
 * the scene. */
#pragma once

#include "gx.h"

/* Where the copies go: one 4 KiB slot each. */
#define COPIES_PHYS 0x00900000
#define COPY_SLOT_SIZE 0x1000
#define COPIES_SIZE 0x80000
/* The copied rectangle: COPY_SOURCE_SIZE pixels square at the EFB's origin. */
#define COPY_SOURCE_SIZE 32

/* The table of the copies, for a program that checks them: big-endian words, the count and the
 * source size, then per copy the six words trigger, destination, stride, filter 0, filter 1 and pixel format (the words of
 * the registers it writes). */
#define COPY_TABLE_SIZE 0x800

/* Writes the table into COPY_TABLE_SIZE bytes at table; returns 0 when it did not fit. */
u32 copies_init(u8* table);
/* The state the pattern is drawn with, for other untextured drawing in vertex colours: one
   colour channel and one TEV stage passing it, vertex format vat with direct float positions
   and RGBA8 colours, the identity position matrix; depth always passes and is written, colour
   and alpha are written. Then vertices one by one. */
void copies_vertex_color_state(u32 vat);
void copies_vertex(float x, float y, float z, u32 color);
/* Encodes the pattern and its copies. The scene's state must be set again afterwards. */
void copies_field(void);
