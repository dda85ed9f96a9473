// A guarded module's memory: the bases its chunk functions add guest addresses to, and the
// completion of an access that faults there.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/MemTools.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"
#include "Core/System.h"

namespace
{
// The longest guarded form: operand-size prefix, REX, three opcode bytes, ModRM, SIB, disp8.
constexpr std::size_t kLongestForm = 8;
constexpr u8 kStackPointer = 4;

// The access the fault handler took, for the resume routine that completes it.
struct PendingFault
{
  StaticRecompCore* core = nullptr;
  StaticRecomp::GuardedAccess access;
  u32 ea = 0;
  bool checked = false;
  uintptr_t resume = 0;
};
// Per thread: the routine runs on the thread that faulted, before anything else there can fault.
// Initial-exec, so that the handler's use allocates nothing.
constinit thread_local PendingFault t_pending __attribute__((tls_model("initial-exec")));
} // namespace

bool StaticRecompCore::PrepareGuardedMemory()
{
  m_guarded = m_module_record != nullptr &&
                      m_module_record->memory_access == STATICRECOMP_MEMORY_GUARDED &&
                      StaticRecomp::GuardViewBase() != nullptr
                  ? 1
                  : 0;
  m_module_text.clear();
  m_resume_routine = reinterpret_cast<uintptr_t>(StaticRecomp::GuardedResumeRoutine());
  if (m_guarded != 0 && m_resume_routine == 0)
  {
    WARN_LOG_FMT(POWERPC, "StaticRecomp: this host cannot resume a faulting guarded access; the "
                          "module's guarded accesses are not taken.");
    m_guarded = 0;
  }
  if (m_guarded == 0)
    return false;
  m_module_text =
      StaticRecomp::FindImageText(reinterpret_cast<const void*>(m_module_record->execute));
  Memory::MemoryManager& memory = m_system.GetMemory();
  if (!Config::Get(Config::MAIN_FASTMEM_ARENA) || !memory.IsInitialized() ||
      !memory.InitFastmemArena())
  {
    WARN_LOG_FMT(POWERPC, "StaticRecomp: no fast-memory arena; every guest access of the module "
                          "takes the checked path through the fault handler.");
    return false;
  }
  // The view follows the data BATs from here on; map what they hold now.
  memory.UpdateDBATMappings(m_mmu.GetDBATTable());
  return true;
}

bool StaticRecompCore::IsInModuleText(uintptr_t address) const
{
  return std::any_of(m_module_text.begin(), m_module_text.end(),
                     [address](const StaticRecomp::HostRange& range)
                     { return address >= range.begin && address < range.end; });
}

bool StaticRecompCore::HandleFault(uintptr_t access_address, SContext* ctx)
{
  if (m_guarded == 0 || m_module_record == nullptr || m_resume_routine == 0)
    return false;
  const uintptr_t ip = static_cast<uintptr_t>(ctx->GetIp());
  const auto text = std::find_if(m_module_text.begin(), m_module_text.end(),
                                 [ip](const StaticRecomp::HostRange& range)
                                 { return ip >= range.begin && ip < range.end; });
  if (text == m_module_text.end())
    return false;
  const auto access = StaticRecomp::DecodeGuardedAccess(reinterpret_cast<const u8*>(ip),
                                                        std::min(kLongestForm, text->end - ip));
  // The resume routine does not give the stack pointer back as a value register.
  if (!access || access->value_register == kStackPointer)
    return false;

  // Only an access through one of the bases this core gave the module, at the address it faulted
  // on, is a guarded access; anything else is a fault of the module's own.
  const u64 base = ctx->GetReg(access->base_register);
  const u64 index = ctx->GetReg(access->index_register);
  const u64 load_base = reinterpret_cast<uintptr_t>(m_context.guarded_base);
  const u64 store_base = reinterpret_cast<uintptr_t>(m_context.guarded_store_base);
  if ((base != load_base && base != store_base) || index > 0xFFFFFFFF ||
      access_address < base + index || access_address >= base + index + access->size)
  {
    return false;
  }

  // Nothing more happens in the signal: the thread goes on in the resume routine, which completes
  // the access as an ordinary call of its own.
  t_pending.core = this;
  t_pending.access = *access;
  t_pending.ea = static_cast<u32>(index);
  t_pending.checked = StaticRecomp::IsInGuardView(static_cast<uintptr_t>(base));
  t_pending.resume = ip + access->length;
  ctx->SetIp(m_resume_routine);
  return true;
}

void StaticRecompCore::CompletePendingFault(StaticRecomp::GuardedFaultFrame& frame)
{
  const PendingFault pending = t_pending;
  t_pending = PendingFault{};
  if (pending.core == nullptr)
  {
    // Only the fault handler sends a thread here, with an access to complete.
    std::fputs("StaticRecomp: the guarded resume routine ran with no access to complete\n", stderr);
    std::abort();
  }
  // First, so that a backtrace taken in the port's call leads into the interrupted code.
  frame.resume = pending.resume;
  StaticRecompCore& core = *pending.core;
  const StaticRecomp::GuardedAccess& access = pending.access;
  // Through the guard view the module's own checked path performs the access (dropping the
  // reservation, telling the journal); any other fault goes to the context's callbacks, the
  // memory port, which decide it as the interpreter's access would.
  u64& value_register = frame.gpr[access.value_register];
  if (access.store)
  {
    const u64 value = StaticRecomp::GuardedStoreValue(access, value_register);
    if (pending.checked)
      core.m_module_record->checked_store(&core.m_context, pending.ea, value, access.size);
    else if (core.m_context.write_fn != nullptr)
      core.m_context.write_fn(&core.m_context, pending.ea, value, access.size);
  }
  else
  {
    u64 value = 0;
    if (pending.checked)
      value = core.m_module_record->checked_load(&core.m_context, pending.ea, access.size);
    else if (core.m_context.read_fn != nullptr)
      value = core.m_context.read_fn(&core.m_context, pending.ea, access.size);
    value_register = StaticRecomp::GuardedLoadResult(access, value);
  }
  ++core.m_guarded_faults;
}

// The resume routine's call (an assembler routine, so with C linkage), on the hosts that have
// the routine.
#if defined(__x86_64__) && defined(__linux__)
extern "C" __attribute__((visibility("hidden"))) void
staticrecomp_complete_guarded_fault(StaticRecomp::GuardedFaultFrame* frame)
{
  StaticRecompCore::CompletePendingFault(*frame);
}
#endif
