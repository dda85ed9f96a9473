// The loop kernels' forms of the access path, as a kernel's first access: the memory locals
// just taken from the context (as every generated kernel sets them up). On a guarded module the
// forms are the guarded ones and the runtime's fault handler completes what faults; otherwise an
// access the fast path cannot serve leaves the kernel and the chunk's own code then performs it
// through the plain path, as here.

#include "module_harness.h"

#include "module/StaticRecompBlocks.h"
#include "module/StaticRecompFloatFast.h"
#include "module/StaticRecompKernel.h"

#define RECOMP_KERNEL_EXIT() goto k_exit

// A guarded module's bases, as every generated kernel sets them with its memory locals.
#define RECOMP_KERNEL_BASES_OF_HARNESS()                                                           \
  const uint8_t k_reserve = ctx->reserve_valid;                                                    \
  const int k_journal = mem_write_journal_fn != NULL;                                              \
  uint8_t* k_load_base;                                                                            \
  uint8_t* k_store_base;                                                                           \
  RECOMP_KERNEL_SET_BASES();                                                                       \
  (void)k_ram_base;                                                                                \
  (void)k_store_size;                                                                              \
  (void)k_load_base;                                                                               \
  (void)k_store_base

extern "C" int harness_kernel_load(struct CPUState* ctx, uint32_t ea, uint32_t size,
                                   uint64_t* value)
{
  int64_t k_cycles = ctx->cycle_counter;
  uint8_t* k_ram_base = ctx->ram_base;
  uint32_t k_ram_size = ctx->ram_base != NULL ? ctx->ram_size : 0u;
  // The bound of a kernel that also stores: 0 while a reservation or a journal is held, so that
  // such loads take the second compare.
  const uint32_t k_store_size =
      ctx->reserve_valid == 1 || mem_write_journal_fn != NULL ? 0u : k_ram_size;
  RECOMP_KERNEL_BASES_OF_HARNESS();
  switch (size)
  {
  case 1:
    *value = RECOMP_KERNEL_LOAD(ea, 1u, ctx->pc, 0);
    break;
  case 2:
    *value = RECOMP_KERNEL_LOAD(ea, 2u, ctx->pc, 0);
    break;
  case 4:
    *value = RECOMP_KERNEL_LOAD(ea, 4u, ctx->pc, 0);
    break;
  default:
    *value = RECOMP_KERNEL_LOAD(ea, 8u, ctx->pc, 0);
    break;
  }
  (void)k_cycles;
  return 1;
k_exit: // unused where the forms never leave
  __attribute__((unused));
  return 0;
}

extern "C" int harness_kernel_store(struct CPUState* ctx, uint32_t ea, uint64_t value,
                                    uint32_t size)
{
  int64_t k_cycles = ctx->cycle_counter;
  uint8_t* k_ram_base = ctx->ram_base;
  uint32_t k_ram_size = ctx->ram_base != NULL ? ctx->ram_size : 0u;
  const uint32_t k_store_size =
      ctx->reserve_valid == 1 || mem_write_journal_fn != NULL ? 0u : k_ram_size;
  RECOMP_KERNEL_BASES_OF_HARNESS();
  switch (size)
  {
  case 1:
    RECOMP_KERNEL_STORE(ea, value, 1u, ctx->pc, 0);
    break;
  case 2:
    RECOMP_KERNEL_STORE(ea, value, 2u, ctx->pc, 0);
    break;
  case 4:
    RECOMP_KERNEL_STORE(ea, value, 4u, ctx->pc, 0);
    break;
  default:
    RECOMP_KERNEL_STORE(ea, value, 8u, ctx->pc, 0);
    break;
  }
  (void)k_cycles;
  return 1;
k_exit: // unused where the forms never leave
  __attribute__((unused));
  return 0;
}
