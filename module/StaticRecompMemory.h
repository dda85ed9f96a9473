#pragma once

/* Guest memory access of generated code. The checked path: RAM and EXRAM through their cached
   and uncached mirrors directly (big-endian), everything else through the runtime's callbacks,
   written out inline at every access site. The chunk functions of a guarded module instead add
   the address to a base the runtime gives (ppc_chunk_load, ppc_chunk_store below), and the
   runtime's fault handler completes what faults there. */

#include <string.h>

#include "Source/Core/GuestFloat/GuestFloat.h"
#include "module/StaticRecompContract.h"

#ifdef __cplusplus
extern "C"
{
#endif

  /* The write journal (null: none) and its user pointer; set through ppc_set_mem_write_journal. */
  extern StaticRecompJournalFn mem_write_journal_fn;
  extern void* mem_write_journal_user;
  /* Nesting depth of direct calls from one chunk function into another. */
  extern uint32_t cross_chunk_depth;

#ifdef __cplusplus
}
#endif

#define RECOMP_ALWAYS_INLINE inline __attribute__((always_inline))

/* The two halves of the fast path for t = ea with bit 30 clear: RAM through the 0x80000000
   mirror, EXRAM through 0x90000000. The end of an access is summed in 64 bits: in 32 bits the
   EXRAM offset of an address just below 0x90000000 wraps to a small end and would pass the
   bound. */
static RECOMP_ALWAYS_INLINE uint8_t* ppc_ram_address(uint8_t* ram_base, uint32_t ram_size,
                                                     uint32_t t, uint32_t n, uint32_t* ram_offset)
{
  const uint32_t off = t ^ 0x80000000u;
  if (__builtin_expect(ram_base == NULL || (uint64_t)off + n > ram_size, 0))
    return NULL;
  *ram_offset = off;
  return ram_base + off;
}

static RECOMP_ALWAYS_INLINE uint8_t* ppc_exram_address(uint8_t* exram_base, uint32_t exram_size,
                                                       uint32_t t, uint32_t n)
{
  const uint32_t e = t + 0x70000000u;
  if (exram_base == NULL || (uint64_t)e + n > exram_size)
    return NULL;
  return exram_base + e;
}

/* The host address of an n-byte access at ea, or null for the slow path. *ram_offset is set
   for a RAM access and left alone for EXRAM. RAM and EXRAM never overlap, so testing RAM first,
   the common case, finds the same host address as testing EXRAM first. */
static RECOMP_ALWAYS_INLINE uint8_t* ppc_fast_address(const struct CPUState* ctx, uint32_t ea,
                                                      uint32_t n, uint32_t* ram_offset, int* is_ram)
{
  const uint32_t t = ea & 0xBFFFFFFFu;
  uint8_t* host = ppc_ram_address(ctx->ram_base, ctx->ram_size, t, n, ram_offset);
  *is_ram = host != NULL;
  if (host != NULL)
    return host;
  return ppc_exram_address(ctx->exram_base, ctx->exram_size, t, n);
}

static RECOMP_ALWAYS_INLINE uint64_t ppc_load_bytes(const uint8_t* host, uint32_t n)
{
  switch (n)
  {
  case 1:
    return *host;
  case 2:
  {
    uint16_t v;
    memcpy(&v, host, 2);
    return __builtin_bswap16(v);
  }
  case 4:
  {
    uint32_t v;
    memcpy(&v, host, 4);
    return __builtin_bswap32(v);
  }
  default:
  {
    uint64_t v;
    memcpy(&v, host, 8);
    return __builtin_bswap64(v);
  }
  }
}

static RECOMP_ALWAYS_INLINE void ppc_store_bytes(uint8_t* host, uint64_t value, uint32_t n)
{
  switch (n)
  {
  case 1:
    *host = (uint8_t)value;
    break;
  case 2:
  {
    const uint16_t v = __builtin_bswap16((uint16_t)value);
    memcpy(host, &v, 2);
    break;
  }
  case 4:
  {
    const uint32_t v = __builtin_bswap32((uint32_t)value);
    memcpy(host, &v, 4);
    break;
  }
  default:
  {
    const uint64_t v = __builtin_bswap64(value);
    memcpy(host, &v, 8);
    break;
  }
  }
}

/* The slow paths: the runtime's callbacks, with the unmasked address. */
static __attribute__((cold, noinline, unused)) uint64_t ppc_load_slow(struct CPUState* ctx,
                                                                      uint32_t ea, uint32_t n)
{
  if (ctx->read_fn == NULL)
    return 0;
  const uint64_t value = ctx->read_fn(ctx, ea, (uint8_t)n);
  return n == 8 ? value : value & ((1ull << (8 * n)) - 1);
}

static __attribute__((cold, noinline, unused)) void
ppc_store_slow(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n)
{
  if (ctx->write_fn != NULL)
    ctx->write_fn(ctx, ea, value, (uint8_t)n);
}

/* A fast-path store drops the reservation when it hits the reserved 32-byte granule through
   either mirror. */
static RECOMP_ALWAYS_INLINE void ppc_drop_reservation(struct CPUState* ctx, uint32_t ea)
{
  if (ctx->reserve_valid == 1 && ((ea ^ ctx->reserve_address) & 0xBFFFFFE0u) == 0)
    ctx->reserve_valid = 0;
}

/* The forms generated blocks use: pc, the address of the accessing instruction, reaches the
   context only where something can see it (the callbacks and the journal). */
static inline uint64_t ppc_load_at(struct CPUState* ctx, uint32_t ea, uint32_t n, uint32_t pc)
{
  uint32_t off = 0;
  int is_ram;
  const uint8_t* host = ppc_fast_address(ctx, ea, n, &off, &is_ram);
  if (__builtin_expect(host != NULL, 1))
    return ppc_load_bytes(host, n);
  ctx->pc = pc;
  return ppc_load_slow(ctx, ea, n);
}

static inline void ppc_store_at(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n,
                                uint32_t pc)
{
  uint32_t off = 0;
  int is_ram;
  uint8_t* host = ppc_fast_address(ctx, ea, n, &off, &is_ram);
  if (__builtin_expect(host == NULL, 0))
  {
    ctx->pc = pc;
    ppc_store_slow(ctx, ea, value, n);
    return;
  }
  ppc_drop_reservation(ctx, ea);
  if (is_ram && mem_write_journal_fn != NULL)
  {
    ctx->pc = pc;
    mem_write_journal_fn(off, n, mem_write_journal_user);
  }
  ppc_store_bytes(host, value, n);
}

/* The inline paths' common case, RAM through the cached mirror: RAM's offset is the address less
   0x80000000. Any other address, the uncached mirror too, gives an offset of 0x40000000 or more,
   which fails every bound and takes the full path. */
static RECOMP_ALWAYS_INLINE uint32_t ppc_cached_ram_offset(uint32_t ea)
{
  return ea - 0x80000000u;
}

/* Whether n bytes at RAM offset off end at or below bound: one compare, against a bound less n
   that the compiler computes once outside the loops. */
static RECOMP_ALWAYS_INLINE int ppc_ram_fits(uint32_t off, uint32_t n, uint32_t bound)
{
  return (int64_t)off <= (int64_t)bound - (int64_t)n;
}

static __attribute__((cold, noinline, unused)) uint64_t
ppc_chunk_load_full(struct CPUState* ctx, uint32_t ea, uint32_t n, uint32_t pc)
{
  return ppc_load_at(ctx, ea, n, pc);
}

static __attribute__((cold, noinline, unused)) void
ppc_chunk_store_full(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n, uint32_t pc)
{
  ppc_store_at(ctx, ea, value, n, pc);
}

/* The checked path for the accesses the generator expects in the uncached segment (hardware
   registers, the gather pipe, the uncached mirrors), which the guarded view would send through
   a fault each time. Not cold: a cold call would move the code that holds it, labels included,
   out of the chunk's section. */
static __attribute__((noinline, unused)) uint64_t
ppc_chunk_load_io(struct CPUState* ctx, uint32_t ea, uint32_t n, uint32_t pc)
{
  return ppc_load_at(ctx, ea, n, pc);
}

static __attribute__((noinline, unused)) void
ppc_chunk_store_io(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n, uint32_t pc)
{
  ppc_store_at(ctx, ea, value, n, pc);
}

#ifdef __cplusplus
extern "C"
{
#endif
  /* The checked path of one access with pc already in the context, for the runtime (the module
     record's checked_load and checked_store). */
  uint64_t ppc_checked_load(struct CPUState* ctx, uint32_t ea, uint32_t n);
  void ppc_checked_store(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n);
#ifdef __cplusplus
}
#endif

/* The chunk functions' accesses are guarded on x86-64 ELF hosts unless the module is built with
   RECOMP_CHECKED_MEMORY; a Windows module, and any other host, keeps the checked path. */
#if defined(__x86_64__) && defined(__ELF__) && !defined(RECOMP_CHECKED_MEMORY)
#define RECOMP_GUARDED_MEMORY 1
#define RECOMP_MEMORY_ACCESS STATICRECOMP_MEMORY_GUARDED
#else
#define RECOMP_GUARDED_MEMORY 0
#define RECOMP_MEMORY_ACCESS STATICRECOMP_MEMORY_CHECKED
#endif

#if RECOMP_GUARDED_MEMORY

/* What a chunk function's accesses take from the context, in locals loaded at its entry: the
   host address of guest address 0 for loads, and for stores, which is the guard view (nothing
   mapped) while a reservation is held or a write journal is installed, so that every store then
   faults and the runtime performs it on the checked path, which drops the reservation and calls
   the journal. Within one dispatch only a store can end a reservation, and nothing a chunk calls
   makes one or installs a journal, so a view goes stale only in the safe direction. */
struct ppc_memory_view
{
  uint8_t* load_base;
  uint8_t* store_base;
};

static RECOMP_ALWAYS_INLINE struct ppc_memory_view ppc_memory_view_of(const struct CPUState* ctx)
{
  struct ppc_memory_view view;
  view.load_base = ctx->guarded_base;
  view.store_base = ctx->reserve_valid != 0 || mem_write_journal_fn != NULL
                        ? ctx->guarded_store_base
                        : ctx->guarded_base;
  return view;
}

/* The fixed forms the fault handler decodes (see StaticRecompContract.h): one instruction each,
   base and index in general registers, the value in a general register. The dummy memory
   operand tells the compiler which bytes the instruction touches, so that it orders the access
   against the others without a clobber of all memory; it appears in no template. */
#define RECOMP_GUARDED_SPAN(n_, p_) (*(uint8_t(*)[n_])(p_))

static RECOMP_ALWAYS_INLINE uint64_t ppc_guarded_load(uint8_t* base, uint32_t ea, uint32_t n)
{
  const uint64_t index = ea;
  switch (n)
  {
  case 1:
  {
    uint32_t v;
    __asm__("movzbl (%1,%2), %0"
            : "=r"(v)
            : "r"(base), "r"(index), "m"(RECOMP_GUARDED_SPAN(1, base + index)));
    return v;
  }
  case 2:
  {
    uint32_t v;
    __asm__("movzwl (%1,%2), %0"
            : "=r"(v)
            : "r"(base), "r"(index), "m"(RECOMP_GUARDED_SPAN(2, base + index)));
    return __builtin_bswap16((uint16_t)v);
  }
  case 4:
  {
    uint32_t v;
    __asm__("movbel (%1,%2), %0"
            : "=r"(v)
            : "r"(base), "r"(index), "m"(RECOMP_GUARDED_SPAN(4, base + index)));
    return v;
  }
  default:
  {
    uint64_t v;
    __asm__("movbeq (%1,%2), %0"
            : "=r"(v)
            : "r"(base), "r"(index), "m"(RECOMP_GUARDED_SPAN(8, base + index)));
    return v;
  }
  }
}

static RECOMP_ALWAYS_INLINE void ppc_guarded_store(uint8_t* base, uint32_t ea, uint64_t value,
                                                   uint32_t n)
{
  const uint64_t index = ea;
  switch (n)
  {
  case 1:
    __asm__("movb %b1, (%2,%3)"
            : "=m"(RECOMP_GUARDED_SPAN(1, base + index))
            : "r"((uint32_t)value), "r"(base), "r"(index));
    break;
  case 2:
    __asm__("movbew %w1, (%2,%3)"
            : "=m"(RECOMP_GUARDED_SPAN(2, base + index))
            : "r"((uint32_t)value), "r"(base), "r"(index));
    break;
  case 4:
    __asm__("movbel %k1, (%2,%3)"
            : "=m"(RECOMP_GUARDED_SPAN(4, base + index))
            : "r"((uint32_t)value), "r"(base), "r"(index));
    break;
  default:
    __asm__("movbeq %q1, (%2,%3)"
            : "=m"(RECOMP_GUARDED_SPAN(8, base + index))
            : "r"(value), "r"(base), "r"(index));
    break;
  }
}

/* The chunk functions' forms of ppc_load_at and ppc_store_at, with the same results once the
   runtime has completed the faulting ones. */
static RECOMP_ALWAYS_INLINE uint64_t ppc_chunk_load(struct CPUState* ctx,
                                                    const struct ppc_memory_view* view, uint32_t ea,
                                                    uint32_t n, uint32_t pc)
{
  (void)ctx;
  (void)pc;
  return ppc_guarded_load(view->load_base, ea, n);
}

static RECOMP_ALWAYS_INLINE void ppc_chunk_store(struct CPUState* ctx,
                                                 const struct ppc_memory_view* view, uint32_t ea,
                                                 uint64_t value, uint32_t n, uint32_t pc)
{
  (void)ctx;
  (void)pc;
  ppc_guarded_store(view->store_base, ea, value, n);
}

#else

/* What a chunk function's accesses take from the context, in locals loaded at its entry, so that
   a RAM access in the common case costs one unsigned compare: RAM's base, and the bound of RAM
   offsets for loads and for stores. A load's bound is RAM's size, 0 without RAM or where RAM's
   mirror could meet EXRAM's (then every access takes the full path, which tests EXRAM first). A
   store's bound is also 0 while a reservation is held or a write journal is installed: such a
   store takes the full path, which drops the reservation and calls the journal. Within one
   dispatch only a store can end a reservation, and nothing a chunk calls makes one or installs a
   journal (a reserving load is the runtime's instruction, and the dispatch ends after it), so a
   view goes stale only in the safe direction. It stays unchanged for the whole function that
   holds a part of a chunk's code: a value that changed on the way would be merged at every one
   of its hundreds of labels. */
struct ppc_memory_view
{
  uint8_t* ram_base;
  uint32_t load_bound;
  uint32_t store_bound;
};

static RECOMP_ALWAYS_INLINE struct ppc_memory_view ppc_memory_view_of(const struct CPUState* ctx)
{
  /* EXRAM's mirror begins at 0x90000000: RAM's offsets from 0x80000000 below 0x10000000 never
     reach it; EXRAM's offsets (t + 0x70000000) of those addresses are 0xF0000000 and above. */
  const int apart =
      ctx->ram_size <= 0x10000000u && (ctx->exram_base == NULL || ctx->exram_size < 0xF0000000u);
  struct ppc_memory_view view;
  view.ram_base = ctx->ram_base;
  view.load_bound = ctx->ram_base != NULL && apart ? ctx->ram_size : 0u;
  view.store_bound = ctx->reserve_valid != 0 || mem_write_journal_fn != NULL ? 0u : view.load_bound;
  return view;
}

/* The chunk functions' forms of ppc_load_at and ppc_store_at, with the same results. */
static RECOMP_ALWAYS_INLINE uint64_t ppc_chunk_load(struct CPUState* ctx,
                                                    const struct ppc_memory_view* view, uint32_t ea,
                                                    uint32_t n, uint32_t pc)
{
  const uint32_t off = ppc_cached_ram_offset(ea);
  if (__builtin_expect(ppc_ram_fits(off, n, view->load_bound), 1))
    return ppc_load_bytes(view->ram_base + off, n);
  return ppc_chunk_load_full(ctx, ea, n, pc);
}

static RECOMP_ALWAYS_INLINE void ppc_chunk_store(struct CPUState* ctx,
                                                 const struct ppc_memory_view* view, uint32_t ea,
                                                 uint64_t value, uint32_t n, uint32_t pc)
{
  const uint32_t off = ppc_cached_ram_offset(ea);
  if (__builtin_expect(ppc_ram_fits(off, n, view->store_bound), 1))
    ppc_store_bytes(view->ram_base + off, value, n);
  else
    ppc_chunk_store_full(ctx, ea, value, n, pc);
}

#endif

/* Loads n bytes (1, 2, 4 or 8) at ea, zero-extended; pc is already in the context. */
static inline uint64_t ppc_load(struct CPUState* ctx, uint32_t ea, uint32_t n)
{
  return ppc_load_at(ctx, ea, n, ctx->pc);
}

/* Stores the low n bytes of value at ea; pc is already in the context. */
static inline void ppc_store(struct CPUState* ctx, uint32_t ea, uint64_t value, uint32_t n)
{
  ppc_store_at(ctx, ea, value, n, ctx->pc);
}

static inline uint32_t ppc_load_u8(struct CPUState* ctx, uint32_t ea)
{
  return (uint32_t)ppc_load(ctx, ea, 1);
}
static inline uint32_t ppc_load_u16(struct CPUState* ctx, uint32_t ea)
{
  return (uint32_t)ppc_load(ctx, ea, 2);
}
/* Halfword algebraic: sign-extended. */
static inline uint32_t ppc_load_s16(struct CPUState* ctx, uint32_t ea)
{
  return (uint32_t)(int32_t)(int16_t)ppc_load(ctx, ea, 2);
}
static inline uint32_t ppc_load_u32(struct CPUState* ctx, uint32_t ea)
{
  return (uint32_t)ppc_load(ctx, ea, 4);
}
static inline uint64_t ppc_load_u64(struct CPUState* ctx, uint32_t ea)
{
  return ppc_load(ctx, ea, 8);
}
static inline void ppc_store_u8(struct CPUState* ctx, uint32_t ea, uint32_t value)
{
  ppc_store(ctx, ea, value, 1);
}
static inline void ppc_store_u16(struct CPUState* ctx, uint32_t ea, uint32_t value)
{
  ppc_store(ctx, ea, value, 2);
}
static inline void ppc_store_u32(struct CPUState* ctx, uint32_t ea, uint32_t value)
{
  ppc_store(ctx, ea, value, 4);
}
static inline void ppc_store_u64(struct CPUState* ctx, uint32_t ea, uint64_t value)
{
  ppc_store(ctx, ea, value, 8);
}

/* Single to double as floating-point loads convert it. */
static inline uint64_t ppc_single_to_double_bits(uint32_t x)
{
  return guest_fp_single_to_double_bits(x);
}

/* Double to single as floating-point stores convert it. */
static inline uint32_t ppc_double_to_single_bits(uint64_t d)
{
  return guest_fp_double_to_single_bits(d);
}

/* lfs: the single at ea into both halves of fd. */
static inline void ppc_load_single(struct CPUState* ctx, uint32_t fd, uint32_t ea)
{
  const uint64_t value = ppc_single_to_double_bits(ppc_load_u32(ctx, ea));
  ctx->ps0[fd] = value;
  ctx->ps1[fd] = value;
}

/* lfd: 8 bytes into ps0 only. */
static inline void ppc_load_double(struct CPUState* ctx, uint32_t fd, uint32_t ea)
{
  ctx->ps0[fd] = ppc_load_u64(ctx, ea);
}

static inline void ppc_store_single(struct CPUState* ctx, uint32_t fs, uint32_t ea)
{
  ppc_store_u32(ctx, ea, ppc_double_to_single_bits(ctx->ps0[fs]));
}

static inline void ppc_store_double(struct CPUState* ctx, uint32_t fs, uint32_t ea)
{
  ppc_store_u64(ctx, ea, ctx->ps0[fs]);
}
