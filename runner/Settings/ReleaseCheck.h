#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runner/Settings/GameRoot.h"

namespace corvane::runner
{
inline constexpr std::string_view kSupportedDiscId = "DKVN35";

struct ReleaseCheckResult
{
  // 0 when the folder holds the supported release, else the runner's exit code (2).
  int exit_code = 0;
  // The line for standard error, ending in a line feed; empty on success.
  std::string message;
  frontend::GameRootInfo info;
};

// The start-up's check of the extracted game: a sound folder, the supported disc ID and the
// main executable whose SHA-256 is the pinned digest (64 lower-case hexadecimal digits).
ReleaseCheckResult CheckGameRelease(const std::filesystem::path& game_root,
                                    std::string_view pinned_main_dol_sha256);
} // namespace corvane::runner
