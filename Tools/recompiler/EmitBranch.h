#pragma once

#include "Common/CommonTypes.h"

union UGeckoInstruction;

namespace Recompiler
{
struct OpcodeEntry;

// The target of a direct branch (an entry with kDirect) at pc.
u32 BranchTarget(const OpcodeEntry& entry, UGeckoInstruction inst, u32 pc);
} // namespace Recompiler
