#pragma once

namespace Common
{
// True when the calling thread is the emulated CPU thread. The flag lives here so that the
// configuration store can ask without knowing the emulation core.
bool IsCPUThread();

// The emulated CPU thread calls these when it starts and when it ends.
void DeclareAsCPUThread();
void UndeclareAsCPUThread();
} // namespace Common
