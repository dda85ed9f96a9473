/* The scene's second part, drawn each field after the first: the effects the GPU's pixel and
 * vertex pipelines branch on. TEV stages reading textures, konstants and rasterised colour
 * through swap tables, compare stages and indirect stages; alpha tests; fog of every function,
 * with and without the range adjustment; depth textures; early, late and no depth test; lights
 * of every attenuation and diffuse function in both colour channels; regular, emboss and colour
 * texture generators from positions, normals, binormals, colours and texture coordinates, with
 * post-transform matrices; wide lines and large points with texture offsets. */
#pragma once

#include "gx.h"

/* Its data: textures, the matrices of its indexed loads and the display list of the state every
 * field shares. */
#define EFFECTS_DATA_SIZE 0x1400

/* Fills EFFECTS_DATA_SIZE bytes at data (which stand for phys) and builds the list there;
 * returns 0 when the list did not fit. */
u32 effects_init(u8* data, u32 phys);
/* Encodes the part's draws, dx to the right of their places. */
void effects_field(float dx);
