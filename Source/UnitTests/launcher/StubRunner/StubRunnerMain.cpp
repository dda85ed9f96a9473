// A stand-in runner for the launcher's tests: prints its arguments, one a line, to standard
// output and a marker to standard error (both reach the launcher's log), then exits with the
// code written in "stub-exit.txt" beside it (0 when there is none).

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
  for (int i = 0; i < argc; ++i)
    std::printf("arg %s\n", argv[i]);
  std::fflush(stdout);
  std::fputs("stub runner stderr\n", stderr);
  std::string path = argc > 0 ? argv[0] : "";
  const size_t slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "stub-exit.txt";
  int code = 0;
  std::ifstream(path) >> code;
  return code;
}
