/*
 * Takes a launch request from the first checks to the final error box. LaunchRunner saves the
 * default game, looks for the runner and its module, builds the command line and then blocks while
 * the child runs. Failures up to the start are titled "Launch failed", later ones "Session
 * failed". The window is hidden once the child has started and shown again only when there is an
 * error to report.
 */
#include "launcher/RunnerLaunch.h"

#include <system_error>

#include "Common/FileSystem/UTF8Path.h"
#include "launcher/LauncherFolders.h"
#include "launcher/RunnerProcess.h"
#include "runner/Settings/FrontendSettings.h"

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
// Searched by ExplainRunnerExit for a failed join; a code that is not listed gets
// kJoinUnreachable.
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

// A path that cannot be queried counts as missing, so LaunchRunner reports it instead of letting a
// filesystem exception escape.
bool Exists(const fs::path& path)
{
  std::error_code error;
  return fs::exists(path, error);
}

} // namespace

fs::path GetRunnerPath(const std::string& argv0)
{
  std::error_code error;
  // Resolving symbolic links first gives the folder of the real launcher file, so starting it
  // through a link elsewhere still finds the runner beside it.
  const fs::path folder = fs::weakly_canonical(File::PathFromUTF8(argv0), error).parent_path();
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
#ifdef _WIN32
  return "g" + disc_id + "_recomp.dll";
#else
  return "g" + disc_id + "_recomp.so";
#endif
}

// request.settings must not be null, since it is dereferenced in every mode. Each option and its
// value are separate elements, so nothing is quoted here; the Windows process code does that when
// it joins them into one line.
std::vector<std::string> BuildRunnerArguments(const LaunchRequest& request, const fs::path& runner)
{
  const frontend::FrontendSettings& settings = *request.settings;
  std::vector<std::string> arguments = {File::PathToUTF8(runner),
                                        "--game",
                                        File::PathToUTF8(request.gameFolder),
                                        "--user-dir",
                                        File::PathToUTF8(request.userDataFolder),
                                        "--core",
                                        settings.cpu_core};
  // With two save states, indexes 0 and 1 add the option, while -1 and 2 are dropped without an
  // error and the game boots normally. The netplay modes ignore the index.
  if (request.mode == LaunchMode::Play && request.saveStateIndex >= 0 &&
      static_cast<size_t>(request.saveStateIndex) < request.saveStates.size())
  {
    arguments.push_back("--load-state");
    arguments.push_back(
        File::PathToUTF8(request.saveStates[static_cast<size_t>(request.saveStateIndex)]));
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
    // Position matters, as the options carry no slot number. Entries after the fourth are ignored.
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

// LaunchRunner calls this only for nonzero codes. Joining with code 13 gives the text about
// occupied slots and with code 1 the unreachable text; hosting gives one text for every code;
// playing with -11 names the code -11.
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
  // Done before the checks below, so the choice is kept even when the runner or the module turns
  // out to be missing.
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
  // Either place is enough: the launch stops only when both lack the module.
  if (!Exists(request.executableFolder / module) &&
      !Exists(request.userDataFolder / "StaticRecompModules" / module))
  {
    window.ShowError(kLaunchFailed, "The recompiled game module (" + module +
                                        ") is missing from this folder. Reinstall the app files "
                                        "next to the launcher.");
    return 1;
  }

  const std::vector<std::string> arguments = BuildRunnerArguments(request, runner);

  const fs::path logs = request.userDataFolder / "Logs";
  const fs::path log_path = logs / "Corvane.log";
  std::error_code logs_error;
  // A folder that already exists is no error. If creation fails, the run goes ahead without a log,
  // and logs_error also keeps the log note out of the final text.
  fs::create_directories(logs, logs_error);

  // Without a log the runner writes to the launcher's own standard handles.
  const RunnerProcessResult result = RunRunnerProcess(
      runner, arguments, logs_error ? fs::path() : log_path, [&window] { window.Hide(); });
  if (!result.started)
  {
    window.ShowError(kLaunchFailed,
                     "Could not start " + File::PathToUTF8(runner) + ": " + result.error);
    return 1;
  }
  std::string text;
  if (!result.waited)
  {
    text = "The game process could not be monitored: " + result.error;
  }
  else
  {
    if (result.code == 0)
      return 0;
    text = ExplainRunnerExit(request.mode, result.code);
  }
  window.Show();
  if (!logs_error)
    text += "\n\nDetails were written to:\n" + File::PathToUTF8(log_path);
  window.ShowError(kSessionFailed, text);
  return 1;
}
} // namespace corvane::launcher
