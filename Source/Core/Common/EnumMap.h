#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace Common
{
// A fixed array with one entry per value of an enum, from 0 up to and including LastMember,
// indexed by the enum itself.
template <typename V, auto LastMember> class EnumMap
{
  using Enum = decltype(LastMember);
  static_assert(std::is_enum_v<Enum>);

public:
  static constexpr std::size_t kSize = static_cast<std::size_t>(LastMember) + 1;

  constexpr EnumMap() = default;
  // The entries in enum order; exactly kSize of them.
  constexpr EnumMap(const std::array<V, kSize>& values) : m_values(values) {}

  constexpr const V& operator[](Enum key) const { return m_values[static_cast<std::size_t>(key)]; }
  constexpr V& operator[](Enum key) { return m_values[static_cast<std::size_t>(key)]; }

  static constexpr std::size_t size() { return kSize; }

private:
  std::array<V, kSize> m_values{};
};
} // namespace Common
