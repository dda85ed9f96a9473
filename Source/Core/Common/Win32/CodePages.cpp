// The host's code pages through the Windows conversions; the host wide form is UTF-16.
#include "Common/Text/StringUtil.h"

#include <windows.h>

#include "Common/Logging/Log.h"

namespace Common
{
std::string UTF8ToNativeString(std::string_view str)
{
  return WideToCodePage(CP_ACP, UTF8ToWString(str));
}

std::string NativeStringToUTF8(std::string_view str)
{
  return WStringToUTF8(CodePageToWString(CP_ACP, str));
}

std::wstring CodePageToWString(u32 code_page, std::string_view input)
{
  if (code_page == kCodePageUTF8)
    return UTF8ToWString(input);
  if (input.empty())
    return {};
  // Invalid bytes become U+FFFD, as the program's own UTF-8 reader does.
  const int size = static_cast<int>(input.size());
  const int length = MultiByteToWideChar(code_page, 0, input.data(), size, nullptr, 0);
  if (length <= 0)
    return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, input.data(), size, out.data(), length);
  return out;
}

std::string WideToCodePage(u32 code_page, std::wstring_view input)
{
  if (input.empty())
    return {};
  if (code_page == kCodePageUTF8)
    return WStringToUTF8(input);

  const int size = static_cast<int>(input.size());
  const int length =
      WideCharToMultiByte(code_page, 0, input.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
  {
    ERROR_LOG_FMT(COMMON, "WideCharToMultiByte Error in String '{}': {}", WStringToUTF8(input),
                  GetLastError());
    return {};
  }
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, input.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}
} // namespace Common
