#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

namespace DiscIO::Riivolution
{
// One enabled patch of a game-mod descriptor. No descriptor is read yet, so a patch carries
// its name only and changes neither files nor memory.
struct Patch
{
  std::string id;
};

// The memory patches that apply once the boot has finished.
void ApplyBootMemoryPatches(const Core::CPUThreadGuard& guard, const std::vector<Patch>& patches);
// The memory patches that apply to a RAM range the apploader has just loaded.
void ApplyPatchesToLoadedRange(const Core::CPUThreadGuard& guard, const std::vector<Patch>& patches,
                               u32 ram_address, u32 length);
} // namespace DiscIO::Riivolution
