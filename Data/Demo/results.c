/*
 * Clears and stamps the results area, and finally seals it with a hash; fnv1a can be chained by
 * passing its last result back in as the start.
 */
#include "demo.h"

u32 fnv1a(u32 hash, const void* data, u32 length)
{
  const u8* bytes = (const u8*)data;
  for (u32 i = 0; i < length; ++i)
    hash = (hash ^ bytes[i]) * 0x01000193u;
  return hash;
}

void results_init(void)
{
  for (u32 i = 0; i < RESULTS_WORDS; ++i)
    RESULTS[i] = 0;
  RESULTS[R_MAGIC] = 0x44454D4F;
  RESULTS[R_VERSION] = 3;
  RESULTS[R_STATE] = STATE_RUNNING;
}

void results_seal(u32 state)
{
  RESULTS[R_STATE] = state;
  /* Hashes the first 63 words, the new state included, so later writes to them would break the
     match. */
  RESULTS[R_CHECKSUM] = fnv1a(FNV_START, (const void*)RESULTS, (RESULTS_WORDS - 1) * 4);
  cache_flush((const void*)RESULTS, RESULTS_WORDS * 4);
}
