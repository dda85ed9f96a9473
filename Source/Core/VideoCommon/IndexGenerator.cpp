/*
 * Writes 16-bit index lists that turn GX primitives into what the backend can draw. Init picks one
 * writer per primitive, depending on primitive restart and on whether lines and points are
 * expanded to quads. Start sets the output position and the vertex base; AddIndices then runs the
 * chosen writer and moves both forward. A writer takes the output pointer, the vertex count and
 * the first vertex, and returns the pointer past its last index. No writer checks for space, so
 * the caller must leave enough room.
 */
#include "VideoCommon/IndexGenerator.h"

#include <cstring>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/OpcodeDecoding.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"

namespace
{
using OpcodeDecoder::Primitive;

// Ends a strip in the restart writers, so no vertex may be given this index.
constexpr u16 R = IndexGenerator::kRestartIndex;

// Every index is taken modulo 2^16.
constexpr u16 Index(u32 value)
{
  return static_cast<u16>(value);
}

template <typename... Indices> u16* Put(u16* out, Indices... indices)
{
  ((*out++ = Index(indices)), ...);
  return out;
}

// v, v+1, ..., v+n-1, sixteen at a time with vector stores.
u16* WriteRun(u16* out, u32 n, u32 v)
{
  using Run = u16 __attribute__((vector_size(32)));
  Run run = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  run += Index(v);
  u32 i = 0;
  // With n = 20 and v = 100, one block stores 100 to 115 and the loop after it stores 116 to 119.
  for (; i + 16 <= n; i += 16)
  {
    // A plain vector store would need out to be aligned to 32 bytes; memcpy does not.
    std::memcpy(out + i, &run, sizeof(run));
    run += 16;
  }
  for (; i < n; ++i)
    out[i] = Index(v + i);
  return out + n;
}

template <bool restart> u16* Quads(u16* out, u32 n, u32 v)
{
  // i is the last vertex of a quad, so a quad is written only when all four of its vertices exist.
  u32 i = 3;
  for (; i < n; i += 4)
  {
    const u32 q = v + i;
    // The strip 1 2 0 3 gives the triangles 1 2 0 and 0 2 3, the same winding as the list form, in
    // five indices instead of six.
    if constexpr (restart)
      out = Put(out, q - 2, q - 1, q - 3, q, R);
    else
      out = Put(out, q - 3, q - 2, q - 1, q - 3, q - 1, q);
  }
  // Three vertices left over draw one triangle.
  if (i == n)
  {
    // For n = 7 the loop writes one quad and stops at i = 7, leaving vertices 4, 5 and 6. One or
    // two leftover vertices are dropped.
    out = Put(out, v + n - 3, v + n - 2, v + n - 1);
    if constexpr (restart)
      *out++ = R;
  }
  return out;
}

template <bool restart> u16* Quads2(u16* out, u32 n, u32 v)
{
  WARN_LOG_FMT(VIDEO, "Non-standard primitive drawing command GL_DRAW_QUADS_2");
  return Quads<restart>(out, n, v);
}

template <bool restart> u16* Triangles(u16* out, u32 n, u32 v)
{
  for (u32 i = 2; i < n; i += 3)
  {
    out = Put(out, v + i - 2, v + i - 1, v + i);
    // Without the marker the next triangle would join on to this one as part of the same strip.
    if constexpr (restart)
      *out++ = R;
  }
  return out;
}

template <bool restart> u16* TriangleStrip(u16* out, u32 n, u32 v)
{
  if constexpr (restart)
  {
    out = WriteRun(out, n, v);
    *out++ = R;
  }
  else
  {
    // Every second triangle swaps its last two indices to keep the winding.
    u32 t = 0;
    // For v = 0 and n = 4 this writes 0 1 2 and then 1 3 2.
    for (u32 i = 2; i < n; ++i, t ^= 1)
      out = Put(out, v + i - 2, v + i - 1 + t, v + i - t);
  }
  return out;
}

template <bool restart> u16* TriangleFan(u16* out, u32 n, u32 v)
{
  u32 i = 2;
  if constexpr (restart)
  {
    // Runs of three and two fan triangles as strips starting at the hub's neighbours.
    for (; i + 3 <= n; i += 3)
    {
      // For v = 0 and n = 5 the strip 1 2 0 3 4 covers the triangles 0 1 2, 0 2 3 and 0 3 4 in six
      // indices, where single triangles would take twelve.
      const u32 q = v + i;
      out = Put(out, q - 1, q, v, q + 1, q + 2, R);
    }
    // At most two triangles are left here, so this runs at most once and leaves at most one for
    // the last loop.
    for (; i + 2 <= n; i += 2)
    {
      const u32 q = v + i;
      out = Put(out, q - 1, q, v, q + 1, R);
    }
  }
  for (; i < n; ++i)
  {
    out = Put(out, v, v + i - 1, v + i);
    if constexpr (restart)
      *out++ = R;
  }
  return out;
}

u16* Lines(u16* out, u32 n, u32 v)
{
  // An odd last vertex has no partner and is dropped. Lines are written as a list, so they need no
  // restart marker.
  for (u32 i = 1; i < n; i += 2)
    out = Put(out, v + i - 1, v + i);
  return out;
}

u16* LineStrip(u16* out, u32 n, u32 v)
{
  // The strip becomes separate lines: vertices 0 1 2 turn into 0 1 1 2.
  for (u32 i = 1; i < n; ++i)
    out = Put(out, v + i - 1, v + i);
  return out;
}

u16* Points(u16* out, u32 n, u32 v)
{
  return WriteRun(out, n, v);
}

// Corner j of vertex v + k under vertex-shader expansion.
constexpr u32 Corner(u32 v, u32 k, u32 j)
{
  // Each vertex owns four consecutive indices: vertex 5 has 20 to 23.
  return 4 * (v + k) + j;
}

// The quad of a segment from vertex a to vertex b.
template <bool restart> u16* ExpandedSegment(u16* out, u32 v, u32 a, u32 b)
{
  // Corners 0 and 1 come from a, 2 and 3 from b. For a point, a and b are the same vertex and the
  // quad uses all four of its corners.
  if constexpr (restart)
    return Put(out, Corner(v, a, 0), Corner(v, a, 1), Corner(v, b, 2), Corner(v, b, 3), R);
  else
    return Put(out, Corner(v, a, 0), Corner(v, a, 1), Corner(v, b, 2), Corner(v, a, 1),
               Corner(v, b, 2), Corner(v, b, 3));
}

template <bool restart> u16* ExpandedLines(u16* out, u32 n, u32 v)
{
  for (u32 k = 1; k < n; k += 2)
    out = ExpandedSegment<restart>(out, v, k - 1, k);
  return out;
}

template <bool restart> u16* ExpandedLineStrip(u16* out, u32 n, u32 v)
{
  for (u32 k = 1; k < n; ++k)
    out = ExpandedSegment<restart>(out, v, k - 1, k);
  return out;
}

template <bool restart> u16* ExpandedPoints(u16* out, u32 n, u32 v)
{
  for (u32 k = 0; k < n; ++k)
    out = ExpandedSegment<restart>(out, v, k, k);
  return out;
}

bool IsLineOrPoint(u32 primitive)
{
  // Relies on the line and point primitives having the highest numbers.
  return primitive >= static_cast<u32>(Primitive::GX_DRAW_LINES);
}

template <bool restart> void FillTable(auto& table, bool vs_expand)
{
  table[static_cast<u32>(Primitive::GX_DRAW_QUADS)] = Quads<restart>;
  table[static_cast<u32>(Primitive::GX_DRAW_QUADS_2)] = Quads2<restart>;
  table[static_cast<u32>(Primitive::GX_DRAW_TRIANGLES)] = Triangles<restart>;
  table[static_cast<u32>(Primitive::GX_DRAW_TRIANGLE_STRIP)] = TriangleStrip<restart>;
  table[static_cast<u32>(Primitive::GX_DRAW_TRIANGLE_FAN)] = TriangleFan<restart>;
  table[static_cast<u32>(Primitive::GX_DRAW_LINES)] = vs_expand ? ExpandedLines<restart> : Lines;
  table[static_cast<u32>(Primitive::GX_DRAW_LINE_STRIP)] =
      vs_expand ? ExpandedLineStrip<restart> : LineStrip;
  table[static_cast<u32>(Primitive::GX_DRAW_POINTS)] = vs_expand ? ExpandedPoints<restart> : Points;
}
} // namespace

void IndexGenerator::Init()
{
  // Where geometry shaders exist, vertex-shader expansion also needs the config's preference;
  // without them, backend support is enough.
  m_vs_expand =
      g_backend_info.bSupportsVSLinePointExpand &&
      (!g_backend_info.bSupportsGeometryShaders || g_config.bPreferVSForLinePointExpansion);
  if (g_backend_info.bSupportsPrimitiveRestart)
    FillTable<true>(m_primitive_table, m_vs_expand);
  else
    FillTable<false>(m_primitive_table, m_vs_expand);
}

void IndexGenerator::Start(u16* index_ptr)
{
  m_index_buffer_current = index_ptr;
  m_base_index_ptr = index_ptr;
  m_base_index = 0;
}

void IndexGenerator::AddIndices(u32 primitive, u32 num_vertices)
{
  // The mask keeps the lookup within eight entries. The writer needs the base of this draw, so the
  // base moves on afterwards.
  m_index_buffer_current =
      m_primitive_table[primitive & 7](m_index_buffer_current, num_vertices, m_base_index);
  m_base_index += num_vertices;
}

void IndexGenerator::AddExternalIndices(const u16* indices, u32 num_indices, u32 num_vertices)
{
  // The indices are copied as they are, without adding m_base_index, so the caller must have
  // offset them already.
  std::memcpy(m_index_buffer_current, indices, num_indices * sizeof(u16));
  m_index_buffer_current += num_indices;
  m_base_index += num_vertices;
}

u32 IndexGenerator::GetRemainingIndices(u32 primitive) const
{
  // An expanded vertex takes four index values instead of one, so lines and points then have their
  // own limit.
  const u32 max_index = m_vs_expand && IsLineOrPoint(primitive) ? kMaxExpandedIndex : kMaxIndex;
  if (m_base_index > max_index)
  {
    PanicAlertFmtT(VIDEO,
                   "GetRemainingIndices would overflow; we've already written too many indices? "
                   "base index {} > max index {}",
                   m_base_index, max_index);
    return 0;
  }
  // The subtraction is unsigned; the test above keeps it from wrapping to a huge count.
  return max_index - m_base_index;
}
