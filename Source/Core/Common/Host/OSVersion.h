#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace Common
{
struct HostOSVersion
{
  // The system's name in reports ("windows", "linux") and the prefix of its version keys.
  const char* name;
  const char* key_prefix;
  // Major, minor and build: on Windows those of its version record (the registry's
  // current-version values, else RtlGetVersion's), on Linux the kernel release's numbers.
  std::array<u32, 3> numbers;
};

HostOSVersion GetHostOSVersion();
} // namespace Common
