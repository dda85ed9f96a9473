#include "Common/Host/OSVersion.h"

#include <cstdio>

#include <sys/utsname.h>

namespace Common
{
HostOSVersion GetHostOSVersion()
{
  HostOSVersion version{"linux", "linux-ver", {}};
  utsname name{};
  if (uname(&name) == 0)
  {
    std::sscanf(name.release, "%u.%u.%u", &version.numbers[0], &version.numbers[1],
                &version.numbers[2]);
  }
  return version;
}
} // namespace Common
