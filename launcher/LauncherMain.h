#pragma once

// The launcher program's entry: the command line, the two folders, then one of its modes
// (headless import, settings edit, window).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::launcher
{
struct LauncherOptions
{
  bool useWayland = false;
  bool playAtStart = false;
  // The argument after each "--set", in command-line order.
  std::vector<std::string> setArguments;
  // The argument of the last "--extract".
  std::optional<std::string> extractImage;
  // "--help" or "-h": the usage is printed and nothing else runs.
  bool showUsage = false;
  // The first argument that is none of the options; the usage is printed and the launcher exits.
  std::optional<std::string> unknownArgument;
};

// What the command line takes, for --help and a refused argument.
std::string LauncherUsage();

LauncherOptions ParseLauncherArguments(int argc, const char* const* argv);

// The process exit code. The accepted release's sys/main.dol has the given SHA-256.
int LauncherMain(int argc, char** argv, std::string_view pinned_main_dol_sha256);
} // namespace corvane::launcher
