/*
 * Hands the wrapped command line and a pinned hash to RunnerProgram, returning its exit code.
 */
#include "Common/Text/CommandLine.h"
#include "PinnedRelease.h"
#include "runner/RunnerMain.h"

int main(int argc, char** argv)
{
  Common::UTF8CommandLine arguments(argc, argv);
  return corvane::runner::RunnerProgram(arguments.Count(), arguments.Arguments(),
                                        corvane::kPinnedMainDolSha256);
}
