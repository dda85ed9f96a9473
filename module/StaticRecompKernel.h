#pragma once

/* Memory access inside generated loop kernels. A kernel keeps the guest registers its loop uses
   and the cycle counter in host registers (locals named k_*), and defines RECOMP_KERNEL_FLUSH()
   (locals into the context) and RECOMP_KERNEL_RELOAD() (context into the locals). On a guarded
   module an access that compares at every iteration takes the guarded forms, with no test at all
   (the runtime completes what faults there); the checked path is the one below. An access,
   or a floating-point operation, that the fast path cannot serve leaves the kernel with pc at the
   accessing instruction, before any of its effects: the chunk's own code of that word then performs
   it through the runtime; refund gives back the charge of a block that begins at that instruction,
   which the chunk's code charges there again. The memory locals: k_ram_base and k_ram_size (0
   without RAM), k_ram_window (k_ram_base less 0x80000000), k_reserve (the reservation flag) and
   k_journal (whether a write journal is installed), and a guarded module's k_load_base and
   k_store_base (RECOMP_KERNEL_SET_BASES). Guest stores (through byte pointers) would
   otherwise make the compiler reload them from the context after each one. C++: FPRs are recomp_fpr
   values. */

#include "module/StaticRecompMemory.h"

/* A kernel's FPR half: the value, kept where floating-point arithmetic works on it, and its bit
   pattern on demand (an integer use converts, an integer assigned is taken as a pattern). A copy
   keeps every bit, NaN payloads included. */
struct recomp_fpr
{
  double v;

  recomp_fpr() = default;
  explicit recomp_fpr(uint64_t bits) : v(recomp_f64(bits)) {}
  operator uint64_t() const { return recomp_bits(v); }
  recomp_fpr& operator=(uint64_t bits)
  {
    v = recomp_f64(bits);
    return *this;
  }
};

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

/* Every n-byte store from first to last (a span in RAM's cached mirror) before any of them: the
   journal keeps the first contents it hears of, so bytes the loop then leaves alone cost only
   their recording. */
static __attribute__((cold, noinline, unused)) void
ppc_kernel_journal_span(struct CPUState* ctx, int64_t first, int64_t last, uint32_t n, uint32_t pc)
{
  ppc_kernel_journal(ctx, (uint32_t)(first - 0x80000000ll), (uint32_t)(last - first) + n, pc);
}

/* RAM's offset of an address in either RAM mirror (meaningful only when it is below the size). */
static RECOMP_ALWAYS_INLINE uint32_t ppc_kernel_ram_offset(uint32_t ea)
{
  return (ea & 0xBFFFFFFFu) ^ 0x80000000u;
}

/* Whether every n-byte access starting from first to last (64-bit guest addresses, no 32-bit
   wrap) lies in RAM through the cached mirror, where RAM's offset is the address less
   0x80000000. */
static RECOMP_ALWAYS_INLINE int ppc_kernel_span_in_ram(uint32_t ram_size, int64_t first,
                                                       int64_t last, uint32_t n)
{
  return first >= 0x80000000ll && last >= first && last + n <= 0x80000000ll + ram_size;
}

/* In a body whose entry found FPSCR's non-IEEE mode off: the fast paths need not test it. */
#define RECOMP_KERNEL_IEEE()                                                                       \
  do                                                                                               \
  {                                                                                                \
    if ((k_fpscr & PPC_FPSCR_NI) != 0)                                                             \
      __builtin_unreachable();                                                                     \
  } while (0)

/* CR as a whole from a kernel's field locals k_c0 to k_c7 (four bits each), and into them. */
#define RECOMP_KCR()                                                                               \
  ((k_c0 << 28) | (k_c1 << 24) | (k_c2 << 20) | (k_c3 << 16) | (k_c4 << 12) | (k_c5 << 8) |        \
   (k_c6 << 4) | k_c7)

#define RECOMP_KCR_SET(value_)                                                                     \
  do                                                                                               \
  {                                                                                                \
    const uint32_t kcr_ = (value_);                                                                \
    k_c0 = kcr_ >> 28;                                                                             \
    k_c1 = (kcr_ >> 24) & 0xFu;                                                                    \
    k_c2 = (kcr_ >> 20) & 0xFu;                                                                    \
    k_c3 = (kcr_ >> 16) & 0xFu;                                                                    \
    k_c4 = (kcr_ >> 12) & 0xFu;                                                                    \
    k_c5 = (kcr_ >> 8) & 0xFu;                                                                     \
    k_c6 = (kcr_ >> 4) & 0xFu;                                                                     \
    k_c7 = kcr_ & 0xFu;                                                                            \
  } while (0)

/* Leaves the kernel at the accessing instruction pc, through the kernel's one exit
   (RECOMP_KERNEL_EXIT(): the locals into the context, then return). */
#define RECOMP_KERNEL_LEAVE(pc_, refund_)                                                          \
  do                                                                                               \
  {                                                                                                \
    k_cycles += (refund_);                                                                         \
    ctx->pc = (pc_);                                                                               \
    RECOMP_KERNEL_EXIT();                                                                          \
  } while (0)

/* RAM's size as the context gives it (0 without RAM), read on the paths that need it only. */
static RECOMP_ALWAYS_INLINE uint32_t ppc_kernel_ctx_ram_size(const struct CPUState* ctx)
{
  return ctx->ram_base != NULL ? ctx->ram_size : 0u;
}

/* The host address of an n-byte access at ea off the one-compare path, leaving the kernel when
   the fast path has none: RAM through the uncached mirror (RAM's size read from the context, as
   only this rare path needs it, so that a kernel's loops keep one value fewer live), else EXRAM,
   whose few tests stay inline, so that a kernel's accesses call nothing and the host compiler
   keeps its locals in the registers that need no saving. */
#define RECOMP_KERNEL_ADDRESS_SLOW(khost_, ea_, n_, pc_, refund_)                                  \
  do                                                                                               \
  {                                                                                                \
    const uint32_t koff_ = ppc_kernel_ram_offset(ea_);                                             \
    if (ppc_ram_fits(koff_, (n_), ppc_kernel_ctx_ram_size(ctx)))                                   \
      khost_ = k_ram_base + koff_;                                                                 \
    else                                                                                           \
    {                                                                                              \
      khost_ = ppc_exram_address(ctx->exram_base, ctx->exram_size, (ea_)&0xBFFFFFFFu, (n_));       \
      if (khost_ == NULL)                                                                          \
        RECOMP_KERNEL_LEAVE(pc_, refund_);                                                         \
    }                                                                                              \
  } while (0)

/* The bases of a guarded module's kernel accesses, set with the other memory locals: the host
   address of guest address 0 for loads (k_load_base) and for stores (k_store_base), which is the
   guard view, where nothing is mapped, while a reservation is held or a journal installed: every
   store then faults and the runtime performs it on the checked path, which drops the reservation
   and tells the journal. */
#define RECOMP_KERNEL_SET_BASES()                                                                  \
  (k_load_base = ctx->guarded_base,                                                                \
   k_store_base = k_reserve == 1 || k_journal ? ctx->guarded_store_base : ctx->guarded_base)

#if RECOMP_GUARDED_MEMORY

/* A guarded module's kernel accesses are the chunk functions' forms through the kernel's bases:
   no compare, and nothing leaves the kernel. The runtime's fault handler completes an access that
   faults there (an address outside RAM's mapped view, a watched page, a store through the guard
   view) and the kernel goes on after it, its locals where the host compiler keeps them. */
#define RECOMP_KERNEL_LOAD(ea_, n_, pc_, refund_) ppc_guarded_load(k_load_base, (ea_), (n_))

#define RECOMP_KERNEL_STORE(ea_, value_, n_, pc_, refund_)                                         \
  ppc_guarded_store(k_store_base, (ea_), (value_), (n_))

/* An access the generator expects in the uncached segment (a base register set from a lis of
   0xC000 to 0xDFFF: hardware registers, the gather pipe), which would fault each time through the
   view: the checked path, which calls the runtime for what is not RAM, as the chunk functions do.
   Such a call flushes none of the kernel's locals: the runtime reads no guest register there. */
#define RECOMP_KERNEL_LOAD_IO(ea_, n_, pc_, refund_) ppc_chunk_load_io(ctx, (ea_), (n_), (pc_))

#define RECOMP_KERNEL_STORE_IO(ea_, value_, n_, pc_, refund_)                                      \
  ppc_chunk_store_io(ctx, (ea_), (value_), (n_), (pc_))

#else

/* The n-byte value at ea, zero-extended; pc is the loading instruction's address. The cached
   mirror takes one compare, against k_store_size, the bound that stores test too (RAM's size, or
   0 while a reservation or a journal is held), so that loads and stores share one bound and the
   host compiler keeps one register for it; a load that it turns away because of a reservation or
   a journal passes the slow path's test of the uncached mirror. The fast path reads from RAM's
   base and the offset itself, and the slow path reads on its own: the two join after the load
   with its value, and no host address joins them (which the host compiler would form with an
   extra add on the fast path). */
#define RECOMP_KERNEL_LOAD(ea_, n_, pc_, refund_)                                                  \
  ({                                                                                               \
    const uint32_t kea_ = (ea_);                                                                   \
    const uint32_t kcoff_ = ppc_cached_ram_offset(kea_);                                           \
    uint64_t kvalue_;                                                                              \
    if (__builtin_expect(ppc_ram_fits(kcoff_, (n_), k_store_size), 1))                             \
      kvalue_ = ppc_load_bytes(k_ram_base + kcoff_, (n_));                                         \
    else                                                                                           \
    {                                                                                              \
      const uint8_t* khost_;                                                                       \
      RECOMP_KERNEL_ADDRESS_SLOW(khost_, kea_, (n_), pc_, refund_);                                \
      kvalue_ = ppc_load_bytes(khost_, (n_));                                                      \
    }                                                                                              \
    kvalue_;                                                                                       \
  })

/* Stores the low n bytes of value at ea. k_store_size is RAM's size, or 0 while a reservation is
   held or a journal installed (set with the other memory locals): a store in RAM's cached mirror
   then needs one compare, and one through the uncached mirror a second. Any other store (one that
   may drop the reservation or must go into the journal, one to EXRAM or outside memory) leaves
   the kernel, and the chunk's code performs it with every rule of a store. The kernel then calls
   nothing on any path: the host compiler may keep its locals in every register, those that a
   call would clobber too, in place of the few that a call preserves and stack slots for the
   rest. */
#define RECOMP_KERNEL_STORE(ea_, value_, n_, pc_, refund_)                                         \
  do                                                                                               \
  {                                                                                                \
    const uint32_t kea_ = (ea_);                                                                   \
    const uint32_t koff_ = ppc_cached_ram_offset(kea_);                                            \
    if (__builtin_expect(ppc_ram_fits(koff_, (n_), k_store_size), 1))                              \
    {                                                                                              \
      ppc_store_bytes(k_ram_base + koff_, (value_), (n_));                                         \
      break;                                                                                       \
    }                                                                                              \
    const uint32_t kuoff_ = ppc_kernel_ram_offset(kea_);                                           \
    if (ppc_ram_fits(kuoff_, (n_), k_store_size))                                                  \
    {                                                                                              \
      ppc_store_bytes(k_ram_base + kuoff_, (value_), (n_));                                        \
      break;                                                                                       \
    }                                                                                              \
    RECOMP_KERNEL_LEAVE(pc_, refund_);                                                             \
  } while (0)

/* The checked path has no form of its own for them. */
#define RECOMP_KERNEL_LOAD_IO RECOMP_KERNEL_LOAD
#define RECOMP_KERNEL_STORE_IO RECOMP_KERNEL_STORE

#endif

/* The forms for an access the kernel's entry test has shown to lie in RAM's cached mirror, with
   k_ram_window the host address of guest address 0 there. The test also found no reservation,
   and nothing in such a kernel makes one. */
#define RECOMP_KERNEL_RAM_HOST(ea_) ((uint8_t*)(k_ram_window + (ea_)))

#define RECOMP_KERNEL_LOAD_RAM(ea_, n_) ppc_load_bytes(RECOMP_KERNEL_RAM_HOST(ea_), (n_))

/* The kernel's entry has given any journal these bytes already. */
#define RECOMP_KERNEL_STORE_RAM(ea_, value_, n_)                                                   \
  ppc_store_bytes(RECOMP_KERNEL_RAM_HOST(ea_), (value_), (n_))

/* A memory slot that the entry-tested body kept in a local, back into RAM; pc stays where the
   kernel goes on. */
#define RECOMP_KERNEL_WRITE_BACK(ea_, value_, n_)                                                  \
  do                                                                                               \
  {                                                                                                \
    const uint32_t kea_ = (ea_);                                                                   \
    if (__builtin_expect(k_journal, 0))                                                            \
      ppc_kernel_journal(ctx, kea_ - 0x80000000u, (n_), ctx->pc);                                  \
    ppc_store_bytes(RECOMP_KERNEL_RAM_HOST(kea_), (value_), (n_));                                 \
  } while (0)
