/* The dispatch entry: the runtime's hook first, then the chunk function that holds the address,
   with one retry at the cached mirror of a physical RAM address. */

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
  ctx->pc = address;
  if (ctx->hook_fn != NULL && ctx->hook_fn(ctx, address))
    return true;
  StaticRecompChunkFn target = select_chunk(address, address);
  if (target != NULL)
  {
    ctx->pc = address;
    target(ctx);
    return true;
  }

  const uint32_t alt = address | 0x80000000u;
  if (alt == address || address >= ctx->ram_size)
    return false;
  ctx->pc = alt;
  if (ctx->hook_fn != NULL && ctx->hook_fn(ctx, alt))
    return true;
  target = select_chunk(address, alt);
  if (target == NULL)
    return false;
  ctx->pc = alt;
  target(ctx);
  return true;
}
