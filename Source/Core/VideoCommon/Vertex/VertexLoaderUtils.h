#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Common/CommonTypes.h"
#include "Common/Swap.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

// What the generic loader's component readers share: the two cursors every stage advances, and
// the reads of big-endian guest values from the stream and from the indexed arrays.
namespace VertexLoaderCursors
{
// The next guest byte of the current vertex run.
extern const u8* source;
// The next host byte of the vertex being written.
extern u8* destination;
} // namespace VertexLoaderCursors

namespace VertexLoaderUtils
{
// The largest record one indexed read takes: nine floats (normal, tangent and binormal).
constexpr u32 kMaxRecordBytes = 36;

template <typename T> T ReadBE(const u8* p)
{
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, p, sizeof(T));
  return Common::FromBigEndian(value);
}

template <typename T> T ReadSource()
{
  const T value = ReadBE<T>(VertexLoaderCursors::source);
  VertexLoaderCursors::source += sizeof(T);
  return value;
}

template <typename T> void Write(T value)
{
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(VertexLoaderCursors::destination, &value, sizeof(T));
  VertexLoaderCursors::destination += sizeof(T);
}

// The record of `bytes` bytes at entry `index` of an indexed array. Indexed reads reach up to
// 0xFFFF times the stride past the array base, so every read is bounded by the end of the guest
// memory region the base lies in: the part of a record past that end (or all of it, while the
// array has no host pointer) reads as zeros, through `scratch`.
// The bytes readable from an array's host pointer: none while it has no pointer.
inline std::size_t ArrayBytesAvailable(u32 array)
{
  const u8* const base = VertexLoaderManager::array_host_pointers[array];
  const u8* const end = VertexLoaderManager::array_host_ends[array];
  return base != nullptr && end > base ? static_cast<std::size_t>(end - base) : 0;
}

inline const u8* IndexedRecord(u32 array, u32 index, u32 bytes, u8 (&scratch)[kMaxRecordBytes])
{
  const u8* const base = VertexLoaderManager::array_host_pointers[array];
  const u32 offset = index * g_main_cp_state.array_strides[array];
  const std::size_t available = ArrayBytesAvailable(array);
  if (offset <= available && bytes <= available - offset) [[likely]]
    return base + offset;

  std::memset(scratch, 0, sizeof(scratch));
  if (offset < available)
    std::memcpy(scratch, base + offset, available - offset);
  return scratch;
}

// Reads the next index of an indexed component from the stream.
template <typename I> u32 ReadIndex()
{
  return ReadSource<I>();
}

// Integer component formats as host types; the float formats (4-7) read as u32 patterns.
template <ComponentFormat F>
using ComponentType = std::conditional_t<
    F == ComponentFormat::UByte, u8,
    std::conditional_t<
        F == ComponentFormat::Byte, s8,
        std::conditional_t<F == ComponentFormat::UShort, u16,
                           std::conditional_t<F == ComponentFormat::Short, s16, float>>>>;

// One guest component as a host float: integers times the scale, floats as their bit pattern.
template <typename T> float ReadComponent(const u8* p, float scale)
{
  if constexpr (std::is_same_v<T, float>)
    return ReadBE<float>(p);
  else
    return static_cast<float>(ReadBE<T>(p)) * scale;
}
} // namespace VertexLoaderUtils
