#pragma once

/* The chunk functions that the execute entry selects; the generator defines them. */

#include "module/StaticRecompDispatch.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* The chunk of the first code range [0x80003100, 0x80005620). */
#define STATICRECOMP_FIRST_CHUNK_BEGIN 0x80003100u
#define STATICRECOMP_FIRST_CHUNK_BYTES 0x2520u
/* The second code range [0x8001F2C0, 0x80299920), cut into 16 KiB chunks from its start. */
#define STATICRECOMP_CHUNKED_BEGIN 0x8001F2C0u
#define STATICRECOMP_CHUNKED_LAST_OFFSET 0x27A65Fu
#define STATICRECOMP_CHUNK_SHIFT 14
#define STATICRECOMP_CHUNK_TABLE_SIZE 160

  void ppc_chunk_80003100(struct CPUState* ctx);
  /* Entry k runs the chunk at STATICRECOMP_CHUNKED_BEGIN + k * 0x4000; the last entry is null. */
  extern const StaticRecompChunkFn chunk_functions[STATICRECOMP_CHUNK_TABLE_SIZE];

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
