/*
 * Both memory-patch entry points have empty bodies, so calling them changes nothing in memory.
 */
#include "DiscIO/RiivolutionPatcher.h"

namespace DiscIO::Riivolution
{
void ApplyBootMemoryPatches(const Core::CPUThreadGuard&, const std::vector<Patch>&) {}

void ApplyPatchesToLoadedRange(const Core::CPUThreadGuard&, const std::vector<Patch>&, u32, u32) {}
} // namespace DiscIO::Riivolution
