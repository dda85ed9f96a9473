#include "PinnedRelease.h"
#include "runner/RunnerMain.h"

int main(int argc, char** argv)
{
  return corvane::runner::RunnerProgram(argc, argv, corvane::kPinnedMainDolSha256);
}
