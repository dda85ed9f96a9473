#include "Common/Logging/FileLogListener.h"

#include "Common/Text/StringUtil.h"

namespace Common::Log
{
FileLogListener::FileLogListener(const std::string& filename)
    : m_logfile(UTF8ToNativeString(filename), std::ios::out | std::ios::app)
{
}

void FileLogListener::Log(LogLevel, const char* text)
{
  std::lock_guard lock(m_log_lock);
  if (!m_logfile.good())
    return;
  m_logfile << text << std::flush;
}
} // namespace Common::Log
