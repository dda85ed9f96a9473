#pragma once

#include <set>

#include "Common/CommonTypes.h"

namespace Recompiler
{
class ModuleLayout;

// The d-form loads and stores in [begin, end) whose base register was last set, a few words
// before (in address order, back to a call or a return), from a lis of the uncached segment
// (0xC0000000 to 0xDFFFFFFF: the hardware registers, the gather pipe and the uncached mirrors),
// possibly with an ori or addi of its own value after it. Such an access most likely misses the
// guarded view, where each one would cost a fault: generated code tests them against RAM and calls
// the runtime for the rest. A guess either way changes only the speed.
std::set<u32> FindUncachedSegmentAccesses(const ModuleLayout& layout, u32 begin, u32 end);
} // namespace Recompiler
