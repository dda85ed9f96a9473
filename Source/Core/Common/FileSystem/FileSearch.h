#pragma once

#include <string>
#include <vector>

namespace Common
{
// The files under `directories` whose paths end with one of `endings` (compared without regard
// to ASCII case; with no endings every entry, folders included), sorted by byte order, without
// duplicates, with '/' separators.
std::vector<std::string> DoFileSearch(const std::vector<std::string>& directories,
                                      const std::vector<std::string>& endings = {},
                                      bool recursive = false);
} // namespace Common
