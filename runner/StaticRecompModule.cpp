/*
 * Opens a recompiled game module from a shared library, or takes a record already in memory, and
 * stores its descriptor in the handle only after validation. Both ways close the handle first and
 * pass through ValidateStaticRecompModule. Since handle.record is set last, a failed attempt
 * leaves it null.
 */
#include "runner/StaticRecompModule.h"

#include <array>
#include <cstring>

#include "Core/PowerPC/StaticRecomp/StaticRecompModuleChecks.h"
#include "module/StaticRecompContract.h"

namespace corvane
{
namespace
{
// Indexed by the status number, so the order must match the MODULE_ constants.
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

// Closes the handle before reporting, so a failed open keeps neither library nor record. The
// reason is a validation status for Rejected and 0 for the other outcomes.
ModuleOpenResult Reject(StaticRecompModuleHandle& handle, u32 result, u32 reason)
{
  CloseStaticRecompModule(handle);
  return {result, reason};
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
  if (path == nullptr || !handle.library.Open(path))
    return Reject(handle, static_cast<u32>(ModuleOpen::LoadFailed), 0);
  const auto get_module = reinterpret_cast<StaticRecompGetModuleFn>(
      handle.library.GetSymbolAddress(STATICRECOMP_GET_MODULE_EXPORT));
  if (get_module == nullptr)
    return Reject(handle, static_cast<u32>(ModuleOpen::MissingExport), 0);
  // A null record needs no test here: the validator answers it with MODULE_NULL_ARGUMENT.
  const StaticRecompModuleDescriptor* record = get_module();
  const int status = ValidateStaticRecompModule(record, requirements);
  if (status != MODULE_OK)
    return Reject(handle, static_cast<u32>(ModuleOpen::Rejected), static_cast<u32>(status));
  handle.record = record;
  return {static_cast<u32>(ModuleOpen::Success), 0};
}

// Opens no library, so a rejection has nothing to undo and returns directly. Only the pointer is
// stored: the record must outlive its use through the handle.
ModuleOpenResult UseStaticRecompModuleRecord(StaticRecompModuleHandle& handle,
                                             const StaticRecompModuleDescriptor* record,
                                             const ModuleRequirements* requirements)
{
  CloseStaticRecompModule(handle);
  const int status = ValidateStaticRecompModule(record, requirements);
  if (status != MODULE_OK)
    return {static_cast<u32>(ModuleOpen::Rejected), static_cast<u32>(status)};
  handle.record = record;
  return {static_cast<u32>(ModuleOpen::Success), 0};
}

// Reports the first check that fails, so the order decides which status a record with several
// faults gets. The ABI version precedes the other fields because reading them relies on the layout
// it stands for.
int ValidateStaticRecompModule(const StaticRecompModuleDescriptor* record,
                               const ModuleRequirements* requirements)
{
  if (record == nullptr || requirements == nullptr)
    return MODULE_NULL_ARGUMENT;
  if (record->abi_version != STATICRECOMP_ABI_VERSION)
    return MODULE_ABI_MISMATCH;
  if (record->cpu_abi_version != requirements->cpu_abi_version)
    return MODULE_CPU_ABI_MISMATCH;
  if (record->cpu_state_size != requirements->cpu_state_size)
    return MODULE_CPU_STATE_SIZE_MISMATCH;
  if (!StaticRecomp::GameIdIsValid(record->game_id))
    return MODULE_INVALID_GAME_ID;
  // A null game_id in the requirements accepts a module for whichever valid game.
  if (requirements->game_id != nullptr && std::strcmp(requirements->game_id, record->game_id) != 0)
    return MODULE_GAME_ID_MISMATCH;
  if (record->execute == nullptr)
    return MODULE_MISSING_DISPATCH;
  if (record->code_ranges == nullptr || record->code_range_count == 0 ||
      !StaticRecomp::RangesAreOrdered(record->code_ranges, record->code_range_count))
  {
    return MODULE_INVALID_CODE_RANGES;
  }
  // SMC ranges are optional: a count of 0 passes even with a null pointer, whereas code ranges and
  // chunks must be present.
  if (record->smc_range_count != 0 &&
      (record->smc_ranges == nullptr ||
       !StaticRecomp::RangesAreOrdered(record->smc_ranges, record->smc_range_count)))
  {
    return MODULE_INVALID_SMC_RANGES;
  }
  // The null and count tests must precede the helpers that walk the tables. The tiling test comes
  // last, once chunks and code ranges are both known to be ordered.
  if (record->chunk_ranges == nullptr || record->chunk_count == 0 ||
      !StaticRecomp::RangesAreOrdered(record->chunk_ranges, record->chunk_count) ||
      record->chunk_hashes == nullptr || !StaticRecomp::ChunksTileCodeRanges(*record))
  {
    return MODULE_INVALID_CHUNKS;
  }
  if (!StaticRecomp::RelMetadataIsValid(*record, StaticRecomp::RelSectionEnd::Unchecked))
    return MODULE_INVALID_REL_METADATA;
  if (!StaticRecomp::RangesContain(record->code_ranges, record->code_range_count, record->entry))
    return MODULE_ENTRY_NOT_COVERED;
  return MODULE_OK;
}

const char* GetModuleStatusName(int status)
{
  // A negative status becomes a huge unsigned number, so one comparison covers both ends: -1 turns
  // into 4294967295 and gets the fallback text.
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
  // Cleared before the library closes, since the record may lie in memory that unloading takes
  // away.
  handle.record = nullptr;
  handle.library.Close();
}
} // namespace corvane
