/*
 * Maps guest instruction addresses to the host functions in kOSPatches. Reload builds the map
 * afresh: the fixed addresses go in first, then PatchFunctions adds those found through the symbol
 * database. TryReplaceFunction turns an address into a hook type and table index, and Execute and
 * ExecuteFromJIT run the function at such an index. Hooking or unhooking a single address also
 * invalidates its instruction cache line and raises the map's version.
 */
#include "Core/HLE/HLE.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HLE/HLE_Misc.h"
#include "Core/HLE/HLE_OS.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace HLE
{
namespace
{
using HookFlag::Always;
using HookFlag::DebugOnly;
using HookFlag::FixedAddress;
using HookType::OnEntry;
using HookType::Replace;

// clang-format off
constexpr std::array<Hook, kNumberOfHooks> kOSPatches{{
    {"FAKE_TO_SKIP_0",               HLE::ReturnToCaller,           Replace, Always},
    {"HBReload",                     HLE::StopOnHomebrewReload,     Replace, FixedAddress},
    {"OSPanic",                      HLE_OS::HLE_OSPanic,           Replace, DebugOnly},
    {"JUTWarningConsole_f",          HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"OSReport",                     HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"DEBUGPrint",                   HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"WUD_DEBUGPrint",               HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"__DSP_debug_printf",           HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"vprintf",                      HLE_OS::HLE_DebugVPrint,       OnEntry, DebugOnly},
    {"printf",                       HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"vdprintf",                     HLE_OS::HLE_FdVPrint,          OnEntry, DebugOnly},
    {"dprintf",                      HLE_OS::HLE_FdPrint,           OnEntry, DebugOnly},
    {"vfprintf",                     HLE_OS::HLE_FileVPrint,        OnEntry, DebugOnly},
    {"fprintf",                      HLE_OS::HLE_FilePrint,         OnEntry, DebugOnly},
    {"nlPrintf",                     HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"DWC_Printf",                   HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"RANK_Printf",                  HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"puts",                         HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"___blank",                     HLE_OS::HLE_DebugPrint,        OnEntry, DebugOnly},
    {"__write_console",              HLE_OS::HLE_write_console,     OnEntry, DebugOnly},
    {"GeckoCodehandler",             HLE::GeckoHandlerCacheFlush,   OnEntry, FixedAddress},
    {"GeckoHandlerReturnTrampoline", HLE::GeckoReturnFromHandler,   Replace, FixedAddress},
    {"AppLoaderReport",              HLE_OS::HLE_DebugPrint,        OnEntry, FixedAddress},
}};
// clang-format on

// Guest instruction address -> hook index. Changed only while no guest code runs.
std::map<u32, u32> s_hooked_addresses;
// It only grows, even when a change restores an earlier map, so equal values mean that nothing
// changed in between.
u64 s_hook_map_version = 0;

// Names are compared whole and with case. Starting at 1 keeps entry 0 out of reach, the index that
// TryReplaceFunction and Execute treat as no hook.
std::optional<u32> FindHook(std::string_view name, u32 first)
{
  for (u32 i = first; i < kNumberOfHooks; ++i)
  {
    if (name == kOSPatches[i].name)
      return i;
  }
  return std::nullopt;
}

// Every change of the map invalidates the line of its address, and so counts here.
void InvalidateLine(Core::System& system, u32 address)
{
  ++s_hook_map_version;
  system.GetPPCState().instruction_cache.Invalidate(system.GetMemory(), system.GetJitInterface(),
                                                    address);
}
} // namespace

void Patch(Core::System& system, u32 address, std::string_view hook_name)
{
  // An unknown name leaves the map untouched without a message. An address already hooked takes
  // the new entry, since the map holds one index per address.
  const std::optional<u32> index = FindHook(hook_name, 1);
  if (!index)
    return;
  s_hooked_addresses[address] = *index;
  InvalidateLine(system, address);
}

void PatchFunctions(Core::System& system)
{
  // Symbol hooks go first, or functions that have since moved would stay hooked at their old
  // addresses. Fixed hooks stay, because the second loop never derives them again.
  for (auto it = s_hooked_addresses.begin(); it != s_hooked_addresses.end();)
  {
    if (kOSPatches[it->second].flags == FixedAddress)
    {
      ++it;
      continue;
    }
    InvalidateLine(system, it->first);
    it = s_hooked_addresses.erase(it);
  }

  PPCSymbolDB& symbols = system.GetPPCSymbolDB();
  for (u32 i = 1; i < kNumberOfHooks; ++i)
  {
    if (kOSPatches[i].flags == FixedAddress)
      continue;
    for (const Common::Symbol* symbol : symbols.FindSymbolsByName(kOSPatches[i].name))
    {
      // Every instruction word of the symbol gets an entry. The 64-bit end keeps the loop right at
      // the top of the address space: 0xFFFFFFF0 plus 0x10 is 0x100000000, where 32 bits would
      // give 0 and hook nothing.
      for (u64 address = symbol->address; address < u64{symbol->address} + symbol->size;
           address += 4)
      {
        s_hooked_addresses[static_cast<u32>(address)] = i;
        InvalidateLine(system, static_cast<u32>(address));
      }
      INFO_LOG_FMT(HLE, "Patching {} {:08x}", kOSPatches[i].name, symbol->address);
    }
  }
}

void Reload(Core::System& system)
{
  // PatchFunctions keeps fixed hooks, so without this an HBReload hook set while cheats were off
  // would survive into a run with cheats on.
  ClearHookMap();
  if (!system.IsMIOS())
  {
    // With cheats on, the Gecko handler area starts at 0x80001800, so the reload hook takes that
    // address only when they are off. The 8 letters go right behind the hooked instruction,
    // without a terminating zero.
    if (!Config::Get(Config::MAIN_ENABLE_CHEATS))
    {
      Patch(system, 0x80001800, "HBReload");
      system.GetMemory().CopyToEmu(0x00001804, "STUBHAXX", 8);
    }
    Patch(system, 0x800018A8, "GeckoCodehandler");
    Patch(system, 0x80002FFC, "GeckoHandlerReturnTrampoline");
  }
  PatchFunctions(system);
}

void ClearHookMap()
{
  s_hooked_addresses.clear();
  ++s_hook_map_version;
}

u32 UnpatchByName(Core::System& system, std::string_view hook_name)
{
  const std::optional<u32> index = FindHook(hook_name, 0);
  if (!index)
    return 0;

  if (kOSPatches[*index].flags == FixedAddress)
  {
    // The whole map is walked for the index, as a fixed hook has no symbol to look up. The map is
    // sorted, so the address returned is the highest one.
    u32 address = 0;
    for (auto it = s_hooked_addresses.begin(); it != s_hooked_addresses.end();)
    {
      if (it->second != *index)
      {
        ++it;
        continue;
      }
      address = it->first;
      InvalidateLine(system, address);
      it = s_hooked_addresses.erase(it);
    }
    return address;
  }

  const std::vector<Common::Symbol*> symbols = system.GetPPCSymbolDB().FindSymbolsByName(hook_name);
  if (symbols.empty())
    return 0;
  const Common::Symbol& symbol = *symbols.front();
  // Clears the body as well as the entry point, since PatchFunctions hooked each word.
  for (u64 address = symbol.address; address < u64{symbol.address} + symbol.size; address += 4)
  {
    s_hooked_addresses.erase(static_cast<u32>(address));
    InvalidateLine(system, static_cast<u32>(address));
  }
  return symbol.address;
}

u32 UnpatchRange(Core::System& system, u32 start_addr, u32 end_addr)
{
  u32 count = 0;
  // The map's order lets the walk start at the first hook not below start_addr. The end is
  // excluded: for 0x80001000 and 0x80001008, a hook at 0x80001004 goes and one at 0x80001008
  // stays.
  for (auto it = s_hooked_addresses.lower_bound(start_addr);
       it != s_hooked_addresses.end() && it->first < end_addr;)
  {
    INFO_LOG_FMT(HLE, "Unpatch HLE hooks [{:08x};{:08x}): {} at {:08x}", start_addr, end_addr,
                 kOSPatches[it->second].name, it->first);
    // This must come before the erase, which destroys the entry that holds the address.
    InvalidateLine(system, it->first);
    it = s_hooked_addresses.erase(it);
    ++count;
  }
  return count;
}

bool IsHookMapEmpty()
{
  return s_hooked_addresses.empty();
}

u64 GetHookMapVersion()
{
  return s_hook_map_version;
}

std::vector<u32> GetHookedAddresses()
{
  std::vector<u32> addresses;
  addresses.reserve(s_hooked_addresses.size());
  for (const auto& [address, index] : s_hooked_addresses)
    addresses.push_back(address);
  return addresses;
}

TryReplaceFunctionResult TryReplaceFunction(PPCSymbolDB& ppc_symbol_db, u32 address,
                                            PowerPC::CoreMode mode)
{
  const auto it = s_hooked_addresses.find(address);
  if (it == s_hooked_addresses.end() || it->second == 0)
    return {};
  const Hook& hook = kOSPatches[it->second];
  if (hook.flags != FixedAddress)
  {
    // A symbol hook counts only at the symbol's first instruction; the other words of the body are
    // in the map but give an empty result. The lookup happens on each call, so a hook whose symbol
    // has gone gives nothing either.
    const Common::Symbol* symbol = ppc_symbol_db.SymbolContaining(address);
    if (!symbol || symbol->address != address)
      return {};
  }
  if (hook.type != OnEntry && hook.type != Replace)
    return {};
  if (hook.flags == DebugOnly && !Config::IsDebuggingEnabled() &&
      mode != PowerPC::CoreMode::Interpreter)
  {
    return {};
  }
  return {hook.type, it->second};
}

void Execute(const Core::CPUThreadGuard& guard, u32, u32 hook_index)
{
  // The index is in the low 20 bits, so 0x100014 runs entry 20.
  hook_index &= 0xFFFFF;
  if (hook_index == 0 || hook_index >= kNumberOfHooks)
  {
    PanicAlertFmt("HLE system tried to call an undefined HLE function {}.", hook_index);
    return;
  }
  kOSPatches[hook_index].function(guard);
}

void ExecuteFromJIT(u32 current_pc, u32 hook_index, Core::System& system)
{
  // The caller passes no guard, so the one that hook functions need is made here.
  ASSERT(Core::IsCPUThread());
  Core::CPUThreadGuard guard(system);
  Execute(guard, current_pc, hook_index);
}

const Hook& GetHookByIndex(u32 index)
{
  // There is no range check: the index must be below kNumberOfHooks, as one from
  // TryReplaceFunction is.
  return kOSPatches[index];
}
} // namespace HLE
