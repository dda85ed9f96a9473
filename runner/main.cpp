#include <cstdio>
#include <exception>

#include "runner/RunnerMain.h"

int main(int argc, char** argv)
{
  // A console program here: there is no console window to hide.
  try
  {
    corvane::runner::PinToLargestL3Cores();
    return corvane::runner::RunnerMain(argc, argv);
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "fatal error: %s\n", e.what());
  }
  catch (...)
  {
    std::fprintf(stderr, "fatal error: unknown exception\n");
  }
  return 1;
}
