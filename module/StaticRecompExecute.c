/* The dispatch entry of the game's own layout. */

#include "module/StaticRecompExecute.h"

static StaticRecompChunkFn select_chunk(uint32_t aligned_test, uint32_t address)
{
  if ((aligned_test & 3u) != 0)
    return NULL;
  if (address - STATICRECOMP_FIRST_CHUNK_BEGIN < STATICRECOMP_FIRST_CHUNK_BYTES)
    return ppc_chunk_80003100;
  if (address - STATICRECOMP_CHUNKED_BEGIN <= STATICRECOMP_CHUNKED_LAST_OFFSET)
    return chunk_functions[(address - STATICRECOMP_CHUNKED_BEGIN) >> STATICRECOMP_CHUNK_SHIFT];
  return NULL;
}

__attribute__((visibility("default"))) bool staticrecomp_execute(struct CPUState* ctx,
                                                                 uint32_t address)
{
  return ppc_execute_with(ctx, address, select_chunk);
}
