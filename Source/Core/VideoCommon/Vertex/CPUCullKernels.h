#pragma once

// The culling kernels, written once and compiled by each CPUCull<set>.cpp for its own
// instruction set (the __SSE3__, __SSE4_1__, __AVX__ and __FMA__ macros of that file's flags).
// Everything here has internal linkage, so no two sets ever share a compiled function.
//
// Every set computes exactly the same values: each sum of four products is formed as
// (p0 + p1) + (p2 + p3), and with FMA as fma(m0, v0, p1) + fma(m2, v2, p3).

#include <immintrin.h>

#include <cstring>

#include "Common/CommonTypes.h"
#include "VideoCommon/Vertex/CPUCullVariants.h"

namespace
{
using CPUCullVariants::Pattern;
using CPUCullVariants::TransformInputs;

inline float LoadFloat(const u8* p)
{
  float value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

inline const float* MatrixRow(const TransformInputs& inputs, u32 row)
{
  return reinterpret_cast<const float*>(inputs.position_matrices + 4 * row);
}

// Rows to columns: lane k of output j is lane j of input k.
inline void Transpose(__m128& r0, __m128& r1, __m128& r2, __m128& r3)
{
  const __m128 t0 = _mm_unpacklo_ps(r0, r1);
  const __m128 t1 = _mm_unpacklo_ps(r2, r3);
  const __m128 t2 = _mm_unpackhi_ps(r0, r1);
  const __m128 t3 = _mm_unpackhi_ps(r2, r3);
  r0 = _mm_shuffle_ps(t0, t1, 0x44);
  r1 = _mm_shuffle_ps(t0, t1, 0xEE);
  r2 = _mm_shuffle_ps(t2, t3, 0x44);
  r3 = _mm_shuffle_ps(t2, t3, 0xEE);
}

// Lane j: (c0_j x + c1_j y) + (c2_j z + c3_j).
inline __m128 Apply(const __m128 (&c)[4], __m128 x, __m128 y, __m128 z)
{
#ifdef __FMA__
  return _mm_add_ps(_mm_fmadd_ps(c[0], x, _mm_mul_ps(c[1], y)), _mm_fmadd_ps(c[2], z, c[3]));
#else
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c[0], x), _mm_mul_ps(c[1], y)),
                    _mm_add_ps(_mm_mul_ps(c[2], z), c[3]));
#endif
}

// The columns of the three matrix rows starting at row; the fourth row is zero.
inline void MatrixColumns(const TransformInputs& inputs, u32 row, __m128 (&c)[4])
{
  c[0] = _mm_loadu_ps(MatrixRow(inputs, row));
  c[1] = _mm_loadu_ps(MatrixRow(inputs, row + 1));
  c[2] = _mm_loadu_ps(MatrixRow(inputs, row + 2));
  c[3] = _mm_setzero_ps();
  Transpose(c[0], c[1], c[2], c[3]);
}

inline void ProjectionColumns(const TransformInputs& inputs, __m128 (&c)[4])
{
  for (int i = 0; i < 4; ++i)
    c[i] = _mm_loadu_ps(inputs.projection + 4 * i);
  Transpose(c[0], c[1], c[2], c[3]);
}

template <bool three_components>
inline void LoadPosition(const u8* position, __m128& x, __m128& y, __m128& z)
{
  x = _mm_set1_ps(LoadFloat(position));
  y = _mm_set1_ps(LoadFloat(position + 4));
  z = three_components ? _mm_set1_ps(LoadFloat(position + 8)) : _mm_setzero_ps();
}

// The view-space position of one vertex whose matrix starts at row (lane 3 is unused).
template <bool three_components>
inline __m128 ViewFromRows(const TransformInputs& inputs, u32 row, const u8* position)
{
#if (defined(__SSE4_1__) || defined(__SSE3__)) && !defined(__AVX__)
  // Dot products of the rows with (x, y, z, 1), which the instruction sets below AVX form
  // more cheaply than the columns.
  if constexpr (three_components)
  {
    const __m128 v =
        _mm_setr_ps(LoadFloat(position), LoadFloat(position + 4), LoadFloat(position + 8), 1.0f);
    const __m128 r0 = _mm_loadu_ps(MatrixRow(inputs, row));
    const __m128 r1 = _mm_loadu_ps(MatrixRow(inputs, row + 1));
    const __m128 r2 = _mm_loadu_ps(MatrixRow(inputs, row + 2));
#ifdef __SSE4_1__
    return _mm_or_ps(_mm_or_ps(_mm_dp_ps(r0, v, 0xF1), _mm_dp_ps(r1, v, 0xF2)),
                     _mm_dp_ps(r2, v, 0xF4));
#else
    return _mm_hadd_ps(_mm_hadd_ps(_mm_mul_ps(r0, v), _mm_mul_ps(r1, v)),
                       _mm_hadd_ps(_mm_mul_ps(r2, v), _mm_setzero_ps()));
#endif
  }
#endif
  __m128 c[4];
  MatrixColumns(inputs, row, c);
  __m128 x, y, z;
  LoadPosition<three_components>(position, x, y, z);
  return Apply(c, x, y, z);
}

inline __m128 ClipFromView(const __m128 (&projection)[4], __m128 view)
{
  return Apply(projection, _mm_shuffle_ps(view, view, 0x00), _mm_shuffle_ps(view, view, 0x55),
               _mm_shuffle_ps(view, view, 0xAA));
}

inline u32 RowOf(u32 matrix_index)
{
  return matrix_index & CPUCullVariants::kMatrixIndexMask;
}

// One vertex, for the sets without 256-bit registers and the odd vertex of the others.
template <bool three_components, bool matrix_index>
inline void TransformOne(float* out, const u8* vertex, const TransformInputs& inputs,
                         const __m128 (&view_columns)[4], const __m128 (&projection)[4])
{
  __m128 view;
  if constexpr (matrix_index)
  {
    view = ViewFromRows<three_components>(inputs, RowOf(vertex[0]), vertex + 4);
  }
  else
  {
    __m128 x, y, z;
    LoadPosition<three_components>(vertex, x, y, z);
    view = Apply(view_columns, x, y, z);
  }
  _mm_store_ps(out, ClipFromView(projection, view));
}

#ifndef __AVX__
// Four vertices with their own matrices, one in each lane: each matrix row of the four is
// transposed into columns, the view and clip sums are formed lane by lane in the same order as
// for one vertex, and the four results are transposed back. Cheaper than transposing each
// vertex's matrix when no 256-bit registers carry two vertices.
template <bool three_components>
inline void TransformFourWithIndices(float* out, const u8* first, u32 stride,
                                     const TransformInputs& inputs,
                                     const __m128 (&projection_splats)[4][4])
{
  const u8* const vertex[4] = {first, first + stride, first + 2 * stride, first + 3 * stride};
  const auto lanes = [&vertex](u32 offset)
  {
    return _mm_setr_ps(LoadFloat(vertex[0] + offset), LoadFloat(vertex[1] + offset),
                       LoadFloat(vertex[2] + offset), LoadFloat(vertex[3] + offset));
  };
  const __m128 x = lanes(4);
  const __m128 y = lanes(8);
  const __m128 z = three_components ? lanes(12) : _mm_setzero_ps();
  __m128 view[3];
#pragma GCC unroll 3
  for (u32 r = 0; r < 3; ++r)
  {
    __m128 c[4];
#pragma GCC unroll 4
    for (u32 j = 0; j < 4; ++j)
      c[j] = _mm_loadu_ps(MatrixRow(inputs, RowOf(vertex[j][0]) + r));
    Transpose(c[0], c[1], c[2], c[3]);
    view[r] = Apply(c, x, y, z);
  }
  __m128 clip[4];
#pragma GCC unroll 4
  for (u32 k = 0; k < 4; ++k)
    clip[k] = Apply(projection_splats[k], view[0], view[1], view[2]);
  Transpose(clip[0], clip[1], clip[2], clip[3]);
#pragma GCC unroll 4
  for (u32 j = 0; j < 4; ++j)
    _mm_store_ps(out + 4 * j, clip[j]);
}
#endif

#ifdef __AVX__
inline __m256 Pair(__m128 low, __m128 high)
{
  return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

inline __m256 Apply(const __m256 (&c)[4], __m256 x, __m256 y, __m256 z)
{
#ifdef __FMA__
  return _mm256_add_ps(_mm256_fmadd_ps(c[0], x, _mm256_mul_ps(c[1], y)),
                       _mm256_fmadd_ps(c[2], z, c[3]));
#else
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c[0], x), _mm256_mul_ps(c[1], y)),
                       _mm256_add_ps(_mm256_mul_ps(c[2], z), c[3]));
#endif
}

template <bool three_components>
inline void LoadPositions(const u8* first, const u8* second, __m256& x, __m256& y, __m256& z)
{
  __m128 x0, y0, z0, x1, y1, z1;
  LoadPosition<three_components>(first, x0, y0, z0);
  LoadPosition<three_components>(second, x1, y1, z1);
  x = Pair(x0, x1);
  y = Pair(y0, y1);
  z = Pair(z0, z1);
}

// Two vertices, one in each 128-bit half.
template <bool three_components, bool matrix_index>
inline void TransformPair(float* out, const u8* first, u32 stride, const TransformInputs& inputs,
                          const __m256 (&view_columns)[4], const __m256 (&projection)[4])
{
  const u8* second = first + stride;
  const u32 offset = matrix_index ? 4 : 0;
  __m256 x, y, z;
  LoadPositions<three_components>(first + offset, second + offset, x, y, z);
  __m256 view;
  if constexpr (matrix_index)
  {
    __m128 c0[4], c1[4];
    MatrixColumns(inputs, RowOf(first[0]), c0);
    MatrixColumns(inputs, RowOf(second[0]), c1);
    const __m256 c[4] = {Pair(c0[0], c1[0]), Pair(c0[1], c1[1]), Pair(c0[2], c1[2]),
                         Pair(c0[3], c1[3])};
    view = Apply(c, x, y, z);
  }
  else
  {
    view = Apply(view_columns, x, y, z);
  }
  _mm256_store_ps(out, Apply(projection, _mm256_permute_ps(view, 0x00),
                             _mm256_permute_ps(view, 0x55), _mm256_permute_ps(view, 0xAA)));
}

#endif

// Four vertices a step: two pairs with AVX; else four lanes when each has its own matrix, or one
// by one.
template <bool three_components, bool matrix_index>
inline void Transform(float* out, const u8* vertices, u32 stride, u32 count,
                      const TransformInputs& inputs)
{
  __m128 view_columns[4]{};
  if constexpr (!matrix_index)
    MatrixColumns(inputs, RowOf(inputs.default_matrix_index), view_columns);
  __m128 projection[4];
  ProjectionColumns(inputs, projection);
#ifndef __AVX__
  // Element i of projection row k in every lane.
  __m128 projection_splats[4][4];
  for (u32 k = 0; k < 4; ++k)
  {
    for (u32 e = 0; e < 4; ++e)
      projection_splats[k][e] = _mm_set1_ps(inputs.projection[4 * k + e]);
  }
#endif
#ifdef __AVX__
  __m256 view_columns2[4], projection2[4];
  for (int i = 0; i < 4; ++i)
  {
    view_columns2[i] = Pair(view_columns[i], view_columns[i]);
    projection2[i] = Pair(projection[i], projection[i]);
  }
#endif

  u32 i = 0;
  for (; i + 4 <= count; i += 4)
  {
    const u8* vertex = vertices + i * stride;
#ifdef __AVX__
    TransformPair<three_components, matrix_index>(out + 4 * i, vertex, stride, inputs,
                                                  view_columns2, projection2);
    TransformPair<three_components, matrix_index>(out + 4 * i + 8, vertex + 2 * stride, stride,
                                                  inputs, view_columns2, projection2);
#else
    if constexpr (matrix_index)
    {
      TransformFourWithIndices<three_components>(out + 4 * i, vertex, stride, inputs,
                                                 projection_splats);
    }
    else
    {
      for (u32 j = 0; j < 4; ++j)
      {
        TransformOne<three_components, matrix_index>(out + 4 * (i + j), vertex + j * stride, inputs,
                                                     view_columns, projection);
      }
    }
#endif
  }
  for (; i < count; ++i)
  {
    TransformOne<three_components, matrix_index>(out + 4 * i, vertices + i * stride, inputs,
                                                 view_columns, projection);
  }
}

// Four triangles at once, one in each lane. The orientation value is
//   D = b.y (a.x c.w - a.w c.x) + b.w (a.y c.x - a.x c.y) + b.x (a.w c.y - a.y c.w),
// summed left to right.
struct Corners
{
  __m128 x, y, w;
};

inline Corners Gather(const float* t, u32 i0, u32 i1, u32 i2, u32 i3)
{
  __m128 x = _mm_load_ps(t + 4 * i0);
  __m128 y = _mm_load_ps(t + 4 * i1);
  __m128 z = _mm_load_ps(t + 4 * i2);
  __m128 w = _mm_load_ps(t + 4 * i3);
  Transpose(x, y, z, w);
  return {x, y, w};
}

// The comparison holds for all three corners (one side plane).
template <typename Compare>
inline __m128 AllThree(const Corners& a, const Corners& b, const Corners& c, Compare compare)
{
  return _mm_and_ps(_mm_and_ps(compare(a), compare(b)), compare(c));
}

// Bit i set when triangle i is culled.
template <u32 mode> inline int CulledMask(const Corners& a, const Corners& b, const Corners& c)
{
  const __m128 t1 = _mm_sub_ps(_mm_mul_ps(a.x, c.w), _mm_mul_ps(a.w, c.x));
  const __m128 t2 = _mm_sub_ps(_mm_mul_ps(a.y, c.x), _mm_mul_ps(a.x, c.y));
  const __m128 t3 = _mm_sub_ps(_mm_mul_ps(a.w, c.y), _mm_mul_ps(a.y, c.w));
  const __m128 d =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(b.y, t1), _mm_mul_ps(b.w, t2)), _mm_mul_ps(b.x, t3));
  const __m128 zero = _mm_setzero_ps();
  // Ordered comparisons: a NaN never culls.
  __m128 culled = mode == 0   ? _mm_cmpeq_ps(d, zero)
                  : mode == 1 ? _mm_cmpge_ps(d, zero)
                              : _mm_cmple_ps(d, zero);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const auto left = [&](const Corners& v) { return _mm_cmplt_ps(v.x, _mm_xor_ps(v.w, sign)); };
  const auto bottom = [&](const Corners& v) { return _mm_cmplt_ps(v.y, _mm_xor_ps(v.w, sign)); };
  const auto right = [](const Corners& v) { return _mm_cmpge_ps(v.x, v.w); };
  const auto top = [](const Corners& v) { return _mm_cmpge_ps(v.y, v.w); };
  culled = _mm_or_ps(culled, _mm_or_ps(AllThree(a, b, c, left), AllThree(a, b, c, bottom)));
  culled = _mm_or_ps(culled, _mm_or_ps(AllThree(a, b, c, right), AllThree(a, b, c, top)));
  return _mm_movemask_ps(culled);
}

// The triangles of each pattern, numbered from 0 (the index generator's splitting without
// primitive restart).
template <Pattern pattern> inline u32 TriangleCount(u32 count)
{
  if constexpr (pattern == Pattern::Quads)
    return 2 * (count / 4) + (count % 4 == 3 ? 1 : 0);
  else if constexpr (pattern == Pattern::Triangles)
    return count / 3;
  else
    return count >= 3 ? count - 2 : 0;
}

struct Triangle
{
  u32 a, b, c;
};

template <Pattern pattern> inline Triangle TriangleCorners(u32 k)
{
  if constexpr (pattern == Pattern::Quads)
  {
    // Two a quad: (0, 1, 2) and (0, 2, 3); a trailing three vertices make the first alone.
    const u32 first = 4 * (k >> 1);
    return {first, first + 1 + (k & 1), first + 2 + (k & 1)};
  }
  else if constexpr (pattern == Pattern::Triangles)
  {
    return {3 * k, 3 * k + 1, 3 * k + 2};
  }
  else if constexpr (pattern == Pattern::TriangleStrip)
  {
    // Every second triangle is turned back to the strip's winding.
    return {k, k + 1 + (k & 1), k + 2 - (k & 1)};
  }
  else
  {
    return {0, k + 1, k + 2};
  }
}

// Four triangles a step; the loop ends at the first step with a triangle that survives.
template <Pattern pattern, u32 mode> bool Cull(const float* t, u32 count)
{
  const u32 triangles = TriangleCount<pattern>(count);
  for (u32 k = 0; k < triangles; k += 4)
  {
    // A short last step repeats its last triangle, which changes nothing.
    const u32 last = triangles - 1;
    const Triangle t0 = TriangleCorners<pattern>(k);
    const Triangle t1 = TriangleCorners<pattern>(k + 1 <= last ? k + 1 : last);
    const Triangle t2 = TriangleCorners<pattern>(k + 2 <= last ? k + 2 : last);
    const Triangle t3 = TriangleCorners<pattern>(k + 3 <= last ? k + 3 : last);
    const int culled =
        CulledMask<mode>(Gather(t, t0.a, t1.a, t2.a, t3.a), Gather(t, t0.b, t1.b, t2.b, t3.b),
                         Gather(t, t0.c, t1.c, t2.c, t3.c));
    if (culled != 0xF)
      return false;
  }
  return true;
}

template <Pattern pattern>
constexpr std::array<CPUCullVariants::CullFunction, CPUCullVariants::kNumTestedModes> CullModes()
{
  return {&Cull<pattern, 0>, &Cull<pattern, 1>, &Cull<pattern, 2>};
}

constexpr std::array<std::array<CPUCullVariants::CullFunction, CPUCullVariants::kNumTestedModes>,
                     CPUCullVariants::kNumPatterns>
    kCullFunctions{CullModes<Pattern::Quads>(), CullModes<Pattern::Triangles>(),
                   CullModes<Pattern::TriangleStrip>(), CullModes<Pattern::TriangleFan>()};

constexpr std::array<CPUCullVariants::TransformFunction, CPUCullVariants::kNumLayouts>
    kAllTransforms{&Transform<false, false>, &Transform<false, true>, &Transform<true, false>,
                   &Transform<true, true>};
} // namespace
