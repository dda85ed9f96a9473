#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane
{
class Runtime;
}

namespace corvane::runner
{
// The runner's start-up: options, settings, controller profile, game check, module search,
// then one run, checked against the release whose sys/main.dol has the given SHA-256 (64
// lower-case hexadecimal digits). Returns the process exit code.
int RunnerMain(int argc, char** argv, std::string_view pinned_main_dol_sha256);
// The whole program: CPU pinning, then RunnerMain; an escaping exception ends it with status 1.
int RunnerProgram(int argc, char** argv, std::string_view pinned_main_dol_sha256);

void PinToLargestL3Cores();
std::filesystem::path GetUserDataDirectory();
// The resolved first line of "default-game.txt" in the folder; empty when there is none.
std::filesystem::path ReadDefaultGame(const std::filesystem::path& executable_directory);
// The argument after the option; ends the process with exit code 2 when there is none.
std::string RequireOptionValue(int argc, char** argv, int& cursor, std::string_view option);
void OnTerminationSignal(int signal_number);
void SignalWatcherThread(std::stop_token stop, Runtime& runtime);
} // namespace corvane::runner
