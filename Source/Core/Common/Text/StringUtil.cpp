/*
 * Converts text between UTF-8, UTF-16, host wide strings and code pages, and holds helpers for
 * trimming, parsing, formatting and paths. DecodeUTF8 and AppendUTF8 carry the Unicode work: one
 * turns bytes into code points, the other writes code points as bytes, and both put U+FFFD in
 * place of invalid values. The code page functions go through wide strings. The strip functions
 * return views into the caller's text, which must outlive them.
 */
#include "Common/Text/StringUtil.h"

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

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/Text/ScopedCLocale.h"

namespace Common
{
namespace
{
constexpr char32_t kReplacementChar = 0xFFFD;

char ToLowerASCII(char c)
{
  // Compares ranges instead of calling tolower, so the process locale has no say and bytes from
  // 0x80 up stay unchanged.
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
    // The number of leading one bits gives the sequence length: 0 is ASCII, 1 a stray continuation
    // byte, and above 4 no valid lead. Rejecting those also keeps length inside kMinimum.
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

    // The mask keeps the lead's payload bits. For E2 82 AC the length is 3, the lead gives 2, and
    // the continuation bytes make it 0x82 and then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    bool complete = true;
    for (int n = 1; n < length; ++n)
    {
      // The byte that breaks a sequence is not consumed; the outer loop reads it again as a lead,
      // so a cut sequence does not swallow the character after it.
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

std::string WideToUTF8(std::wstring_view input)
{
  // A 16-bit wchar_t holds UTF-16, whose surrogate pairs have to be joined; a wider one holds a
  // whole code point.
  if constexpr (sizeof(wchar_t) == sizeof(char16_t))
  {
    return UTF16ToUTF8(
        std::u16string_view(reinterpret_cast<const char16_t*>(input.data()), input.size()));
  }
  std::string out;
  out.reserve(input.size());
  for (const wchar_t c : input)
    AppendUTF8(static_cast<char32_t>(c), &out);
  return out;
}

// chars may be a single char or a set of them, as find_first_not_of takes both. The result is
// empty when every character is stripped.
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
  std::wstring out;
  out.reserve(str.size());
  if constexpr (sizeof(wchar_t) == sizeof(char16_t))
  {
    const std::u16string units = UTF8ToUTF16(str);
    out.assign(units.begin(), units.end());
  }
  else
  {
    DecodeUTF8(str, [&out](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  }
  return out;
}

std::string WStringToUTF8(std::wstring_view str)
{
  return WideToUTF8(str);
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
      // Only a high surrogate followed by a low one forms a pair, and the bounds test has to come
      // before str[i + 1] is read. A surrogate on its own becomes U+FFFD.
      const bool is_pair =
          unit <= 0xDBFF && i + 1 < str.size() && str[i + 1] >= 0xDC00 && str[i + 1] <= 0xDFFF;
      if (is_pair)
      {
        // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600; the extra ++i skips the second unit.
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
  // A valid character has exactly one byte that is not a continuation byte, so C3 A9 counts as 1.
  // Stray continuation bytes are not counted, though DecodeUTF8 emits U+FFFD for them.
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
  // Sizes are compared first because this form of std::equal reads as many bytes from b as a
  // holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ToLowerASCII(x) == ToLowerASCII(y); });
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const
{
  // The signed cast makes the order the same whether the host's char is signed or not: bytes from
  // 0x80 up are negative and sort before all ASCII. Changing it would reorder maps that use this
  // comparator.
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
  // Removes one pair at most. A lone quote is both front and back, so it is handled apart: size()
  // - 2 would wrap around for it.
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
    // Moving past the inserted text ends the loop even when replacement contains search: replacing
    // a with aa turns "aa" into "aaaa".
    pos += replacement.size();
  }
  return result;
}

std::vector<std::string> SplitString(std::string_view str, char delimiter)
{
  std::vector<std::string> output;
  std::size_t start = 0;
  // For "a,,b," the pieces are a, an empty one and b; start then equals the size, 5, and the loop
  // ends before a last empty field is added. Empty text gives no fields.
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
  // Reaching the end proves that nothing follows the number: "1.5x" fails, and so does "1 " with
  // its trailing blank. A comma is always read as a point, so "1,000" is 1.
  return !stream.fail() && stream.eof();
}

bool TryParseBool(const std::string& str, bool* output)
{
  float number = 0;
  const bool is_number = ReadWholeNumber(str, &number);

  // is_number has to be tested along with the value, since a failed read leaves 0, which would
  // pass for false.
  if ((is_number && number == 1) || CaseInsensitiveEquals(str, "true"))
    *output = true;
  else if ((is_number && number == 0) || CaseInsensitiveEquals(str, "false"))
    *output = false;
  else
    return false;
  return true;
}

template <> bool TryParse<u8>(const std::string& str, u8* output, int base)
{
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(str.c_str(), &end, base);
  // *end is the terminator only if the whole text was used: "12a" stops at the a, while "256"
  // converts but is out of range.
  if (*end != '\0' || errno == ERANGE || value > 255)
    return false;
  *output = static_cast<u8>(value);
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
  // The # form keeps the decimal point of a whole number, so that 1 does not read as an integer.
  return fmt::format("{:#}", value);
}

std::string DoubleToString(double value)
{
  return fmt::format("{:#}", value);
}

std::string StringFromPrintf(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  va_list args_copy;
  // Measuring uses up args, so the second pass needs its own copy.
  va_copy(args_copy, args);

  std::string result;
  {
    // Held across both passes so that the measured and the written text use the same decimal
    // point.
    const ScopedCLocale classic;
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length >= 0)
    {
      // The extra byte is for the terminator that vsnprintf writes and is cut off afterwards: "42"
      // needs 3 bytes and ends with size 2. A negative length, meaning a format error, leaves the
      // result empty.
      result.resize(static_cast<std::size_t>(length) + 1);
      const int written = std::vsnprintf(result.data(), result.size(), format, args_copy);
      result.resize(static_cast<std::size_t>(std::clamp(written, 0, length)));
    }
  }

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
    // The line break takes the place of the space, and the last byte gets a separator too: 01 02
    // 03 with line_len 2 and spaces gives "01 02", a break, then "03 ".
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
      // Missing bytes of a short last row are padded with three blanks each so that the text
      // column stays aligned.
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
  // The last dot counts only if it lies in the name: "a.b/c" has no extension, "d/x.tar.gz" splits
  // into d/, x.tar and .gz, and ".cfg" is all extension with an empty name.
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
