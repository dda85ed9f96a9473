#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include "Common/Logging/LogListener.h"

namespace Common::Log
{
// Appends every line to a file; never truncates or rotates it. Lines are dropped while the
// stream is bad (the file could not be opened or a write failed).
class FileLogListener final : public LogListener
{
public:
  explicit FileLogListener(const std::string& filename);

  void Log(LogLevel level, const char* text) override;

private:
  std::mutex m_log_lock;
  std::ofstream m_logfile;
};
} // namespace Common::Log
