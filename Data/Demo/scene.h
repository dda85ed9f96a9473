/* The demo's GX scene: what it draws each field, encoded through the GX library. The scene's
 * data lies at fixed physical addresses, so its command words are the same wherever they are
 * encoded (on the console, or by a program that checks them). */
#pragma once

#include "effects.h"
#include "gx.h"

/* The XFB the VI scans out and the last copy of each field fills. */
#define XFB_WIDTH 640
#define XFB_HEIGHT 480
#define XFB_STRIDE (XFB_WIDTH * 2)
#define XFB_PHYS 0x00800000
/* The scene's arrays, textures, palette, display lists and EFB-copy texture. */
#define SCENE_DATA_PHYS 0x00700000
#define SCENE_DATA_SIZE (SCENE_EFFECTS_DATA + EFFECTS_DATA_SIZE)
/* Where in it the copy part's table lies (copies.h), and where the effects' data starts. */
#define SCENE_COPY_TABLE 0x3000
#define SCENE_EFFECTS_DATA 0x4000
/* The GPU FIFO. */
#define GX_FIFO_PHYS 0x00780000
#define GX_FIFO_SIZE 0x10000

/* Fills the scene's data area (SCENE_DATA_SIZE bytes, which stand for SCENE_DATA_PHYS) and
 * builds the display list there; returns 0 when the list did not fit. */
u32 scene_init(u8* data);
/* Encodes one field's scene, its first part and then its effects (effects.h), ending with the
 * copy to the XFB. */
void scene_field(u32 field);
