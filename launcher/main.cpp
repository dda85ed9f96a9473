#include "PinnedRelease.h"
#include "launcher/LauncherMain.h"

int main(int argc, char** argv)
{
  return corvane::launcher::LauncherMain(argc, argv, corvane::kPinnedMainDolSha256);
}
