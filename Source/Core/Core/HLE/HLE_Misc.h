#pragma once

namespace Core
{
class CPUThreadGuard;
}

namespace HLE
{
// Continues at the link register.
void ReturnToCaller(const Core::CPUThreadGuard& guard);
// A homebrew program asks to go back to its loader: stop the run.
void StopOnHomebrewReload(const Core::CPUThreadGuard& guard);
// The cheat code handler's first runs flush the instruction cache.
void GeckoHandlerCacheFlush(const Core::CPUThreadGuard& guard);
// Returns from the cheat code handler through the frame the cheat engine built.
void GeckoReturnFromHandler(const Core::CPUThreadGuard& guard);
} // namespace HLE
