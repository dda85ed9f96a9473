#pragma once

/* The execute entry's algorithm over the module's chunk selection (StaticRecompExecute.c): the
   runtime's hook first, then the chunk function that holds the address, with one retry at the
   cached mirror of a physical RAM address. */

#include "module/StaticRecompContract.h"

#ifdef __cplusplus
extern "C"
{
#endif

  typedef void (*StaticRecompChunkFn)(struct CPUState* ctx);
  /* The chunk function for address, or null; aligned_test carries the low bits to check. */
  typedef StaticRecompChunkFn (*StaticRecompSelectChunkFn)(uint32_t aligned_test, uint32_t address);

  static inline bool ppc_execute_with(struct CPUState* ctx, uint32_t address,
                                      StaticRecompSelectChunkFn select_chunk)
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

#ifdef __cplusplus
}
#endif
