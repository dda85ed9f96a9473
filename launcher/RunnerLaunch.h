#pragma once

// Starting the runner as a child process once the window loop has ended: its arguments, its
// log, the wait, and the texts that explain how it ended.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::frontend
{
struct FrontendSettings;
}

namespace corvane::launcher
{
enum class LaunchMode : int32_t
{
  None = 0,
  Play = 1,
  HostNetplay = 2,
  JoinNetplay = 3,
};

// The launcher window as the launch uses it: the parent of its error boxes, hidden while the
// runner runs.
class LaunchWindow
{
public:
  virtual ~LaunchWindow() = default;
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
  virtual void Hide() = 0;
  virtual void Show() = 0;
};

struct LaunchRequest
{
  LaunchMode mode = LaunchMode::None;
  std::filesystem::path gameFolder;
  // Of the current game record; empty when there is none.
  std::string discId;
  const frontend::FrontendSettings* settings = nullptr;
  std::vector<std::filesystem::path> saveStates;
  // -1 for a normal boot.
  int32_t saveStateIndex = -1;
  bool useWayland = false;
  std::string argv0;
  std::filesystem::path userDataFolder;
  std::filesystem::path executableFolder;
};

#ifdef _WIN32
inline constexpr char kRunnerFileName[] = "VelmoraRecompRunner.exe";
#else
inline constexpr char kRunnerFileName[] = "VelmoraRecompRunner";
#endif

// The runner beside argv0 when it is a regular file there; otherwise the bare name, which the
// existence test and the start both resolve against the current folder.
std::filesystem::path GetRunnerPath(const std::string& argv0);
// "g" + disc ID + "_recomp.so" ("_recomp.dll" on Windows).
std::string ModuleFileName(const std::string& disc_id);
// The runner's command line, its own path first.
std::vector<std::string> BuildRunnerArguments(const LaunchRequest& request,
                                              const std::filesystem::path& runner);
// The "Session failed" text for a runner that ended with a nonzero code, without the log note.
std::string ExplainRunnerExit(LaunchMode mode, int code);

// Starts the runner, waits for it and returns the launcher's exit code (0 or 1).
int LaunchRunner(const LaunchRequest& request, LaunchWindow& window);
} // namespace corvane::launcher
