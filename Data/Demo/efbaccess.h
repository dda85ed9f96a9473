/* The EFB access part, run once before the first field: the CPU reads and writes single EFB
 * pixels through its EFB window. For each colour format (RGB8, RGBA6 and RGB565 with the near
 * 16-bit depth form) the GPU clears a corner of the EFB; the CPU then peeks the cleared colour
 * and depth, pokes colours and depths and peeks them back in each alpha read mode, and peeks
 * just outside the EFB. Then a 16:9 anamorphic picture: quads drawn with a projection whose
 * aspect is 16:9 on the 4:3 viewport, peeked at the places that tell it from a standard one,
 * and copied as an XFB of its own (which the VI never shows) to end its own frame. What the peeks read goes to report lines
 * ("efb: ..."); nothing goes into the results, which stay the same whatever the EFB holds. */
#pragma once

/* No includes: the host's checks read the counts below. */

/* The parts, each ended by its own token and draw-done: the three formats, the anamorphic
 * picture, its copy to the XFB. */
#define EFB_ACCESS_PARTS 5
#define EFB_ACCESS_TOKEN(part) (0xEFB0 + (part))
/* What the host's checks count: the part ends one frame of its own (its display copy), with
 * one draw in it (the picture's quads). */
#define EFB_ACCESS_FRAMES 1
#define EFB_ACCESS_DRAWS 1
/* Where the part's copies go: the size of a 640x480 XFB, away from the one the VI shows. */
#define EFB_ACCESS_COPY_PHYS 0x00A00000
#define EFB_ACCESS_COPY_SIZE 0x96000

/* Encodes one part's GX words (without its token and draw-done). */
void efbaccess_encode(unsigned int part);
/* Console side: every part, waiting for each one's draw-done before its peeks and pokes; leaves
 * the alpha read mode as it found it. */
void efbaccess_run(void);
