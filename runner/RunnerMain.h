#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runner/RuntimeOptions.h"

namespace Common
{
class Environment;
}

namespace corvane
{
class Runtime;
}

namespace corvane::runner
{
// What the runner takes from the environment, read once when the program starts.
struct RunnerEnvironment
{
  // CORVANE_CACHE_AFFINITY is exactly "1".
  bool cache_affinity = false;
  // STATICRECOMP_MODULE when set, also empty: it replaces the module search.
  std::optional<std::filesystem::path> static_recomp_module;
  // Handed on in the runtime's options; holds the user-folder variables too.
  RuntimeEnvironment runtime;
};

RunnerEnvironment ReadRunnerEnvironment(const Common::Environment& environment);

// The runner's start-up: options, settings, controller profile, game check, module search,
// then one run, checked against the release whose sys/main.dol has the given SHA-256 (64
// lower-case hexadecimal digits). Returns the process exit code.
int RunnerMain(int argc, char** argv, const RunnerEnvironment& environment,
               std::string_view pinned_main_dol_sha256);
// The whole program: the environment read, CPU pinning, then RunnerMain; an escaping exception
// ends it with status 1.
int RunnerProgram(int argc, char** argv, std::string_view pinned_main_dol_sha256);

void PinToLargestL3Cores(const RunnerEnvironment& environment);
// LOCALAPPDATA, else the data home (XDG_DATA_HOME or HOME/.local/share), joined with
// "VelmoraRecomp"; else "VelmoraRecomp-user".
std::filesystem::path GetUserDataDirectory(const UICommon::UserFolderEnvironment& folders);
// The resolved first line of "default-game.txt" in the folder; empty when there is none.
std::filesystem::path ReadDefaultGame(const std::filesystem::path& executable_directory);
// The argument after the option; ends the process with exit code 2 when there is none.
std::string RequireOptionValue(int argc, char** argv, int& cursor, std::string_view option);
void OnTerminationSignal(int signal_number);
void SignalWatcherThread(std::stop_token stop, Runtime& runtime);
} // namespace corvane::runner
