/* The texture part, run once after the EFB access part and before the first field. Textures in
 * every format and palette format are drawn texel for texel with point sampling, beside a mip
 * chain sampled at its third level, an RGBA8 texture preloaded into both TMEM banks and a
 * second texture at the first one's address; then a render-to-texture read back as I8, IA4
 * and C8, an EFB copy over part of a texture drawn before and after it, and an XFB copied in two
 * halves (to an XFB of its own, which the VI shows until the first field's picture is in
 * place). Each part copies what it drew to RAM; the console waits for the part's draw-done, so
 * deferred copies must have reached RAM, and reports their hashes ("gx tex: ..."); nothing goes
 * into the results. */
#pragma once

/* No includes: the host's checks read the counts below. */

#define TEXTURES_PARTS 4
#define TEXTURES_TOKEN(part) (0x7E50 + (part))
/* What the host's checks count: the two halves of the XFB end a frame each, and the part
 * draws 16 texture slots, the render target's four flat quads and its three reads, the
 * partly copied texture twice with the patch between, and two flat quads in the XFB. */
#define TEXTURES_FRAMES 2
#define TEXTURES_DRAWS 28
/* Everything the part reads and writes: its textures and palettes, the copies and the XFB. */
#define TEXTURES_PHYS 0x00B00000
#define TEXTURES_SIZE 0x00100000
/* The XFB the last part copies in two halves: 640x480, rows 1280 bytes apart. */
#define TEXTURES_XFB_PHYS (TEXTURES_PHYS + 0x10000)
/* The bytes at TEXTURES_PHYS that the console fills before the first part. */
#define TEXTURES_DATA_SIZE 0x5000

/* Fills the textures and palettes (TEXTURES_DATA_SIZE bytes, which stand for TEXTURES_PHYS). */
void textures_init(unsigned char* data);
/* Encodes one part's GX words (without its token and draw-done). */
void textures_encode(unsigned int part);
/* Console side: fills the data, then runs every part, waiting for each one's draw-done before it
 * hashes the part's copies. */
void textures_run(void);
