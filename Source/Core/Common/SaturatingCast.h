#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace Common
{
// Float to integer truncating toward zero, as the console's converters do, but defined for
// every input: values past the type's range give its limit and NaN gives 0. Guest vertices and
// registers produce all of these.
template <typename T> constexpr T SaturatingCast(float value)
{
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
  if (!(value == value))
    return 0;
  // Both limits are exact in double, so the comparisons are exact.
  const double v = value;
  if (v <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Truncates toward zero and clamps to [low, high]; NaN gives 0 before the clamp.
template <typename T> constexpr T ClampedCast(float value, T low, T high)
{
  const T t = SaturatingCast<T>(value);
  return t < low ? low : (t > high ? high : t);
}
} // namespace Common
