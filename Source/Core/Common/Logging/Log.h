#pragma once

#include <fmt/core.h>

#include "Common/Logging/LogTypes.h"

namespace Common::Log
{
// Checks the type switch and the verbosity before formatting anything.
void GenericLogFmtImpl(LogLevel level, LogType type, const char* file, int line,
                       fmt::string_view format, const fmt::format_args& args);

template <typename... Args>
void GenericLogFormatted(LogLevel level, LogType type, const char* file, int line,
                         fmt::format_string<Args...> format, Args&&... args)
{
  GenericLogFmtImpl(level, type, file, line, format, fmt::make_format_args(args...));
}
} // namespace Common::Log

#define GENERIC_LOG_FMT(t, v, format, ...)                                                         \
  Common::Log::GenericLogFormatted(v, t, __FILE__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

#define NOTICE_LOG_FMT(t, ...)                                                                     \
  GENERIC_LOG_FMT(Common::Log::LogType::t, Common::Log::LogLevel::LNOTICE, __VA_ARGS__)
#define ERROR_LOG_FMT(t, ...)                                                                      \
  GENERIC_LOG_FMT(Common::Log::LogType::t, Common::Log::LogLevel::LERROR, __VA_ARGS__)
#define WARN_LOG_FMT(t, ...)                                                                       \
  GENERIC_LOG_FMT(Common::Log::LogType::t, Common::Log::LogLevel::LWARNING, __VA_ARGS__)
#define INFO_LOG_FMT(t, ...)                                                                       \
  GENERIC_LOG_FMT(Common::Log::LogType::t, Common::Log::LogLevel::LINFO, __VA_ARGS__)
#define DEBUG_LOG_FMT(t, ...)                                                                      \
  GENERIC_LOG_FMT(Common::Log::LogType::t, Common::Log::LogLevel::LDEBUG, __VA_ARGS__)
