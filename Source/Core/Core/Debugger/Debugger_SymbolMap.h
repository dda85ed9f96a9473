#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Logging/Log.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

namespace Orvex_Debugger
{
struct CallstackEntry
{
  // The whole formatted line.
  std::string name;
  u32 address = 0;
};

// The guest call chain from the stack pointer's back chain; entries are appended.
bool GetCallstack(const Core::CPUThreadGuard& guard, std::vector<CallstackEntry>& entries);
void PrintCallstack(const Core::CPUThreadGuard& guard, Common::Log::LogType type,
                    Common::Log::LogLevel level);
// Calls the visitor with the saved link register of each frame, at most 20.
void VisitStackFrames(const Core::CPUThreadGuard& guard,
                      const std::function<void(u32 saved_lr)>& visitor);
void LogGuestBytes(Core::System& system, Common::Log::LogType type, u32 address, u32 size);
} // namespace Orvex_Debugger
