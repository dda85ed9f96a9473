#pragma once

#include <string>

#include "Common/CommonTypes.h"

namespace ciface::Core
{
// Names a host device in configuration text: "source/id/name", or "source//name" without an id.
struct DeviceQualifier
{
  void FromString(const std::string& str);
  std::string ToString() const;

  bool operator==(const DeviceQualifier&) const = default;

  std::string source;
  s32 cid = -1;
  std::string name;
};
} // namespace ciface::Core
