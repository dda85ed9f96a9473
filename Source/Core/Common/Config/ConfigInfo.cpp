/*
 * Defines equality and ordering of setting addresses on top of one case-folding comparison. Both
 * compare system, section and key this way, so two addresses are equal exactly when neither sorts
 * before the other, which an ordered map keyed by Location depends on.
 */
#include "Common/Config/ConfigInfo.h"

#include <algorithm>
#include <string_view>

namespace Config
{
namespace
{
// Byte comparison after folding A-Z to a-z, with bytes taken as unsigned.
int CompareIgnoringCase(std::string_view a, std::string_view b)
{
  const auto fold = [](char c) -> unsigned char
  {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
  };
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i)
  {
    const unsigned char ca = fold(a[i]);
    const unsigned char cb = fold(b[i]);
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size())
    return 0;
  // When one text is a prefix of the other, the shorter sorts first: "Core" comes before "Core2".
  return a.size() < b.size() ? -1 : 1;
}
} // namespace

bool Location::operator==(const Location& other) const
{
  return system == other.system && CompareIgnoringCase(section, other.section) == 0 &&
         CompareIgnoringCase(key, other.key) == 0;
}

bool Location::operator<(const Location& other) const
{
  if (system != other.system)
    return system < other.system;
  if (const int c = CompareIgnoringCase(section, other.section); c != 0)
    return c < 0;
  return CompareIgnoringCase(key, other.key) < 0;
}
} // namespace Config
