#pragma once

/* The binary contract between the runner and the recompiled game module: the module record,
   its tables, the context record that generated code works on, and the exports. Both sides are
   built separately, so every size and offset here is fixed. C and C++; standard headers only. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace PowerPC
{
struct PowerPCState;
}
extern "C"
{
#define STATICRECOMP_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#include <stdbool.h>
#define STATICRECOMP_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#define STATICRECOMP_ABI_VERSION 4u
#define STATICRECOMP_CPU_ABI_VERSION 5u
#define STATICRECOMP_CPU_STATE_SIZE 3536u

#define STATICRECOMP_GET_MODULE_EXPORT "staticrecomp_get_module"
#define STATICRECOMP_SET_JOURNAL_EXPORT "ppc_set_mem_write_journal"
#define STATICRECOMP_CALL_HOOKS_EXPORT "staticrecomp_call_hooks"

/* Bits of CPUState.raised_exceptions. */
#define STATICRECOMP_RAISED_PROGRAM 0x1u
#define STATICRECOMP_RAISED_SYSCALL 0x8u
#define STATICRECOMP_RAISED_FP_UNAVAILABLE 0x20u

/* StaticRecompModuleDescriptor.memory_access: how the chunk functions reach guest memory. Checked:
   RAM and EXRAM through a bound test at every access, everything else through the callbacks.
   Guarded: every access is CPUState.guarded_base + (uint32_t)ea in one of the fixed x86-64 forms
   below, with no test; an access that faults there is completed by the runtime's fault handler,
   which resumes after the faulting instruction. The forms (ModRM with a SIB byte, base and index
   registers, no displacement other than the assembler's zero disp8 for a base of rbp or r13):
     load 1: movzbl (base,index), r32          load 2: movzwl (base,index), r32 (then swapped)
     load 4: movbel (base,index), r32          load 8: movbeq (base,index), r64
     store 1: movb r8, (base,index)            store 2: movbew r16, (base,index)
     store 4: movbel r32, (base,index)         store 8: movbeq r64, (base,index) */
#define STATICRECOMP_MEMORY_CHECKED 0u
#define STATICRECOMP_MEMORY_GUARDED 1u

/* Kinds passed to cache_op_fn. */
#define STATICRECOMP_CACHE_DCBST 0u
#define STATICRECOMP_CACHE_DCBF 1u
#define STATICRECOMP_CACHE_DCBI 2u
#define STATICRECOMP_CACHE_ICBI 3u

  struct CPUState;

  typedef uint64_t (*StaticRecompReadFn)(struct CPUState* ctx, uint32_t ea, uint8_t size);
  typedef void (*StaticRecompWriteFn)(struct CPUState* ctx, uint32_t ea, uint64_t value,
                                      uint8_t size);
  typedef uint32_t (*StaticRecompReadU32Fn)(struct CPUState* ctx, uint32_t ea);
  typedef void (*StaticRecompWriteU32Fn)(struct CPUState* ctx, uint32_t ea, uint32_t value);
  typedef void (*StaticRecompInterpretFn)(struct CPUState* ctx, uint32_t word, uint32_t pc);
  typedef bool (*StaticRecompHookFn)(struct CPUState* ctx, uint32_t pc);
  typedef uint8_t* (*StaticRecompLockedCacheFn)(struct CPUState* ctx, uint32_t ea, uint32_t size);
  typedef uint32_t (*StaticRecompMfsprFn)(struct CPUState* ctx, uint16_t spr, uint32_t pc);
  typedef void (*StaticRecompMtsprFn)(struct CPUState* ctx, uint16_t spr, uint32_t value,
                                      uint32_t pc);
  typedef void (*StaticRecompCacheOpFn)(struct CPUState* ctx, uint8_t kind, uint32_t ea,
                                        uint32_t pc);

  typedef bool (*StaticRecompExecuteFn)(struct CPUState* ctx, uint32_t pc);
  typedef void (*StaticRecompFpscrSummaryFn)(struct CPUState* ctx);
  typedef void (*StaticRecompJournalFn)(uint32_t ram_offset, uint32_t size, void* user);
  /* The checked path of one access, as a chunk function of a checked module performs it. */
  typedef uint64_t (*StaticRecompCheckedLoadFn)(struct CPUState* ctx, uint32_t ea, uint32_t size);
  typedef void (*StaticRecompCheckedStoreFn)(struct CPUState* ctx, uint32_t ea, uint64_t value,
                                             uint32_t size);

  /* Guest registers, the cycle counter, the memory bases and the runtime's callbacks. */
  struct CPUState
  {
    uint32_t gpr[32];
    uint64_t ps0[32]; /* raw double bit patterns; fN is ps0[N] */
    uint64_t ps1[32];
    uint32_t pc;
    uint32_t lr;
    uint32_t ctr;
    uint32_t cr;  /* architectural: field n in bits 31-4n .. 28-4n */
    uint32_t xer; /* SO 31, OV 30, CA 29, byte count 0-6, bits 8-15 carried */
    uint32_t fpscr;
    uint32_t msr;
    uint32_t srr0;
    uint32_t srr1;
    uint32_t dar;
    uint32_t dsisr;
    uint32_t ear;
    uint32_t hid2;
    uint32_t padding_2b4;
    uint64_t tb; /* time base at the start of the current dispatch */
    uint32_t sr[16];
    uint32_t gqr[8];
    uint32_t raised_exceptions;
    uint32_t program_reason;
    uint8_t reserved_328[24];
    uint32_t reserve_address;
    uint8_t reserve_valid;
    uint8_t padding_345[3];
    /* A guarded module's bases, host addresses of guest address 0 (set by the runtime): loads
       and stores go through guarded_base, stores while a reservation is held or a write
       journal is installed through guarded_store_base, where nothing is mapped, so that the
       fault handler performs them on the checked path. Unused by a checked module. */
    uint8_t* guarded_base;
    uint8_t* guarded_store_base;
    uint8_t reserved_358[2544];
    StaticRecompReadFn read_fn;
    StaticRecompWriteFn write_fn;
    StaticRecompReadU32Fn read_u32_fn;
    StaticRecompWriteU32Fn write_u32_fn;
    StaticRecompInterpretFn interpret_fn;
    StaticRecompHookFn hook_fn;
    void* runtime;
    uint8_t* ram_base;
    uint32_t ram_size;
    uint32_t padding_d8c;
    StaticRecompLockedCacheFn locked_cache_fn;
    int64_t cycle_counter; /* counts down from 0 */
    uint64_t reserved_da0;
    uint8_t* exram_base;
    uint32_t exram_size;
    uint32_t padding_db4;
    StaticRecompMfsprFn mfspr_fn;
    StaticRecompMtsprFn mtspr_fn;
    StaticRecompCacheOpFn cache_op_fn;

#ifdef __cplusplus
    /* The register part of the copy back into the emulator's state (runner side only). */
    void CopyToPowerPCState(PowerPC::PowerPCState& state) const;
#endif
  };

  /* A guest address range, end exclusive. */
  struct StaticRecompRange
  {
    uint32_t begin;
    uint32_t end;
  };

  struct StaticRecompRelSection
  {
    uint32_t module_id;
    uint32_t section_index;
    uint32_t address;
    uint32_t size;
  };

  struct StaticRecompRelModule
  {
    uint32_t module_id;
    uint32_t version;
    uint32_t num_sections;
    uint32_t section_info_offset;
    uint32_t relative_offset_limit;
    uint32_t padding_14;
    const struct StaticRecompRelSection* sections;
    uint32_t section_count;
    uint32_t padding_24;
  };

  struct StaticRecompModuleDescriptor
  {
    uint32_t abi_version;
    uint32_t cpu_abi_version;
    uint32_t cpu_state_size;
    char game_id[8];
    uint32_t entry;
    StaticRecompExecuteFn execute;
    StaticRecompFpscrSummaryFn update_fpscr_summary;
    const struct StaticRecompRange* code_ranges;
    uint32_t code_range_count;
    uint32_t padding_34;
    const struct StaticRecompRange* smc_ranges;
    uint32_t smc_range_count;
    uint32_t padding_44;
    const struct StaticRecompRange* chunk_ranges;
    uint32_t chunk_count;
    uint32_t padding_54;
    const uint64_t* chunk_hashes; /* FNV-1a 64 of each chunk's guest bytes; 0 = none */
    const struct StaticRecompRelModule* rel_modules;
    uint32_t rel_module_count;
    uint32_t memory_access; /* STATICRECOMP_MEMORY_* */
    /* The module's checked path of one access (the fault handler's path for guarded_store_base). */
    StaticRecompCheckedLoadFn checked_load;
    StaticRecompCheckedStoreFn checked_store;
  };

  /* The targets of the module's direct calls in ascending order, and a flag for each that the
     runtime sets while a host function hooks that callee: a flagged call leaves native code
     with pc at the callee and lr at the return address, so that the runtime runs the hook
     first. An optional export; a module without it is caught only where a dispatch starts. */
  struct StaticRecompCallHooks
  {
    uint32_t count;
    uint32_t padding_4;
    const uint32_t* targets;
    uint8_t* flags;
  };

  typedef const struct StaticRecompModuleDescriptor* (*StaticRecompGetModuleFn)(void);
  typedef void (*StaticRecompSetJournalFn)(StaticRecompJournalFn fn, void* user);

  /* The module's exports. */
  const struct StaticRecompModuleDescriptor* staticrecomp_get_module(void);
  void ppc_set_mem_write_journal(StaticRecompJournalFn fn, void* user);
  bool staticrecomp_execute(struct CPUState* ctx, uint32_t address);

#define STATICRECOMP_CHECK_OFFSET(type, field, offset)                                             \
  STATICRECOMP_STATIC_ASSERT(offsetof(struct type, field) == (offset), #type "." #field)

  STATICRECOMP_STATIC_ASSERT(sizeof(struct CPUState) == STATICRECOMP_CPU_STATE_SIZE, "CPUState");
  STATICRECOMP_CHECK_OFFSET(CPUState, gpr, 0x000);
  STATICRECOMP_CHECK_OFFSET(CPUState, ps0, 0x080);
  STATICRECOMP_CHECK_OFFSET(CPUState, ps1, 0x180);
  STATICRECOMP_CHECK_OFFSET(CPUState, pc, 0x280);
  STATICRECOMP_CHECK_OFFSET(CPUState, lr, 0x284);
  STATICRECOMP_CHECK_OFFSET(CPUState, ctr, 0x288);
  STATICRECOMP_CHECK_OFFSET(CPUState, cr, 0x28C);
  STATICRECOMP_CHECK_OFFSET(CPUState, xer, 0x290);
  STATICRECOMP_CHECK_OFFSET(CPUState, fpscr, 0x294);
  STATICRECOMP_CHECK_OFFSET(CPUState, msr, 0x298);
  STATICRECOMP_CHECK_OFFSET(CPUState, srr0, 0x29C);
  STATICRECOMP_CHECK_OFFSET(CPUState, srr1, 0x2A0);
  STATICRECOMP_CHECK_OFFSET(CPUState, dar, 0x2A4);
  STATICRECOMP_CHECK_OFFSET(CPUState, dsisr, 0x2A8);
  STATICRECOMP_CHECK_OFFSET(CPUState, ear, 0x2AC);
  STATICRECOMP_CHECK_OFFSET(CPUState, hid2, 0x2B0);
  STATICRECOMP_CHECK_OFFSET(CPUState, tb, 0x2B8);
  STATICRECOMP_CHECK_OFFSET(CPUState, sr, 0x2C0);
  STATICRECOMP_CHECK_OFFSET(CPUState, gqr, 0x300);
  STATICRECOMP_CHECK_OFFSET(CPUState, raised_exceptions, 0x320);
  STATICRECOMP_CHECK_OFFSET(CPUState, program_reason, 0x324);
  STATICRECOMP_CHECK_OFFSET(CPUState, reserved_328, 0x328);
  STATICRECOMP_CHECK_OFFSET(CPUState, reserve_address, 0x340);
  STATICRECOMP_CHECK_OFFSET(CPUState, reserve_valid, 0x344);
  STATICRECOMP_CHECK_OFFSET(CPUState, guarded_base, 0x348);
  STATICRECOMP_CHECK_OFFSET(CPUState, guarded_store_base, 0x350);
  STATICRECOMP_CHECK_OFFSET(CPUState, reserved_358, 0x358);
  STATICRECOMP_CHECK_OFFSET(CPUState, read_fn, 0xD48);
  STATICRECOMP_CHECK_OFFSET(CPUState, write_fn, 0xD50);
  STATICRECOMP_CHECK_OFFSET(CPUState, read_u32_fn, 0xD58);
  STATICRECOMP_CHECK_OFFSET(CPUState, write_u32_fn, 0xD60);
  STATICRECOMP_CHECK_OFFSET(CPUState, interpret_fn, 0xD68);
  STATICRECOMP_CHECK_OFFSET(CPUState, hook_fn, 0xD70);
  STATICRECOMP_CHECK_OFFSET(CPUState, runtime, 0xD78);
  STATICRECOMP_CHECK_OFFSET(CPUState, ram_base, 0xD80);
  STATICRECOMP_CHECK_OFFSET(CPUState, ram_size, 0xD88);
  STATICRECOMP_CHECK_OFFSET(CPUState, locked_cache_fn, 0xD90);
  STATICRECOMP_CHECK_OFFSET(CPUState, cycle_counter, 0xD98);
  STATICRECOMP_CHECK_OFFSET(CPUState, reserved_da0, 0xDA0);
  STATICRECOMP_CHECK_OFFSET(CPUState, exram_base, 0xDA8);
  STATICRECOMP_CHECK_OFFSET(CPUState, exram_size, 0xDB0);
  STATICRECOMP_CHECK_OFFSET(CPUState, mfspr_fn, 0xDB8);
  STATICRECOMP_CHECK_OFFSET(CPUState, mtspr_fn, 0xDC0);
  STATICRECOMP_CHECK_OFFSET(CPUState, cache_op_fn, 0xDC8);

  STATICRECOMP_STATIC_ASSERT(sizeof(struct StaticRecompCallHooks) == 24, "StaticRecompCallHooks");
  STATICRECOMP_CHECK_OFFSET(StaticRecompCallHooks, count, 0x0);
  STATICRECOMP_CHECK_OFFSET(StaticRecompCallHooks, targets, 0x8);
  STATICRECOMP_CHECK_OFFSET(StaticRecompCallHooks, flags, 0x10);

  STATICRECOMP_STATIC_ASSERT(sizeof(struct StaticRecompRange) == 8, "StaticRecompRange");
  STATICRECOMP_CHECK_OFFSET(StaticRecompRange, begin, 0x0);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRange, end, 0x4);

  STATICRECOMP_STATIC_ASSERT(sizeof(struct StaticRecompRelSection) == 16, "StaticRecompRelSection");
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelSection, module_id, 0x0);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelSection, section_index, 0x4);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelSection, address, 0x8);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelSection, size, 0xC);

  STATICRECOMP_STATIC_ASSERT(sizeof(struct StaticRecompRelModule) == 40, "StaticRecompRelModule");
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, module_id, 0x00);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, version, 0x04);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, num_sections, 0x08);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, section_info_offset, 0x0C);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, relative_offset_limit, 0x10);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, sections, 0x18);
  STATICRECOMP_CHECK_OFFSET(StaticRecompRelModule, section_count, 0x20);

  STATICRECOMP_STATIC_ASSERT(sizeof(struct StaticRecompModuleDescriptor) == 128,
                             "StaticRecompModuleDescriptor");
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, abi_version, 0x00);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, cpu_abi_version, 0x04);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, cpu_state_size, 0x08);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, game_id, 0x0C);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, entry, 0x14);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, execute, 0x18);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, update_fpscr_summary, 0x20);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, code_ranges, 0x28);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, code_range_count, 0x30);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, smc_ranges, 0x38);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, smc_range_count, 0x40);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, chunk_ranges, 0x48);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, chunk_count, 0x50);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, chunk_hashes, 0x58);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, rel_modules, 0x60);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, rel_module_count, 0x68);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, memory_access, 0x6C);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, checked_load, 0x70);
  STATICRECOMP_CHECK_OFFSET(StaticRecompModuleDescriptor, checked_store, 0x78);

#undef STATICRECOMP_CHECK_OFFSET

#ifdef __cplusplus
}
#endif
