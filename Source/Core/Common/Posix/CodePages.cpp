// The host's code pages through iconv; the host wide form here is UTF-32.
#include "Common/Text/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <iconv.h>

#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
constexpr wchar_t kReplacementChar = 0xFFFD;

const char* IconvCharset(u32 code_page)
{
  switch (code_page)
  {
  case kCodePageShiftJIS:
    return "CP932";
  case kCodePageWindows1252:
    return "CP1252";
  default:
    return nullptr;
  }
}

class IconvHandle
{
public:
  IconvHandle(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
  ~IconvHandle()
  {
    if (IsValid())
      iconv_close(m_handle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool IsValid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_handle; }

private:
  iconv_t m_handle;
};

// Converts input, read in units of unit_size bytes, between two iconv character sets. A unit
// that is invalid or has no form in the target becomes replacement, as the host's conversions
// substitute a default character. Empty when the conversion cannot run (errno tells why).
std::optional<std::string> IconvConvert(const char* to, const char* from, std::string_view input,
                                        std::size_t unit_size, std::string_view replacement)
{
  IconvHandle handle(to, from);
  if (!handle.IsValid())
    return std::nullopt;

  std::string out(input.size() * 4 + 16, '\0');
  std::size_t out_used = 0;
  char* in_ptr = const_cast<char*>(input.data());
  std::size_t in_left = input.size();
  while (true)
  {
    char* out_ptr = out.data() + out_used;
    std::size_t out_left = out.size() - out_used;
    const std::size_t result = in_left == 0
                                   ? iconv(handle.Get(), nullptr, nullptr, &out_ptr, &out_left)
                                   : iconv(handle.Get(), &in_ptr, &in_left, &out_ptr, &out_left);
    out_used = out_ptr - out.data();
    if (result != static_cast<std::size_t>(-1))
    {
      if (in_left == 0)
        break;
      continue;
    }

    if (errno == E2BIG)
    {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL)
      return std::nullopt;

    const std::size_t skip = errno == EINVAL ? in_left : std::min(unit_size, in_left);
    in_ptr += skip;
    in_left -= skip;
    if (out.size() - out_used < replacement.size())
      out.resize(out.size() * 2 + replacement.size());
    std::memcpy(out.data() + out_used, replacement.data(), replacement.size());
    out_used += replacement.size();
  }
  out.resize(out_used);
  return out;
}

std::wstring BytesToWide(std::string_view bytes)
{
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
  return out;
}
} // namespace

std::string UTF8ToNativeString(std::string_view str)
{
  // Linux file names are byte strings: the UTF-8 text is handed over as it is.
  return std::string(str);
}

std::string NativeStringToUTF8(std::string_view str)
{
  return std::string(str);
}

std::wstring CodePageToWString(u32 code_page, std::string_view input)
{
  static_assert(sizeof(wchar_t) == 4, "the host wide form here is UTF-32");
  if (code_page == kCodePageUTF8)
    return UTF8ToWString(input);

  const char* charset = IconvCharset(code_page);
  if (!charset)
    return {};
  const wchar_t replacement = kReplacementChar;
  const std::optional<std::string> bytes = IconvConvert(
      "WCHAR_T", charset, input, 1,
      std::string_view(reinterpret_cast<const char*>(&replacement), sizeof(replacement)));
  return bytes ? BytesToWide(*bytes) : std::wstring{};
}

std::string WideToCodePage(u32 code_page, std::wstring_view input)
{
  if (input.empty())
    return {};
  if (code_page == kCodePageUTF8)
    return WStringToUTF8(input);

  const char* charset = IconvCharset(code_page);
  std::optional<std::string> result;
  if (charset)
  {
    const std::string_view bytes(reinterpret_cast<const char*>(input.data()),
                                 input.size() * sizeof(wchar_t));
    result = IconvConvert(charset, "WCHAR_T", bytes, sizeof(wchar_t), "?");
  }
  else
  {
    errno = EINVAL;
  }
  if (!result)
  {
    const int error = errno;
    ERROR_LOG_FMT(COMMON, "WideCharToMultiByte Error in String '{}': {}", WStringToUTF8(input),
                  error);
    return {};
  }
  return *result;
}
} // namespace Common
