#pragma once

#include <string>
#include <string_view>

#include <fmt/core.h>

#include "Common/Logging/LogTypes.h"

namespace Common
{
enum class MsgType : int
{
  Information,
  Question,
  Warning,
  Critical,
};

using MsgAlertHandler = bool (*)(const char* caption, const char* text, bool yes_no, MsgType style);
using StringTranslator = std::string (*)(const char* text);

void RegisterMsgAlertHandler(MsgAlertHandler handler);
void RegisterStringTranslator(StringTranslator translator);

bool DefaultMsgHandler(const char* caption, const char* text, bool yes_no, MsgType style);
std::string IdentityTranslator(const char* text);

std::string TranslateString(const char* text);
// The translated format text with "{0}" replaced by the argument; a translation that is no
// valid format text is returned as it is.
std::string FormatTranslated(const char* format, std::string_view argument);

void SetAlertsEnabled(bool enabled);
// How many critical alerts the process has raised, shown or not: a run that raised one since it
// started ended on a fault, whatever state it stopped in.
unsigned CriticalAlertCount();
void SetAbortOnPanicAlert(bool should_abort);

// Logs the alert and shows it through the handler; returns the answer (true = Yes/continue).
bool MsgAlert(bool yes_no, MsgType style, Log::LogType log_type, const char* file, int line,
              std::string_view text);

bool MsgAlertFmtImpl(bool yes_no, MsgType style, Log::LogType log_type, const char* file, int line,
                     fmt::string_view format, const fmt::format_args& args);

template <typename... Args>
bool MsgAlertFormatted(bool yes_no, MsgType style, Log::LogType log_type, const char* file,
                       int line, fmt::format_string<Args...> format, Args&&... args)
{
  return MsgAlertFmtImpl(yes_no, style, log_type, file, line, format,
                         fmt::make_format_args(args...));
}

// The assertion report; returns true to continue after the assertion.
bool AssertionAlert(const char* condition, const char* file, int line, const char* function,
                    const char* log_file, int log_line);
// The same report with the caller's message in place of the generic first line.
bool AssertionMessageAlert(Log::LogType log_type, std::string_view message, const char* condition,
                           const char* file, int line, const char* function, const char* log_file,
                           int log_line);
} // namespace Common

#define GenericAlertFmt(yes_no, style, t, format, ...)                                             \
  Common::MsgAlertFormatted(yes_no, style, Common::Log::LogType::t, __FILE__, __LINE__,            \
                            format __VA_OPT__(, ) __VA_ARGS__)

#define PanicAlertFmt(format, ...)                                                                 \
  GenericAlertFmt(false, Common::MsgType::Warning, MASTER, format __VA_OPT__(, ) __VA_ARGS__)
#define PanicYesNoFmt(format, ...)                                                                 \
  GenericAlertFmt(true, Common::MsgType::Warning, MASTER, format __VA_OPT__(, ) __VA_ARGS__)
#define AskYesNoFmt(format, ...)                                                                   \
  GenericAlertFmt(true, Common::MsgType::Question, MASTER, format __VA_OPT__(, ) __VA_ARGS__)
#define CriticalAlertFmt(format, ...)                                                              \
  GenericAlertFmt(false, Common::MsgType::Critical, MASTER, format __VA_OPT__(, ) __VA_ARGS__)
#define SuccessAlertFmt(format, ...)                                                               \
  GenericAlertFmt(false, Common::MsgType::Information, MASTER, format __VA_OPT__(, ) __VA_ARGS__)

// Same as above, in a chosen log type.
#define PanicAlertFmtT(t, format, ...)                                                             \
  GenericAlertFmt(false, Common::MsgType::Warning, t, format __VA_OPT__(, ) __VA_ARGS__)
