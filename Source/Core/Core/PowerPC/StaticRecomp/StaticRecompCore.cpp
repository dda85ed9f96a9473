/*
 * Runs guest code through the native code of a loaded module and hands the rest to a hook handler,
 * a fallback JIT or the interpreter. Run chooses by the current pc within each time slice.
 * NativeBurst copies the registers from m_ppc_state into m_context, dispatches native code
 * repeatedly and copies them back, so inside a burst the context holds the current registers and
 * outside it the state does. A module is judged before it is accepted, and whatever refers to it
 * must be let go before its library is released.
 */
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompContextSPRs.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompLockstep.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleChecks.h"
#include "Core/System.h"

namespace StaticRecomp
{
const Config::Info<std::string> FALLBACK_RANGES{
    {Config::System::Orvex, "Core", "StaticRecompFallbackRanges"}, ""};
// Zero means that no idle address is set, and NativeBurst then skips its idle test.
const Config::Info<u32> IDLE_PC{{Config::System::Orvex, "Core", "StaticRecompIdlePC"}, 0};
} // namespace StaticRecomp

namespace
{
// Set by Init. Shutdown and the destructor clear it only while it still names their own object, so
// tearing down an older core does not unregister a newer one.
StaticRecompCore* s_current_core = nullptr;

// Pending exceptions that do not end a native burst.
constexpr u32 kBurstKeepingExceptions = PowerPC::ExceptionBit::Decrementer |
                                        PowerPC::ExceptionBit::External |
                                        PowerPC::ExceptionBit::PerformanceMonitor;

// The paired-single registers: the state keeps each register's two halves together, the
// context keeps all first halves, then all second halves.
void SplitPairedSingles(const std::array<std::pair<u64, u64>, 32>& ps, u64* ps0, u64* ps1)
{
#if defined(__SSE2__)
#pragma GCC unroll 16
  // Two registers go per pass, each std::pair being loaded as two adjacent 64-bit words. With
  // ps[0] = (A, B) and ps[1] = (C, D), the low unpack stores A, C at ps0[0] and ps0[1], and the
  // high unpack stores B, D at ps1[0] and ps1[1].
  for (u32 i = 0; i < 32; i += 2)
  {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ps[i]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ps[i + 1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ps0 + i), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ps1 + i), _mm_unpackhi_epi64(a, b));
  }
#else
  for (u32 i = 0; i < 32; ++i)
  {
    ps0[i] = ps[i].first;
    ps1[i] = ps[i].second;
  }
#endif
}

void JoinPairedSingles(const u64* ps0, const u64* ps1, std::array<std::pair<u64, u64>, 32>& ps)
{
#if defined(__SSE2__)
#pragma GCC unroll 16
  for (u32 i = 0; i < 32; i += 2)
  {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ps0 + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ps1 + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&ps[i]), _mm_unpacklo_epi64(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&ps[i + 1]), _mm_unpackhi_epi64(first, second));
  }
#else
  for (u32 i = 0; i < 32; ++i)
    ps[i] = {ps0[i], ps1[i]};
#endif
}

std::string GameIdText(const StaticRecompModuleDescriptor& record)
{
  // The ID may fill its array without a terminating null, so the length is bounded by the array's
  // size.
  return std::string(record.game_id, strnlen(record.game_id, sizeof(record.game_id)));
}

// The loader's reason for each rule, in the order it reports them; a reason that quotes the
// record has a describe function (the record exists past the first entry).
struct LoaderRejection
{
  StaticRecomp::ModuleRuleSet rules;
  // Null only in rows that have a describe function: DescribeRejection builds a string from this
  // pointer when there is none.
  const char* text;
  std::string (*describe)(const StaticRecompModuleDescriptor& record,
                          std::string_view running_game) = nullptr;
};

using StaticRecomp::ModuleRule;
using StaticRecomp::RuleBit;

constexpr std::array<LoaderRejection, 14> kLoaderRejections = {{
    {RuleBit(ModuleRule::Present), "missing or null " STATICRECOMP_GET_MODULE_EXPORT},
    {RuleBit(ModuleRule::AbiVersion), nullptr,
     [](const StaticRecompModuleDescriptor& record, std::string_view)
     { return fmt::format("abi_version {} != {}", record.abi_version, STATICRECOMP_ABI_VERSION); }},
    {RuleBit(ModuleRule::CpuAbiVersion), nullptr,
     [](const StaticRecompModuleDescriptor& record, std::string_view)
     {
       return fmt::format("cpu_abi_version {} != {}", record.cpu_abi_version,
                          STATICRECOMP_CPU_ABI_VERSION);
     }},
    {RuleBit(ModuleRule::CpuStateSize), nullptr,
     [](const StaticRecompModuleDescriptor& record, std::string_view)
     {
       return fmt::format("cpu_state_size {} != sizeof(CPUState) {}", record.cpu_state_size,
                          STATICRECOMP_CPU_STATE_SIZE);
     }},
    {RuleBit(ModuleRule::Execute) | RuleBit(ModuleRule::CodeTable),
     "no dispatch entry or empty code ranges"},
    {RuleBit(ModuleRule::GameIdFormat), "invalid game_id"},
    {RuleBit(ModuleRule::CodeOrder), "malformed or overlapping code ranges"},
    {RuleBit(ModuleRule::SmcRanges), "malformed or overlapping SMC ranges"},
    {RuleBit(ModuleRule::ChunkTable) | RuleBit(ModuleRule::ChunkHashes),
     "no chunk ranges/hashes (required for the SMC guard)"},
    {RuleBit(ModuleRule::ChunkOrder) | RuleBit(ModuleRule::ChunkTiling),
     "chunk ranges do not exactly tile code ranges"},
    {RuleBit(ModuleRule::RelMetadata), "malformed REL module metadata"},
    {RuleBit(ModuleRule::EntryCovered), "entry point is not covered by the module"},
    {RuleBit(ModuleRule::MemoryAccess),
     "memory access form unknown or unsupported here, or no checked path"},
    {RuleBit(ModuleRule::GameIdMatch), nullptr,
     [](const StaticRecompModuleDescriptor& record, std::string_view running_game)
     {
       return fmt::format("module game_id '{}' != running game '{}'", GameIdText(record),
                          running_game);
     }},
}};
// DescribeRejection uses the entry it looks up without a null test, so a rule without a row here
// must not compile.
static_assert(StaticRecomp::NamesEveryRule(kLoaderRejections));

std::string DescribeRejection(StaticRecomp::ModuleRuleSet broken,
                              const StaticRecompModuleDescriptor* record,
                              std::string_view running_game)
{
  // Expects at least one broken rule in the set; an empty set would have no entry to find.
  const LoaderRejection* rejection = StaticRecomp::FirstBrokenEntry(kLoaderRejections, broken);
  return rejection->describe != nullptr ? rejection->describe(*record, running_game)
                                        : rejection->text;
}

// The general and segment registers are copied as whole blocks, so both sides must have the same
// size.
static_assert(sizeof(CPUState::gpr) == sizeof(PowerPC::PowerPCState::gpr));
static_assert(sizeof(CPUState::sr) == sizeof(PowerPC::PowerPCState::sr));

// Every register of the copy back except the condition register.
void CopyToPowerPCStateExceptCR(const CPUState& ctx, PowerPC::PowerPCState& state)
{
  std::memcpy(state.gpr.data(), ctx.gpr, sizeof(ctx.gpr));
  JoinPairedSingles(ctx.ps0, ctx.ps1, state.ps);
  // The context carries one address, that of the next instruction to run, so pc and npc both take
  // it.
  state.pc = ctx.pc;
  state.npc = ctx.pc;
  StaticRecomp::CopySPRsToState(ctx, state);
  state.SetXER(ctx.xer);
  state.fpscr = ctx.fpscr;
  std::memcpy(state.sr.data(), ctx.sr, sizeof(ctx.sr));
  state.reserve_address = ctx.reserve_address;
  state.reserve = ctx.reserve_valid != 0;
}
} // namespace

// Leaves the state's MSR and time base as they are. The condition register is split on each call,
// without the shortcut that SyncStateFromContext takes.
void CPUState::CopyToPowerPCState(PowerPC::PowerPCState& state) const
{
  CopyToPowerPCStateExceptCR(*this, state);
  state.cr_fields.Set(cr);
}

StaticRecompCore::StaticRecompCore(Core::System& system, StaticRecompModuleSource source,
                                   StaticRecompOptions options)
    : JitBase(system), m_block_cache(*this), m_module_source(std::move(source)),
      m_options(std::move(options))
{
}

StaticRecompCore::~StaticRecompCore()
{
  if (s_current_core == this)
    s_current_core = nullptr;
  // The checker unbinds the module's journal, so it goes before the library.
  m_lockstep.reset();
  UnbindCallHooks();
  m_module_library.reset();
}

StaticRecompCore* StaticRecompCore::GetCurrent()
{
  return s_current_core;
}

void StaticRecompCore::Init()
{
  s_current_core = this;
  RefreshConfig();
  m_dispatch_sampling = m_options.dispatch_sampling ? 1 : 0;
  ReadFallbackRanges();
  // Forced after RefreshConfig, so these settings hold whatever the configuration said.
  m_enable_blr_cache = false;
  m_fastmem_effective = false;
  m_fastmem_arena_available = false;
  m_block_cache.Init();

  // Has to come before InstallCallbacks, because the callback pointers and the runtime pointer
  // live in this same structure and would be wiped.
  std::memset(&m_context, 0, sizeof(m_context));
  InstallCallbacks();

  std::fputs("[staticrecomp] core init\n", stderr);
  LoadModule();
  PrepareGuardedMemory();
  m_idle_pc = Config::Get(StaticRecomp::IDLE_PC);

  m_lockstep = std::make_unique<StaticRecompLockstep>(*this);
  m_lockstep->Configure(m_options.lockstep);
  CreateFallbackCore();
}

// The fallback JIT gives control back before every block that native code or a mod's hook can
// take, and works without fast memory and its return-address optimisation, as this core does.
void StaticRecompCore::CreateFallbackCore()
{
  m_fallback_core = std::make_unique<Jit64>(m_system);
  const auto configure = [](Jit64& jit)
  {
    jit.m_fallback_mode = true;
    jit.m_fastmem_enabled = false;
    jit.m_page_table_fastmem_enabled = false;
    jit.m_fastmem_effective = false;
    jit.m_fastmem_arena_available = false;
  };
  configure(*m_fallback_core);
  m_fallback_core->Init();
  // Applied a second time so that the settings hold whatever Init did to them.
  configure(*m_fallback_core);
}

// The fallback JIT is the one that compiles blocks, so it is named as the owner while it exists.
// Once Shutdown has released it, the core answers for itself.
JitBase* StaticRecompCore::GetBlockOwnerJit()
{
  if (m_fallback_core != nullptr)
    return m_fallback_core.get();
  return this;
}

void StaticRecompCore::ReadFallbackRanges()
{
  // Ranges given in the options replace the configured ones altogether, even when the given text
  // is empty.
  const std::string text = m_options.fallback_ranges ? *m_options.fallback_ranges
                                                     : Config::Get(StaticRecomp::FALLBACK_RANGES);
  m_fallback_ranges.clear();
  std::size_t start = 0;
  // "100-200,300-400" yields the ranges 0x100-0x200 and 0x300-0x400. The last item has no comma,
  // so its end becomes the text's size, and the step past it ends the loop. An empty text makes
  // one pass over an empty item, which adds nothing.
  while (start <= text.size())
  {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos)
      comma = text.size();
    const std::string item = text.substr(start, comma - start);
    unsigned int first = 0;
    unsigned int second = 0;
    // Both numbers are read as hexadecimal. An item that does not parse, or whose first number is
    // not below its second, is dropped without a message.
    if (std::sscanf(item.c_str(), "%x-%x", &first, &second) == 2 && first < second)
      m_fallback_ranges.push_back({first, second});
    start = comma + 1;
  }
}

void StaticRecompCore::InstallCallbacks()
{
  m_context.read_fn = &StaticRecompCore::ExternalRead;
  m_context.write_fn = &StaticRecompCore::ExternalWrite;
  m_context.read_u32_fn = &StaticRecompCore::ReadU32;
  m_context.write_u32_fn = &StaticRecompCore::WriteU32;
  m_context.locked_cache_fn = &StaticRecompCore::GetLockedCachePointer;
  m_context.interpret_fn = &StaticRecompCore::InterpretInstruction;
  m_context.mfspr_fn = &StaticRecompCore::ReadSPR;
  m_context.mtspr_fn = &StaticRecompCore::WriteSPR;
  m_context.cache_op_fn = &StaticRecompCore::CacheOp;
  // A null hook_fn tells the rest of the core that there is no hook handler: Run, NativeBurst and
  // NonNativeStep test it before they ask about hooked addresses.
  m_context.hook_fn =
      m_module_source.hook_handler != nullptr ? &StaticRecompCore::CallHook : nullptr;
  // The callbacks are plain function pointers without an object, so the context carries the core's
  // address along with them.
  m_context.runtime = this;
}

void StaticRecompCore::Shutdown()
{
  if (s_current_core == this)
    s_current_core = nullptr;

  std::fprintf(stderr,
               "[staticrecomp] shutdown: native=%" PRIu64 " fallback=%" PRIu64
               " native_exc=%" PRIu64 " hook_fb=%" PRIu64 " smc_failed=%u verifications=%" PRIu64
               " reverify_events=%" PRIu64 " bursts=%" PRIu64 " cycles=%" PRIu64 "\n",
               m_native_dispatches, m_fallback_steps, m_native_exceptions,
               m_hook_fallback_instructions, m_smc_failed_chunks, m_verifications,
               m_reverify_events, m_bursts, m_cycles);
  // The counter is printed only for a guarded module, and this has to happen before m_guarded is
  // cleared further down.
  if (m_guarded != 0)
  {
    std::fprintf(stderr,
                 "[staticrecomp] guarded accesses completed by the fault handler: %" PRIu64 "\n",
                 m_guarded_faults);
  }

  std::vector<std::pair<u32, u64>> sites(m_dispatch_samples.begin(), m_dispatch_samples.end());
  // Sorted by count, largest first, so that the 16 rows printed at most are the busiest dispatch
  // addresses.
  std::sort(sites.begin(), sites.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::size_t shown = std::min<std::size_t>(16, sites.size());
  for (std::size_t i = 0; i < shown; ++i)
  {
    std::fprintf(stderr, "[staticrecomp] dispatch-site pc=%08x samples=%" PRIu64 "\n",
                 sites[i].first, sites[i].second);
  }

  NOTICE_LOG_FMT(POWERPC,
                 "StaticRecomp: shutdown. native_dispatches={} fallback_steps={} "
                 "native_exceptions={} hook_fallback_instructions={} smc_failed_chunks={} "
                 "verifications={} reverify_events={}",
                 m_native_dispatches, m_fallback_steps, m_native_exceptions,
                 m_hook_fallback_instructions, m_smc_failed_chunks, m_verifications,
                 m_reverify_events);

  // The order matters from here on: the lockstep checker, the call hooks and the record pointer
  // all refer to the module, so they go before m_module_library is released.
  m_lockstep.reset();
  m_block_cache.Shutdown();
  UnbindCallHooks();
  ForgetNativeChunk();
  m_module_record = nullptr;
  m_module_active = 0;
  m_guarded = 0;
  m_module_text.clear();
  m_module_library.reset();
  if (m_fallback_core != nullptr)
  {
    m_fallback_core->Shutdown();
    m_fallback_core.reset();
  }
}

void StaticRecompCore::ClearCache()
{
  if (m_fallback_core != nullptr)
    m_fallback_core->ClearCache();
  if (m_module_record == nullptr)
    return;
  // Zero is the state AcceptModule gives a new chunk, so each chunk must be verified again before
  // it runs natively. The verdicts in m_mod_states are kept, because they depend on the hooks and
  // not on the guest's code bytes.
  std::fill(m_chunk_states.begin(), m_chunk_states.end(), u8{0});
  ForgetNativeChunk();
  ++m_reverify_events;
  m_smc_failed_chunks = 0;
}

void StaticRecompCore::Run()
{
  CPU::CPUManager& cpu = m_system.GetCPU();
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();

  std::FILE* trace = nullptr;
  if (!m_options.trace_file.empty())
  {
    trace = std::fopen(m_options.trace_file.c_str(), "w");
    if (trace != nullptr)
    {
      std::fputs("dispatch,pc,lr,ctr,cr,timebase,ppc_downcount\n", trace);
      std::fflush(trace);
    }
  }
  // Ends the run: whatever runs before the next one may write the state's registers.
  const auto close_trace = [this, &trace]
  {
    if (trace != nullptr)
      std::fclose(trace);
    trace = nullptr;
    // The next run must load the paired singles from the state again.
    m_paired_singles_kept = 0;
  };

  m_paired_singles_kept = 0;
  // These steps depend on each other. Refusing the module can clear m_guarded, which
  // RefreshMemoryBases reads, and the memory sizes that RefreshMemoryBases stores are what
  // BuildChunkIndex is given.
  RefuseModuleOfOtherImage();
  RefreshMemoryBases();
  BuildChunkIndex(m_context.ram_size, m_context.exram_size);
  m_module_active = m_module_record != nullptr ? 1 : 0;
  std::fprintf(stderr, "[staticrecomp] run: active=%d pc=%08x dispatchable=%d lookup=%zu\n",
               m_module_active, m_ppc_state.pc, IsDispatchable(m_ppc_state.pc) ? 1 : 0,
               m_word_table.size());

  // Without a module and without a hook handler there is nothing to take control back for, so the
  // fallback JIT runs the whole session by itself.
  if (m_module_active == 0 && m_fallback_core != nullptr && m_context.hook_fn == nullptr)
  {
    m_fallback_core->Run();
    close_trace();
    return;
  }

  const bool lockstep = m_lockstep != nullptr && m_lockstep->IsEnabled();
  while (cpu.GetState() == CPU::State::Running)
  {
    // Scheduled events run here, between slices. The inner loop then spends cycles_left, and since
    // it tests at its end, it takes at least one step per slice.
    core_timing.Advance();
    m_module_active = m_module_record != nullptr ? 1 : 0;
    // The hook map changes only while no guest code runs: at boot and in scheduled events.
    RefreshHLEHooks();
    do
    {
      // A pc whose chunk is already verified needs no search of the chunk tables.
      const u32 pc = m_ppc_state.pc;
      // NextPCIsNative is the cheap test and goes first; IsDispatchable is asked only when it says
      // no. A pc hooked by the handler is kept out of native code even if the module covers it, so
      // that NonNativeStep can offer it to the handler.
      if (m_module_active != 0 && (NextPCIsNative(pc) || IsDispatchable(pc)) &&
          !(m_context.hook_fn != nullptr && IsHookedPC(pc)))
      {
        // A hook that runs in front of the guest function leaves it to run natively.
        if (!(IsHLEHookedPC(pc) && RunHLEHook(pc)))
          NativeBurst(trace, lockstep);
      }
      else
      {
        NonNativeStep();
      }
    } while (m_ppc_state.cycles_left > 0 && cpu.GetState() == CPU::State::Running);
  }
  close_trace();
}

// The trace row, the lockstep snapshot and the dispatch sample before a dispatch; true when
// the lockstep checker compares this dispatch.
bool StaticRecompCore::BeforeObservedDispatch(std::FILE* trace, bool lockstep)
{
  // The mask lets one dispatch in 1,048,576 through, so a run of 3,000,000 dispatches writes rows
  // for dispatches 0, 1048576 and 2097152. The flush puts each row in the file at once, so it
  // survives a run that ends abruptly.
  if (trace != nullptr && (m_native_dispatches & 0xFFFFF) == 0)
  {
    std::fprintf(trace, "%" PRIu64 ",%08x,%08x,%08x,%08x,%" PRIu64 ",%d\n", m_native_dispatches,
                 m_context.pc, m_context.lr, m_context.ctr, m_context.cr, m_context.tb,
                 m_ppc_state.cycles_left);
    std::fflush(trace);
  }
  const bool compared = lockstep && m_lockstep->ShouldCheck(m_context.pc);
  // The snapshot has to be taken before the native code changes the context; NativeBurst calls End
  // with the result after the dispatch.
  if (compared)
    m_lockstep->Begin(m_context);
  // One dispatch in 4096 is sampled, so a site shown with 10 samples stands for roughly 40,000
  // dispatches.
  if (m_dispatch_sampling != 0 && (m_native_dispatches & 0xFFF) == 0)
    RecordDispatchSample(m_context.pc);
  return compared;
}

// Expects a pc that Run has already found to be native and not hooked, since the first dispatch is
// made without a test. Later ones are made only if none of the checks at the end of the loop
// breaks out. Between the two syncs the registers in m_ppc_state are stale, while its cycles_left
// and pending_exceptions are still read directly.
void StaticRecompCore::NativeBurst(std::FILE* trace, bool lockstep)
{
  const CPU::CPUManager& cpu = m_system.GetCPU();
  SyncContextFromState();
  ++m_bursts;
  // The module stays loaded for the whole burst: it is only replaced between runs.
  const auto execute = m_module_record->execute;
  // Gathers the three kinds of observer into one flag, so a dispatch that nobody watches costs a
  // single test.
  const bool observed = trace != nullptr || lockstep || m_dispatch_sampling != 0;
  while (true)
  {
    const bool compared = observed && BeforeObservedDispatch(trace, lockstep);
    // Code of relocatable modules may be loaded at another address than the one the native code
    // knows. The pc is translated on the way in and mapped back afterwards, so the checks below
    // work with the guest's own address.
    if (m_has_rel_modules != 0)
      TranslateToModuleAddress(m_context.pc, &m_context.pc);
    execute(&m_context, m_context.pc);
    if (m_has_rel_modules != 0)
      m_context.pc = MapModuleAddress(m_context.pc);
    ++m_native_dispatches;
    if (compared)
      m_lockstep->End(m_context);

    ChargeDispatch(m_context.cycle_counter);

    // Reaching the idle address gives the rest of the slice to CoreTiming instead of spending it
    // in the guest's waiting loop.
    if (m_idle_pc != 0 && m_context.pc == m_idle_pc)
      m_system.GetCoreTiming().Idle();
    // A raised exception is only counted here and its flags are reset for the next dispatch. It
    // does not end the burst by itself; the pending exceptions tested next decide that.
    if (m_context.raised_exceptions != 0)
    {
      m_context.raised_exceptions = 0;
      m_context.program_reason = 0;
      ++m_native_exceptions;
    }
    // Exceptions outside the kept set are delivered by CheckExceptions, which works on the state,
    // so the burst has to end and copy its registers back first.
    if ((m_ppc_state.pending_exceptions & ~kBurstKeepingExceptions) != 0)
      break;
    // An external exception normally waits for the scheduler. The case picked out here is one that
    // is pending with EE set right after an mtmsr, where the guest has just opened the door to
    // interrupts: it is delivered at once, by the second branch after the loop.
    if ((m_ppc_state.pending_exceptions & PowerPC::ExceptionBit::External) != 0 &&
        (m_context.msr & MSR::EE) != 0 && PrecededByMtmsr(m_context.pc))
    {
      break;
    }
    // Only the cheap test is used here. A pc that fails it goes back to Run, which can make the
    // full search and start a new burst.
    if (m_module_active == 0 || !NextPCIsNative(m_context.pc))
      break;
    if (m_context.hook_fn != nullptr && IsHookedPC(m_context.pc))
      break;
    if (NextPCIsHLEHooked(m_context.pc))
      break;
    if (m_ppc_state.cycles_left <= 0 || cpu.GetState() != CPU::State::Running)
      break;
  }
  // Has to come before the exception checks below, which read and change the state and not the
  // context.
  SyncStateFromContext();

  PowerPC::PowerPCManager& power_pc = m_system.GetPowerPC();
  // Tested again because the loop can also end for other reasons, such as a hook or a used-up
  // slice. The state now holds the same pc and MSR that the loop tested in the context.
  if ((m_ppc_state.pending_exceptions & ~kBurstKeepingExceptions) != 0)
  {
    power_pc.CheckExceptions();
  }
  else if ((m_ppc_state.pending_exceptions & PowerPC::ExceptionBit::External) != 0 &&
           (m_ppc_state.msr & MSR::EE) != 0 && PrecededByMtmsr(m_ppc_state.pc))
  {
    power_pc.CheckExternalExceptions();
  }
  // Exceptions write no floating-point register.
  m_paired_singles_kept = 1;
}

// Reads the guest word in front of pc and tests it for mtmsr. It covers main memory at 0x80000000
// and the extra memory at 0x90000000; for an address elsewhere, or for memory that is not there,
// the answer is no.
bool StaticRecompCore::PrecededByMtmsr(u32 pc) const
{
  if (pc < 4 || (pc & 3) != 0)
    return false;
  const u32 at = pc - 4;
  const u8* host = nullptr;
  // The limit is inclusive because the word read ends at pc. With a ram_size of 0x1800000, a pc of
  // 0x81800000 still passes and reads the last word, at offset 0x17FFFFC. Testing at against the
  // base first keeps the subtraction from wrapping.
  if (at >= 0x80000000 && pc - 0x80000000 <= m_context.ram_size)
    host = m_context.ram_base != nullptr ? m_context.ram_base + (at - 0x80000000) : nullptr;
  else if (at >= 0x90000000 && pc - 0x90000000 <= m_context.exram_size)
    host = m_context.exram_base != nullptr ? m_context.exram_base + (at - 0x90000000) : nullptr;
  if (host == nullptr)
    return false;
  // Guest memory is big-endian, so the word is put together byte by byte, whatever the host's own
  // order.
  const u32 word = (u32{host[0]} << 24) | (u32{host[1]} << 16) | (u32{host[2]} << 8) | host[3];
  // The mask keeps the primary and the extended opcode and drops the register fields. mtmsr r3 is
  // 0x7C600124, which becomes 0x7C000124 and matches, as it does with any other source register.
  return (word & 0xFC0007FE) == 0x7C000124;
}

void StaticRecompCore::InterpreterStep()
{
  // SingleStepInner returns the cycles the instruction took. Charging them here is what lets the
  // loops that wait for cycles_left to run out come to an end.
  m_ppc_state.cycles_left -= static_cast<s32>(m_system.GetInterpreter().SingleStepInner());
  ++m_fallback_steps;
  // An exception the step left pending (a privileged instruction, say) is delivered now, as
  // the interpreter's own stepping does; external ones wait for the scheduler.
  if ((m_ppc_state.pending_exceptions & ~kBurstKeepingExceptions) != 0)
  {
    m_system.GetPowerPC().CheckExceptions();
    m_ppc_state.pc = m_ppc_state.npc;
  }
}

// Takes whatever native code does not. A hooked pc is offered to the handler first; if it is
// declined or not hooked, the interpreter takes a single step in a configured fallback range, the
// fallback JIT runs if there is one, and otherwise the interpreter goes on until native code, a
// hook or the end of the slice.
void StaticRecompCore::NonNativeStep()
{
  // What runs below may write the state's floating-point registers, so the next sync must load
  // them again.
  m_paired_singles_kept = 0;
  CPU::CPUManager& cpu = m_system.GetCPU();
  if (m_context.hook_fn != nullptr && IsHookedPC(m_ppc_state.pc))
  {
    SyncContextFromState();
    bool handled = m_context.hook_fn(&m_context, m_context.pc);
    // The guest may be running at physical addresses while hooks are registered at the cached
    // ones, so a declined pc of 0x3100 is offered again as 0x80003100.
    if (!handled && m_context.pc < m_context.ram_size)
      handled = m_context.hook_fn(&m_context, m_context.pc | 0x80000000);
    // A block the JIT compiled behind the hooked call's return went past a hooked address.
    if (m_fallback_core != nullptr && IsHookedPC(m_context.lr))
      m_fallback_core->GetBlockCache()->InvalidateICache(m_context.lr, 4, true);
    if (handled)
    {
      // The counter runs downwards, so -40 means 40 cycles used. A handler that charged nothing
      // still costs one cycle, which keeps a hook that returns to its own address from holding the
      // slice open forever.
      const s64 consumed = std::max<s64>(-m_context.cycle_counter, 1);
      // Reset before the copy back, because SyncStateFromContext charges the context's cycles
      // itself and would count these twice.
      m_context.cycle_counter = 0;
      m_ppc_state.cycles_left -= static_cast<s32>(consumed);
      AdvanceTimeBase(static_cast<u64>(consumed));
      SyncStateFromContext();
      return;
    }
    // The handler had the context in hand even though it declined, so the registers are copied
    // back before another engine goes on from the state.
    SyncStateFromContext();
    // The JIT asked next runs the declined pc itself rather than handing it straight back.
    if (m_fallback_core != nullptr)
    {
      m_skip_pc = m_ppc_state.pc;
      m_skip_pending = 1;
    }
  }

  // The configured ranges count only while a module is active; without one they do not keep code
  // from the fallback JIT.
  if (m_module_active != 0 && IsInFallbackRange(m_ppc_state.pc))
  {
    InterpreterStep();
    return;
  }
  if (m_fallback_core != nullptr)
  {
    m_fallback_core->Run();
    return;
  }

  // One instruction is interpreted before the first test. Testing first would return at once for a
  // hooked pc that the handler has just declined, and the guest would never get past it.
  while (true)
  {
    InterpreterStep();
    const u32 pc = m_ppc_state.pc;
    if ((m_module_active != 0 && IsDispatchable(pc)) || IsHookedPC(pc))
      return;
    if (m_ppc_state.cycles_left <= 0 || cpu.GetState() != CPU::State::Running)
      return;
  }
}

bool StaticRecompCore::ShouldLeaveFallback(u32 pc)
{
  // The pass is good for one use. Clearing the flag lets the JIT run the declined pc now, and
  // makes it stop there again the next time it arrives.
  if (m_skip_pending != 0 && pc == m_skip_pc)
  {
    m_skip_pending = 0;
    return false;
  }
  if (m_module_active != 0 && IsDispatchable(pc))
    return true;
  return IsHookedPC(pc);
}

// For callers that have no core at hand. With no current core there is nothing to leave for, so
// the answer is no.
bool StaticRecompCore::ShouldLeaveFallbackGlobal(u32 pc)
{
  return s_current_core != nullptr && s_current_core->ShouldLeaveFallback(pc);
}

// One CoreTiming advance and one interpreter instruction, charged as the interpreter's own
// stepping charges it; never native code or hooks.
void StaticRecompCore::SingleStep()
{
  m_paired_singles_kept = 0;
  RefreshMemoryBases();
  m_system.GetInterpreter().SingleStep();
}

void StaticRecompCore::RecordDispatchSample(u32 pc)
{
  ++m_dispatch_samples[pc];
}

void StaticRecompCore::RefreshMemoryBases()
{
  const Memory::MemoryManager& memory = m_system.GetMemory();
  m_context.ram_base = memory.GetRAM();
  // Memory that is absent gets size zero, so a comparison against the size cannot let an access
  // through to a null base.
  m_context.ram_size = memory.GetRAM() != nullptr ? memory.GetRamSizeReal() : 0;
  m_context.exram_base = memory.GetEXRAM();
  m_context.exram_size = memory.GetEXRAM() != nullptr ? memory.GetExRamSizeReal() : 0;
  // A guarded module without the arena's view takes the checked path for every access.
  u8* const guard = m_guarded != 0 ? StaticRecomp::GuardViewBase() : nullptr;
  u8* const logical = m_guarded != 0 ? memory.GetLogicalBase() : nullptr;
  // Loads prefer the memory manager's logical view and use the guard view when there is none,
  // while stores are given the guard view only. For a module that is not guarded, both bases are
  // null.
  m_context.guarded_base = logical != nullptr ? logical : guard;
  m_context.guarded_store_base = guard;
}

// The record comes from the source itself, alone or with a library that is already open, or from a
// library opened here by path. Each way ends in AcceptModule or in an early return that leaves the
// core without a module.
void StaticRecompCore::LoadModule()
{
  const std::string& path = m_module_source.path;
  if (m_module_source.kind == StaticRecompModuleSource::None)
  {
    NOTICE_LOG_FMT(POWERPC, "StaticRecomp: no explicit module source; interpreter-only.");
    return;
  }
  const std::string running_game = SConfig::GetInstance().GetGameID();

  const StaticRecompModuleDescriptor* record = m_module_source.record;
  if (m_module_source.library != nullptr)
  {
    // Sharing ownership keeps the library, and with it the record and the native code, loaded for
    // as long as this core uses them.
    m_module_library = m_module_source.library;
  }
  else if (m_module_source.kind != StaticRecompModuleSource::InProcessRecord)
  {
    auto library = std::make_shared<Common::DynamicLibrary>();
    const StaticRecomp::OpenedModuleLibrary opened =
        StaticRecomp::OpenModuleLibrary(*library, path.c_str());
    if (opened.result == StaticRecomp::ModuleOpen::LoadFailed)
    {
      ERROR_LOG_FMT(POWERPC, "StaticRecomp: failed to open explicit module '{}'.", path);
      if (opened.failure)
        ERROR_LOG_FMT(POWERPC, "StaticRecomp: {}: {}", path, opened.failure);
      return;
    }
    m_module_library = std::move(library);
    record = opened.record;
  }

  // A record judged beforehand skips the rules, but a null one goes through them even then. It
  // breaks the rule that a record is present and is rejected here, so the code below can
  // dereference the pointer.
  if (!m_module_source.judged || record == nullptr)
  {
    const StaticRecomp::ModuleRequirements expected{
        STATICRECOMP_CPU_ABI_VERSION, STATICRECOMP_CPU_STATE_SIZE,
        running_game.empty() ? nullptr : running_game.c_str()};
    const StaticRecomp::ModuleRuleSet broken =
        StaticRecomp::FindBrokenModuleRules(record, &expected);
    if (broken != 0)
      return RejectModule(DescribeRejection(broken, record, running_game));
  }
  // Applies to records judged beforehand too, since skipping the rules does not skip the
  // comparison with the image.
  if (const std::string mismatch = NewImageMismatch(*record); !mismatch.empty())
    return RejectModule(mismatch);
  AcceptModule(*record);
  BindCallHooks();
}

// Repeats LoadModule's image check at the start of a run, because the image may have changed since
// the module was accepted.
void StaticRecompCore::RefuseModuleOfOtherImage()
{
  if (m_module_record == nullptr)
    return;
  const std::string mismatch = NewImageMismatch(*m_module_record);
  if (mismatch.empty())
    return;
  // The checker unbinds the module's journal before the library goes, and comes back without a
  // module to check.
  m_lockstep.reset();
  RejectModule(mismatch);
  // Run refreshes the memory bases right after this, and with the flag cleared both guarded bases
  // become null.
  m_guarded = 0;
  m_lockstep = std::make_unique<StaticRecompLockstep>(*this);
  m_lockstep->Configure(m_options.lockstep);
}

// Also called before any module was accepted, when there may be no hooks bound yet. What refers to
// the module is let go first and the library last, so the reason must not point into the library's
// memory.
void StaticRecompCore::RejectModule(std::string_view reason)
{
  UnbindCallHooks();
  ERROR_LOG_FMT(POWERPC, "StaticRecomp: rejecting module '{}': {}. Interpreter-only.",
                m_module_source.path, reason);
  m_rejection = reason;
  ForgetNativeChunk();
  m_module_record = nullptr;
  m_module_active = 0;
  m_module_library.reset();
}

void StaticRecompCore::AcceptModule(const StaticRecompModuleDescriptor& record)
{
  // Only the address is kept, so the record has to outlive its use here; for a module from a
  // library, m_module_library sees to that.
  m_module_record = &record;
  m_module_active = 1;
  m_has_rel_modules = record.rel_module_count != 0 ? 1 : 0;

  const u32 count = record.chunk_count;
  ForgetNativeChunk();
  m_chunk_states.assign(count, 0);
  m_mod_states.assign(count, 0);
  m_reference_hashes.assign(record.chunk_hashes, record.chunk_hashes + count);
  // A chunk that lies in no section of a relocatable module keeps -1.
  m_chunk_rel_sections.assign(count, -1);
  for (u32 c = 0; c < count; ++c)
  {
    const StaticRecompRange& chunk = record.chunk_ranges[c];
    s32 number = 0;
    for (u32 m = 0; m < record.rel_module_count; ++m)
    {
      const StaticRecompRelModule& rel = record.rel_modules[m];
      // The number runs on across modules: if the first has three sections, the first section of
      // the second is number 3.
      for (u32 s = 0; s < rel.section_count; ++s, ++number)
      {
        const StaticRecompRelSection& section = rel.sections[s];
        // The chunk must lie wholly inside the section. The end is worked out in 64 bits because a
        // section at 0xFFFFF000 of size 0x1000 would end at 0 in 32 bits and contain nothing.
        if (chunk.begin >= section.address && u64{chunk.end} <= u64{section.address} + section.size)
          m_chunk_rel_sections[c] = number;
      }
    }
  }

  m_rel_mappings.clear();
  // The lookup tables are only emptied here. BuildChunkIndex is called at the start of Run, once
  // the memory sizes are known.
  m_word_table.clear();
  m_rel_generation = 0;
  m_smc_failed_chunks = 0;
  m_index_spans = {};
  m_table_ram_size = 0;
  m_table_exram_size = 0;

  if (m_module_source.chunk_override != nullptr)
  {
    // Called for what it stores and not for its result: with a pc_filter set, the verdict on each
    // chunk is settled at load time instead of on first use.
    for (u32 c = 0; c < count; ++c)
      IsModFallbackChunk(c);
  }

  std::fprintf(stderr, "[staticrecomp] module loaded: %s entry=0x%08X\n",
               m_module_source.path.c_str(), record.entry);
  NOTICE_LOG_FMT(POWERPC,
                 "StaticRecomp: loaded module '{}' (game_id={} entry=0x{:08X} code_ranges={} "
                 "smc_ranges={})",
                 m_module_source.path, GameIdText(record), record.entry, record.code_range_count,
                 record.smc_range_count);
}

bool StaticRecompCore::IsModFallbackChunk(u32 c)
{
  if (m_module_source.pc_filter == nullptr || c >= m_mod_states.size())
    return false;
  // Zero means not asked yet, 1 that the chunk may run natively and 2 that it is forced to the
  // fallback. The verdict stays until AcceptModule resets the table, so a hook added later does
  // not change it.
  if (m_mod_states[c] != 0)
    return m_mod_states[c] == 2;
  const StaticRecompRange& chunk = m_module_record->chunk_ranges[c];
  bool forced = false;
  if (m_module_source.chunk_override != nullptr)
  {
    forced = m_module_source.chunk_override(chunk.begin, chunk.end, m_module_source.user);
  }
  else
  {
    // One hooked instruction forces the whole chunk, and the search stops at the first. The 64-bit
    // counter cannot wrap to zero when a chunk ends at the top of the address space.
    for (u64 address = chunk.begin; address < chunk.end && !forced; address += 4)
      forced = IsHookedPC(static_cast<u32>(address));
  }
  m_mod_states[c] = forced ? 2 : 1;
  if (forced)
    std::fprintf(stderr, "[staticrecomp] mod fallback: chunk [0x%08X,0x%08X)\n", chunk.begin,
                 chunk.end);
  return forced;
}

void StaticRecompCore::SyncContextFromState()
{
  const PowerPC::PowerPCState& s = m_ppc_state;
  CPUState& c = m_context;
  std::memcpy(c.gpr, s.gpr.data(), sizeof(c.gpr));
  if (m_paired_singles_kept == 0)
    SplitPairedSingles(s.ps, c.ps0, c.ps1);
  // The flag vouches for one copy only; NativeBurst sets it again when it ends.
  m_paired_singles_kept = 0;
  c.pc = s.pc;
  StaticRecomp::CopySPRsToContext(s, c);
  // The packed condition register is worked out again only when its fields changed since the
  // last copy in either direction.
  if (s.cr_fields.fields != m_cr_fields_seen.fields)
  {
    m_cr_fields_seen = s.cr_fields;
    m_cr_seen = s.cr_fields.Get();
    // Different field values can pack to the same register value, so the fields now in the state
    // need not be what splitting would give. The next copy back therefore writes them once.
    m_cr_fields_split = false;
  }
  c.cr = m_cr_seen;
  c.xer = s.GetXER();
  c.fpscr = s.fpscr;
  c.msr = s.msr;
  std::memcpy(c.sr, s.sr.data(), sizeof(c.sr));

  SyncTimeBaseFromTimers();

  c.reserve_address = s.reserve_address;
  c.reserve_valid = s.reserve ? 1 : 0;
  // Each stay in the context starts with no raised exception and no cycles, so what is found there
  // afterwards belongs to that stay alone.
  c.raised_exceptions = 0;
  c.program_reason = 0;
  c.cycle_counter = 0;

  if (m_module_record != nullptr && m_module_record->update_fpscr_summary != nullptr)
    m_module_record->update_fpscr_summary(&c);
}

void StaticRecompCore::SyncTimeBaseFromTimers()
{
  const SystemTimers::SystemTimersManager::FakeTimeBase time_base =
      m_system.GetSystemTimers().ReadFakeTimeBase();
  m_context.tb = time_base.value;
  // The time base value alone does not show how far the clock is into the current step, so the
  // ticks past it are kept beside it.
  m_tb_remainder = time_base.ticks_past_step;
}

void StaticRecompCore::SyncStateFromContext()
{
  ChargeContextCycles();
  CopyToPowerPCStateExceptCR(m_context, m_ppc_state);
  // Fields that this copy split from the same packed value, and that nothing changed since,
  // are already what splitting it again gives.
  if (!m_cr_fields_split || m_context.cr != m_cr_seen ||
      m_ppc_state.cr_fields.fields != m_cr_fields_seen.fields)
  {
    m_ppc_state.cr_fields.Set(m_context.cr);
    m_cr_fields_seen = m_ppc_state.cr_fields;
    m_cr_seen = m_context.cr;
    m_cr_fields_split = true;
  }
  SyncMSRFromContext();
  // FPSCR was written straight into the state, so the host's rounding mode has to be brought into
  // line with it here.
  PowerPC::RoundingModeUpdated(m_ppc_state);
}

void StaticRecompCore::ApplyContextMSR()
{
  m_ppc_state.msr = m_context.msr;
  // Has to follow the write, because it works out from the new MSR what the rest of the emulator
  // relies on.
  m_system.GetPowerPC().MSRUpdated();
}
