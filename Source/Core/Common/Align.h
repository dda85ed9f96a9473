#pragma once

#include <type_traits>

namespace Common
{
// The smallest multiple of alignment at or above value; any alignment above 0, not only powers
// of two (vertex strides are not).
template <typename T> constexpr T AlignUp(T value, std::type_identity_t<T> alignment)
{
  static_assert(std::is_unsigned_v<T>);
  return (value + alignment - 1) / alignment * alignment;
}
} // namespace Common
