#pragma once

/* Memory access inside generated loop kernels. A kernel keeps the guest registers its loop uses
   and the cycle counter in host registers (locals named k_*), and defines RECOMP_KERNEL_FLUSH()
   (locals into the context) and RECOMP_KERNEL_RELOAD() (context into the locals). An access
   that the fast path cannot serve leaves the kernel with pc at the accessing instruction, before
   any of its effects: the chunk's own code of that word then performs it through the runtime;
   refund gives back the charge of a block that begins at that instruction, which the chunk's
   code charges there again. RAM's base and size are the locals k_ram_base and k_ram_size: guest
   stores (through byte pointers) would otherwise make the compiler reload them from the context
   after each one. */

#include "module/StaticRecompMemory.h"

/* An out-of-line call that may read or change guest state. */
#define RECOMP_KERNEL_CALL(call)                                                                   \
  do                                                                                               \
  {                                                                                                \
    RECOMP_KERNEL_FLUSH();                                                                         \
    call;                                                                                          \
    RECOMP_KERNEL_RELOAD();                                                                        \
  } while (0)

/* The journal only records where RAM changes; it reads no registers. */
static __attribute__((cold, noinline, unused)) void
ppc_kernel_journal(struct CPUState* ctx, uint32_t ram_offset, uint32_t n, uint32_t pc)
{
  ctx->pc = pc;
  mem_write_journal_fn(ram_offset, n, mem_write_journal_user);
}

/* Leaves the kernel at the accessing instruction pc when the fast path has no host address. */
#define RECOMP_KERNEL_LEAVE_IF_SLOW(host_, pc_, refund_)                                           \
  do                                                                                               \
  {                                                                                                \
    if (__builtin_expect((host_) == NULL, 0))                                                      \
    {                                                                                              \
      k_cycles += (refund_);                                                                       \
      RECOMP_KERNEL_FLUSH();                                                                       \
      ctx->pc = (pc_);                                                                             \
      return;                                                                                      \
    }                                                                                              \
  } while (0)

/* The n-byte value at ea, zero-extended; pc is the loading instruction's address. */
#define RECOMP_KERNEL_LOAD(ea_, n_, pc_, refund_)                                                  \
  ({                                                                                               \
    uint32_t koff_ = 0;                                                                            \
    int kram_;                                                                                     \
    const uint8_t* khost_ =                                                                        \
        ppc_address_with_ram(ctx, k_ram_base, k_ram_size, (ea_), (n_), &koff_, &kram_);            \
    RECOMP_KERNEL_LEAVE_IF_SLOW(khost_, pc_, refund_);                                             \
    ppc_load_bytes(khost_, (n_));                                                                  \
  })

/* Stores the low n bytes of value at ea, with the reservation and journal rules of every store. */
#define RECOMP_KERNEL_STORE(ea_, value_, n_, pc_, refund_)                                         \
  do                                                                                               \
  {                                                                                                \
    const uint32_t kea_ = (ea_);                                                                   \
    uint32_t koff_ = 0;                                                                            \
    int kram_;                                                                                     \
    uint8_t* khost_ =                                                                              \
        ppc_address_with_ram(ctx, k_ram_base, k_ram_size, kea_, (n_), &koff_, &kram_);             \
    RECOMP_KERNEL_LEAVE_IF_SLOW(khost_, pc_, refund_);                                             \
    ppc_drop_reservation(ctx, kea_);                                                               \
    if (__builtin_expect(kram_ && mem_write_journal_fn != NULL, 0))                                \
      ppc_kernel_journal(ctx, koff_, (n_), (pc_));                                                 \
    ppc_store_bytes(khost_, (value_), (n_));                                                       \
  } while (0)
