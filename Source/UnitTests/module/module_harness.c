/* Chunk functions for the execute entry's tests and wrappers around the inline memory path,
   compiled like module code. */

#include "module_harness.h"

#include "module/StaticRecompExecute.h"
#include "module/StaticRecompLoops.h"
#include "module/StaticRecompMemory.h"

/* -2 is neither the first range's -1 nor a table index, so it means that no chunk has run yet. */
int harness_last_chunk = -2;
uint32_t harness_entry_pc = 0;
int harness_chunk_calls = 0;

/* Index and pc are overwritten by each call while the count adds up, so a test can tell one
   dispatch from several. The context is only read: pc is the same after the chunk as before it. */
static void record_chunk(int index, struct CPUState* ctx)
{
  harness_last_chunk = index;
  harness_entry_pc = ctx->pc;
  ++harness_chunk_calls;
}

/* The word count is (0x80005620 - 0x80003100) / 4 = 0x2520 / 4 = 2376, so the last pc accepted is
   0x8000561C. */
void ppc_chunk_80003100(struct CPUState* ctx)
{
  /* 2376 words; any other pc, misaligned ones included, returns at once. */
  if (ppc_chunk_word_index(ctx->pc, HARNESS_FIRST_CHUNK_BEGIN) > 2376 - 1)
    return;
  record_chunk(-1, ctx);
}

void harness_first_chunk(struct CPUState* ctx)
{
  ppc_chunk_80003100(ctx);
}

/* Pastes the two parts into the name but computes the index: CHUNK(12, 3) defines chunk_123 and
   records 12 * 10 + 3 = 123. Row 0 gives names such as chunk_08, whose digits pasted as a number
   would be an invalid octal constant. Unlike the first chunk, these do not check the pc. */
#define CHUNK(a, b)                                                                                \
  static void chunk_##a##b(struct CPUState* ctx)                                                   \
  {                                                                                                \
    record_chunk((a)*10 + (b), ctx);                                                               \
  }
#define CHUNKS(a)                                                                                  \
  CHUNK(a, 0)                                                                                      \
  CHUNK(a, 1)                                                                                      \
  CHUNK(a, 2) CHUNK(a, 3) CHUNK(a, 4) CHUNK(a, 5) CHUNK(a, 6) CHUNK(a, 7) CHUNK(a, 8) CHUNK(a, 9)
#define ROW(a)                                                                                     \
  chunk_##a##0, chunk_##a##1, chunk_##a##2, chunk_##a##3, chunk_##a##4, chunk_##a##5,              \
      chunk_##a##6, chunk_##a##7, chunk_##a##8, chunk_##a##9

/* Fifteen full rows and nine single chunks make the indices 0 to 158. */
CHUNKS(0)
CHUNKS(1)
CHUNKS(2)
CHUNKS(3)
CHUNKS(4)
CHUNKS(5)
CHUNKS(6)
CHUNKS(7)
CHUNKS(8)
CHUNKS(9)
CHUNKS(10)
CHUNKS(11)
CHUNKS(12)
CHUNKS(13)
CHUNKS(14)
CHUNK(15, 0)
CHUNK(15, 1)
CHUNK(15, 2)
CHUNK(15, 3)
CHUNK(15, 4)
CHUNK(15, 5)
CHUNK(15, 6)
CHUNK(15, 7)
CHUNK(15, 8)

static const StaticRecompChunkFn s_first_chunk[] = {ppc_chunk_80003100, NULL};
/* The position in the table must equal the index each function records, or a test would blame the
   wrong chunk. The 159 functions are followed by the null entry at position 159. */
static const StaticRecompChunkFn s_chunks[HARNESS_CHUNK_TABLE_SIZE] = {
    ROW(0),    ROW(1),    ROW(2),    ROW(3),    ROW(4),    ROW(5),    ROW(6),
    ROW(7),    ROW(8),    ROW(9),    ROW(10),   ROW(11),   ROW(12),   ROW(13),
    ROW(14),   chunk_150, chunk_151, chunk_152, chunk_153, chunk_154, chunk_155,
    chunk_156, chunk_157, chunk_158, NULL,
};

/* The last offsets are inclusive: 0x80299920 - 0x8001F2C0 = 0x27A660, so the second table's is
   0x27A65F. */
const struct StaticRecompChunkTable staticrecomp_chunk_tables[] = {
    {HARNESS_FIRST_CHUNK_BEGIN, HARNESS_FIRST_CHUNK_LAST_OFFSET, s_first_chunk},
    {HARNESS_CHUNKED_BEGIN, HARNESS_CHUNKED_LAST_OFFSET, s_chunks},
};
const uint32_t staticrecomp_chunk_table_count = 2;

/* At 0 both wrappers use the plain path. The setting is global and stays until a test changes it
   back. */
int harness_chunk_forms = 0;

/* The chunk forms as a chunk function's first access: the view just taken from the context. */
uint64_t harness_load(struct CPUState* ctx, uint32_t ea, uint32_t size)
{
  uint64_t value = 0;
  /* When the kernel leaves, the mode is still 2, so the next test sends the access to ppc_load and
     whatever is in value is dropped. */
  if (harness_chunk_forms == 2 && harness_kernel_load(ctx, ea, size, &value))
    return value;
  if (harness_chunk_forms != 1)
    return ppc_load(ctx, ea, size);
  const struct ppc_memory_view view = ppc_memory_view_of(ctx);
  return ppc_chunk_load(ctx, &view, ea, size, ctx->pc);
}

uint32_t harness_load_s16(struct CPUState* ctx, uint32_t ea)
{
  return ppc_load_s16(ctx, ea);
}

void harness_store(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t size)
{
  if (harness_chunk_forms == 2 && harness_kernel_store(ctx, ea, value, size))
    return;
  if (harness_chunk_forms != 1)
  {
    ppc_store(ctx, ea, value, size);
    return;
  }
  struct ppc_memory_view view = ppc_memory_view_of(ctx);
  ppc_chunk_store(ctx, &view, ea, value, size, ctx->pc);
}

void harness_load_single(struct CPUState* ctx, uint32_t fd, uint32_t ea)
{
  ppc_load_single(ctx, fd, ea);
}

void harness_store_single(struct CPUState* ctx, uint32_t fs, uint32_t ea)
{
  ppc_store_single(ctx, fs, ea);
}

uint64_t harness_single_to_double(uint32_t bits)
{
  return ppc_single_to_double_bits(bits);
}

uint32_t harness_double_to_single(uint64_t bits)
{
  return ppc_double_to_single_bits(bits);
}

/* The sum wraps modulo 2^32, and a count of 0 returns 0 without touching memory. */
uint32_t harness_sum_words(struct CPUState* ctx, uint32_t ea, uint32_t count)
{
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i)
    sum += ppc_load_u32(ctx, ea + 4 * i);
  return sum;
}

/* Each word differs from the one before it: value 5 and count 3 store 5, 6 and 7, which
   harness_sum_words adds up to 18. */
void harness_fill_words(struct CPUState* ctx, uint32_t ea, uint32_t count, uint32_t value)
{
  for (uint32_t i = 0; i < count; ++i)
    ppc_store_u32(ctx, ea + 4 * i, value + i);
}

/* The first 3 and the 0 are the register numbers; the last 3 is the charge per iteration. */
void harness_loop_count_up(struct CPUState* ctx, uint32_t head, uint32_t exit)
{
  ppc_loop_count_up(ctx, 3, 0, head, exit, 3);
}

void harness_loop_halfword_fill(struct CPUState* ctx)
{
  ppc_loop_halfword_fill(ctx, 0x80057b1cu, 0x80057b38u, 0x80057b28u, 7);
}
