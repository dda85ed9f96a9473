#pragma once

#include <fmt/core.h>

namespace Common::Log
{
// Values and order are part of the logger settings file's meaning (one key per short name).
enum class LogType : int
{
  ACHIEVEMENTS,
  ACTIONREPLAY,
  AUDIO,
  AI,
  BOOT,
  CP,
  COMMON,
  CONSOLE,
  CI,
  CORE,
  DIO,
  DSPHLE,
  DSPLLE,
  DSPMAILS,
  DSP,
  DVD,
  AMMB,
  AMMB_NET,
  JIT,
  EXI,
  FILEMON,
  FRAMEDUMP,
  GDB_STUB,
  GP,
  HOST_GPU,
  HSP,
  IOS,
  IOS_DI,
  IOS_ES,
  IOS_FS,
  IOS_NET,
  IOS_SD,
  IOS_SSL,
  IOS_STM,
  IOS_USB,
  IOS_WC24,
  IOS_WFS,
  IOS_WIIMOTE,
  MASTER,
  MI,
  MEMCARD_MANAGER,
  NETPLAY,
  HLE,
  OSREPORT,
  OSREPORT_HLE,
  PE,
  PI,
  POWERPC,
  SI,
  SI_AMBB,
  SI_CARD,
  SI_JVS,
  SP1,
  SYMBOLS,
  VIDEO,
  VI,
  WII_IPC,
  WIIMOTE,

  NUMBER_OF_LOGS
};

static_assert(static_cast<int>(LogType::NUMBER_OF_LOGS) == 58);

enum class LogLevel : int
{
  LNOTICE = 1,
  LERROR = 2,
  LWARNING = 3,
  LINFO = 4,
  LDEBUG = 5,
};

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
