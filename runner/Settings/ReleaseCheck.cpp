/*
 * Turns the findings of InspectGameRoot into an exit code and one line of text for the user.
 */
#include "runner/Settings/ReleaseCheck.h"

#include <fmt/format.h>

namespace corvane::runner
{
ReleaseCheckResult CheckGameRelease(const std::filesystem::path& game_root,
                                    std::string_view pinned_main_dol_sha256)
{
  ReleaseCheckResult result;
  result.info = frontend::InspectGameRoot(game_root);
  // Validity comes first because the ID and digest mean nothing without it. The digests are
  // compared as text, so an upper-case pinned digest would not match.
  if (!result.info.valid)
    result.message = fmt::format("invalid game: {}\n", result.info.error);
  else if (result.info.disc_id != kSupportedDiscId)
    result.message = fmt::format("unsupported disc ID: expected {}, got {}\n", kSupportedDiscId,
                                 result.info.disc_id);
  else if (result.info.main_dol_sha256 != pinned_main_dol_sha256)
    result.message = "unsupported main DOL: this release requires its pinned game build\n";
  if (!result.message.empty())
    result.exit_code = 2;
  return result;
}
} // namespace corvane::runner
