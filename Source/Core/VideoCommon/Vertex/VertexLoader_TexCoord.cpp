/*
 * Decodes texture coordinates and texture matrix indices and writes both to the host vertex as
 * floats. The stages of one vertex share the counters in the loader: `m_texcoord_index` selects
 * the scale and the source array, while `m_texmtx_read` and `m_texmtx_write` pair each matrix
 * index read with a later write. The stages must therefore run in slot order, with a dummy stage
 * wherever the counter has to pass an unused slot.
 */
#include "VideoCommon/Vertex/VertexLoader_TexCoord.h"

#include <array>

#include "VideoCommon/Vertex/VertexLoaderUtils.h"

namespace
{
using namespace VertexLoaderUtils;

template <typename T, int N> void WriteTexCoord(VertexLoader* loader, const u8* record)
{
  // Fetch the scale before the increment below; afterwards the index already names the next
  // coordinate's slot.
  const float scale = loader->m_texcoord_scales[loader->m_texcoord_index];
  for (int c = 0; c < N; ++c)
    Write(ReadComponent<T>(record + c * sizeof(T), scale));
  ++loader->m_texcoord_index;
}

template <typename T, int N> void TexCoordDirect(VertexLoader* loader)
{
  const u8* record = VertexLoaderCursors::source;
  VertexLoaderCursors::source += N * sizeof(T);
  WriteTexCoord<T, N>(loader, record);
}

template <typename I, typename T, int N> void TexCoordIndexed(VertexLoader* loader)
{
  const u32 index = ReadIndex<I>();
  u8 scratch[kMaxRecordBytes];
  // Each slot has its own array, so the current index is also the array offset.
  WriteTexCoord<T, N>(loader, IndexedRecord(ARRAY_TEXCOORD0 + loader->m_texcoord_index, index,
                                            N * sizeof(T), scratch));
}

// If coordinate 0 is absent and coordinate 1 present, this step makes the latter use scale and
// array 1 instead of 0.
void TexCoordDummy(VertexLoader* loader)
{
  ++loader->m_texcoord_index;
}

// Matrix indices are 6 bits.
void TexMtxRead(VertexLoader* loader)
{
  loader->m_texmtx_indices[loader->m_texmtx_read++] = ReadSource<u8>() & 0x3F;
}

// `Zeros` stand in for the coordinate elements the guest vertex lacks: (s, t, index),
// (s, 0, index) or (0, 0, index).
template <int Zeros> void TexMtxWrite(VertexLoader* loader)
{
  for (int i = 0; i < Zeros; ++i)
    Write(0.0f);
  // The counter separate from `m_texmtx_read` lets indices be read ahead and written back in the
  // same order. Index 30 after a two-element coordinate gives (s, t, 30.0).
  Write(static_cast<float>(loader->m_texmtx_indices[loader->m_texmtx_write++]));
}

template <typename T, int N> constexpr std::array<TPipelineFunction, 3> Members()
{
  return {TexCoordDirect<T, N>, TexCoordIndexed<u8, T, N>, TexCoordIndexed<u16, T, N>};
}

template <int N> constexpr std::array<std::array<TPipelineFunction, 3>, 8> ByFormat()
{
  return {Members<u8, N>(),    Members<s8, N>(),    Members<u16, N>(),   Members<s16, N>(),
          Members<float, N>(), Members<float, N>(), Members<float, N>(), Members<float, N>()};
}

// [elements][format][field - 1]
constexpr std::array<std::array<std::array<TPipelineFunction, 3>, 8>, 2> kTable = {ByFormat<1>(),
                                                                                   ByFormat<2>()};
} // namespace

TPipelineFunction VertexLoader_TexCoord::GetFunction(VertexComponentFormat type,
                                                     ComponentFormat format,
                                                     TexComponentCount elements)
{
  if (type == VertexComponentFormat::NotPresent)
    return nullptr;
  return kTable[static_cast<u32>(elements) & 1][static_cast<u32>(format) & 7]
               [static_cast<u32>(type) - 1];
}

TPipelineFunction VertexLoader_TexCoord::GetDummyFunction()
{
  return TexCoordDummy;
}

TPipelineFunction VertexLoader_TexCoord::GetTexMtxReadFunction()
{
  return TexMtxRead;
}

TPipelineFunction VertexLoader_TexCoord::GetTexMtxWriteFunction(VertexComponentFormat type,
                                                                TexComponentCount elements)
{
  if (type == VertexComponentFormat::NotPresent)
    return TexMtxWrite<2>;
  // ST already fills two values and needs no zero; a lone s needs one in place of t.
  return elements == TexComponentCount::ST ? TexMtxWrite<0> : TexMtxWrite<1>;
}
