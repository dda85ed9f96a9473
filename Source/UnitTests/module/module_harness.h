#pragma once

// Entry points into module code built with the module's processor features (module_harness.c),
// for tests compiled without them.

#include <stdint.h>

#include "module/StaticRecompContract.h"

#ifdef __cplusplus
extern "C"
{
#endif

// The game's layout, which the harness modules give their chunk functions: the chunk of the
// first code range [0x80003100, 0x80005620), and the second code range [0x8001F2C0, 0x80299920)
// in 159 chunks (a table of 160 entries with the null one).
#define HARNESS_FIRST_CHUNK_BEGIN 0x80003100u
#define HARNESS_FIRST_CHUNK_LAST_OFFSET 0x251Fu
#define HARNESS_CHUNKED_BEGIN 0x8001F2C0u
#define HARNESS_CHUNKED_LAST_OFFSET 0x27A65Fu
#define HARNESS_CHUNK_TABLE_SIZE 160

  // The chunk functions record which of them ran (-1 the first code range's, else the table
  // index) and the pc they started at.
  extern int harness_last_chunk;
  extern uint32_t harness_entry_pc;
  extern int harness_chunk_calls;

  void harness_first_chunk(struct CPUState* ctx);
  // 1: harness_load and harness_store take the chunk functions' forms (ppc_chunk_load,
  // ppc_chunk_store) in place of ppc_load and ppc_store; 2: the loop kernels' forms, then the
  // plain ones for an access that leaves the kernel.
  extern int harness_chunk_forms;
  // The kernels' forms: 1 when the kernel performed the access, 0 when it left.
  int harness_kernel_load(struct CPUState* ctx, uint32_t ea, uint32_t size, uint64_t* value);
  int harness_kernel_store(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t size);
  uint64_t harness_load(struct CPUState* ctx, uint32_t ea, uint32_t size);
  uint32_t harness_load_s16(struct CPUState* ctx, uint32_t ea);
  void harness_store(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t size);
  void harness_load_single(struct CPUState* ctx, uint32_t fd, uint32_t ea);
  void harness_store_single(struct CPUState* ctx, uint32_t fs, uint32_t ea);
  uint64_t harness_single_to_double(uint32_t bits);
  uint32_t harness_double_to_single(uint64_t bits);
  // Loops of inline accesses, for the benchmark.
  uint32_t harness_sum_words(struct CPUState* ctx, uint32_t ea, uint32_t count);
  void harness_fill_words(struct CPUState* ctx, uint32_t ea, uint32_t count, uint32_t value);
  // The loop kernels' building blocks: a count-up loop over r3 and r0 charging 3 per
  // iteration, and the halfword fill loop at 0x80057b1c.
  void harness_loop_count_up(struct CPUState* ctx, uint32_t head, uint32_t exit);
  void harness_loop_halfword_fill(struct CPUState* ctx);

#ifdef __cplusplus
}
#endif
