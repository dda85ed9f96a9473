#pragma once

namespace Common
{
// True when this x86-64 program runs through a translator on an ARM64 system.
bool HostRunsEmulated();
} // namespace Common
