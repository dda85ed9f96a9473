#pragma once

#include <string>

#include "runner/RuntimeOptions.h"

struct StaticRecompModuleDescriptor;

namespace corvane::frontend
{
struct GameRootInfo;
}

namespace corvane::runner
{
// The one line two runners compare before they play together: build, game, module and mods.
// Nothing fails: a module or mod set that cannot be read is described as "rejected".
std::string ComputeNetplayFingerprint(const RuntimeOptions& options,
                                      const frontend::GameRootInfo& game);
// SHA-1 over the record's tables (no pointers, no code), 40 upper-case hexadecimal digits.
std::string HashModuleTables(const StaticRecompModuleDescriptor& record);
// SHA-1 over the scanned mod libraries' names and contents; "rejected" when the scan reports an
// error or a library cannot be read.
std::string DescribeModSet(const RuntimeOptions& options);
} // namespace corvane::runner
