/*
 * Converts setting values to the text kept in layers and back. Integers go through one template
 * that demands a full match within the target's range, floats through a stream that ignores the
 * global locale. Failure is reported as false, on which ParseValueOr returns its fallback.
 */
#include "Common/Config/ValueText.h"

#include <cerrno>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <fmt/format.h>

#include "Common/Text/StringUtil.h"

namespace Config
{
namespace
{
// One float read in the classic locale that must consume the whole text; "," counts as ".".
bool TryParseFloat(const std::string& text, float& out)
{
  std::string normalized = text;
  for (char& c : normalized)
  {
    if (c == ',')
      c = '.';
  }
  std::istringstream stream(normalized);
  // A new stream takes the global locale, which might expect another decimal point.
  stream.imbue(std::locale::classic());
  float value;
  stream >> value;
  // Reading "1.5" runs into the end of the text and sets eof; "1.5 " stops at the trailing space
  // and is refused.
  if (stream.fail() || !stream.eof())
    return false;
  out = value;
  return true;
}

// strtoll/strtoull with base 0 over the whole text. Empty text and, for unsigned targets, a
// minus sign (which strtoull would silently wrap) are not numbers.
template <typename T> bool TryParseInteger(const std::string& text, T& out)
{
  // Without this test empty text would pass as 0: nothing is parsed, and end equals begin plus a
  // size of zero.
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos)
    return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // The strto functions set errno on overflow but do not clear it on success, so a stale ERANGE
  // would reject a good number.
  errno = 0;
  if constexpr (std::is_signed_v<T>)
  {
    const long long value = std::strtoll(begin, &end, 0);
    // Base 0 reads "0x1F" as 31 and "010" as 8. For s16, "40000" fits long long but exceeds 32767
    // and is refused; "12px" fails because end stops at the "p".
    if (errno == ERANGE || end != begin + text.size() || value < std::numeric_limits<T>::min() ||
        value > std::numeric_limits<T>::max())
    {
      return false;
    }
    out = static_cast<T>(value);
  }
  else
  {
    // The range check alone would not catch every negative: with 64 bits, "-18446744073709551615"
    // wraps to 1.
    if (text[first] == '-')
      return false;
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (errno == ERANGE || end != begin + text.size() || value > std::numeric_limits<T>::max())
    {
      return false;
    }
    out = static_cast<T>(value);
  }
  return true;
}
} // namespace

std::string ValueToString(bool value)
{
  return Common::BoolToString(value);
}

std::string ValueToString(int value)
{
  return Common::IntToString(value);
}

std::string ValueToString(s16 value)
{
  return fmt::format("{}", value);
}

std::string ValueToString(u16 value)
{
  return fmt::format("{}", value);
}

std::string ValueToString(u32 value)
{
  return Common::U32ToHexString(value);
}

std::string ValueToString(u64 value)
{
  return Common::U64ToHexString(value);
}

std::string ValueToString(float value)
{
  return Common::FloatToString(value);
}

std::string ValueToString(double value)
{
  return Common::DoubleToString(value);
}

std::string ValueToString(const std::string& value)
{
  return value;
}

bool TryParseValue(const std::string& text, bool& out)
{
  return Common::TryParseBool(text, &out);
}

bool TryParseValue(const std::string& text, int& out)
{
  return TryParseInteger(text, out);
}

bool TryParseValue(const std::string& text, s16& out)
{
  return TryParseInteger(text, out);
}

bool TryParseValue(const std::string& text, u16& out)
{
  return TryParseInteger(text, out);
}

bool TryParseValue(const std::string& text, u32& out)
{
  return TryParseInteger(text, out);
}

bool TryParseValue(const std::string& text, float& out)
{
  return TryParseFloat(text, out);
}

bool TryParseValue(const std::string& text, std::string& out)
{
  out = text;
  return true;
}
} // namespace Config
