#pragma once

#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

class PPCSymbolDB;

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

namespace PowerPC
{
enum class CoreMode : u32;
}

namespace HLE
{
using HookFunction = void (*)(const Core::CPUThreadGuard&);

enum class HookType : u32
{
  None = 0,
  // The host function runs, then the guest function from its first instruction.
  OnEntry = 1,
  // The host function stands in for the whole guest function.
  Replace = 2,
};

enum class HookFlag : u32
{
  Always = 0,
  // Only in the interpreter or with debugging enabled.
  DebugOnly = 1,
  // Installed at a fixed address, never derived from symbols.
  FixedAddress = 2,
};

struct Hook
{
  char name[128];
  HookFunction function;
  HookType type;
  HookFlag flags;
};

struct TryReplaceFunctionResult
{
  HookType type = HookType::None;
  u32 hook_index = 0;

  explicit operator bool() const { return type != HookType::None; }
};

// Hooks the guest instruction at address with the table entry of that name (entries 1-22).
void Patch(Core::System& system, u32 address, std::string_view hook_name);
// Re-derives the hooks of every guest symbol named like a table entry.
void PatchFunctions(Core::System& system);
// Clears the map and installs the fixed and the symbol hooks again.
void Reload(Core::System& system);
void ClearHookMap();
// Removes the hooks of that name; the address of the last one removed (fixed hooks) or of the
// symbol unhooked, else 0.
u32 UnpatchByName(Core::System& system, std::string_view hook_name);
// Removes the hooks in [start, end); returns how many.
u32 UnpatchRange(Core::System& system, u32 start_addr, u32 end_addr);

TryReplaceFunctionResult TryReplaceFunction(PPCSymbolDB& ppc_symbol_db, u32 address,
                                            PowerPC::CoreMode mode);
// True when no address is hooked, so that the cores can skip the lookup.
bool IsHookMapEmpty();
// Changes with every change of the map, so that a core can keep its own view of it.
u64 GetHookMapVersion();
// The hooked addresses in ascending order.
std::vector<u32> GetHookedAddresses();

void Execute(const Core::CPUThreadGuard& guard, u32 current_pc, u32 hook_index);
void ExecuteFromJIT(u32 current_pc, u32 hook_index, Core::System& system);

const Hook& GetHookByIndex(u32 index);
// The number of table entries.
constexpr u32 kNumberOfHooks = 23;
} // namespace HLE
