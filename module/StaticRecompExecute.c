/* The module's execute entry over the chunk tables of its record. */

#include "module/StaticRecompExecute.h"

static StaticRecompChunkFn select_chunk(uint32_t aligned_test, uint32_t address)
{
  /* A misaligned address selects no chunk, so ppc_execute_with returns false for it unless the
     hook takes it. */
  if ((aligned_test & 3u) != 0)
    return NULL;
  for (uint32_t r = 0; r < staticrecomp_chunk_table_count; ++r)
  {
    const struct StaticRecompChunkTable* table = &staticrecomp_chunk_tables[r];
    /* An address below begin wraps to a large unsigned offset, so the one comparison rejects both
       sides of the range; offset 0x4000 selects functions[1]. */
    const uint32_t offset = address - table->begin;
    if (offset <= table->last_offset)
      return table->functions[offset >> STATICRECOMP_CHUNK_SHIFT];
  }
  return NULL;
}

__attribute__((visibility("default"))) bool staticrecomp_execute(struct CPUState* ctx,
                                                                 uint32_t address)
{
  return ppc_execute_with(ctx, address, select_chunk);
}
