#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Common/Logging/Log.h"
#include "Common/Logging/LogListener.h"

namespace Common::Log
{
enum class LogListenerID : int
{
  FileListener,
  ConsoleListener,
  LogWindowListener,

  NUMBER_OF_LISTENERS
};

// The process-wide log: filters by type and verbosity, builds the line and hands it to the
// enabled listeners. Switches come from the "Logger" settings.
class LogManager
{
public:
  static void Init();
  static void Shutdown();
  static LogManager* GetInstance();

  ~LogManager();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  bool IsEnabled(LogType type, LogLevel level) const;
  // Builds the line without filtering or shortening the path and hands it to the listeners.
  void LogWithFullPath(LogLevel level, LogType type, const char* file, int line, const char* msg);

  void LoadSettings();
  void SaveSettings();

  // Characters cut from the front of every source path: up to and including "source/core/"
  // (matched ignoring case, either separator) in the given path, or 0 when it has none.
  static std::size_t ComputePathCutLength(std::string_view own_path);

private:
  friend void GenericLogFmtImpl(LogLevel level, LogType type, const char* file, int line,
                                fmt::string_view format, const fmt::format_args& args);

  struct LogContainer
  {
    const char* short_name;
    const char* full_name;
    bool enabled;
  };

  LogManager();

  static constexpr std::size_t kNumListeners =
      static_cast<std::size_t>(LogListenerID::NUMBER_OF_LISTENERS);

  std::atomic<LogLevel> m_level{static_cast<LogLevel>(0)};
  u64 m_config_changed_callback_id = ~u64{0};
  std::array<LogContainer, static_cast<std::size_t>(LogType::NUMBER_OF_LOGS)> m_log{};
  std::array<std::unique_ptr<LogListener>, kNumListeners> m_listeners{};
  u32 m_listener_ids = 0;
  std::size_t m_path_cutoff_point = 0;
};
} // namespace Common::Log
