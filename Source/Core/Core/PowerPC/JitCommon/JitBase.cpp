#include "Core/PowerPC/JitCommon/JitBase.h"

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitCommon/JitStackGuard.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

struct JitBase::OptionEntry
{
  bool JitBase::*member;
  const Config::Info<bool>* setting;
};

const std::array<JitBase::OptionEntry, 25> JitBase::s_options = {{
    {&JitBase::bJITOff, &Config::MAIN_DEBUG_JIT_OFF},
    {&JitBase::bJITLoadStoreOff, &Config::MAIN_DEBUG_JIT_LOAD_STORE_OFF},
    {&JitBase::bJITLoadStorelXzOff, &Config::MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF},
    {&JitBase::bJITLoadStorelwzOff, &Config::MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF},
    {&JitBase::bJITLoadStorelbzxOff, &Config::MAIN_DEBUG_JIT_LOAD_STORE_LBZX_OFF},
    {&JitBase::bJITLoadStoreFloatingOff, &Config::MAIN_DEBUG_JIT_LOAD_STORE_FLOATING_OFF},
    {&JitBase::bJITLoadStorePairedOff, &Config::MAIN_DEBUG_JIT_LOAD_STORE_PAIRED_OFF},
    {&JitBase::bJITFloatingPointOff, &Config::MAIN_DEBUG_JIT_FLOATING_POINT_OFF},
    {&JitBase::bJITIntegerOff, &Config::MAIN_DEBUG_JIT_INTEGER_OFF},
    {&JitBase::bJITPairedOff, &Config::MAIN_DEBUG_JIT_PAIRED_OFF},
    {&JitBase::bJITSystemRegistersOff, &Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF},
    {&JitBase::bJITBranchOff, &Config::MAIN_DEBUG_JIT_BRANCH_OFF},
    {&JitBase::bJITRegisterCacheOff, &Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF},
    {&JitBase::m_enable_profiling, &Config::MAIN_DEBUG_JIT_ENABLE_PROFILING},
    {&JitBase::m_enable_debugging, &Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED},
    {&JitBase::m_enable_branch_following, &Config::MAIN_JIT_FOLLOW_BRANCH},
    {&JitBase::m_enable_float_exceptions, &Config::MAIN_FLOAT_EXCEPTIONS},
    {&JitBase::m_enable_div_by_zero_exceptions, &Config::MAIN_DIV_BY_ZERO_EXCEPTIONS},
    {&JitBase::m_low_dcbz_hack, &Config::MAIN_LOW_DCBZ_HACK},
    {&JitBase::m_fprf, &Config::MAIN_FPRF},
    {&JitBase::m_accurate_nans, &Config::MAIN_ACCURATE_NANS},
    {&JitBase::m_accurate_fmadds, &Config::MAIN_ACCURATE_FMADDS},
    {&JitBase::m_fastmem_enabled, &Config::MAIN_FASTMEM},
    {&JitBase::m_page_table_fastmem_enabled, &Config::MAIN_PAGE_TABLE_FASTMEM},
    {&JitBase::m_accurate_cpu_cache_enabled, &Config::MAIN_ACCURATE_CPU_CACHE},
}};

JitBase::JitBase(Core::System& system)
    : analyzer(system.GetMMU()), m_system(system), m_ppc_state(system.GetPPCState()),
      m_mmu(system.GetMMU())
{
  m_registered_config_callback_id =
      static_cast<s64>(Config::AddCPUThreadConfigChangedCallback([this] { OnConfigChanged(); }));
}

JitBase::~JitBase()
{
  // The alternate stack must not outlive its memory on this thread.
  JitStackGuard::ReleaseGuarantee(m_alt_stack);
  if (m_registered_config_callback_id >= 0)
    Config::RemoveCPUThreadConfigChangedCallback(static_cast<u64>(m_registered_config_callback_id));
}

void JitBase::OnConfigChanged()
{
  for (const OptionEntry& option : s_options)
  {
    if (this->*option.member != Config::Get(*option.setting))
    {
      ClearCache();
      return;
    }
  }
}

bool JitBase::WantsPageTableMappings() const
{
  return m_fastmem_effective && m_page_table_fastmem_enabled;
}

void JitBase::RefreshConfig()
{
  const bool wanted_page_table_mappings = WantsPageTableMappings();
  for (const OptionEntry& option : s_options)
    this->*option.member = Config::Get(*option.setting);

  if (m_accurate_cpu_cache_enabled)
  {
    m_fastmem_enabled = false;
    m_low_dcbz_hack = false;
  }

  const bool any_memory_checks = !m_system.GetPowerPC().GetMemChecks().IsEmpty();
  m_fastmem_effective = m_fastmem_enabled && m_fastmem_arena_available &&
                        ((m_ppc_state.msr & MSR::DR) != 0 || !any_memory_checks);
  m_mmu_check_mode = m_system.IsMMUMode() || any_memory_checks || m_system.IsPauseOnPanicMode();
  analyzer.SetDebuggingEnabled(m_enable_debugging);
  analyzer.SetBranchFollowingEnabled(m_enable_branch_following);
  analyzer.SetFloatExceptionsEnabled(m_enable_float_exceptions);
  analyzer.SetDivByZeroExceptionsEnabled(m_enable_div_by_zero_exceptions);
  m_float_exceptions_effective = m_enable_float_exceptions;
  m_div_by_zero_exceptions_effective = m_enable_div_by_zero_exceptions;

  if (Config::Get(Config::MAIN_CPU_CORE) == PowerPC::CPUCore::StaticRecomp)
  {
    m_fastmem_enabled = false;
    m_page_table_fastmem_enabled = false;
    m_fastmem_effective = false;
  }

  if (WantsPageTableMappings() != wanted_page_table_mappings && Core::IsRunningOrStarting(m_system))
  {
    m_system.GetMMU().PageTableUpdated();
  }
}

bool JitBase::GetFloatExceptionFlags(const PPCAnalyst::CodeOp& op) const
{
  if (m_float_exceptions_effective)
    return (op.opinfo->flags & FL_FLOAT_EXCEPTION) != 0;
  if (m_div_by_zero_exceptions_effective)
    return (op.opinfo->flags & FL_FLOAT_DIV) != 0;
  return false;
}

void JitBase::CheckFastmemArena()
{
  m_fastmem_arena_available =
      Config::Get(Config::MAIN_FASTMEM_ARENA) && m_system.GetMemory().InitFastmemArena();
}

void JitBase::UpdateBlrCacheOption()
{
  m_enable_blr_cache = m_block_linking_enabled && !m_enable_debugging;
  m_cleanup_after_stackfault.store(false, std::memory_order_relaxed);
}

// Linux has no stack-guarantee call: an alternate signal stack of the same size keeps the fault
// handler runnable after the CPU thread's stack overflows.
void JitBase::ReserveStackGuarantee()
{
  if (!m_enable_blr_cache)
    return;
  if (!JitStackGuard::ReserveGuarantee(m_alt_stack))
  {
    PanicAlertFmt("Failed to set thread stack guarantee");
    m_enable_blr_cache = false;
    return;
  }
  if (m_stack_guard == nullptr)
    m_stack_guard = JitStackGuard::CloseGuard();
}

void JitBase::OpenStackGuard()
{
  if (m_stack_guard == nullptr)
    return;
  JitStackGuard::OpenGuard(m_stack_guard);
  m_stack_guard = nullptr;
}

// Without a guard no address is one: a null pointer is not a stack overflow.
bool JitBase::IsStackGuardAddress(uintptr_t address) const
{
  const auto guard = reinterpret_cast<uintptr_t>(m_stack_guard);
  return m_enable_blr_cache && guard != 0 && address - guard < JitStackGuard::kGuardSize;
}

// Runs inside the fault handler, so only signal-safe work: flags and the timing word. The
// forced check makes the running code leave at its next block exit, where the dispatcher sees
// the pending clean-up (RecoverFromStackFault) before any compiled code runs again.
bool JitBase::HandleStackFault()
{
  if (!m_enable_blr_cache || !Core::IsCPUThread())
    return false;

  m_enable_blr_cache = false;
  m_system.GetCoreTiming().ForceExceptionCheck(0);
  m_cleanup_after_stackfault.store(true, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return true;
}

void JitBase::RecoverFromStackFault()
{
  if (!m_cleanup_after_stackfault.load(std::memory_order_relaxed))
    return;
  WARN_LOG_FMT(POWERPC, "BLR cache disabled due to excessive BL in the emulated program.");
  // Dropping every block also drops the code that overflowed. The BLR cache is off now, so
  // the guard stays open until the options turn it on again and the next run closes it.
  ClearCache();
  m_cleanup_after_stackfault.store(false, std::memory_order_relaxed);
}

const u8* JitBase::DispatchThunk(JitBase& jit)
{
  JitBaseBlockCache* cache = jit.GetBlockCache();
  return cache != nullptr ? cache->Dispatch() : nullptr;
}

// Instruction breakpoints are not part of this build, so in debug mode no address stops a
// merge either.
bool JitBase::CanMergeNextInstructions(int count) const
{
  if (m_system.GetCPU().IsStepping() || js.instructionsLeft < count)
    return false;
  return true;
}

bool JitBase::CompileThunk(JitBase& jit, u32 address)
{
  if (jit.m_compile_stop && jit.m_compile_stop(address))
    return false;
  jit.Jit(address);
  return true;
}
