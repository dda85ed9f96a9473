#include "Common/Host/HostEmulation.h"

#include <string_view>

#include <sys/utsname.h>

namespace Common
{
// The kernel still names its own machine to a translated program.
bool HostRunsEmulated()
{
  utsname name{};
  if (uname(&name) != 0)
    return false;
  const std::string_view machine = name.machine;
  return machine == "aarch64" || machine == "arm64";
}
} // namespace Common
