#include "Common/MsgHandler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <unistd.h>

#include "Common/CommonTypes.h"
#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
MsgAlertHandler s_msg_handler = DefaultMsgHandler;
StringTranslator s_str_translator = IdentityTranslator;
bool s_alert_enabled = true;
bool s_abort_on_panic_alert = false;
std::atomic<unsigned> s_critical_alerts{0};

// One alert raised without end (a guest loop hitting the same bad access) once filled a disk
// through the log and standard error: each identical alert is shown this many times, then only
// counted.
constexpr u64 kRepeatsShown = 50;
// Distinct alerts followed at once; beyond them new alerts are shown uncounted.
constexpr size_t kRepeatsTracked = 256;
struct Repeat
{
  u64 count = 0;
  bool answer = true;
};
std::mutex s_repeats_mutex;
std::unordered_map<std::string, Repeat> s_repeats;

// The times the alert was raised, this one included; 0 when it is not followed.
u64 CountRepeat(const std::string& key, bool* answer)
{
  std::lock_guard lock(s_repeats_mutex);
  auto it = s_repeats.find(key);
  if (it == s_repeats.end())
  {
    if (s_repeats.size() >= kRepeatsTracked)
      return 0;
    it = s_repeats.emplace(key, Repeat{}).first;
  }
  *answer = it->second.answer;
  return ++it->second.count;
}

void RememberAnswer(const std::string& key, bool answer)
{
  std::lock_guard lock(s_repeats_mutex);
  if (const auto it = s_repeats.find(key); it != s_repeats.end())
    it->second.answer = answer;
}

struct Captions
{
  std::string information;
  std::string question;
  std::string warning;
  std::string critical;
};

const Captions& GetCaptions()
{
  static const Captions captions{
      TranslateString("Information"),
      TranslateString("Question"),
      TranslateString("Warning"),
      TranslateString("Critical"),
  };
  return captions;
}

struct StyleInfo
{
  const char* caption;
  Log::LogLevel level;
};

StyleInfo GetStyleInfo(MsgType style)
{
  const Captions& captions = GetCaptions();
  switch (style)
  {
  case MsgType::Information:
    return {captions.information.c_str(), Log::LogLevel::LINFO};
  case MsgType::Question:
    return {captions.question.c_str(), Log::LogLevel::LINFO};
  case MsgType::Warning:
    return {captions.warning.c_str(), Log::LogLevel::LWARNING};
  case MsgType::Critical:
    return {captions.critical.c_str(), Log::LogLevel::LERROR};
  }
  return {"Unhandled caption", Log::LogLevel::LINFO};
}
} // namespace

void RegisterMsgAlertHandler(MsgAlertHandler handler)
{
  s_msg_handler = handler;
  // Whoever shows the alerts now has seen none of them.
  std::lock_guard lock(s_repeats_mutex);
  s_repeats.clear();
}

void RegisterStringTranslator(StringTranslator translator)
{
  s_str_translator = translator;
}

// There is no message box on a headless host: the alert goes to stderr. A yes/no question is
// asked on the terminal when there is one; without a terminal nobody can answer, so the alert
// counts as not shown and execution continues, as with alerts disabled.
bool DefaultMsgHandler(const char* caption, const char* text, bool yes_no, MsgType)
{
  std::fprintf(stderr, "%s: %s\n", caption, text);
  if (!yes_no)
    return false;
  if (!isatty(STDIN_FILENO))
    return true;

  std::fputs("[y/N] ", stderr);
  std::fflush(stderr);
  char answer[16] = {};
  if (!std::fgets(answer, sizeof(answer), stdin))
    return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

std::string IdentityTranslator(const char* text)
{
  return text;
}

std::string TranslateString(const char* text)
{
  return s_str_translator ? s_str_translator(text) : std::string(text);
}

std::string FormatTranslated(const char* format, std::string_view argument)
{
  const std::string translated = TranslateString(format);
  try
  {
    return fmt::format(fmt::runtime(translated), argument);
  }
  catch (const fmt::format_error&)
  {
    return translated;
  }
}

void SetAlertsEnabled(bool enabled)
{
  s_alert_enabled = enabled;
}

unsigned CriticalAlertCount()
{
  return s_critical_alerts.load();
}

void SetAbortOnPanicAlert(bool should_abort)
{
  s_abort_on_panic_alert = should_abort;
}

bool MsgAlert(bool yes_no, MsgType style, Log::LogType log_type, const char* file, int line,
              std::string_view text)
{
  if (style == MsgType::Critical)
    s_critical_alerts.fetch_add(1);
  const StyleInfo info = GetStyleInfo(style);
  const std::string key = fmt::format("{}\n{}\n{}", info.caption, yes_no, text);
  bool last_answer = true;
  const u64 repeats = CountRepeat(key, &last_answer);
  // A repeat past the limit gets the answer its last showing got.
  if (repeats > kRepeatsShown)
    return last_answer;
  Log::GenericLogFormatted(info.level, log_type, file, line, "{}: {}", info.caption, text);
  if (repeats == kRepeatsShown)
  {
    Log::GenericLogFormatted(
        info.level, log_type, file, line,
        "The alert above was raised {} times; its further repeats are counted, "
        "not shown.",
        kRepeatsShown);
    std::fprintf(stderr,
                 "(this alert was raised %u times; its further repeats are counted, not shown)\n",
                 static_cast<unsigned>(kRepeatsShown));
  }

  if (style == MsgType::Warning && s_abort_on_panic_alert)
    std::abort();
  if (!s_msg_handler)
    return true;
  if (!s_alert_enabled && style != MsgType::Question && style != MsgType::Critical)
    return true;

  const std::string text_copy(text);
  const bool answer = s_msg_handler(info.caption, text_copy.c_str(), yes_no, style);
  RememberAnswer(key, answer);
  return answer;
}

bool MsgAlertFmtImpl(bool yes_no, MsgType style, Log::LogType log_type, const char* file, int line,
                     fmt::string_view format, const fmt::format_args& args)
{
  return MsgAlert(yes_no, style, log_type, file, line, fmt::vformat(format, args));
}

bool AssertionAlert(const char* condition, const char* file, int line, const char* function,
                    const char* log_file, int log_line)
{
  return AssertionMessageAlert(Log::LogType::MASTER, "An error occurred.", condition, file, line,
                               function, log_file, log_line);
}

bool AssertionMessageAlert(Log::LogType log_type, std::string_view message, const char* condition,
                           const char* file, int line, const char* function, const char* log_file,
                           int log_line)
{
  return MsgAlertFormatted(true, MsgType::Warning, log_type, log_file, log_line,
                           "{}\n\n  Condition: {}\n  File: {}\n  Line: {}\n  "
                           "Function: {}\n\nIgnore and continue?",
                           message, condition, file, line, function);
}
} // namespace Common
