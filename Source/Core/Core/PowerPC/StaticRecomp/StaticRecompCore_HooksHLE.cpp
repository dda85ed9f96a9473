// The host functions that stand in for, or run in front of, guest functions (Core/HLE). The
// interpreter asks for them before each instruction; native code asks nothing, so the core
// asks where a dispatch starts and between dispatches, and the module's flagged calls leave
// native code at a hooked callee.

#include <algorithm>

#include "Core/CPUThreadGuard.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"

void StaticRecompCore::BindCallHooks()
{
  m_call_hooks = nullptr;
  m_hle_version.reset();
  if (m_module_library != nullptr && m_module_library->IsOpen())
  {
    m_call_hooks = static_cast<const StaticRecompCallHooks*>(
        m_module_library->GetSymbolAddress(STATICRECOMP_CALL_HOOKS_EXPORT));
  }
}

void StaticRecompCore::UnbindCallHooks()
{
  if (m_call_hooks != nullptr && m_call_hooks->flags != nullptr)
    std::fill_n(m_call_hooks->flags, m_call_hooks->count, u8{0});
  m_call_hooks = nullptr;
  m_hle_version.reset();
}

void StaticRecompCore::RefreshHLEHooks()
{
  const u64 version = HLE::GetHookMapVersion();
  if (m_hle_version == version)
    return;
  m_hle_version = version;
  // The chunk at hand was judged free of hooks under the old map.
  ForgetNativeChunk();

  // The interpreter's question, asked once per address: a hook derived from a symbol applies
  // only at the symbol's first word, and the fallback interpreter runs the debug-only ones too.
  PPCSymbolDB& symbols = m_system.GetPPCSymbolDB();
  m_hle_pcs.clear();
  m_hle_filter.fill(0);
  for (const u32 address : HLE::GetHookedAddresses())
  {
    if (!HLE::TryReplaceFunction(symbols, address, PowerPC::CoreMode::Interpreter))
      continue;
    m_hle_pcs.push_back(address);
    m_hle_filter[FilterBit(address) / 64] |= u64{1} << (FilterBit(address) % 64);
  }

  if (m_call_hooks == nullptr || m_call_hooks->flags == nullptr)
    return;
  for (u32 k = 0; k < m_call_hooks->count; ++k)
    m_call_hooks->flags[k] = IsHLEHookedPC(m_call_hooks->targets[k]) ? 1 : 0;
}

bool StaticRecompCore::IsListedHLEPC(u32 pc) const
{
  return std::binary_search(m_hle_pcs.begin(), m_hle_pcs.end(), pc);
}

bool StaticRecompCore::HasHLEHookIn(u32 begin, u32 end) const
{
  const auto first = std::lower_bound(m_hle_pcs.begin(), m_hle_pcs.end(), begin);
  return first != m_hle_pcs.end() && *first < end;
}

bool StaticRecompCore::RunHLEHook(u32 pc)
{
  const HLE::TryReplaceFunctionResult hook =
      HLE::TryReplaceFunction(m_system.GetPPCSymbolDB(), pc, PowerPC::CoreMode::Interpreter);
  if (!hook)
    return false;
  ++m_hle_calls;
  // The host function may write any register of the state.
  m_paired_singles_kept = 0;
  m_ppc_state.npc = pc + 4;
  {
    Core::CPUThreadGuard guard(m_system);
    HLE::Execute(guard, pc, hook.hook_index);
  }
  if (hook.type != HLE::HookType::Replace)
    return false;
  // As in the interpreter: one cycle, and on where the host function left the next address.
  m_ppc_state.pc = m_ppc_state.npc;
  m_ppc_state.cycles_left -= 1;
  return true;
}
