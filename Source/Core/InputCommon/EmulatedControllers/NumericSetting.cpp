/*
 * Evaluates, loads and saves settings that are either a plain value or an input expression. An
 * empty expression marks a plain value: loading puts the text in as an expression and then tries
 * to simplify it, saving writes whichever of the two is in force, and SetValue clears the
 * expression. Reading an expression stores its result, so the last good one remains when a new one
 * cannot be had.
 */
#include "InputCommon/EmulatedControllers/NumericSetting.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "Common/Text/StringUtil.h"

namespace ControllerEmu
{
namespace
{
// Halves away from zero; out-of-range and NaN states give 0 rather than undefined conversions.
int RoundedState(ControlState state)
{
  const double rounded = std::round(state);
  if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max()))
    return 0;
  return static_cast<int>(rounded);
}

template <typename T> T FromState(ControlState state);
template <> bool FromState<bool>(ControlState state)
{
  // 0.5 rounds to 1 and counts as true, 0.49 as false.
  return RoundedState(state) > 0;
}
template <> int FromState<int>(ControlState state)
{
  return RoundedState(state);
}
template <> double FromState<double>(ControlState state)
{
  return state;
}

// The overloads of ParsePlain and ValueText must stay above the templates that call them: for
// built-in types the names are looked up where the template is defined.
bool ParsePlain(const std::string& text, bool* value)
{
  return Common::TryParseBool(text, value);
}

bool ParsePlain(const std::string& text, double* value)
{
  double parsed;
  // A value that is not finite would reach the pad's bytes; it keeps the current one.
  if (!Common::TryParse(text, &parsed) || !std::isfinite(parsed))
    return false;
  *value = parsed;
  return true;
}

bool ParsePlain(const std::string& text, int* value)
{
  if (text.empty())
    return false;
  // strtoll signals overflow through errno and never resets it, so an older error would otherwise
  // count as a failure here.
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts "0x10" as 16 and "010" as 8. Trailing text or a number beyond int fails and
  // leaves the value untouched.
  const long long parsed = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size() || parsed < std::numeric_limits<int>::min() ||
      parsed > std::numeric_limits<int>::max())
  {
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

// "nan", "inf" or "1e999": numbers that no setting holds.
bool IsNonFiniteNumber(std::string_view text)
{
  std::string number(Common::StripWhitespace(text));
  // from_chars takes neither a decimal comma nor a leading plus, so both are dealt with first.
  std::replace(number.begin(), number.end(), ',', '.');
  const char* begin = number.data();
  const char* const end = begin + number.size();
  if (begin != end && *begin == '+')
    ++begin;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // Text that is not consumed to its end, such as an expression, is no number and is loaded as
  // usual.
  if (ptr != end || begin == end)
    return false;
  // Out of range either way (1e999, 1e-999): no double holds what the text says.
  return ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(value));
}

std::string ValueText(bool value)
{
  return Common::BoolToString(value);
}
std::string ValueText(int value)
{
  return Common::IntToString(value);
}
std::string ValueText(double value)
{
  return Common::DoubleToString(value);
}
} // namespace

template <typename T> T SettingValue<T>::GetValue() const
{
  // With the input gate closed the expression is not evaluated, and the last stored value is
  // returned.
  if (!IsSimpleValue() && ControlReference::GetInputGate())
  {
    const ControlState state = m_input.State();
    // A value that is not finite (0/0 in a binding) keeps the last one.
    if (std::isfinite(state))
      m_value.exchange(FromState<T>(state));
  }
  return m_value.load();
}

template <typename T> void SettingValue<T>::SetValue(T value)
{
  m_value.exchange(value);
  // Without this, the next GetValue with the gate open would evaluate the old expression and
  // overwrite the value.
  m_input.SetExpression({});
}

template <typename T>
NumericSetting<T>::NumericSetting(SettingValue<T>* value, const NumericSettingDetails& details,
                                  T default_value, T min_value, T max_value)
    : NumericSettingBase(details), m_value(*value), m_default_value(default_value),
      m_min_value(min_value), m_max_value(max_value)
{
}

template <typename T>
void NumericSetting<T>::LoadFromIni(const Common::IniFile::Section& section,
                                    const std::string& group_name)
{
  std::string text;
  if (section.Get(group_name + m_details.ini_name, &text))
  {
    if (IsNonFiniteNumber(text))
    {
      // "nan" or "1e999" as a setting would reach the pad's bytes: the default stays.
      SetValue(m_default_value);
      return;
    }
    m_value.m_input.SetExpression(std::move(text));
    SimplifyIfPossible();
  }
  else
  {
    SetValue(m_default_value);
  }
}

template <typename T>
void NumericSetting<T>::SaveToIni(Common::IniFile::Section* section,
                                  const std::string& group_name) const
{
  const std::string key = group_name + m_details.ini_name;
  if (IsSimpleValue())
  {
    const T value = GetValue();
    // A default is saved as a missing key, which LoadFromIni turns back into the default.
    if (value == m_default_value)
      section->Delete(key);
    else
      section->Set(key, ValueText(value));
    return;
  }
  std::string expression = m_value.m_input.GetExpression();
  Common::ReplaceLineBreaksWithSpaces(&expression);
  if (expression.empty())
    section->Delete(key);
  else
    section->Set(key, std::move(expression));
}

template <typename T> void NumericSetting<T>::SimplifyIfPossible()
{
  const std::string text(Common::StripWhitespace(m_value.m_input.GetExpression()));
  T value;
  // SetValue also clears the expression: "3" in an int setting becomes the plain value 3, while
  // text that does not parse stays an expression.
  if (ParsePlain(text, &value))
    m_value.SetValue(value);
}

template <typename T> void NumericSetting<T>::SetExpressionFromValue()
{
  // 2.5 becomes "+2.5" and true becomes "+1"; the setting no longer counts as a simple value
  // afterwards.
  m_value.m_input.SetExpression(fmt::format("{:+g}", static_cast<double>(GetValue())));
}

template <typename T> SettingType NumericSetting<T>::GetType() const
{
  if constexpr (std::is_same_v<T, int>)
    return SettingType::Int;
  else if constexpr (std::is_same_v<T, double>)
    return SettingType::Double;
  else
    return SettingType::Bool;
}

// With a dead zone of 0.2, 0.6 gives 0.4 / 0.8 = 0.5 and -0.6 gives -0.5; copysign restores the
// sign that abs removed.
double ApplyDeadzone(double value, double deadzone)
{
  const double result =
      std::copysign(std::max(0.0, std::abs(value) - deadzone) / (1.0 - deadzone), value);
  // A dead zone of 100% would give 0/0 inside it; nothing there is still no input.
  return std::isnan(result) && !std::isnan(value) ? 0.0 : result;
}

// The member definitions are visible only here, so a setting type missing from this list fails to
// link.
template class SettingValue<int>;
template class SettingValue<double>;
template class SettingValue<bool>;
template class NumericSetting<int>;
template class NumericSetting<double>;
template class NumericSetting<bool>;
} // namespace ControllerEmu
