/*
 * Moves integers between host order and big-endian bytes. The sized helpers fix the width and end
 * in two templates, which pair a memcpy with a byte-order conversion; the span forms first add a
 * byte offset to the start.
 */
#pragma once

// Big-endian fields in byte buffers: file and disc structures, guest memory images. The caller
// keeps each field inside its buffer.

#include <cstddef>
#include <cstring>
#include <span>

#include "Common/CommonTypes.h"
#include "Common/Swap.h"

namespace Common
{
// Copies instead of casting the pointer, so the field may sit at an unaligned address. The bytes
// 12 34 read as u16 give 0x1234.
template <typename T> T GetBigEndian(const u8* bytes)
{
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return FromBigEndian(value);
}

// The type of value sets how many bytes are written, so a direct caller must pass the exact width.
template <typename T> void PutBigEndian(u8* bytes, T value)
{
  const T big = ToBigEndian(value);
  std::memcpy(bytes, &big, sizeof(big));
}

inline u16 GetBE16(const u8* bytes)
{
  return GetBigEndian<u16>(bytes);
}
inline u32 GetBE32(const u8* bytes)
{
  return GetBigEndian<u32>(bytes);
}
inline u64 GetBE64(const u8* bytes)
{
  return GetBigEndian<u64>(bytes);
}
inline u16 GetBE16(std::span<const u8> bytes, size_t offset)
{
  return GetBE16(bytes.data() + offset);
}
inline u32 GetBE32(std::span<const u8> bytes, size_t offset)
{
  return GetBE32(bytes.data() + offset);
}
inline u64 GetBE64(std::span<const u8> bytes, size_t offset)
{
  return GetBE64(bytes.data() + offset);
}

inline void PutBE16(u8* bytes, u16 value)
{
  PutBigEndian(bytes, value);
}
inline void PutBE32(u8* bytes, u32 value)
{
  PutBigEndian(bytes, value);
}
inline void PutBE64(u8* bytes, u64 value)
{
  PutBigEndian(bytes, value);
}
inline void PutBE16(std::span<u8> bytes, size_t offset, u16 value)
{
  PutBE16(bytes.data() + offset, value);
}
inline void PutBE32(std::span<u8> bytes, size_t offset, u32 value)
{
  PutBE32(bytes.data() + offset, value);
}
inline void PutBE64(std::span<u8> bytes, size_t offset, u64 value)
{
  PutBE64(bytes.data() + offset, value);
}
} // namespace Common
