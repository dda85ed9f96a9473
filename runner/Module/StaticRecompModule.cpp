/*
 * Opens a recompiled module, checks its descriptor against the host's requirements and keeps the
 * accepted descriptor in a handle. The descriptor comes from a library or straight from the
 * caller, and both ways go through ValidateStaticRecompModule. Each attempt closes the handle
 * first, so a failed one leaves it without a record.
 */
#include "runner/Module/StaticRecompModule.h"

#include <array>

namespace corvane
{
namespace
{
// GetModuleStatusName uses the status as the index, so the order must follow the status numbers,
// not the order of kStatusOrder.
constexpr std::array<const char*, 13> kStatusNames = {
    "ok",
    "null descriptor or requirements",
    "module ABI mismatch",
    "CPU ABI mismatch",
    "CPU state size mismatch",
    "invalid game ID",
    "game ID mismatch",
    "missing dispatch function",
    "invalid code ranges",
    "invalid SMC ranges",
    "invalid chunks",
    "entry point is not covered by code ranges",
    "invalid REL module metadata",
};

// The module status of each rule, in the order the pre-flight check reports them.
struct StatusRule
{
  // A set, so that several rules can share one status.
  StaticRecomp::ModuleRuleSet rules;
  ModuleStatus status;
};

using StaticRecomp::ModuleRule;
using StaticRecomp::RuleBit;

// The first row with a broken rule decides the status. If both the ABI version and the game ID are
// wrong, the result is MODULE_ABI_MISMATCH.
constexpr std::array<StatusRule, 12> kStatusOrder = {{
    {RuleBit(ModuleRule::Present), MODULE_NULL_ARGUMENT},
    {RuleBit(ModuleRule::AbiVersion), MODULE_ABI_MISMATCH},
    {RuleBit(ModuleRule::CpuAbiVersion), MODULE_CPU_ABI_MISMATCH},
    {RuleBit(ModuleRule::CpuStateSize), MODULE_CPU_STATE_SIZE_MISMATCH},
    {RuleBit(ModuleRule::GameIdFormat), MODULE_INVALID_GAME_ID},
    {RuleBit(ModuleRule::GameIdMatch), MODULE_GAME_ID_MISMATCH},
    {RuleBit(ModuleRule::Execute) | RuleBit(ModuleRule::MemoryAccess), MODULE_MISSING_DISPATCH},
    {RuleBit(ModuleRule::CodeTable) | RuleBit(ModuleRule::CodeOrder), MODULE_INVALID_CODE_RANGES},
    {RuleBit(ModuleRule::SmcRanges), MODULE_INVALID_SMC_RANGES},
    {RuleBit(ModuleRule::ChunkTable) | RuleBit(ModuleRule::ChunkOrder) |
         RuleBit(ModuleRule::ChunkHashes) | RuleBit(ModuleRule::ChunkTiling),
     MODULE_INVALID_CHUNKS},
    {RuleBit(ModuleRule::RelMetadata), MODULE_INVALID_REL_METADATA},
    {RuleBit(ModuleRule::EntryCovered), MODULE_ENTRY_NOT_COVERED},
}};
// A broken rule that no row names would be reported as MODULE_OK, so a new rule needs a row above.
static_assert(StaticRecomp::NamesEveryRule(kStatusOrder));

// Closes the library again, so the caller gets only the numbers and no pointer into it.
ModuleOpenResult Reject(StaticRecompModuleHandle& handle, u32 result, u32 reason)
{
  CloseStaticRecompModule(handle);
  return {result, reason, nullptr};
}
} // namespace

std::unique_ptr<StaticRecompModuleHandle> CreateStaticRecompModuleHandle()
{
  return std::make_unique<StaticRecompModuleHandle>();
}

ModuleOpenResult OpenStaticRecompModule(StaticRecompModuleHandle& handle, const char* path,
                                        const ModuleRequirements* requirements)
{
  CloseStaticRecompModule(handle);
  const StaticRecomp::OpenedModuleLibrary opened =
      StaticRecomp::OpenModuleLibrary(handle.library, path);
  if (opened.result == ModuleOpen::LoadFailed)
  {
    ModuleOpenResult result = Reject(handle, static_cast<u32>(ModuleOpen::LoadFailed), 0);
    result.failure = opened.failure;
    return result;
  }
  if (opened.result == ModuleOpen::MissingExport)
    return Reject(handle, static_cast<u32>(ModuleOpen::MissingExport), 0);
  const int status = ValidateStaticRecompModule(opened.record, requirements);
  if (status != MODULE_OK)
    return Reject(handle, static_cast<u32>(ModuleOpen::Rejected), static_cast<u32>(status));
  // Stored only after validation, so a record in the handle has met the requirements it was opened
  // with.
  handle.record = opened.record;
  return {static_cast<u32>(ModuleOpen::Success), 0, nullptr};
}

// No library is held here, so the caller must keep the record alive for as long as the handle
// refers to it.
ModuleOpenResult UseStaticRecompModuleRecord(StaticRecompModuleHandle& handle,
                                             const StaticRecompModuleDescriptor* record,
                                             const ModuleRequirements* requirements)
{
  CloseStaticRecompModule(handle);
  const int status = ValidateStaticRecompModule(record, requirements);
  if (status != MODULE_OK)
    return {static_cast<u32>(ModuleOpen::Rejected), static_cast<u32>(status), nullptr};
  handle.record = record;
  return {static_cast<u32>(ModuleOpen::Success), 0, nullptr};
}

int ValidateStaticRecompModule(const StaticRecompModuleDescriptor* record,
                               const ModuleRequirements* requirements)
{
  const StatusRule* broken = StaticRecomp::FirstBrokenEntry(
      kStatusOrder, StaticRecomp::FindBrokenModuleRules(record, requirements));
  return broken != nullptr ? broken->status : MODULE_OK;
}

const char* GetModuleStatusName(int status)
{
  // The cast turns a negative status into a large index: -1 becomes 4294967295 and gets the
  // unknown text.
  const auto index = static_cast<unsigned int>(status);
  return index < kStatusNames.size() ? kStatusNames[index] : "unknown module status";
}

const StaticRecompModuleDescriptor*
GetStaticRecompModuleRecord(const StaticRecompModuleHandle& handle)
{
  return handle.record;
}

void CloseStaticRecompModule(StaticRecompModuleHandle& handle)
{
  // The record may lie inside the library, so the pointer is dropped before the library closes.
  handle.record = nullptr;
  handle.library.Close();
}
} // namespace corvane
