/*
 * Hands the command line to LauncherMain and returns its result; arguments must outlive that call.
 */
#include "Common/Text/CommandLine.h"
#include "PinnedRelease.h"
#include "launcher/LauncherMain.h"

int main(int argc, char** argv)
{
  Common::UTF8CommandLine arguments(argc, argv);
  return corvane::launcher::LauncherMain(arguments.Count(), arguments.Arguments(),
                                         corvane::kPinnedMainDolSha256);
}
