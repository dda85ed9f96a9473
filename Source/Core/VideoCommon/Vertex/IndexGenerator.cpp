#include "VideoCommon/Vertex/IndexGenerator.h"

#include <array>
#include <cstring>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"

namespace
{
using OpcodeDecoder::Primitive;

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

// Eight 16-bit lanes: one SSE2 register, so that the running values of a loop stay in registers
// (wider generic vectors are split and go through the stack on every step).
using Lanes = u16 __attribute__((vector_size(16)));
constexpr u32 kLanes = 8;

// v, v+1, ..., v+n-1, sixteen at a time with vector stores.
u16* WriteRun(u16* out, u32 n, u32 v)
{
  Lanes low = {0, 1, 2, 3, 4, 5, 6, 7};
  Lanes high = {8, 9, 10, 11, 12, 13, 14, 15};
  low += Index(v);
  high += Index(v);
  u32 i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes)
  {
    std::memcpy(out + i, &low, sizeof(low));
    std::memcpy(out + i + kLanes, &high, sizeof(high));
    low += 2 * kLanes;
    high += 2 * kLanes;
  }
  for (; i < n; ++i)
    out[i] = Index(v + i);
  return out + n;
}

// Pattern entries that do not count from the period's first value.
constexpr int kR = -1;
constexpr int kHub = -2;

// `periods` repetitions of a pattern whose values advance by kStep each period: every entry is
// an offset from the period's first value (`first` for period 0), kR for the restart index or
// kHub for the fan's first vertex `hub`. Eight periods fill as many vectors as the pattern has
// entries, so whole groups of eight go with vector stores and only the rest one by one.
template <u32 kStep, int... kPattern> u16* Repeat(u16* out, u32 periods, u32 first, u32 hub = 0)
{
  constexpr u32 kEntries = sizeof...(kPattern);
  constexpr std::array<int, kEntries> pattern{kPattern...};
  u32 p = 0;
  if (periods >= kLanes)
  {
    // Entries that do not count keep their value: their lanes never advance. The lanes are
    // made in plain arrays, so that the vectors of the loop live in registers.
    u16 start[kEntries][kLanes];
    u16 step[kEntries][kLanes];
    for (u32 k = 0; k < kEntries * kLanes; ++k)
    {
      const int entry = pattern[k % kEntries];
      const u32 counted = first + k / kEntries * kStep + static_cast<u32>(entry);
      start[k / kLanes][k % kLanes] = Index(entry == kR ? R : entry == kHub ? hub : counted);
      step[k / kLanes][k % kLanes] = entry < 0 ? 0 : Index(kLanes * kStep);
    }
    Lanes value[kEntries];
    Lanes advance[kEntries];
    std::memcpy(value, start, sizeof(value));
    std::memcpy(advance, step, sizeof(advance));
    for (; p + kLanes <= periods; p += kLanes)
    {
#pragma GCC unroll 8
      for (u32 t = 0; t < kEntries; ++t)
      {
        std::memcpy(out, &value[t], sizeof(value[t]));
        out += kLanes;
        value[t] += advance[t];
      }
    }
  }
  for (; p < periods; ++p)
  {
    for (const int entry : pattern)
    {
      *out++ = entry == kR     ? R
               : entry == kHub ? Index(hub)
                               : Index(first + p * kStep + static_cast<u32>(entry));
    }
  }
  return out;
}

template <bool restart> u16* Quads(u16* out, u32 n, u32 v)
{
  // Quad k holds vertices 4k to 4k + 3.
  if constexpr (restart)
    out = Repeat<4, 1, 2, 0, 3, kR>(out, n / 4, v);
  else
    out = Repeat<4, 0, 1, 2, 0, 2, 3>(out, n / 4, v);
  // Three vertices left over draw one triangle.
  if (n % 4 == 3)
  {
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
  if constexpr (restart)
    return Repeat<3, 0, 1, 2, kR>(out, n / 3, v);
  else
    return WriteRun(out, n / 3 * 3, v);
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
    // Every second triangle swaps its last two indices to keep the winding: pairs of triangles
    // from vertex 2k on, then an unpaired last one.
    const u32 triangles = n > 2 ? n - 2 : 0;
    out = Repeat<2, 0, 1, 2, 1, 3, 2>(out, triangles / 2, v);
    if (triangles % 2 != 0)
      out = Put(out, v + n - 3, v + n - 2, v + n - 1);
  }
  return out;
}

template <bool restart> u16* TriangleFan(u16* out, u32 n, u32 v)
{
  u32 i = 2;
  if constexpr (restart)
  {
    // Runs of three and two fan triangles as strips starting at the hub's neighbours.
    const u32 threes = n > 2 ? (n - 2) / 3 : 0;
    out = Repeat<3, 0, 1, kHub, 2, 3, kR>(out, threes, v + 1, v);
    i += 3 * threes;
    for (; i + 2 <= n; i += 2)
    {
      const u32 q = v + i;
      out = Put(out, q - 1, q, v, q + 1, R);
    }
    for (; i < n; ++i)
      out = Put(out, v, v + i - 1, v + i, R);
    return out;
  }
  else
  {
    return Repeat<1, kHub, 0, 1>(out, n > 2 ? n - 2 : 0, v + 1, v);
  }
}

u16* Lines(u16* out, u32 n, u32 v)
{
  return WriteRun(out, n / 2 * 2, v);
}

u16* LineStrip(u16* out, u32 n, u32 v)
{
  return Repeat<1, 0, 1>(out, n > 1 ? n - 1 : 0, v);
}

u16* Points(u16* out, u32 n, u32 v)
{
  return WriteRun(out, n, v);
}

// Under vertex-shader expansion vertex v + k has the corner ids 4 (v + k) + 0..3; a segment from
// vertex a to vertex b is the quad of corners 0 and 1 of a and 2 and 3 of b.
template <bool restart, u32 kStep, int kFar> u16* ExpandedSegments(u16* out, u32 segments, u32 v)
{
  if constexpr (restart)
    return Repeat<kStep, 0, 1, kFar + 2, kFar + 3, kR>(out, segments, 4 * v);
  else
    return Repeat<kStep, 0, 1, kFar + 2, 1, kFar + 2, kFar + 3>(out, segments, 4 * v);
}

template <bool restart> u16* ExpandedLines(u16* out, u32 n, u32 v)
{
  return ExpandedSegments<restart, 8, 4>(out, n / 2, v);
}

template <bool restart> u16* ExpandedLineStrip(u16* out, u32 n, u32 v)
{
  return ExpandedSegments<restart, 4, 4>(out, n > 1 ? n - 1 : 0, v);
}

template <bool restart> u16* ExpandedPoints(u16* out, u32 n, u32 v)
{
  return ExpandedSegments<restart, 4, 0>(out, n, v);
}

bool IsLineOrPoint(u32 primitive)
{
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
  m_index_buffer_current =
      m_primitive_table[primitive & 7](m_index_buffer_current, num_vertices, m_base_index);
  m_base_index += num_vertices;
}

void IndexGenerator::AddExternalIndices(const u16* indices, u32 num_indices, u32 num_vertices)
{
  std::memcpy(m_index_buffer_current, indices, num_indices * sizeof(u16));
  m_index_buffer_current += num_indices;
  m_base_index += num_vertices;
}

u32 IndexGenerator::GetRemainingIndices(u32 primitive) const
{
  const u32 max_index = m_vs_expand && IsLineOrPoint(primitive) ? kMaxExpandedIndex : kMaxIndex;
  if (m_base_index > max_index)
  {
    PanicAlertFmtT(VIDEO,
                   "GetRemainingIndices would overflow; we've already written too many indices? "
                   "base index {} > max index {}",
                   m_base_index, max_index);
    return 0;
  }
  return max_index - m_base_index;
}
