// A guarded module's memory: the bases its chunk functions add guest addresses to, and the
// completion of an access that faults there.

#include <algorithm>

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
} // namespace

bool StaticRecompCore::PrepareGuardedMemory()
{
  m_guarded = m_module_record != nullptr &&
                      m_module_record->memory_access == STATICRECOMP_MEMORY_GUARDED &&
                      StaticRecomp::GuardViewBase() != nullptr
                  ? 1
                  : 0;
  m_module_text.clear();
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
  if (m_guarded == 0 || m_module_record == nullptr)
    return false;
  const uintptr_t ip = static_cast<uintptr_t>(ctx->GetIp());
  const auto text = std::find_if(m_module_text.begin(), m_module_text.end(),
                                 [ip](const StaticRecomp::HostRange& range)
                                 { return ip >= range.begin && ip < range.end; });
  if (text == m_module_text.end())
    return false;
  const auto access = StaticRecomp::DecodeGuardedAccess(reinterpret_cast<const u8*>(ip),
                                                        std::min(kLongestForm, text->end - ip));
  if (!access)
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

  // Through the guard view the module's own checked path performs the access (dropping the
  // reservation, telling the journal); any other fault goes to the context's callbacks, the
  // memory port, which decide it as the interpreter's access would.
  const bool checked = StaticRecomp::IsInGuardView(static_cast<uintptr_t>(base));
  const u32 ea = static_cast<u32>(index);
  const u8 size = access->size;
  if (access->store)
  {
    const u64 value = StaticRecomp::GuardedStoreValue(*access, ctx->GetReg(access->value_register));
    if (checked)
      m_module_record->checked_store(&m_context, ea, value, size);
    else if (m_context.write_fn != nullptr)
      m_context.write_fn(&m_context, ea, value, size);
  }
  else
  {
    u64 value = 0;
    if (checked)
      value = m_module_record->checked_load(&m_context, ea, size);
    else if (m_context.read_fn != nullptr)
      value = m_context.read_fn(&m_context, ea, size);
    ctx->SetReg(access->value_register, StaticRecomp::GuardedLoadResult(*access, value));
  }
  ctx->SetIp(ip + access->length);
  ++m_guarded_faults;
  return true;
}
