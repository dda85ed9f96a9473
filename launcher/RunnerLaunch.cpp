#include "launcher/RunnerLaunch.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/LauncherFolders.h"
#include "runner/Settings/FrontendSettings.h"

extern char** environ;

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
constexpr char kLaunchFailed[] = "Launch failed";
constexpr char kSessionFailed[] = "Session failed";

struct JoinFailure
{
  int code;
  const char* text;
};
constexpr JoinFailure kJoinFailures[] = {
    {11, "The host is running an incompatible netplay build. Both players must use the same "
         "release."},
    {12, "The extracted game or recomp module does not match the host. Both players need the same "
         "game revision and release."},
    {13, "All four controller slots are already occupied."},
    {14, "The host has already started the game."},
    {15, "The netplay server is full."},
    {16, "The nickname was rejected by the host."},
};
constexpr char kJoinUnreachable[] =
    "Could not reach the netplay host. Check the host name, UDP port, and firewall.";

bool IsRegularFile(const fs::path& path)
{
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool Exists(const fs::path& path)
{
  std::error_code error;
  return fs::exists(path, error);
}

// The pieces of posix_spawn that must be released on every path.
class SpawnActions
{
public:
  SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
  posix_spawn_file_actions_t m_actions;
};

class LogFile
{
public:
  explicit LogFile(const fs::path& path)
      : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
  {
  }
  ~LogFile()
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int Fd() const { return m_fd; }

private:
  int m_fd;
};
} // namespace

fs::path GetRunnerPath(const std::string& argv0)
{
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(argv0, error).parent_path();
  if (!error)
  {
    const fs::path beside = folder / kRunnerFileName;
    if (IsRegularFile(beside))
      return beside;
  }
  return fs::path(kRunnerFileName);
}

std::string ModuleFileName(const std::string& disc_id)
{
  return "g" + disc_id + "_recomp.so";
}

std::vector<std::string> BuildRunnerArguments(const LaunchRequest& request, const fs::path& runner)
{
  const frontend::FrontendSettings& settings = *request.settings;
  std::vector<std::string> arguments = {runner.string(),
                                        "--game",
                                        request.gameFolder.string(),
                                        "--user-dir",
                                        request.userDataFolder.string(),
                                        "--core",
                                        settings.cpu_core};
  if (request.mode == LaunchMode::Play && request.saveStateIndex >= 0 &&
      static_cast<size_t>(request.saveStateIndex) < request.saveStates.size())
  {
    arguments.push_back("--load-state");
    arguments.push_back(request.saveStates[static_cast<size_t>(request.saveStateIndex)].string());
  }
  if (request.mode == LaunchMode::HostNetplay)
  {
    arguments.push_back("--netplay-host");
  }
  else if (request.mode == LaunchMode::JoinNetplay)
  {
    arguments.push_back("--netplay-join");
    arguments.push_back(settings.address);
  }
  if (request.mode == LaunchMode::HostNetplay || request.mode == LaunchMode::JoinNetplay)
  {
    arguments.insert(arguments.end(),
                     {"--netplay-port", std::to_string(settings.port), "--nickname",
                      settings.nickname, "--buffer", settings.buffer});
    for (size_t i = 0; i < settings.controllers.size() && i < 4; ++i)
    {
      arguments.push_back("--controller");
      arguments.push_back(settings.controllers[i]);
    }
  }
  if (request.useWayland)
    arguments.push_back("--wayland");
  return arguments;
}

std::string ExplainRunnerExit(LaunchMode mode, int code)
{
  if (mode == LaunchMode::JoinNetplay)
  {
    for (const JoinFailure& failure : kJoinFailures)
    {
      if (failure.code == code)
        return failure.text;
    }
    return kJoinUnreachable;
  }
  if (mode == LaunchMode::HostNetplay)
    return "Could not create the netplay session. Check the UDP port and firewall settings.";
  return "The game process exited with code " + std::to_string(code) + ".";
}

int LaunchRunner(const LaunchRequest& request, LaunchWindow& window)
{
  if (request.mode == LaunchMode::None)
    return 0;

  std::string error;
  if (!SaveDefaultGame(request.executableFolder, request.gameFolder, &error))
  {
    window.ShowError(kLaunchFailed, error);
    return 1;
  }

  const fs::path runner = GetRunnerPath(request.argv0);
  const std::string module = ModuleFileName(request.discId);
  if (!Exists(runner))
  {
    window.ShowError(kLaunchFailed,
                     std::string("The game runner (") + kRunnerFileName +
                         ") is missing from this folder. Reinstall the app files next to the "
                         "launcher.");
    return 1;
  }
  if (!Exists(request.executableFolder / module) &&
      !Exists(request.userDataFolder / "StaticRecompModules" / module))
  {
    window.ShowError(kLaunchFailed, "The recompiled game module (" + module +
                                        ") is missing from this folder. Reinstall the app files "
                                        "next to the launcher.");
    return 1;
  }

  const std::vector<std::string> arguments = BuildRunnerArguments(request, runner);
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const fs::path logs = request.userDataFolder / "Logs";
  const fs::path log_path = logs / "Corvane.log";
  std::error_code logs_error;
  fs::create_directories(logs, logs_error);

  pid_t pid = -1;
  int spawn_error = 0;
  {
    // Without a log the runner writes to the launcher's own standard handles.
    std::optional<LogFile> log;
    if (!logs_error)
      log.emplace(log_path);
    SpawnActions actions;
    if (log && log->Fd() >= 0)
    {
      posix_spawn_file_actions_adddup2(actions.Get(), log->Fd(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(actions.Get(), log->Fd(), STDERR_FILENO);
    }
    // posix_spawn, not posix_spawnp: the path is the one checked above, never a PATH search.
    spawn_error = posix_spawn(&pid, runner.c_str(), actions.Get(), nullptr, argv.data(), environ);
  }
  if (spawn_error != 0)
  {
    window.ShowError(kLaunchFailed,
                     "Could not start " + runner.string() + ": " + std::strerror(spawn_error));
    return 1;
  }

  window.Hide();
  int status = 0;
  pid_t waited;
  do
  {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const int wait_errno = errno;

  std::string text;
  if (waited < 0)
  {
    text = std::string("The game process could not be monitored: ") + std::strerror(wait_errno);
  }
  else
  {
    // A runner ended by a signal counts as the signal's negative number.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (code == 0)
      return 0;
    text = ExplainRunnerExit(request.mode, code);
  }
  window.Show();
  if (!logs_error)
    text += "\n\nDetails were written to:\n" + log_path.string();
  window.ShowError(kSessionFailed, text);
  return 1;
}
} // namespace corvane::launcher
