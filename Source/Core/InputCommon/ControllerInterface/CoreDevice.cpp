#include "InputCommon/ControllerInterface/CoreDevice.h"

#include <sstream>

#include <fmt/format.h>

namespace ciface::Core
{
void DeviceQualifier::FromString(const std::string& str)
{
  *this = {};

  std::istringstream stream(str);
  std::getline(stream, source, '/');

  std::string id_text;
  std::getline(stream, id_text, '/');
  if (!id_text.empty())
  {
    // Stream extraction: leading blanks skipped, a text that is no number reads as 0.
    std::istringstream id_stream(id_text);
    id_stream >> cid;
  }

  std::getline(stream, name);
}

std::string DeviceQualifier::ToString() const
{
  if (source.empty() && cid < 0 && name.empty())
    return {};
  if (cid >= 0)
    return fmt::format("{}/{}/{}", source, cid, name);
  return fmt::format("{}//{}", source, name);
}
} // namespace ciface::Core
