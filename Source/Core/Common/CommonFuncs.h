#pragma once

#include <optional>
#include <string>

namespace Common
{
// Texts of host error codes for log lines. On Windows the "last error" of a thread is
// GetLastError's code; on Linux it is errno, and the codes taken by GetWin32ErrorString are errno
// values.
std::string GetLastErrorString();
std::string GetWin32ErrorString(int error_code);
std::string LastStrerrorString();

// The full path of a loaded library given its handle, or of the program for a null handle.
std::optional<std::wstring> GetModuleName(void* module);
} // namespace Common
