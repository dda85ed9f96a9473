#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/DynamicLibrary.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleSource.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "module/StaticRecompContract.h"

namespace Config
{
template <typename T> class Info;
}

namespace StaticRecomp
{
extern const Config::Info<std::string> FALLBACK_RANGES;
extern const Config::Info<u32> IDLE_PC;
} // namespace StaticRecomp

class Jit64;
class StaticRecompCore;
class StaticRecompLockstep;

namespace PowerPC
{
// A program exception entered in a context record: SRR0/SRR1, the new MSR and pc at the vector.
void GenerateProgramExceptionInline(CPUState* ctx, u32 reason, u32 pc);
} // namespace PowerPC

// The static core's own block cache: it compiles nothing, and every invalidated guest range
// goes to the self-modifying-code guard.
class StaticRecompBlockCache final : public JitBaseBlockCache
{
public:
  explicit StaticRecompBlockCache(StaticRecompCore& core);

private:
  void InvalidatePhysical(u32 physical, u32 address, u32 length, bool forced) override;
  void PatchLink(CachedBlock::LinkData&, const CachedBlock*) override {}

  StaticRecompCore& m_core;
};

// Where a translated REL section lies in guest memory now.
struct RelMapping
{
  u32 module_id;
  u32 section_index;
  u32 module_address;
  u32 runtime_address;
  u32 size;
  bool operator==(const RelMapping&) const = default;
};

// CPU core 6: runs the game's code natively through the recompiled module, keeping the
// emulator's PowerPC state and the module's context record in step. CPU thread only.
class StaticRecompCore final : public JitBase
{
public:
  StaticRecompCore(Core::System& system, StaticRecompModuleSource source,
                   StaticRecompOptions options);
  ~StaticRecompCore() override;

  void Init() override;
  void Shutdown() override;
  void ClearCache() override;
  void Run() override;
  void SingleStep() override;
  const char* GetName() const override { return "StaticRecomp"; }

  JitBaseBlockCache* GetBlockCache() override { return &m_block_cache; }
  void Jit(u32) override {}
  void EraseBlock(CachedBlock&) override {}
  std::vector<CodeSpaceStat> GetCodeSpaceStats() const override { return {}; }
  std::size_t PrintMainCode(const CachedBlock&, std::ostream&) const override { return 0; }
  std::size_t PrintFarCode(const CachedBlock&, std::ostream&) const override { return 0; }
  const void* GetSharedRoutines() const override { return nullptr; }
  JitBase* GetBlockOwnerJit() override;
  // Takes a guarded module's access that faulted (MMIO, an unmapped or watched page, a store
  // while a reservation or a journal is held): the signal's context then resumes in the resume
  // routine (StaticRecomp::GuardedResumeRoutine), which completes the access outside the signal
  // and goes on after it. False for any other fault.
  bool HandleFault(uintptr_t access_address, SContext* ctx) override;
  // The completion of the access the fault handler last took on this thread, called by the
  // resume routine with the interrupted code's registers: performs it through the guest memory
  // port (or the module's checked path, for a store through the guard view), sets the loaded
  // register and the resume address after the access.
  static void CompletePendingFault(StaticRecomp::GuardedFaultFrame& frame);
  // Whether the module's chunk functions access memory through the guarded forms.
  bool IsGuardedModule() const { return m_guarded != 0; }
  // The guarded accesses completed by the fault handler.
  u64 GetGuardedFaults() const { return m_guarded_faults; }

  // The static core that last ran Init, until its Shutdown.
  static StaticRecompCore* GetCurrent();

  bool IsModuleActive() const { return m_module_active != 0; }
  const StaticRecompModuleDescriptor* GetModuleRecord() const { return m_module_record; }
  // Why the module source's module was refused (the rejection's reason); empty when it was not.
  const std::string& GetModuleRejection() const { return m_rejection; }
  CPUState& GetContext() { return m_context; }
  const std::vector<StaticRecompRange>& GetFallbackRanges() const { return m_fallback_ranges; }
  u32 GetIdlePC() const { return m_idle_pc; }
  bool IsDispatchSampling() const { return m_dispatch_sampling != 0; }
  u64 GetTimeBaseRemainder() const { return m_tb_remainder; }
  u64 GetReverifyEvents() const { return m_reverify_events; }
  const std::vector<u8>& GetChunkStates() const { return m_chunk_states; }
  const std::vector<s32>& GetChunkRelSections() const { return m_chunk_rel_sections; }
  const std::vector<u64>& GetReferenceHashes() const { return m_reference_hashes; }

  const std::vector<u8>& GetModStates() const { return m_mod_states; }

  // Whether a mod hooks the guest address (a physical RAM address also as its cached mirror).
  bool IsHookedPC(u32 pc) const
  {
    const StaticRecompModuleSource& source = m_module_source;
    if (source.pc_filter == nullptr)
      return false;
    return source.pc_filter(pc, source.user) ||
           (pc < m_context.ram_size && source.pc_filter(pc | 0x80000000, source.user));
  }
  // Whether a host function (Core/HLE) hooks the guest address for this core; the filter
  // answers most addresses without a search.
  bool IsHLEHookedPC(u32 pc) const
  {
    if ((m_hle_filter[FilterBit(pc) / 64] & (u64{1} << (FilterBit(pc) % 64))) == 0)
      return false;
    return IsListedHLEPC(pc);
  }
  // Takes up a change of the hook map: the addresses to stop at and the module's call flags.
  void RefreshHLEHooks();
  u64 GetHLECalls() const { return m_hle_calls; }
  // Whether a mod forces chunk c off native code; decided once per chunk.
  bool IsModFallbackChunk(u32 c);

  // Dispatch decisions (the fallback JIT asks ShouldLeaveFallback before each block).
  bool ShouldLeaveFallback(u32 pc);
  static bool ShouldLeaveFallbackGlobal(u32 pc);

  // The self-modifying-code guard.
  void BuildChunkIndex(u32 ram_size, u32 exram_size);
  s32 FindChunk(u32 pc);
  bool IsInFallbackRange(u32 pc) const;
  bool IsDispatchable(u32 pc);
  bool IsDispatchableNoVerify(u32 pc);
  void VerifyChunk(u32 c);
  void InvalidateRange(u32 address, u32 length);
  void OnInvalidateRange(u32 physical, u32 address, u32 length, bool forced);
  void RebuildRelMappings();
  bool TranslateToModuleAddress(u32 pc, u32* module_pc, s32* mapping_index = nullptr);
  u32 MapModuleAddress(u32 address) const;
  // The game's main executable (DOL) as the runner read it; process-wide.
  static void SetDolImage(std::vector<u8>&& image);
  static const std::vector<u8>& GetDolImage();

  u64 GetNativeDispatches() const { return m_native_dispatches; }
  u64 GetFallbackSteps() const { return m_fallback_steps; }
  u64 GetNativeExceptions() const { return m_native_exceptions; }
  u64 GetHookFallbackInstructions() const { return m_hook_fallback_instructions; }
  u64 GetBursts() const { return m_bursts; }
  u64 GetCycles() const { return m_cycles; }
  u32 GetSmcFailedChunks() const { return m_smc_failed_chunks; }
  u64 GetVerifications() const { return m_verifications; }
  u64 GetRelGeneration() const { return m_rel_generation; }
  const std::vector<RelMapping>& GetRelMappings() const { return m_rel_mappings; }
  const std::vector<s32>& GetWordTable() const { return m_word_table; }
  bool IsSkipPending() const { return m_skip_pending != 0; }
  StaticRecompLockstep* GetLockstep() const { return m_lockstep.get(); }
  // The JIT that runs the guest code native code may not run; null only before Init and after
  // Shutdown.
  Jit64* GetFallbackCore() const { return m_fallback_core.get(); }

  // Counts one sampled native dispatch at pc (the dispatch loop samples every 4096th).
  void RecordDispatchSample(u32 pc);

  // The memory bases of the context, refreshed at the start of every run.
  void RefreshMemoryBases();

  // Copies between the PowerPC state and the context around native execution. The copy into
  // the context leaves the paired singles as they are when the last burst's copy back left the
  // state's equal to them and nothing that may write them (see m_paired_singles_kept) has run.
  void SyncContextFromState();
  void SyncStateFromContext();
  void SyncMSRFromContext()
  {
    if (m_context.msr != m_ppc_state.msr)
      ApplyContextMSR();
  }
  // Adds cycles to the context's time base at 12 cycles per tick.
  void AdvanceTimeBase(u64 cycles)
  {
    const u64 t = m_tb_remainder + cycles;
    m_context.tb += t / 12;
    m_tb_remainder = t % 12;
  }

  // Context callbacks for accesses off the module's fast path.
  static u64 ExternalRead(CPUState* ctx, u32 ea, u8 size);
  static void ExternalWrite(CPUState* ctx, u32 ea, u64 value, u8 size);
  static u32 ReadU32(CPUState* ctx, u32 ea);
  static void WriteU32(CPUState* ctx, u32 ea, u32 value);
  static u8* GetLockedCachePointer(CPUState* ctx, u32 ea, u32 size);
  // The mods' hook handler, asked by the module at every dispatch entry.
  static bool CallHook(CPUState* ctx, u32 pc);
  static void InterpretInstruction(CPUState* ctx, u32 word, u32 pc);
  // mfspr and mtspr through the console's register rules (Core/PowerPC/SystemRegisters.h),
  // on the context's copy of the registers it carries.
  static u32 ReadSPR(CPUState* ctx, u16 spr, u32 pc);
  static void WriteSPR(CPUState* ctx, u16 spr, u32 value, u32 pc);
  static void CacheOp(CPUState* ctx, u8 kind, u32 ea, u32 pc);

private:
  friend class StaticRecompLockstep;

  void NativeBurst(std::FILE* trace, bool lockstep);
  bool BeforeObservedDispatch(std::FILE* trace, bool lockstep);
  // Runs the slice's non-native path at the PowerPC pc.
  void NonNativeStep();
  // Charges the cycles that native code counted down in the context: at least one, to the
  // slice, the statistics and the time base.
  void ChargeDispatch(s64 counter)
  {
    const s64 consumed = counter < 0 ? -counter : 1;
    m_context.cycle_counter = 0;
    m_ppc_state.cycles_left -= static_cast<s32>(consumed);
    m_cycles += static_cast<u64>(consumed);
    AdvanceTimeBase(static_cast<u64>(consumed));
  }
  // Whether the next pc may run natively without a verification (the burst's test between
  // dispatches; a table lookup without REL modules and fallback ranges).
  bool NextPCIsNative(u32 pc)
  {
    if (m_has_rel_modules != 0 || !m_fallback_ranges.empty())
      return IsDispatchableNoVerify(pc);
    // Most dispatches stay in the chunk of the last one: its range is kept at hand while the
    // chunk stays verified, so the tables (which the program's own data evicts) are not read.
    if (pc - m_native_chunk_begin < m_native_chunk_bytes)
      return true;
    const s64 index = ChunkTableIndex(pc);
    if (index < 0)
      return false;
    const s32 chunk = m_word_table[static_cast<std::size_t>(index)];
    if (chunk < 0 || m_chunk_states[chunk] != 1)
      return false;
    const StaticRecompRange& range = m_module_record->chunk_ranges[chunk];
    m_native_chunk_begin = range.begin;
    m_native_chunk_bytes = range.end - range.begin;
    m_native_chunk_unhooked = HasHLEHookIn(range.begin, range.end) ? 0 : 1;
    return true;
  }
  // Whether a host function hooks the pc that NextPCIsNative just accepted; answered without the
  // filter for a pc of the chunk at hand when no hook lies in it.
  bool NextPCIsHLEHooked(u32 pc) const
  {
    if (m_native_chunk_unhooked != 0 && pc - m_native_chunk_begin < m_native_chunk_bytes)
      return false;
    return IsHLEHookedPC(pc);
  }
  // Forgets the verified chunk NextPCIsNative keeps at hand: called wherever a chunk may stop
  // being verified or the tables change.
  void ForgetNativeChunk()
  {
    m_native_chunk_begin = 0;
    m_native_chunk_bytes = 0;
    m_native_chunk_unhooked = 0;
  }
  // The PC-to-chunk table's entry for the word at module address pc, or -1 where the table
  // does not reach.
  s64 ChunkTableIndex(u32 pc) const
  {
    for (const ChunkIndexSpan& span : m_index_spans)
    {
      if (u64{pc - span.base} < u64{span.words} * 4)
        return span.offset + (pc - span.base) / 4;
    }
    return -1;
  }
  // Adds the cycles native code counted so far to the slice, where the system timers see them.
  void ChargeContextCycles()
  {
    m_ppc_state.cycles_left += static_cast<s32>(static_cast<u32>(m_context.cycle_counter));
    m_context.cycle_counter = 0;
  }
  // The context's time base, and the cycles short of its next tick, from the system timers.
  void SyncTimeBaseFromTimers();
  // Before the rule of a time-base register, which reads or restarts the timers' time base.
  void BeginTimeBaseAccess();
  void ApplyContextMSR();
  bool PrecededByMtmsr(u32 pc) const;
  void InterpreterStep();
  bool IsRecording() const;
  void RecordAccess(bool write, u32 address, u32 value, u32 size, bool classify);
  static StaticRecompCore& FromContext(CPUState* ctx)
  {
    return *static_cast<StaticRecompCore*>(ctx->runtime);
  }

  // Runs the host function hooked at pc; true when it replaced the guest function (the
  // PowerPC pc is then where it returns), false when the guest code at pc is to run.
  bool RunHLEHook(u32 pc);
  // Whether pc is among the hooked addresses, past the filter.
  bool IsListedHLEPC(u32 pc) const;
  // Whether a hooked address lies in [begin, end).
  bool HasHLEHookIn(u32 begin, u32 end) const;
  void BindCallHooks();
  // Clears the module's call flags, which outlive this core while the library stays loaded.
  void UnbindCallHooks();
  static constexpr u32 FilterBit(u32 pc) { return (pc >> 2) % 4096; }

  // The arena's logical view for a guarded module, mapped from the data BATs now; false without
  // an arena, when every guarded access takes the checked path through the guard view.
  bool PrepareGuardedMemory();
  bool IsInModuleText(uintptr_t address) const;

  void ReadFallbackRanges();
  void CreateFallbackCore();
  void InstallCallbacks();
  void LoadModule();
  void RejectModule(std::string_view reason);
  void AcceptModule(const StaticRecompModuleDescriptor& record);
  // Why the record was not generated from the executable set (SetDolImage) since the last
  // call; empty when it was, when none is set, or when this executable was judged already.
  std::string NewImageMismatch(const StaticRecompModuleDescriptor& record);
  // Refuses the active module, before the run's first dispatch, when it was not generated from
  // the executable set after Init.
  void RefuseModuleOfOtherImage();
  std::unique_ptr<StaticRecompLockstep> m_lockstep;
  StaticRecompBlockCache m_block_cache;
  std::unique_ptr<Jit64> m_fallback_core;
  CPUState m_context{};
  // Shared with the source when its opener loaded it; null when no library is loaded.
  std::shared_ptr<Common::DynamicLibrary> m_module_library;
  StaticRecompModuleSource m_module_source;
  StaticRecompOptions m_options;
  const StaticRecompModuleDescriptor* m_module_record = nullptr;
  u8 m_module_active = 0;
  // Why the module was refused; empty while none was.
  std::string m_rejection;
  // The executable (a count of SetDolImage calls) the module was last judged against.
  u64 m_image_judged = 0;
  u32 m_skip_pc = 0;
  u8 m_skip_pending = 0;
  u64 m_native_dispatches = 0;
  u64 m_fallback_steps = 0;
  u64 m_native_exceptions = 0;
  u64 m_hook_fallback_instructions = 0;
  u64 m_tb_remainder = 0;
  // Set by the end of a burst: the state's paired singles are the context's, split. Between two
  // bursts the run loop's own checks and the scheduler's events run, and no event writes the
  // floating-point registers (they may read them: the copy back is made at every burst's end);
  // everything else that may write them clears it: the fallback JIT and the interpreter (the
  // non-native step), the host functions of HLE hooks, the mods' hooks, a single step, and
  // anything outside the run loop (a savestate, the debugger), since each run starts with it
  // clear. The next copy into the context consumes it.
  u8 m_paired_singles_kept = 0;
  // The condition register fields at the last state copy and their packed value; split when
  // the copy into the state made the fields from the packed value.
  PowerPC::ConditionRegister m_cr_fields_seen{};
  u32 m_cr_seen = m_cr_fields_seen.Get();
  bool m_cr_fields_split = false;
  std::unordered_map<u32, u64> m_dispatch_samples;
  u64 m_bursts = 0;
  u64 m_cycles = 0;
  std::vector<u8> m_chunk_states;
  std::vector<u8> m_mod_states;
  std::vector<StaticRecompRange> m_fallback_ranges;
  std::vector<RelMapping> m_rel_mappings;
  std::vector<s32> m_chunk_rel_sections;
  std::vector<u64> m_reference_hashes;
  u64 m_rel_generation = 0;
  u32 m_smc_failed_chunks = 0;
  u64 m_verifications = 0;
  u64 m_reverify_events = 0;
  // The words [base, base + 4 * words) of RAM or EXRAM that the module's chunks span, at
  // m_word_table[offset...]: the table covers the module's code, not all of memory.
  struct ChunkIndexSpan
  {
    u32 base = 0;
    u32 words = 0;
    u32 offset = 0;
  };
  std::vector<s32> m_word_table;
  std::array<ChunkIndexSpan, 2> m_index_spans{};
  // The memory sizes the table was built for.
  u32 m_table_ram_size = 0;
  u32 m_table_exram_size = 0;
  // What the burst reads at every dispatch, side by side.
  u8 m_dispatch_sampling = 0;
  u8 m_has_rel_modules = 0;
  u32 m_idle_pc = 0;
  // The module range [begin, begin + bytes) of the last chunk NextPCIsNative found verified.
  u32 m_native_chunk_begin = 0;
  u32 m_native_chunk_bytes = 0;
  // Whether no host function hooks an address of that chunk (the hook map as last refreshed).
  u8 m_native_chunk_unhooked = 0;
  // The hooked addresses as this core sees them, with a filter of their words.
  std::vector<u32> m_hle_pcs;
  std::array<u64, 4096 / 64> m_hle_filter{};
  std::optional<u64> m_hle_version;
  const StaticRecompCallHooks* m_call_hooks = nullptr;
  u64 m_hle_calls = 0;
  u8 m_guarded = 0;
  u64 m_guarded_faults = 0;
  // Where the fault handler resumes a guarded access's thread.
  uintptr_t m_resume_routine = 0;
  // The host code of the module, where a guarded access may fault.
  std::vector<StaticRecomp::HostRange> m_module_text;
};
