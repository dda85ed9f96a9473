#pragma once

#include "Common/Logging/Log.h"

namespace Common::Log
{
// Receives finished log lines (UTF-8, NUL-terminated, ending with a line feed).
class LogListener
{
public:
  virtual ~LogListener() = default;
  virtual void Log(LogLevel level, const char* text) = 0;
};
} // namespace Common::Log
