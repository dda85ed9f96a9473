#pragma once

#include "Common/Logging/LogListener.h"

namespace Common::Log
{
// The "console" listener: copies every line to the host's debugger output.
class DebuggerLogListener final : public LogListener
{
public:
  DebuggerLogListener() = default;

  void Log(LogLevel level, const char* text) override;
};
} // namespace Common::Log
