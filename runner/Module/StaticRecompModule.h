#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "Common/Host/DynamicLibrary.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleChecks.h"

struct StaticRecompModuleDescriptor;

namespace corvane
{
// What the runner expects of a module record; the record layout version is fixed.
using ModuleRequirements = StaticRecomp::ModuleRequirements;

using ModuleOpen = StaticRecomp::ModuleOpen;

struct ModuleOpenResult
{
  u32 result = 0;
  // The module status of a rejected record, else 0.
  u32 reason = 0;
  // Why a library did not load (LoadFailed), for the user; null otherwise.
  const char* failure = nullptr;
};

enum ModuleStatus : int
{
  MODULE_OK = 0,
  MODULE_NULL_ARGUMENT = 1,
  MODULE_ABI_MISMATCH = 2,
  MODULE_CPU_ABI_MISMATCH = 3,
  MODULE_CPU_STATE_SIZE_MISMATCH = 4,
  MODULE_INVALID_GAME_ID = 5,
  MODULE_GAME_ID_MISMATCH = 6,
  MODULE_MISSING_DISPATCH = 7,
  MODULE_INVALID_CODE_RANGES = 8,
  MODULE_INVALID_SMC_RANGES = 9,
  MODULE_INVALID_CHUNKS = 10,
  MODULE_ENTRY_NOT_COVERED = 11,
  MODULE_INVALID_REL_METADATA = 12,
};

// A loaded module library with its validated record, or a record that lives in the process.
struct StaticRecompModuleHandle
{
  Common::DynamicLibrary library;
  const StaticRecompModuleDescriptor* record = nullptr;
};

std::unique_ptr<StaticRecompModuleHandle> CreateStaticRecompModuleHandle();
ModuleOpenResult OpenStaticRecompModule(StaticRecompModuleHandle& handle, const char* path,
                                        const ModuleRequirements* requirements);
ModuleOpenResult UseStaticRecompModuleRecord(StaticRecompModuleHandle& handle,
                                             const StaticRecompModuleDescriptor* record,
                                             const ModuleRequirements* requirements);
int ValidateStaticRecompModule(const StaticRecompModuleDescriptor* record,
                               const ModuleRequirements* requirements);
const char* GetModuleStatusName(int status);
const StaticRecompModuleDescriptor*
GetStaticRecompModuleRecord(const StaticRecompModuleHandle& handle);
void CloseStaticRecompModule(StaticRecompModuleHandle& handle);
} // namespace corvane
