#include "runner/RunnerMain.h"

namespace corvane::runner
{
std::string_view PinnedMainDolSha256()
{
  // Written by the build from the main.dol it is configured with.
  return
#include "PinnedRelease.inc"
      ;
}
} // namespace corvane::runner
