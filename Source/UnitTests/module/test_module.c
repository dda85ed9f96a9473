/* A module library of the real layout (two code ranges, 160 chunks) whose chunk functions
   stand in for generated code: each records which chunk ran and where it was entered in r3 and
   r6, stores r4 at the address in r5 through the module's memory path, charges 3 cycles and
   leaves at the chunk's end. */

#include "module/StaticRecompExecute.h"
#include "module/StaticRecompMemory.h"
#include "module_harness.h"

/* The common body of all chunks. A pc outside the chunk returns before anything is changed, so an
   untouched r3 and cycle counter show that the chunk did not run. */
static void run_chunk(struct CPUState* ctx, uint32_t number, uint32_t begin, uint32_t words)
{
  if (ppc_chunk_word_index(ctx->pc, begin) > words - 1)
    return;
  ctx->gpr[3] = number;
  /* Must come before pc is overwritten below, or the entry point would be lost. */
  ctx->gpr[6] = ctx->pc;
  ppc_store_u32(ctx, ctx->gpr[5], ctx->gpr[4]);
  ctx->cycle_counter -= 3;
  /* The first address past the chunk. From table chunk 0 that is 0x8001F2C0 + 0x4000 = 0x800232C0,
     where table chunk 1 begins; from the first range's chunk it is 0x80005620, which lies in
     neither code range. */
  ctx->pc = begin + 4 * words;
}

/* Number 0 is this chunk's alone, since the table chunks report their index plus one. */
void ppc_chunk_80003100(struct CPUState* ctx)
{
  run_chunk(ctx, 0, 0x80003100u, 2376);
}

/* Chunk 158 is the short one: it begins at 0x8001F2C0 + 158 * 0x4000 = 0x802972C0, and 2456 words
   (0x2660 bytes) take it to the range's end at 0x80299920. Every other table chunk has 4096 words. */
#define TABLE_CHUNK(k)                                                                             \
  static void chunk_##k(struct CPUState* ctx)                                                      \
  {                                                                                                \
    run_chunk(ctx, (k) + 1, HARNESS_CHUNKED_BEGIN + (k)*STATICRECOMP_CHUNK_BYTES,                  \
              (k) == 158 ? 2456 : 4096);                                                           \
  }
/* Here the pasted digits also serve as a number in the arithmetic, so a row 0 would produce 08 and
   09, which are not valid octal constants. The first ten are therefore written out singly. */
#define TABLE_CHUNKS(a)                                                                            \
  TABLE_CHUNK(a##0)                                                                                \
  TABLE_CHUNK(a##1)                                                                                \
  TABLE_CHUNK(a##2)                                                                                \
  TABLE_CHUNK(a##3)                                                                                \
  TABLE_CHUNK(a##4)                                                                                \
  TABLE_CHUNK(a##5)                                                                                \
  TABLE_CHUNK(a##6)                                                                                \
  TABLE_CHUNK(a##7)                                                                                \
  TABLE_CHUNK(a##8)                                                                                \
  TABLE_CHUNK(a##9)
#define ROW(a)                                                                                     \
  chunk_##a##0, chunk_##a##1, chunk_##a##2, chunk_##a##3, chunk_##a##4, chunk_##a##5,              \
      chunk_##a##6, chunk_##a##7, chunk_##a##8, chunk_##a##9

/* Numbers without a leading zero: rows 1 to 15 plus the first ten. */
TABLE_CHUNK(0)
TABLE_CHUNK(1)
TABLE_CHUNK(2)
TABLE_CHUNK(3)
TABLE_CHUNK(4)
TABLE_CHUNK(5)
TABLE_CHUNK(6)
TABLE_CHUNK(7)
TABLE_CHUNK(8)
TABLE_CHUNK(9)
TABLE_CHUNKS(1)
TABLE_CHUNKS(2)
TABLE_CHUNKS(3)
TABLE_CHUNKS(4)
TABLE_CHUNKS(5)
TABLE_CHUNKS(6)
TABLE_CHUNKS(7)
TABLE_CHUNKS(8)
TABLE_CHUNKS(9)
TABLE_CHUNKS(10)
TABLE_CHUNKS(11)
TABLE_CHUNKS(12)
TABLE_CHUNKS(13)
TABLE_CHUNKS(14)
TABLE_CHUNK(150)
TABLE_CHUNK(151)
TABLE_CHUNK(152)
TABLE_CHUNK(153)
TABLE_CHUNK(154)
TABLE_CHUNK(155)
TABLE_CHUNK(156)
TABLE_CHUNK(157)
TABLE_CHUNK(158)

static const StaticRecompChunkFn s_first_chunk[] = {ppc_chunk_80003100, NULL};
/* Entry k must be chunk_k, because run_chunk checks the pc against the bounds computed from k: a
   misplaced function would return without doing anything. */
static const StaticRecompChunkFn s_chunks[HARNESS_CHUNK_TABLE_SIZE] = {
    chunk_0,   chunk_1,   chunk_2,   chunk_3,   chunk_4,   chunk_5,   chunk_6,
    chunk_7,   chunk_8,   chunk_9,   ROW(1),    ROW(2),    ROW(3),    ROW(4),
    ROW(5),    ROW(6),    ROW(7),    ROW(8),    ROW(9),    ROW(10),   ROW(11),
    ROW(12),   ROW(13),   ROW(14),   chunk_150, chunk_151, chunk_152, chunk_153,
    chunk_154, chunk_155, chunk_156, chunk_157, chunk_158, NULL,
};

const struct StaticRecompChunkTable staticrecomp_chunk_tables[] = {
    {HARNESS_FIRST_CHUNK_BEGIN, HARNESS_FIRST_CHUNK_LAST_OFFSET, s_first_chunk},
    {HARNESS_CHUNKED_BEGIN, HARNESS_CHUNKED_LAST_OFFSET, s_chunks},
};
const uint32_t staticrecomp_chunk_table_count = 2;

/* The same bounds as the HARNESS_ constants, but with exclusive ends: 0x80003100 + 0x251F + 1 =
   0x80005620. */
static const struct StaticRecompRange kCodeRanges[] = {{0x80003100u, 0x80005620u},
                                                       {0x8001F2C0u, 0x80299920u}};

/* Filled by the first call of staticrecomp_get_module; the record points into these arrays, so
   they need static storage. */
static struct StaticRecompRange s_chunk_ranges[160];
static uint64_t s_chunk_hashes[160];
static struct StaticRecompModuleDescriptor s_record;

__attribute__((visibility("default"))) const struct StaticRecompModuleDescriptor*
staticrecomp_get_module(void)
{
  /* Static storage starts as zero, so a version of 0 means that the record has not been filled
     yet. */
  if (s_record.abi_version == 0)
  {
    s_chunk_ranges[0] = kCodeRanges[0];
    for (uint32_t k = 1; k < 160; ++k)
    {
      /* Position 0 belongs to the first code range, so the table chunks are shifted by one: k = 1
         begins at 0x8001F2C0. */
      const uint32_t begin = HARNESS_CHUNKED_BEGIN + (k - 1) * STATICRECOMP_CHUNK_BYTES;
      s_chunk_ranges[k].begin = begin;
      /* The last chunk is cut at the range's end; a full one would run to 0x8029B2C0, past
         0x80299920. */
      s_chunk_ranges[k].end = k == 159 ? kCodeRanges[1].end : begin + STATICRECOMP_CHUNK_BYTES;
    }
    /* Made-up values that only have to differ; k + 1 keeps the first one from being zero. */
    for (uint32_t k = 0; k < 160; ++k)
      s_chunk_hashes[k] = 0x100000001B3ull * (k + 1);
    /* Six characters; the rest of the array is zero, so the copied id stays terminated. */
    const char id[8] = "DKVN35";
    for (int i = 0; i < 8; ++i)
      s_record.game_id[i] = id[i];
    s_record.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
    /* Measured from the structure this module was compiled with, so it reports the layout that the
       chunks really use. */
    s_record.cpu_state_size = sizeof(struct CPUState);
    /* Word 16 of the first chunk: 0x40 / 4. */
    s_record.entry = 0x80003140u;
    s_record.execute = staticrecomp_execute;
    s_record.code_ranges = kCodeRanges;
    s_record.code_range_count = 2;
    s_record.chunk_ranges = s_chunk_ranges;
    s_record.chunk_count = 160;
    s_record.chunk_hashes = s_chunk_hashes;
    /* Set last, since a nonzero version is what marks the record as complete. */
    s_record.abi_version = STATICRECOMP_ABI_VERSION;
  }
  return &s_record;
}
