#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Common/CommonTypes.h"

namespace Config
{
// The text forms in which setting values are stored in layers. Every TryParseValue accepts what
// the matching ValueToString writes; on failure the out value is untouched.
std::string ValueToString(bool value);
std::string ValueToString(int value);
std::string ValueToString(s16 value);
std::string ValueToString(u16 value);
std::string ValueToString(u32 value);
std::string ValueToString(u64 value);
std::string ValueToString(float value);
std::string ValueToString(double value);
std::string ValueToString(const std::string& value);
// Would otherwise convert to bool.
std::string ValueToString(const char* value) = delete;

bool TryParseValue(const std::string& text, bool& out);
bool TryParseValue(const std::string& text, int& out);
bool TryParseValue(const std::string& text, s16& out);
bool TryParseValue(const std::string& text, u16& out);
bool TryParseValue(const std::string& text, u32& out);
bool TryParseValue(const std::string& text, float& out);
bool TryParseValue(const std::string& text, std::string& out);

template <typename T>
concept Enumeration = std::is_enum_v<T>;

// A value that is stored through its text form, as opposed to text itself.
template <typename T>
concept TypedValue = !std::is_convertible_v<const T&, std::string_view>;

// Unsigned 32-bit enumerations use the u32 form, every other enumeration the int form.
template <Enumeration E> constexpr bool UsesU32Form()
{
  using U = std::underlying_type_t<E>;
  return std::is_unsigned_v<U> && sizeof(U) == sizeof(u32);
}

template <Enumeration E> std::string ValueToString(E value)
{
  if constexpr (UsesU32Form<E>())
    return ValueToString(static_cast<u32>(value));
  else
    return ValueToString(static_cast<int>(value));
}

template <Enumeration E> bool TryParseValue(const std::string& text, E& out)
{
  using U = std::underlying_type_t<E>;
  if constexpr (UsesU32Form<E>())
  {
    u32 number;
    if (!TryParseValue(text, number))
      return false;
    out = static_cast<E>(number);
  }
  else
  {
    int number;
    if (!TryParseValue(text, number))
      return false;
    // A number that the enumeration's own type cannot hold is not a value of it.
    if (number < static_cast<long long>(std::numeric_limits<U>::min()) ||
        number > static_cast<long long>(std::numeric_limits<U>::max()))
    {
      return false;
    }
    out = static_cast<E>(number);
  }
  return true;
}

// The parsed text, or the fallback when there is no text or it does not parse.
template <typename T> T ParseValueOr(const std::optional<std::string>& text, const T& fallback)
{
  T value{};
  if (text && TryParseValue(*text, value))
    return value;
  return fallback;
}
} // namespace Config
