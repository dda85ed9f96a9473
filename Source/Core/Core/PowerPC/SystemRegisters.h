#pragma once

// The console's rules for the special-purpose registers: the value a read returns and every
// side effect of a write. Each CPU core calls these for the registers it does not handle
// itself, so the rules exist once.

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace PowerPC
{
struct PowerPCState;

// Whether the current privilege level may read or write the register. In problem state
// (MSR[PR]) only XER, LR, CTR and, for reads, the time base are open; any other access is a
// privileged-instruction program exception, raised by the caller, and does nothing.
bool IsSPRReadAllowed(const PowerPCState& state, u32 spr);
bool IsSPRWriteAllowed(const PowerPCState& state, u32 spr);

// mfspr: refreshes the registers that mirror other state (XER, DEC, the time base, WPAR, the
// user aliases of the performance counters) and returns the value the instruction gives.
u32 ReadSPR(Core::System& system, PowerPCState& state, u32 spr);

// mtspr: stores the value and applies the write's side effects in the MMU, the system timers,
// the gather pipe, the locked cache, the instruction cache and the performance monitor.
void WriteSPR(Core::System& system, PowerPCState& state, u32 spr, u32 value);
} // namespace PowerPC
