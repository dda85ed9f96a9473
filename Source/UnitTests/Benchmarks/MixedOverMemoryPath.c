/* bench_mixed's kernels compiled for the host with every access to their data through the
 * generated code's own RAM path (ppc_chunk_load and ppc_chunk_store over a memory view taken
 * at each function's entry, as a chunk function takes it): the data lives at guest addresses in
 * a big-endian RAM, the rest is the host compiler's. Beside the plain host build it shows what
 * that memory path alone costs this program, with no other work of the static core (cycle
 * counts, budget checks, registers in the context, the call protocol). The result words equal
 * bench_mixed's. */
#include <string.h>

#include "module/StaticRecompMemory.h"

/* The module's globals the memory path reads: no write journal here. */
StaticRecompJournalFn mem_write_journal_fn = NULL;
void* mem_write_journal_user = NULL;
uint32_t cross_chunk_depth = 0;

typedef uint32_t u32;

#define BYTES 4096
#define KEYS 2048
#define RUN 8
#define ROUNDS 12
#define NAMES 256
#define NAME_LEN 12
#define POINTS 512

/* The program's data at guest addresses in the cached RAM mirror. */
enum
{
  kBytes = 0x80100000u,
  kKeys = 0x80102000u,
  kMerged = 0x80104000u,
  kNames = 0x80106000u,
  kJoined = 0x80107000u,
  kX = 0x80108000u,
  kY = 0x80109000u,
  kCrcTable = 0x8010A000u,
  kCoeff = 0x8010B000u,
  /* Room for the data above. */
  kRamSize = 0x00200000u,
};

static uint8_t s_ram[kRamSize];
static struct CPUState s_ctx;

#define VIEW const struct ppc_memory_view view = ppc_memory_view_of(&s_ctx)
#define LOAD8(ea) ((u32)ppc_chunk_load(&s_ctx, &view, (ea), 1, 0))
#define LOAD32(ea) ((u32)ppc_chunk_load(&s_ctx, &view, (ea), 4, 0))
#define STORE8(ea, v) ppc_chunk_store(&s_ctx, &view, (ea), (v), 1, 0)
#define STORE32(ea, v) ppc_chunk_store(&s_ctx, &view, (ea), (v), 4, 0)

static RECOMP_ALWAYS_INLINE double LoadDouble(const struct ppc_memory_view* view, u32 ea)
{
  const uint64_t bits = ppc_chunk_load(&s_ctx, view, ea, 8, 0);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

static RECOMP_ALWAYS_INLINE void StoreDouble(const struct ppc_memory_view* view, u32 ea, double d)
{
  uint64_t bits;
  memcpy(&bits, &d, 8);
  ppc_chunk_store(&s_ctx, view, ea, bits, 8, 0);
}

#define LOADD(ea) LoadDouble(&view, (ea))
#define STORED(ea, d) StoreDouble(&view, (ea), (d))

static void crc_init(void)
{
  VIEW;
  for (u32 i = 0; i < 256; ++i)
  {
    u32 c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    STORE32(kCrcTable + 4 * i, c);
  }
}

__attribute__((noinline)) static u32 crc_update(u32 crc, u32 p, u32 n)
{
  VIEW;
  crc = ~crc;
  for (u32 i = 0; i < n; ++i)
    crc = LOAD32(kCrcTable + 4 * ((crc ^ LOAD8(p + i)) & 0xFF)) ^ (crc >> 8);
  return ~crc;
}

__attribute__((noinline)) static void sort_run(u32 a, u32 n)
{
  VIEW;
  for (u32 i = 1; i < n; ++i)
  {
    const u32 v = LOAD32(a + 4 * i);
    u32 j = i;
    while (j > 0 && LOAD32(a + 4 * (j - 1)) > v)
    {
      STORE32(a + 4 * j, LOAD32(a + 4 * (j - 1)));
      --j;
    }
    STORE32(a + 4 * j, v);
  }
}

__attribute__((noinline)) static void merge(u32 a, u32 na, u32 b, u32 nb, u32 out)
{
  VIEW;
  u32 i = 0, j = 0, k = 0;
  while (i < na && j < nb)
  {
    const u32 x = LOAD32(a + 4 * i);
    const u32 y = LOAD32(b + 4 * j);
    STORE32(out + 4 * k++, x <= y ? (++i, x) : (++j, y));
  }
  while (i < na)
    STORE32(out + 4 * k++, LOAD32(a + 4 * i++));
  while (j < nb)
    STORE32(out + 4 * k++, LOAD32(b + 4 * j++));
}

__attribute__((noinline)) static u32 str_len(u32 s)
{
  VIEW;
  u32 n = 0;
  while (LOAD8(s + n) != 0)
    ++n;
  return n;
}

__attribute__((noinline)) static int str_cmp(u32 a, u32 b)
{
  VIEW;
  while (LOAD8(a) != 0 && LOAD8(a) == LOAD8(b))
  {
    ++a;
    ++b;
  }
  return (int)LOAD8(a) - (int)LOAD8(b);
}

__attribute__((noinline)) static void str_cat(u32 d, u32 s)
{
  VIEW;
  u32 p = d + str_len(d);
  u32 c;
  do
  {
    c = LOAD8(s++);
    STORE8(p++, c);
  } while (c != 0);
}

__attribute__((noinline)) static double poly4(u32 c, double x)
{
  VIEW;
  double r = 0.0;
  for (int k = 3; k >= 0; --k)
    r = r * x + LOADD(c + 8 * (u32)k);
  return r;
}

__attribute__((noinline)) static double dot4(u32 a, u32 b)
{
  VIEW;
  double s = 0.0;
  for (u32 k = 0; k < 4; ++k)
    s += LOADD(a + 8 * k) * LOADD(b + 8 * k);
  return s;
}

u32 mixed_memory_path_kernel_main(u32* out)
{
  s_ctx.ram_base = s_ram;
  s_ctx.ram_size = kRamSize;
  /* The guarded forms add the address to a base: RAM's host address less its guest address.
     Every address here lies in RAM, so none faults. */
  s_ctx.guarded_base = (uint8_t*)((uintptr_t)s_ram - 0x80000000u);
  s_ctx.guarded_store_base = s_ctx.guarded_base;
  VIEW;
  crc_init();
  u32 seed = 12345u;
  for (u32 i = 0; i < BYTES; ++i)
  {
    seed = seed * 1103515245u + 12345u;
    STORE8(kBytes + i, (seed >> 16) & 0xFF);
  }
  for (u32 i = 0; i < NAMES; ++i)
  {
    const u32 len = 3 + (i * 7) % (NAME_LEN - 4);
    for (u32 k = 0; k < len; ++k)
    {
      seed = seed * 1103515245u + 12345u;
      STORE8(kNames + i * NAME_LEN + k, 'a' + (seed >> 16) % 26);
    }
    STORE8(kNames + i * NAME_LEN + len, 0);
  }
  for (u32 i = 0; i < POINTS; ++i)
  {
    STORED(kX + 8 * i, (double)(i % 97) / 97.0);
    STORED(kY + 8 * i, (double)((i * 13) % 89) / 89.0 - 0.5);
  }
  static const double coeff[4] = {0.25, -0.5, 0.125, 0.0625};
  for (u32 k = 0; k < 4; ++k)
    STORED(kCoeff + 8 * k, coeff[k]);

  u32 crc = 0;
  u32 order = 0;
  u32 text = 0;
  double fsum = 0.0;
  for (u32 round = 0; round < ROUNDS; ++round)
  {
    for (u32 i = 0; i + 16 <= BYTES; i += 16)
      crc = crc_update(crc, kBytes + i, 16);
    const u32 flipped = kBytes + round * 31 % BYTES;
    STORE8(flipped, LOAD8(flipped) ^ (crc & 0xFF));

    for (u32 i = 0; i < KEYS; ++i)
    {
      seed = seed * 1103515245u + 12345u;
      STORE32(kKeys + 4 * i, seed ^ (crc >> (i & 7)));
    }
    for (u32 i = 0; i < KEYS; i += RUN)
      sort_run(kKeys + 4 * i, RUN);
    for (u32 i = 0; i < KEYS; i += 2 * RUN)
      merge(kKeys + 4 * i, RUN, kKeys + 4 * (i + RUN), RUN, kMerged + 4 * i);
    for (u32 i = 0; i < KEYS; i += 16)
      order = order * 31u + LOAD32(kMerged + 4 * i);

    for (u32 i = 0; i + 1 < NAMES; ++i)
    {
      const int c = str_cmp(kNames + i * NAME_LEN, kNames + (i + 1) * NAME_LEN);
      STORE8(kJoined, 0);
      str_cat(kJoined, kNames + (c < 0 ? i : i + 1) * NAME_LEN);
      str_cat(kJoined, kNames + ((i + round) % NAMES) * NAME_LEN);
      text = text * 33u + str_len(kJoined) + (u32)(c < 0);
    }

    for (u32 i = 0; i + 4 <= POINTS; i += 4)
    {
      fsum += poly4(kCoeff, LOADD(kX + 8 * i)) * 0.5;
      fsum += dot4(kX + 8 * i, kY + 8 * i);
      STORED(kY + 8 * i, LOADD(kY + 8 * i) * 0.75 + fsum * (1.0 / 65536.0));
    }
  }
  union
  {
    double d;
    u32 w[2];
  } bits = {fsum};
  out[0] = crc;
  out[1] = order;
  out[2] = text;
  out[3] = bits.w[0] ^ bits.w[1];
  out[4] = LOAD32(kMerged + 4 * (KEYS / 2));
  return 5;
}
