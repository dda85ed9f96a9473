#pragma once

/* The module's layout as the execute entry selects from it: each code range with its chunk
   functions. The generator writes the tables into the module's record. */

#include "module/StaticRecompDispatch.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* Chunks cut each code range from its start, 1 << STATICRECOMP_CHUNK_SHIFT bytes each; the
   last chunk of a range takes the remainder. */
#define STATICRECOMP_CHUNK_SHIFT 14
#define STATICRECOMP_CHUNK_BYTES (1u << STATICRECOMP_CHUNK_SHIFT)

  /* A code range [begin, begin + last_offset] and its chunk functions in address order, the
     one of index k starting at begin + k * STATICRECOMP_CHUNK_BYTES; a null entry follows the
     last. */
  struct StaticRecompChunkTable
  {
    uint32_t begin;
    uint32_t last_offset;
    const StaticRecompChunkFn* functions;
  };

  /* The module's code ranges that hold chunks, in its record. */
  extern const struct StaticRecompChunkTable staticrecomp_chunk_tables[];
  extern const uint32_t staticrecomp_chunk_table_count;

  /* The word index of pc in the chunk at begin: rotating the offset right by 2 moves a misaligned
     remainder into the top bits, so one unsigned comparison against the word count rejects both
     misaligned addresses and addresses outside the chunk. */
  static inline uint32_t ppc_chunk_word_index(uint32_t pc, uint32_t begin)
  {
    const uint32_t offset = pc - begin;
    return (offset >> 2) | (offset << 30);
  }

#ifdef __cplusplus
}
#endif
