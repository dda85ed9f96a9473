/*
 * Decodes one vertex position per call, from the command stream or from an indexed array, and
 * writes it as floats to the host vertex. `GetFunction` picks a template instance by attribute
 * type, component format and element count. The direct and the indexed reader both end in
 * `WritePosition`, which also keeps the last three positions of a run for the depth slope computed
 * at flush time.
 */
#include "VideoCommon/Vertex/VertexLoader_Position.h"

#include <array>
#include <bit>

#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderUtils.h"

namespace
{
using namespace VertexLoaderUtils;

template <typename T, int N> void WritePosition(VertexLoader* loader, const u8* record)
{
  // `m_vertices_left` counts down, so rows 2, 1 and 0 receive the third last, second last and last
  // vertex. A skipped vertex must not take a row.
  const bool cache = loader->m_vertices_left < 3 && !loader->m_skip_vertex;
  for (int c = 0; c < N; ++c)
  {
    const float value = ReadComponent<T>(record + c * sizeof(T), loader->m_position_scale);
    Write(value);
    if (cache)
      VertexLoaderManager::position_cache[loader->m_vertices_left][c] = value;
  }
}

template <typename T, int N> void PosDirect(VertexLoader* loader)
{
  const u8* record = VertexLoaderCursors::source;
  VertexLoaderCursors::source += N * sizeof(T);
  WritePosition<T, N>(loader, record);
}

// The record is read even for the skip index: the skip stage drops the vertex afterwards.
template <typename I, typename T, int N> void PosIndexed(VertexLoader* loader)
{
  const u32 index = ReadIndex<I>();
  // The all-ones index means skip: 0xFF for 8-bit, 0xFFFF for 16-bit. Set it before
  // `WritePosition`, which tests the flag.
  loader->m_skip_vertex = index == static_cast<I>(~I{0});
  u8 scratch[kMaxRecordBytes];
  WritePosition<T, N>(loader, IndexedRecord(ARRAY_POSITION, index, N * sizeof(T), scratch));
}

template <int N> void PosZero(VertexLoader*)
{
  for (int c = 0; c < N; ++c)
    Write(0.0f);
}

template <typename T, int N> constexpr std::array<TPipelineFunction, 3> Members()
{
  return {PosDirect<T, N>, PosIndexed<u8, T, N>, PosIndexed<u16, T, N>};
}

// [format][elements] -> direct, 8-bit index, 16-bit index; formats 4-7 read floats.
template <int N> constexpr std::array<std::array<TPipelineFunction, 3>, 8> ByFormat()
{
  return {Members<u8, N>(),    Members<s8, N>(),    Members<u16, N>(),   Members<s16, N>(),
          Members<float, N>(), Members<float, N>(), Members<float, N>(), Members<float, N>()};
}

constexpr std::array<std::array<std::array<TPipelineFunction, 3>, 8>, 2> kTable = {ByFormat<2>(),
                                                                                   ByFormat<3>()};
} // namespace

TPipelineFunction VertexLoader_Position::GetFunction(VertexComponentFormat type,
                                                     ComponentFormat format,
                                                     CoordComponentCount elements)
{
  if (type == VertexComponentFormat::NotPresent)
    return nullptr;
  // Subtracting 1 puts the direct reader in column 0, since NotPresent has already returned.
  return kTable[static_cast<u32>(elements) & 1][static_cast<u32>(format) & 7]
               [static_cast<u32>(type) - 1];
}

TPipelineFunction VertexLoader_Position::GetZeroFunction(CoordComponentCount elements)
{
  return elements == CoordComponentCount::XYZ ? PosZero<3> : PosZero<2>;
}
