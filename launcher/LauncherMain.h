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
};

LauncherOptions ParseLauncherArguments(int argc, const char* const* argv);

// The process exit code. The accepted release's sys/main.dol has the given SHA-256.
int LauncherMain(int argc, char** argv, std::string_view pinned_main_dol_sha256);
} // namespace corvane::launcher
