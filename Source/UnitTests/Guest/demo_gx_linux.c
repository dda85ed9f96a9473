/* The demo's GX scene encoded by the demo's own GX library as a Linux program (run under
 * qemu-ppc): the same fields as the demo, each ending with the token and draw-done signal,
 * into a buffer instead of the write-gather pipe. Standard output gets the scene's data area
 * (the display lists the fields call lie there) after a header of its physical address and
 * size (big-endian words), then the encoded bytes of the fields; standard error the library's
 * hash of everything it encoded (display lists included) as eight hexadecimal digits and a
 * newline. */
#include "efbaccess.h"
#include "linux_syscall.h"
#include "results.h"
#include "scene.h"
#include "textures.h"

static u8 s_data[SCENE_DATA_SIZE];
static u8 s_stream[0x20000];
/* The EFB access part's words, which the demo sends before its first field: hashed, not written. */
static u8 s_efb_access[0x1000];
/* The texture part's words, sent after it: hashed, not written. */
static u8 s_textures[0x4000];

static void write_all(long fd, const u8* bytes, u32 length)
{
  while (length != 0)
  {
    const long written = sys_call3(4, fd, (long)bytes, (long)length);
    if (written <= 0)
      sys_call3(1, 1, 0, 0);
    bytes += written;
    length -= (u32)written;
  }
}

void _start(void)
{
  if (!scene_init(s_data))
    sys_call3(1, 1, 0, 0);
  gx_list_begin(s_efb_access, sizeof(s_efb_access));
  for (u32 part = 0; part < EFB_ACCESS_PARTS; ++part)
  {
    efbaccess_encode(part);
    gx_signal_done(EFB_ACCESS_TOKEN(part));
  }
  if (gx_list_end() == 0)
    sys_call3(1, 1, 0, 0);
  gx_list_begin(s_textures, sizeof(s_textures));
  for (u32 part = 0; part < TEXTURES_PARTS; ++part)
  {
    textures_encode(part);
    gx_signal_done(TEXTURES_TOKEN(part));
  }
  if (gx_list_end() == 0)
    sys_call3(1, 1, 0, 0);
  gx_list_begin(s_stream, sizeof(s_stream));
  for (u32 field = 0; field < DEMO_FIELDS; ++field)
  {
    scene_field(field);
    gx_signal_done(field + 1);
  }
  const u32 length = gx_list_end();
  if (length == 0)
    sys_call3(1, 1, 0, 0);
  u8 header[8];
  gx_store_u32(header, SCENE_DATA_PHYS);
  gx_store_u32(header + 4, SCENE_DATA_SIZE);
  write_all(1, header, sizeof(header));
  write_all(1, s_data, sizeof(s_data));
  write_all(1, s_stream, length);

  const u32 hash = gx_hash();
  u8 text[9];
  for (u32 i = 0; i < 8; ++i)
    text[i] = (u8)"0123456789abcdef"[(hash >> (28 - 4 * i)) & 15];
  text[8] = '\n';
  write_all(2, text, sizeof(text));
  sys_call3(1, 0, 0, 0);
  for (;;)
  {
  }
}
