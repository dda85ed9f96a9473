#include "Common/Logging/LogManager.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/DebuggerLogListener.h"
#include "Common/Logging/FileLogListener.h"
#include "Common/Text/StringUtil.h"

namespace Common::Log
{
namespace
{
const Config::Info<int> LOGGER_VERBOSITY{{Config::System::Logger, "Options", "Verbosity"}, 1};

struct ListenerSetting
{
  LogListenerID id;
  const char* key;
  bool default_value;
};

constexpr std::array<ListenerSetting, 3> kListenerSettings{{
    {LogListenerID::FileListener, "WriteToFile", false},
    {LogListenerID::ConsoleListener, "WriteToConsole", true},
    {LogListenerID::LogWindowListener, "WriteToWindow", true},
}};

struct LogTypeNames
{
  const char* short_name;
  const char* full_name;
};

// Indexed by LogType; the short name is also the type's key in the "Logs" section.
constexpr std::array<LogTypeNames, static_cast<std::size_t>(LogType::NUMBER_OF_LOGS)> kLogTypeNames{
    {
        {"RetroAchievements", "Achievements"},
        {"ActionReplay", "Action Replay"},
        {"Audio", "Audio Emulator"},
        {"AI", "Audio Interface"},
        {"BOOT", "Boot"},
        {"CP", "Command Processor"},
        {"COMMON", "Common"},
        {"CONSOLE", "Orvex Console"},
        {"CI", "Controller Interface"},
        {"CORE", "Core"},
        {"DIO", "Disc IO"},
        {"DSPHLE", "DSP HLE"},
        {"DSPLLE", "DSP LLE"},
        {"DSPMails", "DSP Mails"},
        {"DSP", "DSP Interface"},
        {"DVD", "DVD Interface"},
        {"AMMB", "AMMB Interface"},
        {"AMMB_NET", "AMMB - Network"},
        {"JIT", "JIT Dynamic Recompiler"},
        {"EXI", "Expansion Interface"},
        {"FileMon", "File Monitor"},
        {"FRAMEDUMP", "FrameDump"},
        {"GDB_STUB", "GDB Stub"},
        {"GP", "GatherPipe FIFO"},
        {"Host GPU", "Host GPU"},
        {"HSP", "High-Speed Port"},
        {"IOS", "IOS"},
        {"IOS_DI", "IOS - Drive Interface"},
        {"IOS_ES", "IOS - ETicket Services"},
        {"IOS_FS", "IOS - Filesystem Services"},
        {"IOS_NET", "IOS - Network"},
        {"IOS_SD", "IOS - SDIO"},
        {"IOS_SSL", "IOS - SSL"},
        {"IOS_STM", "IOS - State Transition Manager"},
        {"IOS_USB", "IOS - USB"},
        {"IOS_WC24", "IOS - WiiConnect24"},
        {"IOS_WFS", "IOS - WFS"},
        {"IOS_WIIMOTE", "IOS - Wii Remote"},
        {"MASTER", "Master Log"},
        {"MI", "Memory Interface & Memory Map"},
        {"MemCard Manager", "Memory Card Manager"},
        {"NETPLAY", "Netplay"},
        {"HLE", "OSHLE"},
        {"OSREPORT", "OSReport EXI"},
        {"OSREPORT_HLE", "OSReport HLE"},
        {"PE", "Pixel Engine"},
        {"PI", "Processor Interface"},
        {"PowerPC", "PowerPC IBM CPU"},
        {"SI", "Serial Interface"},
        {"SI_AMBB", "AMBB Interface"},
        {"SI_CARD", "CARD Interface"},
        {"SI_JVS", "JVS-I/O"},
        {"SP1", "Serial Port 1"},
        {"SYMBOLS", "Symbols"},
        {"Video", "Video Backend"},
        {"VI", "Video Interface"},
        {"WII_IPC", "WII IPC"},
        {"Wiimote", "Wii Remote"},
    }};

Config::Info<bool> ListenerInfo(const ListenerSetting& setting)
{
  return {{Config::System::Logger, "Options", setting.key}, setting.default_value};
}

Config::Info<bool> LogTypeInfo(const char* short_name)
{
  return {{Config::System::Logger, "Logs", short_name}, false};
}

// Readers take the pointer without a lock; the owner keeps the instance alive.
std::atomic<LogManager*> s_log_manager{nullptr};
std::unique_ptr<LogManager> s_log_manager_owner;
} // namespace

void GenericLogFmtImpl(LogLevel level, LogType type, const char* file, int line,
                       fmt::string_view format, const fmt::format_args& args)
{
  LogManager* instance = s_log_manager.load(std::memory_order_acquire);
  if (!instance || !instance->IsEnabled(type, level))
    return;

  const std::string message = fmt::vformat(format, args);
  if (!instance->IsEnabled(type, level) || instance->m_listener_ids == 0)
    return;

  // Call sites under the log module's source root lose that root; other paths are shown whole.
  const std::size_t cut = instance->m_path_cutoff_point;
  const bool same_root = std::string_view(file).starts_with(std::string_view(__FILE__, cut));
  file += same_root ? cut : 0;
  instance->LogWithFullPath(level, type, file, line, message.c_str());
}

LogManager::LogManager()
{
  for (std::size_t i = 0; i < m_log.size(); ++i)
    m_log[i] = {kLogTypeNames[i].short_name, kLogTypeNames[i].full_name, false};

  m_listeners[static_cast<std::size_t>(LogListenerID::FileListener)] =
      std::make_unique<FileLogListener>(File::GetUserPath(File::F_MAINLOG_IDX));
  m_listeners[static_cast<std::size_t>(LogListenerID::ConsoleListener)] =
      std::make_unique<DebuggerLogListener>();

  LoadSettings();

  for (const ListenerSetting& setting : kListenerSettings)
  {
    if (Config::Get(ListenerInfo(setting)))
      m_listener_ids |= 1u << static_cast<u32>(setting.id);
  }
  for (LogContainer& container : m_log)
    container.enabled = Config::Get(LogTypeInfo(container.short_name));

  m_path_cutoff_point = ComputePathCutLength(__FILE__);

  m_config_changed_callback_id = Config::AddConfigChangedCallback([this] { LoadSettings(); });
}

LogManager::~LogManager()
{
  Config::RemoveConfigChangedCallback(m_config_changed_callback_id);
}

std::size_t LogManager::ComputePathCutLength(std::string_view own_path)
{
  std::string lowered(own_path);
  Common::ToLower(&lowered);
  for (const std::string_view root : {"/source/core/", "\\source\\core\\"})
  {
    const std::size_t pos = lowered.find(root);
    if (pos != std::string::npos)
      return pos + root.size();
  }
  return 0;
}

void LogManager::Init()
{
  std::unique_ptr<LogManager> instance(new LogManager());
  s_log_manager.store(instance.get(), std::memory_order_release);
  // The replaced instance, if any, goes when this scope ends; its settings are not saved.
  s_log_manager_owner.swap(instance);
}

void LogManager::Shutdown()
{
  LogManager* instance = s_log_manager.load(std::memory_order_acquire);
  if (!instance)
    return;
  instance->SaveSettings();
  s_log_manager.store(nullptr, std::memory_order_release);
  s_log_manager_owner.reset();
}

LogManager* LogManager::GetInstance()
{
  return s_log_manager.load(std::memory_order_acquire);
}

bool LogManager::IsEnabled(LogType type, LogLevel level) const
{
  return m_log[static_cast<std::size_t>(type)].enabled &&
         static_cast<int>(level) <= static_cast<int>(m_level.load(std::memory_order_relaxed));
}

void LogManager::LogWithFullPath(LogLevel level, LogType type, const char* file, int line,
                                 const char* msg)
{
  using namespace std::chrono;
  static constexpr std::string_view kLevelLetters = "-NEWID";

  const auto now = system_clock::now();
  const auto seconds = floor<std::chrono::seconds>(now).time_since_epoch().count();
  const auto milliseconds =
      floor<std::chrono::milliseconds>(now).time_since_epoch().count() - seconds * 1000;
  const auto second_of_hour = ((seconds % 3600) + 3600) % 3600;

  const std::size_t level_index = static_cast<std::size_t>(
      std::clamp(static_cast<int>(level), 0, static_cast<int>(kLevelLetters.size()) - 1));
  const std::string text =
      fmt::format("{:02}:{:02}:{:03} {}:{} {}[{}]: {}\n", second_of_hour / 60, second_of_hour % 60,
                  milliseconds, file, line, kLevelLetters[level_index],
                  m_log[static_cast<std::size_t>(type)].short_name, msg);

  for (std::size_t i = 0; i < m_listeners.size(); ++i)
  {
    if ((m_listener_ids & (1u << i)) != 0 && m_listeners[i])
      m_listeners[i]->Log(level, text.c_str());
  }
}

void LogManager::LoadSettings()
{
  const int verbosity = std::clamp(Config::Get(LOGGER_VERBOSITY), 1, 4);
  m_level.store(static_cast<LogLevel>(verbosity), std::memory_order_relaxed);
}

void LogManager::SaveSettings()
{
  for (const ListenerSetting& setting : kListenerSettings)
  {
    Config::SetBaseOrCurrent(ListenerInfo(setting),
                             (m_listener_ids & (1u << static_cast<u32>(setting.id))) != 0);
  }
  for (const LogContainer& container : m_log)
    Config::SetBaseOrCurrent(LogTypeInfo(container.short_name), container.enabled);

  Config::Save();
}
} // namespace Common::Log
