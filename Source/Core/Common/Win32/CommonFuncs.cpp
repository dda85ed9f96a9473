#include "Common/CommonFuncs.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <windows.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
constexpr std::size_t kErrorTextSize = 256;
constexpr std::size_t kModuleNameStart = 50;
} // namespace

// The system's own text, trailing line break included; empty when it has none for the code.
std::string GetWin32ErrorString(int error_code)
{
  wchar_t buffer[kErrorTextSize];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error_code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     buffer, static_cast<DWORD>(kErrorTextSize), nullptr);
  return length == 0 ? std::string() : WStringToUTF8(std::wstring_view(buffer, length));
}

std::string GetLastErrorString()
{
  return GetWin32ErrorString(static_cast<int>(GetLastError()));
}

std::string LastStrerrorString()
{
  char buffer[kErrorTextSize];
  if (strerror_s(buffer, sizeof(buffer), errno) != 0)
    return {};
  return buffer;
}

std::optional<std::wstring> GetModuleName(void* module)
{
  std::vector<wchar_t> buffer(kModuleNameStart);
  while (true)
  {
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::nullopt;
    if (length < buffer.size() || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}
} // namespace Common
