#pragma once

#include "Common/CommonTypes.h"

struct CPUState;
namespace PowerPC
{
struct PowerPCState;
}

// The special registers the context carries as plain words, in the one table that the copies
// between the PowerPC state and the context and the module's mfspr/mtspr callbacks share. XER
// is not among them: the context holds it composed, through the state's GetXER/SetXER.
namespace StaticRecomp
{
// The context's word for the register, or null when the context does not carry it.
u32* ContextSPR(CPUState& ctx, u32 spr);
void CopySPRsToContext(const PowerPC::PowerPCState& state, CPUState& ctx);
void CopySPRsToState(const CPUState& ctx, PowerPC::PowerPCState& state);
} // namespace StaticRecomp
