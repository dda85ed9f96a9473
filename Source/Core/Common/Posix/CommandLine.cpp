#include "Common/Text/CommandLine.h"

#include <string>
#include <vector>

namespace Common
{
std::vector<std::string> ReadUTF8Arguments(int argc, char** argv)
{
  // The names are the bytes the system holds, UTF-8 by convention.
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    arguments.emplace_back(argv[i]);
  return arguments;
}
} // namespace Common
