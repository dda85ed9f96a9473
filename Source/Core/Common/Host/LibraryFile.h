#pragma once

#include <filesystem>

namespace Common
{
// Whether the file is a shared library for this host whose every segment lies inside the file.
// The host loader maps segments without checking that, so a library cut short would fault on
// first touch inside the loader instead of failing to load.
bool IsCompleteSharedLibrary(const std::filesystem::path& path);
} // namespace Common
