#include "Common/Text/CommandLine.h"

#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
std::vector<std::string> ReadUTF8Arguments(int argc, char** argv)
{
  // The system splits the UTF-16 line by the rules the C run-time's own split follows.
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide != nullptr)
  {
    for (int i = 0; i < count; ++i)
      arguments.push_back(WStringToUTF8(wide[i]));
    LocalFree(wide);
    return arguments;
  }
  // Without the wide line the narrow arguments are the best there is.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    arguments.emplace_back(argv[i]);
  return arguments;
}
} // namespace Common
