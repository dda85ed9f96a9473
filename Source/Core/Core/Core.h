#pragma once

#include <functional>
#include <string_view>

#include "Common/CPUThread.h"

namespace Core
{
class System;

// True when the calling thread is the emulated CPU thread.
inline bool IsCPUThread()
{
  return Common::IsCPUThread();
}

// The emulated CPU thread calls this when it starts and when it ends.
inline void DeclareAsCPUThread()
{
  Common::DeclareAsCPUThread();
}

inline void UndeclareAsCPUThread()
{
  Common::UndeclareAsCPUThread();
}

// True while the emulated machine is up. Until the core has its own run state, the CPU
// manager's stands for it: the machine is up from its start-up to its shutdown.
bool IsRunningOrStarting(System& system);

// A short message for the player, dropped unless the machine is up and the text is printable.
// Until the on-screen display exists it goes to the log.
void DisplayMessage(std::string_view message, int time_in_ms);

// Runs job as the CPU thread: at once on the CPU thread; otherwise, while the CPU runs, queued
// for the CPU thread (the caller does not wait); else on the calling thread with the CPU
// parked.
void RunAsCPUThread(System& system, std::function<void()> job);
} // namespace Core
