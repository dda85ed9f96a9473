// The runner as the tests start it: the same program, accepting the probe game's main.dol.
#include "runner/RunnerMain.h"

int main(int argc, char** argv)
{
  return corvane::runner::RunnerProgram(argc, argv,
#include "ProbePin.inc"
  );
}
