#include "Common/StringUtil.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <locale>
#include <optional>
#include <sstream>

#include <iconv.h>
#include <locale.h>

#include <fmt/format.h>

#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
constexpr char32_t kReplacementChar = 0xFFFD;

char ToLowerASCII(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ToUpperASCII(char c)
{
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsContinuation(u8 byte)
{
  return (byte & 0xC0) == 0x80;
}

// Any value that is not a Unicode scalar value is written as U+FFFD.
void AppendUTF8(char32_t code_point, std::string* out)
{
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
    code_point = kReplacementChar;

  if (code_point < 0x80)
  {
    out->push_back(static_cast<char>(code_point));
  }
  else if (code_point < 0x800)
  {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
  else if (code_point < 0x10000)
  {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
  else
  {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Decodes UTF-8, passing each code point to emit; every invalid sequence yields U+FFFD.
template <typename Emit> void DecodeUTF8(std::string_view str, Emit&& emit)
{
  // Smallest value for a sequence of 2, 3 and 4 bytes; smaller values are overlong.
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};

  std::size_t i = 0;
  while (i < str.size())
  {
    const u8 lead = static_cast<u8>(str[i]);
    const int length = std::countl_one(lead);
    ++i;
    if (length == 0)
    {
      emit(lead);
      continue;
    }
    if (length == 1 || length > 4)
    {
      emit(kReplacementChar);
      continue;
    }

    char32_t value = lead & (0x7F >> length);
    bool complete = true;
    for (int n = 1; n < length; ++n)
    {
      if (i >= str.size() || !IsContinuation(static_cast<u8>(str[i])))
      {
        complete = false;
        break;
      }
      value = (value << 6) | (static_cast<u8>(str[i]) & 0x3F);
      ++i;
    }
    if (!complete || value < kMinimum[length] || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
    {
      value = kReplacementChar;
    }
    emit(value);
  }
}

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

std::string WideToUTF8(std::wstring_view input)
{
  std::string out;
  out.reserve(input.size());
  for (const wchar_t c : input)
    AppendUTF8(static_cast<char32_t>(c), &out);
  return out;
}

std::wstring BytesToWide(std::string_view bytes)
{
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
  return out;
}

template <typename String> std::string_view StripChars(std::string_view str, const String& chars)
{
  const std::size_t first = str.find_first_not_of(chars);
  if (first == std::string_view::npos)
    return {};
  const std::size_t last = str.find_last_not_of(chars);
  return str.substr(first, last - first + 1);
}

void ReplaceChar(std::string* str, char from, char to)
{
  std::replace(str->begin(), str->end(), from, to);
}
} // namespace

std::wstring UTF8ToWString(std::string_view str)
{
  return CodePageToWString(kCodePageUTF8, str);
}

std::string UTF8ToNativeString(std::string_view str)
{
  // Linux file names are byte strings: the UTF-8 text is handed over as it is.
  return std::string(str);
}

std::wstring CodePageToWString(u32 code_page, std::string_view input)
{
  static_assert(sizeof(wchar_t) == 4, "the host wide form here is UTF-32");
  if (code_page == kCodePageUTF8)
  {
    std::wstring out;
    out.reserve(input.size());
    DecodeUTF8(input, [&out](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
  }

  const char* charset = IconvCharset(code_page);
  if (!charset)
    return {};
  const wchar_t replacement = static_cast<wchar_t>(kReplacementChar);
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
    return WideToUTF8(input);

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
    ERROR_LOG_FMT(COMMON, "WideCharToMultiByte Error in String '{}': {}", WideToUTF8(input), error);
    return {};
  }
  return *result;
}

std::string WStringToUTF8(std::wstring_view str)
{
  return WideToCodePage(kCodePageUTF8, str);
}

std::string NativeStringToUTF8(std::string_view str)
{
  return std::string(str);
}

std::string UTF16ToUTF8(std::u16string_view str)
{
  std::string out;
  out.reserve(str.size() * 4);
  for (std::size_t i = 0; i < str.size(); ++i)
  {
    const char16_t unit = str[i];
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF)
    {
      const bool is_pair =
          unit <= 0xDBFF && i + 1 < str.size() && str[i + 1] >= 0xDC00 && str[i + 1] <= 0xDFFF;
      if (is_pair)
      {
        code_point = ((unit - 0xD800) << 10) + (str[i + 1] - 0xDC00) + 0x10000;
        ++i;
      }
      else
      {
        code_point = kReplacementChar;
      }
    }
    AppendUTF8(code_point, &out);
  }
  return out;
}

std::u16string UTF8ToUTF16(std::string_view str)
{
  std::u16string out;
  out.reserve(str.size());
  DecodeUTF8(str,
             [&out](char32_t c)
             {
               if (c <= 0xFFFF)
               {
                 out.push_back(static_cast<char16_t>(c));
               }
               else
               {
                 c -= 0x10000;
                 out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
                 out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
               }
             });
  return out;
}

std::string UTF16BEToUTF8(const char16_t* str, std::size_t max_units)
{
  std::u16string units;
  for (std::size_t i = 0; i < max_units; ++i)
  {
    u8 bytes[2];
    std::memcpy(bytes, str + i, sizeof(bytes));
    const char16_t unit = static_cast<char16_t>((bytes[0] << 8) | bytes[1]);
    if (unit == 0)
      break;
    units.push_back(unit);
  }
  return UTF16ToUTF8(units);
}

std::string SHIFTJISToUTF8(std::string_view str)
{
  return WStringToUTF8(CodePageToWString(kCodePageShiftJIS, str));
}

std::string UTF8ToSHIFTJIS(std::string_view str)
{
  return WideToCodePage(kCodePageShiftJIS, UTF8ToWString(str));
}

std::string CP1252ToUTF8(std::string_view str)
{
  return WStringToUTF8(CodePageToWString(kCodePageWindows1252, str));
}

std::size_t UTF8CodePointCount(std::string_view str)
{
  return std::count_if(str.begin(), str.end(),
                       [](char c) { return !IsContinuation(static_cast<u8>(c)); });
}

void ToLower(std::string* str)
{
  std::transform(str->begin(), str->end(), str->begin(), ToLowerASCII);
}

void ToUpper(std::string* str)
{
  std::transform(str->begin(), str->end(), str->begin(), ToUpperASCII);
}

bool CaseInsensitiveEquals(std::string_view a, std::string_view b)
{
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ToLowerASCII(x) == ToLowerASCII(y); });
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const
{
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y)
      { return static_cast<s8>(ToLowerASCII(x)) < static_cast<s8>(ToLowerASCII(y)); });
}

std::string_view StripWhitespace(std::string_view str)
{
  return StripChars(str, " \t\r\n");
}

std::string_view StripSpaces(std::string_view str)
{
  return StripChars(str, ' ');
}

std::string_view StripQuotes(std::string_view str)
{
  if (!str.empty() && str.front() == '"' && str.back() == '"')
    return str.size() == 1 ? std::string_view{} : str.substr(1, str.size() - 2);
  return str;
}

void RemoveTrailingChar(std::string* str, char c)
{
  if (!str->empty() && str->back() == c)
    str->pop_back();
}

void TruncateAtNul(std::string* str)
{
  const std::size_t nul = str->find('\0');
  if (nul != std::string::npos)
    str->resize(nul);
}

void ReplaceLineBreaksWithSpaces(std::string* str)
{
  ReplaceChar(str, '\r', ' ');
  ReplaceChar(str, '\n', ' ');
}

void ReplaceBackslashesWithSlashes(std::string* str)
{
  ReplaceChar(str, '\\', '/');
}

std::string ToForwardSlashes(std::string str)
{
  ReplaceBackslashesWithSlashes(&str);
  return str;
}

std::string ReplaceAll(std::string result, std::string_view search, std::string_view replacement)
{
  // An empty search text would match between every pair of characters.
  if (search.empty() || search == replacement)
    return result;
  std::size_t pos = 0;
  while ((pos = result.find(search, pos)) != std::string::npos)
  {
    result.replace(pos, search.size(), replacement);
    pos += replacement.size();
  }
  return result;
}

std::vector<std::string> SplitString(std::string_view str, char delimiter)
{
  std::vector<std::string> output;
  std::size_t start = 0;
  while (start < str.size())
  {
    const std::size_t end = str.find(delimiter, start);
    if (end == std::string_view::npos)
    {
      output.emplace_back(str.substr(start));
      break;
    }
    output.emplace_back(str.substr(start, end - start));
    start = end + 1;
  }
  return output;
}

// The whole text as a number, ',' standing for '.', in the "C" locale.
template <typename T> static bool ReadWholeNumber(const std::string& str, T* number)
{
  std::string number_text = str;
  ReplaceChar(&number_text, ',', '.');
  std::istringstream stream(number_text);
  stream.imbue(std::locale::classic());
  stream >> *number;
  return !stream.fail() && stream.eof();
}

bool TryParseBool(const std::string& str, bool* output)
{
  float number = 0;
  const bool is_number = ReadWholeNumber(str, &number);

  if ((is_number && number == 1) || CaseInsensitiveEquals(str, "true"))
    *output = true;
  else if ((is_number && number == 0) || CaseInsensitiveEquals(str, "false"))
    *output = false;
  else
    return false;
  return true;
}

bool TryParse(const std::string& str, double* output)
{
  double number = 0;
  if (!ReadWholeNumber(str, &number))
    return false;
  *output = number;
  return true;
}

std::string BoolToString(bool value)
{
  return value ? "True" : "False";
}

std::string IntToString(int value)
{
  return fmt::format("{}", value);
}

std::string U32ToHexString(u32 value)
{
  return fmt::format("0x{:08x}", value);
}

std::string U64ToHexString(u64 value)
{
  return fmt::format("0x{:016x}", value);
}

std::string FloatToString(float value)
{
  return fmt::format("{:#}", value);
}

std::string DoubleToString(double value)
{
  return fmt::format("{:#}", value);
}

std::string StringFromPrintf(const char* format, ...)
{
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);

  va_list args;
  va_start(args, format);
  va_list args_copy;
  va_copy(args_copy, args);

  const locale_t previous = c_locale ? uselocale(c_locale) : nullptr;
  std::string result;
  const int length = std::vsnprintf(nullptr, 0, format, args);
  if (length >= 0)
  {
    result.resize(static_cast<std::size_t>(length) + 1);
    const int written = std::vsnprintf(result.data(), result.size(), format, args_copy);
    result.resize(static_cast<std::size_t>(std::clamp(written, 0, length)));
  }
  if (previous)
    uselocale(previous);

  va_end(args_copy);
  va_end(args);
  return result;
}

std::string BytesToHexString(const u8* data, u32 size, int line_len, bool spaces)
{
  std::string out;
  out.reserve(size * 3);
  int in_line = 0;
  for (u32 i = 0; i < size; ++i)
  {
    fmt::format_to(std::back_inserter(out), "{:02x}", data[i]);
    // A non-positive line length means one unbroken line.
    const bool line_done = line_len > 0 && ++in_line == line_len;
    if (line_done)
    {
      in_line = 0;
      out.push_back('\n');
    }
    else if (spaces)
    {
      out.push_back(' ');
    }
  }
  return out;
}

std::string BytesToHexDigits(std::span<const u8> data)
{
  std::string out;
  out.reserve(data.size() * 2);
  for (const u8 byte : data)
    fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

std::string HexDump(const u8* data, std::size_t size)
{
  constexpr std::size_t kBytesPerRow = 16;
  std::string out;
  for (std::size_t row = 0; row < size; row += kBytesPerRow)
  {
    const std::size_t count = std::min(kBytesPerRow, size - row);
    fmt::format_to(std::back_inserter(out), "{:06x}: ", row);
    for (std::size_t i = 0; i < kBytesPerRow; ++i)
    {
      if (i < count)
        fmt::format_to(std::back_inserter(out), "{:02x} ", data[row + i]);
      else
        out.append("   ");
    }
    out.push_back(' ');
    for (std::size_t i = 0; i < count; ++i)
    {
      const u8 byte = data[row + i];
      out.push_back((byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.');
    }
    out.push_back('\n');
  }
  return out;
}

bool SplitPath(std::string_view full_path, std::string* path, std::string* filename,
               std::string* extension)
{
  if (full_path.empty())
    return false;

  const std::size_t separator = full_path.find_last_of("/:");
  const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  std::size_t extension_start = full_path.rfind('.');
  if (extension_start == std::string_view::npos || extension_start < name_start)
    extension_start = full_path.size();

  if (path)
    *path = full_path.substr(0, name_start);
  if (filename)
    *filename = full_path.substr(name_start, extension_start - name_start);
  if (extension)
    *extension = full_path.substr(extension_start);
  return true;
}

std::string PathToFileName(std::string_view path)
{
  std::string filename;
  std::string extension;
  SplitPath(path, nullptr, &filename, &extension);
  return filename + extension;
}
} // namespace Common
