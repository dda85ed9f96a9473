#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace File
{
// A UTF-8 name as the host's path, and back in the host's own separators. On Windows the narrow
// forms of std::filesystem::path are not UTF-8 (the C run-time's locale reads each byte as one
// character): names cross between the program's UTF-8 strings and paths through these.
std::filesystem::path PathFromUTF8(std::string_view path);
std::string PathToUTF8(const std::filesystem::path& path);
} // namespace File
