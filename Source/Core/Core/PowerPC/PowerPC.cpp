/*
 * Runs the emulated CPU as a whole: it sets up and resets the register state, picks the core that
 * executes guest code, and turns pending exception bits into jumps to guest vectors. All of it
 * works on one PowerPCState, and whatever is derived from the registers, such as the feature flags
 * and the host rounding mode, has to be refreshed after its source changes. Init comes before
 * running and Shutdown ends it. Exceptions are raised by setting a bit, then delivered later by
 * CheckExceptions or CheckExternalExceptions, which finish through MSRUpdated.
 */
#include "Core/PowerPC/PowerPC.h"

#include <bit>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Host/FPURoundMode.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/GDBStub.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"
#include "GuestFloat/GuestFloat.h"
#include "GuestFloat/GuestMSR.h"

namespace PowerPC
{
namespace
{
// The ISI's reason in SRR1: the page was not found.
constexpr u32 kISISRR1Bits = 0x40000000;
} // namespace

void RecomputeFeatureFlags(PowerPCState& ppc_state)
{
  // Moves MSR bits 4 and 5 down to flag bits 0 and 1, so the result lines up with
  // FEATURE_FLAG_MSR_DR and FEATURE_FLAG_MSR_IR: an MSR of 0x8010 gives 1, and 0x30 gives 3.
  u32 flags = (ppc_state.msr >> 4) & 3;
  if (ppc_state.spr[SPR_MMCR0] != 0 || ppc_state.spr[SPR_MMCR1] != 0)
    flags |= FEATURE_FLAG_PERFMON;
  ppc_state.feature_flags = flags;
}

bool UpdatePerfMonitorFlag(PowerPCState& ppc_state)
{
  const bool perfmon = ppc_state.spr[SPR_MMCR0] != 0 || ppc_state.spr[SPR_MMCR1] != 0;
  ppc_state.feature_flags = (ppc_state.feature_flags & ~FEATURE_FLAG_PERFMON) |
                            (perfmon ? u32{FEATURE_FLAG_PERFMON} : 0u);
  return perfmon;
}

void RoundingModeUpdated(PowerPCState& ppc_state)
{
  // The host floating-point mode belongs to a thread, so a call from elsewhere would leave the CPU
  // thread rounding the old way.
  ASSERT(Core::IsCPUThread());
  Common::SetSIMDMode(ppc_state.fpscr & GUEST_FPSCR_RN, (ppc_state.fpscr & GUEST_FPSCR_NI) != 0);
}

void UpdateFPRFDouble(PowerPCState& ppc_state, double value)
{
  // Only the FPRF field is replaced; the other FPSCR bits, including the rounding mode, keep their
  // values, so no RoundingModeUpdated is needed.
  ppc_state.fpscr =
      (ppc_state.fpscr & ~GUEST_FPSCR_FPRF) | guest_fprf_double(std::bit_cast<u64>(value));
}

void UpdateFPRFSingle(PowerPCState& ppc_state, float value)
{
  ppc_state.fpscr = (ppc_state.fpscr & ~GUEST_FPSCR_FPRF) | guest_fprf_single(value);
}

void UpdatePerformanceMonitor(u32 cycles, u32 num_load_stores, u32 num_fp_inst,
                              PowerPCState& ppc_state)
{
  auto& spr = ppc_state.spr;
  const u32 mmcr0 = spr[SPR_MMCR0];
  const u32 mmcr1 = spr[SPR_MMCR1];
  // Each counter's event number is cut from its own bit field. An MMCR0 of 0x4B, for example,
  // selects event 1 for PMC1 and event 11 for PMC2.
  const u32 pmc1_select = (mmcr0 >> 6) & 0x7F;
  const u32 pmc2_select = mmcr0 & 0x3F;
  const u32 pmc3_select = (mmcr1 >> 27) & 0x1F;
  const u32 pmc4_select = (mmcr1 >> 22) & 0x1F;

  // Event 1 counts cycles on each counter, while event 11 means load/stores on PMC2 but
  // floating-point instructions on PMC3. A counter with another selection stays as it is.
  if (pmc1_select == 1)
    spr[SPR_PMC1] += cycles;
  if (pmc2_select == 1)
    spr[SPR_PMC2] += cycles;
  else if (pmc2_select == 11)
    spr[SPR_PMC2] += num_load_stores;
  if (pmc3_select == 1)
    spr[SPR_PMC3] += cycles;
  else if (pmc3_select == 11)
    spr[SPR_PMC3] += num_fp_inst;
  if (pmc4_select == 1)
    spr[SPR_PMC4] += cycles;

  // A counter has overflowed once its top bit is set: 0x7FFFFFFF plus 1 becomes 0x80000000, which
  // is negative as s32. The test looks at the level, not the change, so the exception is raised
  // again on later calls while the counter stays negative.
  const auto negative = [&spr](u32 reg) { return static_cast<s32>(spr[reg]) < 0; };
  if (((mmcr0 & 0x8000) != 0 && negative(SPR_PMC1)) ||
      ((mmcr0 & 0x4000) != 0 && (negative(SPR_PMC2) || negative(SPR_PMC3) || negative(SPR_PMC4))))
  {
    // This only marks the exception; CheckExternalExceptions delivers it once MSR.EE allows.
    ppc_state.pending_exceptions |= ExceptionBit::PerformanceMonitor;
  }
}

PowerPCManager::PowerPCManager(Core::System& system)
    : m_breakpoints(system), m_memchecks(system), m_debug_interface(system), m_system(system)
{
}

PowerPCManager::~PowerPCManager()
{
  // The callback captures this, so it must not outlive the manager. After Shutdown the id is -1
  // and nothing is left to remove.
  if (m_registered_config_callback_id >= 0)
    Config::RemoveCPUThreadConfigChangedCallback(static_cast<u64>(m_registered_config_callback_id));
}

void PowerPCManager::Init(CPUCore cpu_core)
{
  // A repeated Init must not register a second callback, because only one id is kept for removal.
  if (m_registered_config_callback_id < 0)
  {
    m_registered_config_callback_id =
        static_cast<s64>(Config::AddCPUThreadConfigChangedCallback([this] { RefreshConfig(); }));
  }
  RefreshConfig();

  m_invalidate_cache_thread_safe = m_system.GetCoreTiming().RegisterEvent(
      "invalidateEmulatedCache",
      CoreTiming::Bind<&PowerPCManager::InvalidateCacheThreadSafe>(*this));

  // This sets the host rounding mode through RoundingModeUpdated, so Init has to run as the CPU
  // thread.
  ResetRegisters();
  m_system.GetInterpreter().Init();
  InitializeCPUCore(cpu_core);

  Memory::MemoryManager& memory = m_system.GetMemory();
  m_ppc_state.instruction_cache.Init(memory);
  m_ppc_state.data_cache.Init(memory);
}

// Tries the requested core, then JIT64, then the interpreter, so a core is set in the end whatever
// the build offers. The mode is taken from the core actually obtained: a request that ends at the
// interpreter also reports Interpreter.
void PowerPCManager::InitializeCPUCore(CPUCore cpu_core)
{
  JitInterface& jit_interface = m_system.GetJitInterface();
  if (cpu_core == CPUCore::Interpreter)
  {
    m_cpu_core_base = &m_system.GetInterpreter();
  }
  else
  {
    m_cpu_core_base = jit_interface.CreateCore(cpu_core);
    if (m_cpu_core_base == nullptr)
    {
      WARN_LOG_FMT(POWERPC, "CPU core {} not available. Falling back to default.",
                   static_cast<int>(cpu_core));
      m_cpu_core_base = jit_interface.CreateCore(CPUCore::JIT64);
    }
    // Without any translating core in the build the interpreter still runs the guest.
    if (m_cpu_core_base == nullptr)
      m_cpu_core_base = &m_system.GetInterpreter();
  }
  m_mode = m_cpu_core_base == &m_system.GetInterpreter() ? CoreMode::Interpreter : CoreMode::JIT;
}

void PowerPCManager::Reset()
{
  ResetRegisters();
}

void PowerPCManager::Shutdown()
{
  if (m_registered_config_callback_id >= 0)
  {
    Config::RemoveCPUThreadConfigChangedCallback(static_cast<u64>(m_registered_config_callback_id));
    // Marks the callback as gone, so neither the destructor nor another Shutdown removes it twice.
    m_registered_config_callback_id = -1;
  }
  // Must precede the JIT shutdown: dropping an injected core selects the mode's core again, which
  // asks the JIT interface for it.
  InjectCore(nullptr);
  m_system.GetJitInterface().Shutdown();
  m_system.GetInterpreter().Shutdown();
  m_cpu_core_base = nullptr;
}

void PowerPCManager::RefreshConfig()
{
  const bool old_enable_dcache = m_ppc_state.m_enable_dcache;
  m_ppc_state.m_enable_dcache = Config::Get(Config::MAIN_ACCURATE_CPU_CACHE);
  // Only switching the cache off needs a flush, since data still held in it would be missed by
  // accesses that go straight to memory.
  if (old_enable_dcache && !m_ppc_state.m_enable_dcache)
  {
    INFO_LOG_FMT(POWERPC, "Flushing data cache");
    m_ppc_state.data_cache.FlushAll();
  }
}

void PowerPCManager::ResetRegisters()
{
  PowerPCState& s = m_ppc_state;
  s.pagetable_base = 0;
  s.pagetable_hashmask = 0;
  s.pagetable_update_pending = false;
  // A default entry carries invalid tags, so no translation from before the reset can match.
  for (auto& tlb : s.soft_tlb)
    tlb.fill(TLBEntry{});

  s.ps.fill({0, 0});
  s.sr.fill(0);
  s.gpr.fill(0);
  s.spr.fill(0);

  // The fixed identification values must follow the fill above, which would otherwise clear them.
  s.spr[SPR_PVR] = m_system.IsWii() ? 0x00087102 : 0x00083214;
  s.spr[SPR_HID1] = 0x80000000;
  s.spr[SPR_ECID_U] = 0x0D96E200;
  s.spr[SPR_ECID_M] = 0x1840C00D;
  s.spr[SPR_ECID_L] = 0x82BB08E8;

  s.fpscr = 0;
  s.pc = 0;
  s.npc = 0;
  s.pending_exceptions = 0;
  s.reserve = false;
  s.reserve_address = 0;
  s.cr_fields.Reset();
  s.xer_ca = 0;
  s.xer_so_ov = 0;
  s.xer_stringctrl = 0;

  // The BAT registers are SPRs, so their mappings are rebuilt only after the SPRs have been
  // cleared.
  MMU& mmu = m_system.GetMMU();
  mmu.DBATUpdated();
  mmu.IBATUpdated();

  s.WriteFullTimeBase(0);
  s.msr = 0;
  s.spr[SPR_DEC] = 0xFFFFFFFF;

  // Both calls derive their result from FPSCR, MSR and the MMCRs, so they come after these are
  // reset.
  RoundingModeUpdated(s);
  RecomputeFeatureFlags(s);

  s.instruction_cache.Reset(m_system.GetJitInterface());
  s.data_cache.Reset();
  mmu.ClearPageTableMappings();
}

// Reads or writes the state depending on the mode of p. The order and size of the fields are the
// stored format, so both directions must go through the same sequence.
void PowerPCManager::DoState(PointerWrap& p)
{
  PowerPCState& s = m_ppc_state;
  p.Do(s.gpr);
  p.Do(s.pc);
  p.Do(s.npc);
  p.Do(s.cr_fields.fields);
  p.Do(s.msr);
  p.Do(s.fpscr);
  p.Do(s.pending_exceptions);
  p.Do(s.cycles_left);
  p.Do(s.xer_ca);
  p.Do(s.xer_so_ov);
  p.Do(s.xer_stringctrl);
  p.DoBytes(s.ps.data(), sizeof(s.ps));
  // Kept from before the load overwrites the segment registers, so the MMU can be told whether
  // they changed; when not reading, it is told false.
  const std::array<u32, 16> old_sr = s.sr;
  p.Do(s.sr);
  p.Do(s.spr);
  p.DoBytes(s.soft_tlb.data(), sizeof(s.soft_tlb));
  p.Do(s.pagetable_base);
  p.Do(s.pagetable_hashmask);
  p.Do(s.pagetable_update_pending);
  p.Do(s.reserve);
  p.Do(s.reserve_address);

  s.instruction_cache.DoState(p);
  s.data_cache.DoState(p);
  m_system.GetMMU().DoState(p, p.IsReadMode() && old_sr != s.sr);

  if (p.IsReadMode())
  {
    // The loaded state may hold cache contents saved with the data cache enabled. With it disabled
    // here, they have to be flushed out to memory.
    if (!s.m_enable_dcache)
    {
      INFO_LOG_FMT(POWERPC, "Flushing data cache");
      s.data_cache.FlushAll();
    }
    // The host rounding mode and feature flags are not stored, so they are rebuilt from the loaded
    // registers.
    RoundingModeUpdated(s);
    RecomputeFeatureFlags(s);
    MMU& mmu = m_system.GetMMU();
    mmu.IBATUpdated();
    mmu.DBATUpdated();
  }

  m_system.GetJitInterface().DoState(p);
}

// With an injected core in place the new mode is only recorded; it takes effect when
// InjectCore(nullptr) selects the mode's core.
void PowerPCManager::SetMode(CoreMode mode)
{
  if (mode == m_mode)
    return;
  m_mode = mode;
  if (!m_cpu_core_base_is_injected)
    SelectCoreForMode(mode);
}

CoreMode PowerPCManager::GetMode() const
{
  return m_cpu_core_base_is_injected ? CoreMode::Interpreter : m_mode;
}

void PowerPCManager::SelectCoreForMode(CoreMode mode)
{
  switch (mode)
  {
  case CoreMode::Interpreter:
    m_cpu_core_base = &m_system.GetInterpreter();
    break;
  case CoreMode::JIT:
    m_cpu_core_base = m_system.GetJitInterface().GetCore();
    // m_mode stays JIT in this case, although the interpreter does the work.
    if (m_cpu_core_base == nullptr)
      m_cpu_core_base = &m_system.GetInterpreter();
    break;
  }
}

// Shuts down the previous injected core, if there is one, before installing the next. The mode's
// own core is merely set aside, and null without an injected core changes nothing.
void PowerPCManager::InjectCore(CPUCoreBase* core)
{
  if (m_cpu_core_base_is_injected)
    m_cpu_core_base->Shutdown();

  if (core != nullptr)
  {
    core->Init();
    m_cpu_core_base = core;
    m_cpu_core_base_is_injected = true;
  }
  else if (m_cpu_core_base_is_injected)
  {
    m_cpu_core_base_is_injected = false;
    SelectCoreForMode(m_mode);
  }
}

void PowerPCManager::RunCore()
{
  if (m_cpu_core_base != nullptr)
    m_cpu_core_base->Run();
}

void PowerPCManager::SingleStep()
{
  if (m_cpu_core_base != nullptr)
    m_cpu_core_base->SingleStep();
}

const char* PowerPCManager::GetCoreName() const
{
  return m_cpu_core_base != nullptr ? m_cpu_core_base->GetName() : "";
}

// Delivers at most one exception per call, the first in the order of this chain; the others stay
// pending for a later call. The exceptions tested here ignore MSR.EE, unlike those left to
// CheckExternalExceptions.
void PowerPCManager::CheckExceptions()
{
  PowerPCState& s = m_ppc_state;
  const u32 exceptions = s.pending_exceptions;

  // Entry for rows that jump to a vector: SRR0, SRR1, then the supervisor MSR.
  const auto enter = [&s](u32 srr0, u32 srr1, u32 vector, u32 bit)
  {
    s.spr[SPR_SRR0] = srr0;
    s.spr[SPR_SRR1] = srr1;
    s.msr = guest_exception_msr(s.msr);
    s.pc = s.npc = vector;
    s.pending_exceptions &= ~bit;
  };

  if ((exceptions & ExceptionBit::ISI) != 0)
  {
    enter(s.npc, guest_exception_srr1(s.msr) | kISISRR1Bits, EXCEPTION_ISI_VECTOR,
          ExceptionBit::ISI);
  }
  else if ((exceptions & ExceptionBit::Program) != 0)
  {
    // SRR1 already holds the cause bits when the exception is raised, so they are merged with the
    // MSR bits instead of being overwritten.
    enter(s.pc, s.spr[SPR_SRR1] | guest_exception_srr1(s.msr), EXCEPTION_PROGRAM_VECTOR,
          ExceptionBit::Program);
  }
  else if ((exceptions & ExceptionBit::SystemCall) != 0)
  {
    // Saves npc, so the handler returns behind the system call. The cases below save pc, so the
    // instruction runs again.
    enter(s.npc, guest_exception_srr1(s.msr), EXCEPTION_SYSTEM_CALL_VECTOR,
          ExceptionBit::SystemCall);
  }
  else if ((exceptions & ExceptionBit::FPUnavailable) != 0)
  {
    enter(s.pc, guest_exception_srr1(s.msr), EXCEPTION_FPU_UNAVAILABLE_VECTOR,
          ExceptionBit::FPUnavailable);
  }
  else if ((exceptions & ExceptionBit::FakeMemcheckHit) != 0)
  {
    // Drops the accompanying DSI too, so the guest sees no exception and pc stays where it is.
    s.pending_exceptions &= ~(ExceptionBit::FakeMemcheckHit | ExceptionBit::DSI);
  }
  else if ((exceptions & ExceptionBit::DSI) != 0)
  {
    enter(s.pc, guest_exception_srr1(s.msr), EXCEPTION_DSI_VECTOR, ExceptionBit::DSI);
  }
  else if ((exceptions & ExceptionBit::Alignment) != 0)
  {
    enter(s.pc, guest_exception_srr1(s.msr), EXCEPTION_ALIGNMENT_VECTOR, ExceptionBit::Alignment);
  }
  else
  {
    // Returns early because CheckExternalExceptions calls MSRUpdated itself when it delivers
    // something.
    CheckExternalExceptions();
    return;
  }
  MSRUpdated();
}

void PowerPCManager::CheckExternalExceptions()
{
  PowerPCState& s = m_ppc_state;
  const u32 exceptions = s.pending_exceptions;
  // With EE clear the bits stay pending until a later check finds it set.
  if (exceptions == 0 || (s.msr & MSR::EE) == 0)
    return;

  u32 bit = 0;
  u32 vector = 0;
  if ((exceptions & ExceptionBit::External) != 0)
  {
    bit = ExceptionBit::External;
    vector = EXCEPTION_EXTERNAL_VECTOR;
  }
  else if ((exceptions & ExceptionBit::PerformanceMonitor) != 0)
  {
    bit = ExceptionBit::PerformanceMonitor;
    vector = EXCEPTION_PERFORMANCE_MONITOR_VECTOR;
  }
  else if ((exceptions & ExceptionBit::Decrementer) != 0)
  {
    bit = ExceptionBit::Decrementer;
    vector = EXCEPTION_DECREMENTER_VECTOR;
  }
  else
  {
    // Reached when none of the three bits above is pending, for instance with only a DSI pending
    // on a direct call; nothing is cleared.
    ERROR_LOG_FMT(POWERPC, "Unknown EXTERNAL INTERRUPT exception: Exceptions == {:08x}",
                  exceptions);
    return;
  }

  s.spr[SPR_SRR0] = s.npc;
  // SRR1 must be taken from the old MSR, before the next statement replaces it.
  s.spr[SPR_SRR1] = guest_exception_srr1(s.msr);
  s.msr = guest_exception_msr(s.msr);
  s.pc = s.npc = vector;
  s.pending_exceptions &= ~bit;
  MSRUpdated();
}

void PowerPCManager::MSRUpdated()
{
  PowerPCState& s = m_ppc_state;
  // Replaces just the two translation bits; the performance-monitor flag does not depend on the
  // MSR.
  s.feature_flags = (s.feature_flags & FEATURE_FLAG_PERFMON) | ((s.msr >> 4) & 3);
  // A page table change made while data translation was off is caught up on here, once translation
  // is on.
  if ((s.msr & MSR::DR) != 0 && s.pagetable_update_pending)
    m_system.GetMMU().PageTableUpdated();
  m_system.GetJitInterface().UpdateMemoryBase();
}

// Instruction breakpoints are not part of this build: execution never stops at one.
bool PowerPCManager::CheckInstructionBreakPoint()
{
  const InstructionBreakPoint* bp = m_breakpoints.Find(m_ppc_state.pc);
  if (bp == nullptr || !bp->enabled)
    return false;
  // A condition that evaluates to 0 suppresses the log as well as the stop.
  if (bp->condition && bp->condition->Evaluate(m_system) == 0)
    return false;
  if (bp->log_hits)
  {
    const PowerPCState& s = m_ppc_state;
    NOTICE_LOG_FMT(MI,
                   "BP {:08x} {}({:08x} {:08x} {:08x} {:08x} {:08x} {:08x} {:08x} {:08x} {:08x} "
                   "{:08x}) LR={:08x}",
                   s.pc, m_system.GetPPCSymbolDB().DescribeAddress(s.pc), s.gpr[3], s.gpr[4],
                   s.gpr[5], s.gpr[6], s.gpr[7], s.gpr[8], s.gpr[9], s.gpr[10], s.gpr[11],
                   s.gpr[12], s.spr[SPR_LR]);
  }
  // A breakpoint that only logs lets execution continue.
  if (!bp->stop_on_hit)
    return false;
  m_system.GetCPU().Break();
  if (GDBStub::IsActive())
    GDBStub::TakeControl();
  return true;
}

void PowerPCManager::ScheduleCacheLineInvalidation(u32 address)
{
  // While the CPU runs on its own thread, the cache belongs to that thread: defer to it.
  if (m_system.GetCPU().GetState() == CPU::State::Running && !Core::IsCPUThread())
  {
    // The address travels as the event's userdata and comes back in InvalidateCacheThreadSafe,
    // where narrowing it to u32 loses nothing.
    m_system.GetCoreTiming().ScheduleEvent(0, m_invalidate_cache_thread_safe, address,
                                           CoreTiming::FromThread::NON_CPU);
    return;
  }
  m_ppc_state.instruction_cache.Invalidate(m_system.GetMemory(), m_system.GetJitInterface(),
                                           address);
}

void PowerPCManager::InvalidateCacheThreadSafe(u64 userdata, s64)
{
  m_ppc_state.instruction_cache.Invalidate(m_system.GetMemory(), m_system.GetJitInterface(),
                                           static_cast<u32>(userdata));
}

// Free functions that take the manager as an ordinary argument, so generated code can call them
// without a member function pointer.
void CheckExceptionsFromJIT(PowerPCManager& power_pc)
{
  power_pc.CheckExceptions();
}

void CheckExternalExceptionsFromJIT(PowerPCManager& power_pc)
{
  power_pc.CheckExternalExceptions();
}

bool CheckBreakPointsFromJIT(PowerPCManager& power_pc)
{
  return power_pc.CheckInstructionBreakPoint();
}
} // namespace PowerPC
