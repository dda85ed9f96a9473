/*
 * Takes transformed triangles, lines and points from clip space to the rasterizer. Triangles are
 * rejected, culled or clipped into a fan; lines are cut at both ends and widened into a quad;
 * points become a square around their center. Projection to the screen comes after clipping, and
 * it writes into the caller's vertices as well. The vertex and index tables are file-wide scratch
 * space, so only one primitive can be in progress at a time, and Init must run before the first
 * triangle or line.
 */
#include "VideoBackends/Software/Clipper.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/SaturatingCast.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace Software::Clipper
{
namespace
{
constexpr u32 kNumClippedVertices = 33;
constexpr u32 NUM_INDICES = kNumClippedVertices + 3;
// A clipped polygon has at most nine vertices; the lists leave room for the closing entry.
constexpr u32 kMaxPolygon = 13;
// The line clipper's first interpolated endpoint; the second uses table entry 3.
constexpr u32 kLineClipVertex = 17;

std::array<TransformedVertex, kNumClippedVertices> s_clipped_vertices;
// Entries 0 to 2 are set for each primitive; entries 3 to 35 point into s_clipped_vertices and are
// set once by Init. Clipping refers to vertices by their index here, so original and interpolated
// ones mix freely.
std::array<TransformedVertex*, NUM_INDICES> s_vertices;
// Three entries per triangle, as indices into s_vertices; a first entry of -1 means there is no
// triangle to draw.
std::array<int, NUM_INDICES> s_indices;
u32 s_num_indices;
// The corners of the last line's and point's quads.
std::array<TransformedVertex, 3> s_line_vertices;
std::array<TransformedVertex, 4> s_point_vertices;

constexpr u32 kPlaneCount = 6;
// Coefficients (a, b, c, d) of a*x + b*y + c*z + d*w, one plane per clip-code bit.
constexpr std::array<std::array<float, 4>, kPlaneCount> kPlanes = {{
    {-1, 0, 0, 1},
    {1, 0, 0, 1},
    {0, -1, 0, 1},
    {0, 1, 0, 1},
    {0, 0, 0, 1},
    {0, 0, 1, 1},
}};

// Texture-coordinate offsets of lines and points by their 3-bit field.
constexpr std::array<float, 8> kTexOffsets = {0.0f, 1.0f / 16, 1.0f / 8, 1.0f / 4,
                                              0.5f, 1.0f,      1.0f,     1.0f};

// A set bit means the vertex fails that test. For (x, y, z, w) = (3, 0, -1, 2), w - x is -1 and
// the other tests pass, so the code is 1. No division takes place, so w may be zero or negative.
u32 ClipCode(const std::array<float, 4>& p)
{
  const float x = p[0], y = p[1], z = p[2], w = p[3];
  u32 code = 0;
  code |= (w - x < 0) ? 1u : 0u;
  code |= (x + w < 0) ? 2u : 0u;
  code |= (w - y < 0) ? 4u : 0u;
  code |= (y + w < 0) ? 8u : 0u;
  code |= (w * z > 0) ? 16u : 0u;
  code |= (z + w < 0) ? 32u : 0u;
  return code;
}

// Zero on the plane and negative outside it. The value is not a true length, but the ratios of two
// such values give the cut point along an edge.
float PlaneDistance(u32 plane, const TransformedVertex& v)
{
  const std::array<float, 4>& c = kPlanes[plane];
  const std::array<float, 4>& p = v.projectedPosition;
  return c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[3] * p[3];
}

template <std::size_t N>
void Lerp(std::array<float, N>& out, const std::array<float, N>& a, const std::array<float, N>& b,
          float t)
{
  for (std::size_t i = 0; i < N; ++i)
    out[i] = a[i] + t * (b[i] - a[i]);
}

void Interpolate(TransformedVertex* out, float t, const TransformedVertex& from,
                 const TransformedVertex& to)
{
  Lerp(out->mvPosition, from.mvPosition, to.mvPosition, t);
  Lerp(out->projectedPosition, from.projectedPosition, to.projectedPosition, t);
  // ProjectToScreen computes the screen position afresh from the interpolated clip position before
  // the vertex is drawn.
  Lerp(out->screenPosition, from.screenPosition, to.screenPosition, t);
  for (u32 i = 0; i < 3; ++i)
    Lerp(out->normal[i], from.normal[i], to.normal[i], t);
  for (u32 i = 0; i < kMaxTexCoords; ++i)
    Lerp(out->texCoords[i], from.texCoords[i], to.texCoords[i], t);
  // Colours blend in fixed point with an 8-bit weight.
  const int weight = Common::SaturatingCast<u16>(t * 256.0f);
  for (u32 c = 0; c < kMaxColorChannels; ++c)
  {
    for (u32 i = 0; i < 4; ++i)
    {
      const int a = from.color[c][i];
      const int diff = to.color[c][i] - a;
      // With t = 0.5 the weight is 128: from 10 to 21 gives 10 + (1408 >> 8) = 15. The shift
      // rounds down for negative differences too, so 21 to 10 also gives 15. A weight of 256
      // reaches the end colour exactly.
      out->color[c][i] = static_cast<u8>(a + ((weight * diff) >> 8));
    }
  }
}

u32 XFTexCoordCount()
{
  return std::min<u32>(xfmem[XFMEM_SETNUMTEXGENS] & 0xF, kMaxTexCoords);
}

// Scale of coordinate i's s (t when `t` is set) from its BP register: the field plus one.
float TexScale(u32 coord, bool t)
{
  // Registers come in pairs, s before t: coordinate 2 uses offsets 4 and 5 from BPMEM_SU_SSIZE.
  return static_cast<float>((bpmem[BPMEM_SU_SSIZE + 2 * coord + (t ? 1 : 0)] & 0xFFFF) + 1);
}

bool LineOffsetEnabled(u32 coord)
{
  return (bpmem[BPMEM_SU_SSIZE + 2 * coord] >> 18 & 1) != 0;
}

bool PointOffsetEnabled(u32 coord)
{
  return (bpmem[BPMEM_SU_SSIZE + 2 * coord] >> 19 & 1) != 0;
}

// Sutherland-Hodgman against every plane the polygon crosses; leaves the index list as a fan
// over the result, or entries 0-2 at -1 when nothing is left.
void ClipPolygon(u32 mask)
{
  if (mask == 0)
    return;
  // Marked empty first, so each early return below drops the triangle: s_num_indices is still 3
  // and the draw loop skips the -1.
  s_indices[0] = s_indices[1] = s_indices[2] = -1;

  // The two lists swap roles after each plane, the output of one being the input of the next.
  std::array<std::array<u32, kMaxPolygon>, 2> lists{};
  lists[0][0] = 0;
  lists[0][1] = 1;
  lists[0][2] = 2;
  u32 in_count = 3;
  u32 in_list = 0;
  u32 next_free = 3;

  for (u32 plane = 0; plane < kPlaneCount; ++plane)
  {
    if ((mask >> plane & 1) == 0)
      continue;
    std::array<u32, kMaxPolygon>& in = lists[in_list];
    std::array<u32, kMaxPolygon>& out = lists[in_list ^ 1];
    // Repeating the first vertex at the end lets the loop visit the closing edge like the others.
    // The size checks below keep one entry free for it.
    in[in_count] = in[0];
    u32 out_count = 0;
    u32 prev = in[0];
    float dp = PlaneDistance(plane, *s_vertices[prev]);
    for (u32 j = 1; j <= in_count; ++j)
    {
      const u32 cur = in[j];
      const float dc = PlaneDistance(plane, *s_vertices[cur]);
      // Rounding can make a polygon of near-collinear vertices cross a plane more often than a
      // convex one can; such a polygon is dropped rather than overrun the lists.
      if (dp >= 0)
      {
        if (out_count + 1 >= kMaxPolygon)
          return;
        out[out_count++] = prev;
      }
      // A vertex exactly on the plane counts as kept above but as not positive here. Going from a
      // positive distance to zero therefore adds a copy at t = 1 beside the vertex itself, which
      // only yields a triangle without area.
      if ((dc <= 0 && dp > 0) || (dc > 0 && dp <= 0))
      {
        if (out_count + 1 >= kMaxPolygon || next_free >= NUM_INDICES)
          return;
        TransformedVertex* vertex = s_vertices[next_free];
        // On a true crossing both branches start from the outside vertex, so two triangles that
        // walk a shared edge in opposite directions compute the same cut. With dp = 3 and dc = -1,
        // t is -1 / (-1 - 3) = 0.25, measured from cur.
        if (dc >= 0)
          Interpolate(vertex, dp / (dp - dc), *s_vertices[prev], *s_vertices[cur]);
        else
          Interpolate(vertex, dc / (dc - dp), *s_vertices[cur], *s_vertices[prev]);
        out[out_count++] = next_free++;
      }
      prev = cur;
      dp = dc;
    }
    if (out_count < 3)
      return;
    in_list ^= 1;
    in_count = out_count;
  }

  ++g_stats.this_frame.num_triangles_clipped;
  const std::array<u32, kMaxPolygon>& result = lists[in_list];
  // The first fan triangle takes the three reserved entries and the rest are appended. Five
  // vertices give (0, 1, 2), (0, 2, 3) and (0, 3, 4) in list positions.
  s_indices[0] = static_cast<int>(result[0]);
  s_indices[1] = static_cast<int>(result[1]);
  s_indices[2] = static_cast<int>(result[2]);
  for (u32 j = 3; j < in_count; ++j)
  {
    s_indices[s_num_indices++] = static_cast<int>(result[0]);
    s_indices[s_num_indices++] = static_cast<int>(result[j - 1]);
    s_indices[s_num_indices++] = static_cast<int>(result[j]);
  }
}

// The scissor offset of BP 0x59 in pixels, the origin of culled triangles' depth planes.
std::array<float, 2> ScissorOffset()
{
  const u32 offset = bpmem[BPMEM_SCISSOROFFSET];
  return {static_cast<float>((offset & 0x1FF) * 2), static_cast<float>((offset >> 10 & 0x1FF) * 2)};
}

void CopyLineVertex(TransformedVertex* dst, const TransformedVertex& src, float px, float py,
                    bool apply_offset)
{
  const u32 line_size = bpmem[BPMEM_LINEPTWIDTH];
  const float half = static_cast<float>(line_size & 0xFF) / 12.0f;
  *dst = src;
  dst->screenPosition[0] += px * half;
  dst->screenPosition[1] += py * half;
  const float offset = kTexOffsets[line_size >> 16 & 7];
  if (!apply_offset || offset == 0.0f)
    return;
  const u32 count = XFTexCoordCount();
  for (u32 coord = 0; coord < count; ++coord)
  {
    // With offset field 3 (1/4) and a scale of 128, s grows by 32 on this side of the line.
    if (LineOffsetEnabled(coord))
      dst->texCoords[coord][0] += TexScale(coord, false) * offset;
  }
}
} // namespace

void Init()
{
  for (u32 i = 3; i < NUM_INDICES; ++i)
    s_vertices[i] = &s_clipped_vertices[i - 3];
}

// Divides by w and applies the viewport: x = 1, w = 2, wd = 320 and xOrig = 662 give 0.5 * 320 +
// 662 = 822. The clip position is left alone, so projecting a vertex again, as happens with fan
// vertices, gives the same result. A w of zero has no finite result.
void ProjectToScreen(TransformedVertex* vertex)
{
  const std::array<float, 4>& clip = vertex->projectedPosition;
  const Viewport viewport = GetXFViewport();
  const float w = 1.0f / clip[3];
  vertex->screenPosition[0] = clip[0] * w * viewport.wd + viewport.xOrig;
  vertex->screenPosition[1] = clip[1] * w * viewport.ht + viewport.yOrig;
  vertex->screenPosition[2] = clip[2] * w * viewport.zRange + viewport.farZ;
}

void ProcessTriangle(TransformedVertex* v0, TransformedVertex* v1, TransformedVertex* v2)
{
  ++g_stats.this_frame.num_triangles_in;

  const u32 code0 = ClipCode(v0->projectedPosition);
  const u32 code1 = ClipCode(v1->projectedPosition);
  const u32 code2 = ClipCode(v2->projectedPosition);
  // A bit common to all three codes means that every corner fails the same test, so nothing can be
  // visible. Corners that fail different tests may still span the view and go on.
  if ((code0 & code1 & code2) != 0)
  {
    ++g_stats.this_frame.num_triangles_rejected;
    return;
  }

  const float x0 = v0->projectedPosition[0], y0 = v0->projectedPosition[1],
              w0 = v0->projectedPosition[3];
  const float x1 = v1->projectedPosition[0], y1 = v1->projectedPosition[1],
              w1 = v1->projectedPosition[3];
  const float x2 = v2->projectedPosition[0], y2 = v2->projectedPosition[1],
              w2 = v2->projectedPosition[3];
  // The determinant of the three (x, y, w) rows, whose sign gives the winding without dividing by
  // w. Corners (0, 0), (1, 0), (0, 1) with w = 1 give 1; swapping the last two gives -1. A
  // triangle without area gives 0 and counts as negative.
  const float normal_z =
      (x0 * w2 - x2 * w0) * y1 + (x2 * y0 - x0 * y2) * w1 + (y2 * w0 - y0 * w2) * x1;
  bool backface = normal_z <= 0.0f;
  // A positive height scale flips y, and with it the winding.
  if (GetXFViewport().ht > 0.0f)
    backface = !backface;

  const u32 cull_mode = bpmem[BPMEM_GENMODE] >> 14 & 3;
  const bool culled =
      backface ? (cull_mode == 2 || cull_mode == 3) : (cull_mode == 1 || cull_mode == 3);
  // A culled triangle still sets the rasterizer's depth slope, so skipping this block would leave
  // the slope of an earlier triangle in place. It uses the unclipped corners.
  if (culled)
  {
    ProjectToScreen(v0);
    ProjectToScreen(v1);
    ProjectToScreen(v2);
    const std::array<float, 2> offset = ScissorOffset();
    if (backface)
      Rasterizer::SetDepthSlope(v0, v2, v1, offset[0], offset[1]);
    else
      Rasterizer::SetDepthSlope(v0, v1, v2, offset[0], offset[1]);
    ++g_stats.this_frame.num_triangles_culled;
    return;
  }

  s_vertices[0] = v0;
  // Swapping two corners of a back face gives DrawTriangleFrontFace the same winding in both
  // cases.
  s_vertices[1] = backface ? v2 : v1;
  s_vertices[2] = backface ? v1 : v2;
  s_indices.fill(-1);
  s_indices[0] = 0;
  s_indices[1] = 1;
  s_indices[2] = 2;
  s_num_indices = 3;

  const bool clip_disabled = (xfmem[XFMEM_CLIPDISABLE] & 1) != 0;
  // Even with clipping disabled, a negative w forces it, since the division would mirror that
  // corner through the center of the view.
  if (!clip_disabled || w0 < 0 || w1 < 0 || w2 < 0)
    ClipPolygon(code0 | code1 | code2);

  for (u32 i = 0; i + 3 <= s_num_indices; i += 3)
  {
    ASSERT(i < NUM_INDICES);
    if (s_indices[i] == -1)
      continue;
    TransformedVertex* a = s_vertices[s_indices[i]];
    TransformedVertex* b = s_vertices[s_indices[i + 1]];
    TransformedVertex* c = s_vertices[s_indices[i + 2]];
    ProjectToScreen(a);
    ProjectToScreen(b);
    ProjectToScreen(c);
    Rasterizer::DrawTriangleFrontFace(a, b, c);
  }
}

void ProcessLine(TransformedVertex* v0, TransformedVertex* v1)
{
  s_vertices[0] = v0;
  s_vertices[1] = v1;
  // Both interpolated ends may be needed at once, so entry 2 gets a vertex apart from the one that
  // Init put in entry 3.
  s_vertices[2] = &s_clipped_vertices[kLineClipVertex];
  std::array<u32, 2> index = {0, 1};

  const u32 code0 = ClipCode(v0->projectedPosition);
  const u32 code1 = ClipCode(v1->projectedPosition);
  const u32 mask = code0 | code1;
  if (mask != 0)
  {
    // Each is the share to cut off its own end, t0 measured from v0 and t1 from v1. The largest
    // over all planes wins: distances of -1 and 3 at v0 and v1 make t0 at least 0.25.
    float t0 = 0.0f;
    float t1 = 0.0f;
    for (u32 plane = 0; plane < kPlaneCount; ++plane)
    {
      if ((mask >> plane & 1) == 0)
        continue;
      const float d0 = PlaneDistance(plane, *v0);
      const float d1 = PlaneDistance(plane, *v1);
      if (d0 < 0 && d1 < 0)
        return;
      if (d0 < 0)
        t0 = std::max(t0, d0 / (d0 - d1));
      else if (d1 < 0)
        t1 = std::max(t1, d1 / (d1 - d0));
    }
    u32 next = 2;
    // A flagged end whose plane distances are not negative keeps t at 0 and becomes a plain copy
    // of the endpoint.
    if (code0 != 0)
    {
      Interpolate(s_vertices[next], t0, *v0, *v1);
      index[0] = next++;
    }
    if (code1 != 0)
    {
      Interpolate(s_vertices[next], t1, *v1, *v0);
      index[1] = next;
    }
  }

  TransformedVertex* a = s_vertices[index[0]];
  TransformedVertex* b = s_vertices[index[1]];
  ProjectToScreen(a);
  ProjectToScreen(b);

  const float dx = b->screenPosition[0] - a->screenPosition[0];
  const float dy = b->screenPosition[1] - a->screenPosition[1];
  float px, py;
  // The sign follows the line's direction, so the quad keeps one winding whichever way the line
  // runs. Equal lengths, and a line of no length, take the second branch.
  if (std::abs(dx) > std::abs(dy))
  {
    px = 0.0f;
    py = dx > 0 ? -1.0f : 1.0f;
  }
  else
  {
    px = dy > 0 ? 1.0f : -1.0f;
    py = 0.0f;
  }

  // Widened perpendicular to the major axis into a quad of two triangles.
  std::array<TransformedVertex, 3>& triangle = s_line_vertices;
  CopyLineVertex(&triangle[0], *a, px, py, false);
  CopyLineVertex(&triangle[1], *b, px, py, false);
  CopyLineVertex(&triangle[2], *b, -px, -py, true);
  Rasterizer::DrawTriangleFrontFace(&triangle[2], &triangle[1], &triangle[0]);
  // Corner 1 is reused for the second triangle, so it may change only after the first has been
  // drawn. Corners 0 and 2 form the shared diagonal.
  CopyLineVertex(&triangle[1], *a, -px, -py, true);
  Rasterizer::DrawTriangleFrontFace(&triangle[0], &triangle[1], &triangle[2]);
}

// Makes no clip test: the center is projected as it is, and the four corners keep its depth and
// colours.
void ProcessPoint(TransformedVertex* center)
{
  ProjectToScreen(center);
  const u32 line_size = bpmem[BPMEM_LINEPTWIDTH];
  const float half = static_cast<float>(line_size >> 8 & 0xFF) / 12.0f;

  auto& [ul, ur, ll, lr] = s_point_vertices;
  ul = ur = ll = lr = *center;
  const float x = center->screenPosition[0];
  const float y = center->screenPosition[1];
  ul.screenPosition[0] = x - half;
  ul.screenPosition[1] = y - half;
  ur.screenPosition[0] = x + half;
  ur.screenPosition[1] = y - half;
  ll.screenPosition[0] = x - half;
  ll.screenPosition[1] = y + half;
  lr.screenPosition[0] = x + half;
  lr.screenPosition[1] = y + half;

  const float offset = kTexOffsets[line_size >> 19 & 7];
  if (offset != 0.0f)
  {
    const u32 count = XFTexCoordCount();
    for (u32 coord = 0; coord < count; ++coord)
    {
      if (!PointOffsetEnabled(coord))
        continue;
      // The upper left corner keeps the original coordinates; s grows to the right and t
      // downwards, so the offset spans the square.
      ur.texCoords[coord][0] += TexScale(coord, false) * offset;
      lr.texCoords[coord][0] += TexScale(coord, false) * offset;
      lr.texCoords[coord][1] += TexScale(coord, true) * offset;
      ll.texCoords[coord][1] += TexScale(coord, true) * offset;
    }
  }

  // The two triangles share the edge from ur to ll and have the same winding as those of
  // ProcessLine.
  Rasterizer::DrawTriangleFrontFace(&ul, &ll, &ur);
  Rasterizer::DrawTriangleFrontFace(&lr, &ur, &ll);
}
} // namespace Software::Clipper
