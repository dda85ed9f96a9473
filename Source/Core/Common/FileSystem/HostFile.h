#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/IOFile.h"

// The host's forms of the buffered file layer; paths are UTF-8.
namespace File::Host
{
// Opens a C-library stream with the sharing limit; a refused open leaves the file as it was
// ("w" truncates only once the limit holds). Null on failure, with the host's error set.
std::FILE* OpenStream(const std::string& path, const char* mode, IOFileSharing sharing);
bool SeekStream(std::FILE* file, s64 offset, int whence);
u64 TellStream(std::FILE* file);
bool TruncateStream(std::FILE* file, u64 size);
// Flushes a file's data to the disk; a file that cannot be opened counts as done. On failure
// error holds the host's text.
bool SyncToDisk(const std::string& path, std::string* error);
// True when the entry is a link, which folder walks do not follow: a symbolic link here; on
// Windows any reparse point (a symbolic link or a junction), which the C++ library there does not
// tell from the folder it leads to.
bool IsLink(const std::filesystem::path& path);
} // namespace File::Host
