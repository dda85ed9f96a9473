/*
 * Reverses byte order for integers, floats and enums, and wraps big-endian fields so that they
 * read and write as host values. The swaps are unconditional, so the host is taken to be
 * little-endian. BigEndianValue keeps the swapped form in memory and converts on each access.
 */
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include "Common/CommonTypes.h"

namespace Common
{
inline u8 swap8(u8 data)
{
  return data;
}
inline u16 swap16(u16 data)
{
  return __builtin_bswap16(data);
}
inline u32 swap32(u32 data)
{
  return __builtin_bswap32(data);
}
inline u64 swap64(u64 data)
{
  return __builtin_bswap64(data);
}

inline u16 swap16(const u8* data)
{
  u16 value;
  // Copying the bytes first lets data have any alignment; bytes 12 34 give 0x1234.
  std::memcpy(&value, data, sizeof(value));
  return swap16(value);
}
inline u32 swap32(const u8* data)
{
  u32 value;
  std::memcpy(&value, data, sizeof(value));
  return swap32(value);
}
inline u64 swap64(const u8* data)
{
  u64 value;
  std::memcpy(&value, data, sizeof(value));
  return swap64(value);
}

// Byte-swaps any trivially copyable value of size 1, 2, 4 or 8 (integers, floats, enums).
template <typename T> T FromBigEndian(T value)
{
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 1)
  {
    return value;
  }
  else
  {
    using U = std::conditional_t<sizeof(T) == 2, u16, std::conditional_t<sizeof(T) == 4, u32, u64>>;
    static_assert(sizeof(T) == sizeof(U));
    U bits;
    // Working on the integer bits keeps a float from being converted by value: 1.0f, 0x3F800000,
    // becomes the bits 0x0000803F.
    std::memcpy(&bits, &value, sizeof(bits));
    if constexpr (sizeof(T) == 2)
      bits = swap16(bits);
    else if constexpr (sizeof(T) == 4)
      bits = swap32(bits);
    else
      bits = swap64(bits);
    std::memcpy(&value, &bits, sizeof(bits));
    return value;
  }
}

template <typename T> T ToBigEndian(T value)
{
  // Reversing bytes is its own inverse, so one function serves both directions.
  return FromBigEndian(value);
}

// A field stored big-endian in a guest or file structure.
template <typename T> class BigEndianValue
{
public:
  BigEndianValue() = default;
  BigEndianValue(T value) : m_raw(ToBigEndian(value)) {}
  operator T() const { return FromBigEndian(m_raw); }
  BigEndianValue& operator=(T value)
  {
    m_raw = ToBigEndian(value);
    return *this;
  }

private:
  T m_raw{};
};
} // namespace Common
