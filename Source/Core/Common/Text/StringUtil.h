#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
// Host code page numbers understood by CodePageToWString and WideToCodePage.
constexpr u32 kCodePageShiftJIS = 932;
constexpr u32 kCodePageWindows1252 = 1252;
constexpr u32 kCodePageUTF8 = 65001;

// Host wide strings hold what the host's wide interfaces take; on Linux that is one wchar_t
// (UTF-32) per code point. Paths handed to the host are UTF-8 byte strings here.
std::wstring UTF8ToWString(std::string_view str);
std::string UTF8ToNativeString(std::string_view str);
std::wstring CodePageToWString(u32 code_page, std::string_view input);
std::string WideToCodePage(u32 code_page, std::wstring_view input);
std::string WStringToUTF8(std::wstring_view str);
std::string NativeStringToUTF8(std::string_view str);

// The program's own UTF-16 converters: invalid sequences become U+FFFD, they never fail.
std::string UTF16ToUTF8(std::u16string_view str);
std::u16string UTF8ToUTF16(std::string_view str);
// Reads big-endian units up to the first zero unit or max_units.
std::string UTF16BEToUTF8(const char16_t* str, std::size_t max_units);

std::string SHIFTJISToUTF8(std::string_view str);
std::string UTF8ToSHIFTJIS(std::string_view str);
std::string CP1252ToUTF8(std::string_view str);

std::size_t UTF8CodePointCount(std::string_view str);

// Case operations use the classic locale: only A-Z and a-z change.
void ToLower(std::string* str);
void ToUpper(std::string* str);
bool CaseInsensitiveEquals(std::string_view a, std::string_view b);

// The ordering of INI sections and keys; usable as a transparent map comparator.
struct CaseInsensitiveLess
{
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

std::string_view StripWhitespace(std::string_view str);
std::string_view StripSpaces(std::string_view str);
std::string_view StripQuotes(std::string_view str);
void RemoveTrailingChar(std::string* str, char c);
void TruncateAtNul(std::string* str);
void ReplaceLineBreaksWithSpaces(std::string* str);
void ReplaceBackslashesWithSlashes(std::string* str);
std::string ToForwardSlashes(std::string str);
// Replaces every occurrence of search, never re-scanning inserted text.
std::string ReplaceAll(std::string result, std::string_view search, std::string_view replacement);
// Empty fields are kept, except an empty field after the last delimiter.
std::vector<std::string> SplitString(std::string_view str, char delimiter);

// Accepts a number equal to 1 or 0 (',' may stand for '.') and "true"/"false" in any case.
// Leaves *output untouched on failure.
bool TryParseBool(const std::string& str, bool* output);
// The whole text as a double (',' may stand for '.'), in the "C" locale. Leaves *output
// untouched on failure.
bool TryParse(const std::string& str, double* output);
// The whole text as a whole number of type T in `base` (0: decimal, "0x" hexadecimal or
// leading-0 octal), through the standard unsigned 64-bit conversion, so leading blanks and a
// sign are taken; the empty text reads as 0. Leaves *output untouched on failure.
template <typename T> bool TryParse(const std::string& str, T* output, int base = 10);
template <> bool TryParse<u8>(const std::string& str, u8* output, int base);
std::string BoolToString(bool value);
std::string IntToString(int value);
std::string U32ToHexString(u32 value);
std::string U64ToHexString(u64 value);
std::string FloatToString(float value);
std::string DoubleToString(double value);
// printf-style formatting that always uses the "C" locale.
std::string StringFromPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string BytesToHexString(const u8* data, u32 size, int line_len, bool spaces);
std::string BytesToHexDigits(std::span<const u8> data);
std::string HexDump(const u8* data, std::size_t size);

// Splits into folder (with its trailing '/' or ':'), name and extension (with its dot).
// Null outputs are skipped; false only for an empty path.
bool SplitPath(std::string_view full_path, std::string* path, std::string* filename,
               std::string* extension);
std::string PathToFileName(std::string_view path);
} // namespace Common
