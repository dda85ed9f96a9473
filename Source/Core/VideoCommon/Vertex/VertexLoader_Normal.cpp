/*
 * Reads a vertex's normal, alone or with its tangent and binormal, and writes each component as a
 * float. GetFunction selects a reader from a compile-time table; the readers differ only in where
 * they find the bytes, and all of them hand each vector to WriteVector. That function scales the
 * components and, when the loader's m_vertices_left is zero, also keeps them in the
 * VertexLoaderManager caches.
 */
#include "VideoCommon/Vertex/VertexLoader_Normal.h"

#include <array>

#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderUtils.h"

namespace
{
using namespace VertexLoaderUtils;

// Integer normals are fixed point with 7, 6, 15 or 14 fractional bits.
template <typename T> constexpr float NormalScale()
{
  // The factor follows from the type: an s8 of 64 or an s16 of 16384 becomes 1.0. Floats take the
  // last branch and keep their value.
  if constexpr (std::is_same_v<T, u8>)
    return 1.0f / 128.0f;
  else if constexpr (std::is_same_v<T, s8>)
    return 1.0f / 64.0f;
  else if constexpr (std::is_same_v<T, u16>)
    return 1.0f / 32768.0f;
  else if constexpr (std::is_same_v<T, s16>)
    return 1.0f / 16384.0f;
  else
    return 1.0f;
}

constexpr std::array<std::array<float, 4>*, 3> kCaches = {&VertexLoaderManager::normal_cache,
                                                          &VertexLoaderManager::tangent_cache,
                                                          &VertexLoaderManager::binormal_cache};

// Writes vector `v` (0 normal, 1 tangent, 2 binormal) from its three values at `values`.
template <typename T> void WriteVector(VertexLoader* loader, int v, const u8* values)
{
  for (int c = 0; c < 3; ++c)
  {
    const float value = ReadComponent<T>(values + c * sizeof(T), NormalScale<T>());
    Write(value);
    // Only the vectors being read are stored, so a lone normal leaves the tangent and binormal
    // caches as they were.
    if (loader->m_vertices_left == 0)
      (*kCaches[v])[c] = value;
  }
}

// Direct: the N vectors follow in the stream.
template <typename T, int N> void NormalDirect(VertexLoader* loader)
{
  // The start is kept because the cursor moves past all the vectors first. Three s16 vectors take
  // 18 bytes and begin at offsets 0, 6 and 12.
  const u8* values = VertexLoaderCursors::source;
  VertexLoaderCursors::source += 3 * N * sizeof(T);
  for (int v = 0; v < N; ++v)
    WriteVector<T>(loader, v, values + 3 * v * sizeof(T));
}

// One index shared by the N vectors of one record.
template <typename I, typename T, int N> void NormalIndexed(VertexLoader* loader)
{
  const u32 index = ReadIndex<I>();
  u8 scratch[kMaxRecordBytes];
  // The whole record is requested at once, up to 36 bytes for three float vectors, which scratch
  // must be able to hold.
  const u8* record = IndexedRecord(ARRAY_NORMAL, index, 3 * N * sizeof(T), scratch);
  for (int v = 0; v < N; ++v)
    WriteVector<T>(loader, v, record + 3 * v * sizeof(T));
}

// Three indices: vector v comes from its own index's record, at its place in that record.
template <typename I, typename T> void NormalIndexed3(VertexLoader* loader)
{
  for (int v = 0; v < 3; ++v)
  {
    const u32 index = ReadIndex<I>();
    u8 scratch[kMaxRecordBytes];
    const u32 offset = 3 * v * sizeof(T);
    // The requested size runs from the record's start to the end of vector v, not just the
    // vector's own bytes: for s16 and v = 2 it is 12 + 6 = 18.
    const u8* record = IndexedRecord(ARRAY_NORMAL, index, offset + 3 * sizeof(T), scratch);
    WriteVector<T>(loader, v, record + offset);
  }
}

// [direct, 8-bit index, 16-bit index] of one format and element count.
template <typename T, int N, bool Index3> constexpr std::array<TPipelineFunction, 3> Members()
{
  // Separate indices matter only with three vectors; a lone normal uses the shared-index readers
  // whatever the bit says. Direct data has no index, so its reader is the same in both cases.
  if constexpr (Index3 && N == 3)
    return {NormalDirect<T, N>, NormalIndexed3<u8, T>, NormalIndexed3<u16, T>};
  else
    return {NormalDirect<T, N>, NormalIndexed<u8, T, N>, NormalIndexed<u16, T, N>};
}

// Formats 4 to 7 all read floats, so each value left by the 3-bit mask in GetFunction has a row.
template <int N, bool Index3> constexpr std::array<std::array<TPipelineFunction, 3>, 8> ByFormat()
{
  return {Members<u8, N, Index3>(),    Members<s8, N, Index3>(),    Members<u16, N, Index3>(),
          Members<s16, N, Index3>(),   Members<float, N, Index3>(), Members<float, N, Index3>(),
          Members<float, N, Index3>(), Members<float, N, Index3>()};
}

// [index-3 bit][elements][format][field - 1]
constexpr std::array<std::array<std::array<std::array<TPipelineFunction, 3>, 8>, 2>, 2> kTable = {
    {{ByFormat<1, false>(), ByFormat<3, false>()}, {ByFormat<1, true>(), ByFormat<3, true>()}}};
} // namespace

TPipelineFunction VertexLoader_Normal::GetFunction(VertexComponentFormat type,
                                                   ComponentFormat format,
                                                   NormalComponentCount elements, bool index3)
{
  // An absent field has no column, so it must leave before 1 is subtracted from its type.
  if (type == VertexComponentFormat::NotPresent)
    return nullptr;
  return kTable[index3][static_cast<u32>(elements) & 1][static_cast<u32>(format) & 7]
               [static_cast<u32>(type) - 1];
}
