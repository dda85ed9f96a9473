#include "VideoBackends/Software/Rasterizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common/Assert.h"
#include "Common/SaturatingCast.h"
#include "VideoBackends/Software/BandThreads.h"
#include "VideoBackends/Software/SWCoverage.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/Tev.h"
#include "VideoBackends/Software/TextureSampler.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace Software::Rasterizer
{
namespace
{
using EfbInterface::EFB_HEIGHT;
using EfbInterface::EFB_WIDTH;

constexpr u32 kMaxDepth = 0xFFFFFF;
// Snapped 28.4 coordinates are kept within this, so that the 64-bit edge sums cannot overflow
// whatever the guest's vertices; no drawable triangle comes near it.
constexpr s64 kMaxFixed = s64{1} << 30;

// The block's pixels as lanes: (0, 0), (1, 0), (0, 1), (1, 1) by column and row.
constexpr std::size_t Lane(s32 column, s32 row)
{
  return static_cast<std::size_t>(column + 2 * row);
}

struct Block
{
  // Perspective-corrected u (0) and v (1) of each texture coordinate, for each pixel.
  struct alignas(16) Lanes
  {
    std::array<float, 4> lane;
  };
  std::array<std::array<Lanes, 2>, kMaxTexCoords> uv;
  std::array<s32, kMaxIndirectStages> indirect_lod;
  std::array<bool, kMaxIndirectStages> indirect_linear;
  std::array<s32, kMaxTevStages> texture_lod;
  std::array<bool, kMaxTevStages> texture_linear;
};

AttributeSlope s_depth_slope;
AttributeSlope s_w_slope;
std::array<std::array<AttributeSlope, 4>, kMaxColorChannels> s_color_slopes;
std::array<std::array<AttributeSlope, 3>, kMaxTexCoords> s_texture_slopes;
// The colour planes again, one channel's four components side by side, so that a pixel's
// colour is computed as four lanes; the planes of one triangle share their anchor and offsets.
struct ColorPlanes
{
  alignas(16) std::array<float, 4> dfdx;
  alignas(16) std::array<float, 4> dfdy;
  alignas(16) std::array<float, 4> f0;
};
std::array<ColorPlanes, kMaxColorChannels> s_color_planes;
std::vector<BPFunctions::ScissorRect> s_scissors;
VideoCommon::ConsoleServices* s_console = nullptr;

// The drawing state of one thread, the first the video thread's. Each counts into its own
// counters, added to the shared ones when the triangle is done. Each on cache lines of its
// own, which only its thread writes.
struct alignas(64) Worker
{
  Tev tev;
  Block block;
  PixelCounters* counters = nullptr;
  alignas(64) PixelCounters own_counters;

  void CountPerfEvent(PerfQueryType kind)
  {
    if (counters)
      counters->CountPerfEvent(kind);
    else
      EfbInterface::CountPerfEvent(kind);
  }
};
std::array<Worker, BandThreads::kMaxThreads> s_workers;
Tev& s_tev = s_workers[0].tev;
u32 s_min_band_pixels = kDefaultMinBandPixels;
// The rows of a triangle a band thread takes at a time (a whole number of blocks);
// neighbouring rows share texels, which each thread's texel cache keeps.
constexpr s64 kBandGroupRows = 4;

u32 GenMode(u32 shift, u32 width)
{
  return (bpmem[BPMEM_GENMODE] >> shift) & ((1u << width) - 1);
}

// The guest may ask for more than the records hold; the hardware has no more.
u32 TexGenCount()
{
  return std::min(GenMode(0, 4), kMaxTexCoords);
}
u32 ColorChannelCount()
{
  return std::min(GenMode(4, 3), kMaxColorChannels);
}
u32 IndirectStageCount()
{
  return std::min(GenMode(16, 3), kMaxIndirectStages);
}
u32 LastTevStage()
{
  return GenMode(10, 4);
}
bool ZFreeze()
{
  return GenMode(19, 1) != 0;
}

// What the registers say of every pixel of one triangle, read once for it: they cannot change
// while it is drawn.
struct PixelPlan
{
  u32 texgens;
  u32 channels;
  u32 indirect_stages;
  u32 last_stage;
  bool early_depth;
};

PixelPlan MakePixelPlan()
{
  const bool depth_enabled = (bpmem[BPMEM_ZMODE] & 1) != 0;
  const bool early_depth = (bpmem[BPMEM_ZCOMPARE] >> 6 & 1) != 0;
  return {TexGenCount(), ColorChannelCount(), IndirectStageCount(), LastTevStage(),
          depth_enabled && early_depth};
}

// Truncates toward zero, then rounds up from half; in 28.4 when v is 16 times a coordinate.
s64 SnapToInt(float v)
{
  const s32 i = Common::SaturatingCast<s32>(v);
  const s64 snapped = v - static_cast<float>(i) >= 0.5f ? s64{i} + 1 : s64{i};
  return std::clamp(snapped, -kMaxFixed, kMaxFixed);
}

// The differences of the triangle's screen positions from its first vertex and the anchor
// pixel of its planes, for one rectangle's offsets.
struct SlopeContext
{
  SlopeContext(const TransformedVertex& v0, const TransformedVertex& v1,
               const TransformedVertex& v2, float x_offset, float y_offset)
  {
    const float x = v0.screenPosition[0] - x_offset;
    const float y = v0.screenPosition[1] - y_offset;
    x0 = static_cast<s32>((SnapToInt(16.0f * x) + 6) >> 4);
    y0 = static_cast<s32>((SnapToInt(16.0f * y) + 6) >> 4);
    x_bias = static_cast<float>(x0) - x + 0.495f;
    y_bias = static_cast<float>(y0) - y + 0.495f;
    dx1 = v1.screenPosition[0] - v0.screenPosition[0];
    dx2 = v2.screenPosition[0] - v0.screenPosition[0];
    dy1 = v1.screenPosition[1] - v0.screenPosition[1];
    dy2 = v2.screenPosition[1] - v0.screenPosition[1];
  }

  AttributeSlope Slope(float f0, float f1, float f2) const
  {
    const float n = dy1 * dx2 - dy2 * dx1;
    return {(dy1 * (f2 - f0) - dy2 * (f1 - f0)) / n,
            (dx2 * (f1 - f0) - dx1 * (f2 - f0)) / n,
            f0,
            x0,
            y0,
            x_bias,
            y_bias};
  }

  s32 x0, y0;
  float x_bias, y_bias;
  float dx1, dx2, dy1, dy2;
};

void UpdateDepthSlope(const TransformedVertex& v0, const TransformedVertex& v1,
                      const TransformedVertex& v2, float x_offset, float y_offset)
{
  const SlopeContext context(v0, v1, v2, x_offset, y_offset);
  s_depth_slope = context.Slope(v0.screenPosition[2], v1.screenPosition[2], v2.screenPosition[2]);
}

u32 TexMode0(u32 map)
{
  return bpmem[map < 4 ? BPMEM_TX_SETMODE0 + map : BPMEM_TX_SETMODE0_4 + map - 4];
}
u32 TexMode1(u32 map)
{
  return bpmem[map < 4 ? BPMEM_TX_SETMODE0 + 4 + map : BPMEM_TX_SETMODE0_4 + 4 + map - 4];
}

// Level of detail in 1/16 steps from the coordinate's differences over the block.
void ComputeLod(const Block& block, u32 map, u32 coord, s32& lod, bool& linear)
{
  const std::array<float, 4>& u = block.uv[coord][0].lane;
  const std::array<float, 4>& v = block.uv[coord][1].lane;
  const std::size_t tl = Lane(0, 0), tr = Lane(1, 0), bl = Lane(0, 1);
  const float dudx = std::abs(u[tl] - u[tr]);
  const float dvdx = std::abs(v[tl] - v[tr]);
  const float dudy = std::abs(u[tl] - u[bl]);
  const float dvdy = std::abs(v[tl] - v[bl]);

  const u32 mode0 = TexMode0(map);
  const u32 mode1 = TexMode1(map);
  const bool diagonal = (mode0 >> 8 & 1) != 0;
  const float s = diagonal ? dudx + dudy : std::max(dudx, dudy);
  const float t = diagonal ? dvdx + dvdy : std::max(dvdx, dvdy);

  // The exponent and the top four mantissa bits: log2 in 1/16 steps.
  s32 value = static_cast<s32>((std::bit_cast<u32>(std::max(s, t)) >> 19) & 0xFFF) - 2032;
  value += static_cast<s8>(mode0 >> 9 & 0xFF) >> 1;
  linear = ((value > 0 ? mode0 >> 7 : mode0 >> 4) & 1) != 0;
  const s32 min_lod = static_cast<s32>(mode1 & 0xFF);
  const s32 max_lod = static_cast<s32>(mode1 >> 8 & 0xFF);
  if (value > max_lod)
    value = max_lod;
  else if (value < min_lod)
    value = min_lod;
  lod = value;
}

void PrepareBlock(Block& block, const PixelPlan& plan, s32 block_x, s32 block_y)
{
  const u32 texgens = plan.texgens;
#if defined(__SSE2__)
  // The four pixels side by side, each value as AttributeSlope::GetValue computes it (the same
  // single-precision operations in the same order); the planes of one triangle share their
  // anchor and offsets.
  const AttributeSlope& anchor = s_w_slope;
  const s32 dx = block_x - anchor.x0;
  const s32 dy = block_y - anchor.y0;
  const __m128 fx = _mm_add_ps(_mm_cvtepi32_ps(_mm_set_epi32(dx + 1, dx, dx + 1, dx)),
                               _mm_set1_ps(anchor.xOffset));
  const __m128 fy = _mm_add_ps(_mm_cvtepi32_ps(_mm_set_epi32(dy + 1, dy + 1, dy, dy)),
                               _mm_set1_ps(anchor.yOffset));
  const auto value = [&fx, &fy](const AttributeSlope& slope)
  {
    const __m128 v = _mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(slope.dfdx)), _mm_set1_ps(slope.f0));
    return _mm_add_ps(v, _mm_mul_ps(fy, _mm_set1_ps(slope.dfdy)));
  };
  const __m128 inv_w = _mm_div_ps(_mm_set1_ps(1.0f), value(s_w_slope));
  for (u32 k = 0; k < texgens; ++k)
  {
    const __m128 a = _mm_mul_ps(value(s_texture_slopes[k][2]), inv_w);
    // inv_w / a where a is not exactly 0 (a NaN included, as a != 0 holds for it), else inv_w.
    const __m128 nonzero = _mm_cmpneq_ps(a, _mm_setzero_ps());
    const __m128 b =
        _mm_or_ps(_mm_and_ps(nonzero, _mm_div_ps(inv_w, a)), _mm_andnot_ps(nonzero, inv_w));
    _mm_store_ps(block.uv[k][0].lane.data(), _mm_mul_ps(value(s_texture_slopes[k][0]), b));
    _mm_store_ps(block.uv[k][1].lane.data(), _mm_mul_ps(value(s_texture_slopes[k][1]), b));
  }
#else
  for (s32 row = 0; row < 2; ++row)
  {
    for (s32 column = 0; column < 2; ++column)
    {
      const s32 x = block_x + column;
      const s32 y = block_y + row;
      const std::size_t lane = Lane(column, row);
      const float inv_w = 1.0f / s_w_slope.GetValue(x, y);
      for (u32 k = 0; k < texgens; ++k)
      {
        const float a = s_texture_slopes[k][2].GetValue(x, y) * inv_w;
        const float b = a != 0.0f ? inv_w / a : inv_w;
        block.uv[k][0].lane[lane] = s_texture_slopes[k][0].GetValue(x, y) * b;
        block.uv[k][1].lane[lane] = s_texture_slopes[k][1].GetValue(x, y) * b;
      }
    }
  }
#endif

  const u32 iref = bpmem[BPMEM_IREF];
  const u32 indirect_stages = plan.indirect_stages;
  for (u32 i = 0; i < indirect_stages; ++i)
  {
    const u32 map = iref >> (6 * i) & 7;
    const u32 coord = iref >> (6 * i + 3) & 7;
    ComputeLod(block, map, coord, block.indirect_lod[i], block.indirect_linear[i]);
  }

  const u32 last_stage = plan.last_stage;
  for (u32 i = 0; i <= last_stage; ++i)
  {
    const u32 order = bpmem[BPMEM_TREF + i / 2] >> ((i & 1) * 12);
    if ((order >> 6 & 1) == 0)
      continue;
    ComputeLod(block, order & 7, order >> 3 & 7, block.texture_lod[i], block.texture_linear[i]);
  }
}

void Draw(Worker& worker, const PixelPlan& plan, s32 x, s32 y, s32 column, s32 row)
{
  if (worker.counters)
    ++worker.counters->rasterized_pixels;
  else
    ++g_stats.this_frame.rasterized_pixels;
  const u32 z = Common::ClampedCast<u32>(s_depth_slope.GetValue(x, y), 0, kMaxDepth);
  const u16 px = static_cast<u16>(x);
  const u16 py = static_cast<u16>(y);

  if (plan.early_depth)
  {
    worker.CountPerfEvent(PerfQueryType::ZCompInputZCompLoc);
    if (!EfbInterface::DepthTest(px, py, z))
      return;
    worker.CountPerfEvent(PerfQueryType::ZCompOutputZCompLoc);
  }

  Tev& tev = worker.tev;
  tev.Position = {x, y, static_cast<s32>(z)};
  const u32 channels = plan.channels;
  if (channels > 0)
  {
    // Each component as AttributeSlope::GetValue computes it (the same operations in the same
    // order, in single precision), clamped to a byte as SaturatingCast does.
    const AttributeSlope& anchor = s_color_slopes[0][0];
    const float fx = static_cast<float>(x - anchor.x0) + anchor.xOffset;
    const float fy = static_cast<float>(y - anchor.y0) + anchor.yOffset;
    for (u32 chan = 0; chan < channels; ++chan)
    {
      const ColorPlanes& planes = s_color_planes[chan];
#if defined(__SSE2__)
      __m128 value = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(fx), _mm_load_ps(planes.dfdx.data())),
                                _mm_load_ps(planes.f0.data()));
      value = _mm_add_ps(value, _mm_mul_ps(_mm_set1_ps(fy), _mm_load_ps(planes.dfdy.data())));
      // max gives its second operand for a NaN, so NaN becomes 0 as well.
      value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
      const __m128i words = _mm_cvttps_epi32(value);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
      const u32 packed = static_cast<u32>(_mm_cvtsi128_si32(bytes));
      std::memcpy(tev.Color[chan].data(), &packed, 4);
#else
      for (u32 i = 0; i < 4; ++i)
      {
        float value = fx * planes.dfdx[i] + planes.f0[i];
        value += fy * planes.dfdy[i];
        tev.Color[chan][i] = Common::SaturatingCast<u8>(value);
      }
#endif
    }
  }

  const std::size_t lane = Lane(column, row);
  const u32 texgens = plan.texgens;
  for (u32 k = 0; k < texgens; ++k)
  {
    // 24-bit coordinates with seven fraction bits.
    tev.Uv[k][0] =
        Common::SaturatingCast<s32>(worker.block.uv[k][0].lane[lane] * 128.0f) & 0xFFFFFF;
    tev.Uv[k][1] =
        Common::SaturatingCast<s32>(worker.block.uv[k][1].lane[lane] * 128.0f) & 0xFFFFFF;
  }

  const u32 indirect_stages = plan.indirect_stages;
  for (u32 i = 0; i < indirect_stages; ++i)
  {
    tev.IndirectLod[i] = worker.block.indirect_lod[i];
    tev.IndirectLinear[i] = worker.block.indirect_linear[i];
  }
  const u32 last_stage = plan.last_stage;
  for (u32 i = 0; i <= last_stage; ++i)
  {
    tev.TextureLod[i] = worker.block.texture_lod[i];
    tev.TextureLinear[i] = worker.block.texture_linear[i];
  }

  tev.DrawPrepared(*s_console);
}

// The edge values move by exact integer steps, so they are stepped along each block row
// rather than evaluated at every corner: e(x, y) = c + dx * (y << 4) - dy * (x << 4).
struct Edge
{
  s64 c, dx, dy;
  s64 At(s64 x, s64 y) const { return c + dx * (y << 4) - dy * (x << 4); }
  // A covered pixel whose value is at most this has a neighbour (across, along or diagonal)
  // on the far side of the edge.
  s64 Reach() const { return 16 * (std::abs(dx) + std::abs(dy)); }
  // The 4-bit mask of a block whose top-left corner has the value e.
  u32 Mask(s64 e) const
  {
    const s64 right = -dy * 16;
    const s64 down = dx * 16;
    return (e > 0 ? 1u : 0u) | (e + right > 0 ? 2u : 0u) | (e + down > 0 ? 4u : 0u) |
           (e + down + right > 0 ? 8u : 0u);
  }
};

// One triangle inside one scissor rectangle, its planes set up: the edges, the pixel bounds
// (right and bottom exclusive) and the top-left block.
struct RowJob
{
  std::array<Edge, 3> edges;
  std::array<s64, 3> reach;
  s64 minx, maxx, miny, maxy;
  s64 bx, by;
  bool coverage;
  PixelPlan plan;
};

// Draws the job's blocks whose top row is in [y_begin, y_end); y_begin is a block row.
void DrawRows(Worker& worker, const RowJob& job, s64 y_begin, s64 y_end)
{
  const std::array<Edge, 3>& edges = job.edges;
  const std::array<s64, 3>& reach = job.reach;
  const s64 minx = job.minx, maxx = job.maxx, miny = job.miny, maxy = job.maxy;
  const s64 bx = job.bx;
  const bool coverage = job.coverage;
  const PixelPlan& plan = job.plan;
  // Marks a drawn pixel of the block at (x, y), whose corner values are e, near an edge.
  const auto mark = [&edges, &reach](s64 x, s64 y, const std::array<s64, 3>& e, s64 column, s64 row)
  {
    for (std::size_t i = 0; i < 3; ++i)
    {
      if (e[i] - edges[i].dy * 16 * column + edges[i].dx * 16 * row <= reach[i])
      {
        Coverage::Mark(static_cast<u16>(x + column), static_cast<u16>(y + row));
        return;
      }
    }
  };

  for (s64 y = y_begin; y < y_end; y += 2)
  {
    std::array<s64, 3> next = {edges[0].At(bx, y), edges[1].At(bx, y), edges[2].At(bx, y)};
    for (s64 x = bx; x < maxx; x += 2)
    {
      const std::array<s64, 3> e = next;
      for (std::size_t i = 0; i < 3; ++i)
        next[i] -= edges[i].dy * 32;
      const u32 m1 = edges[0].Mask(e[0]);
      const u32 m2 = edges[1].Mask(e[1]);
      const u32 m3 = edges[2].Mask(e[2]);
      if (m1 == 0 || m2 == 0 || m3 == 0)
        continue;

      const s32 block_x = static_cast<s32>(x);
      const s32 block_y = static_cast<s32>(y);
      PrepareBlock(worker.block, plan, block_x, block_y);

      if (m1 == 15 && m2 == 15 && m3 == 15 && x >= minx && x + 1 < maxx && y >= miny &&
          y + 1 < maxy)
      {
        Draw(worker, plan, block_x, block_y, 0, 0);
        Draw(worker, plan, block_x + 1, block_y, 1, 0);
        Draw(worker, plan, block_x, block_y + 1, 0, 1);
        Draw(worker, plan, block_x + 1, block_y + 1, 1, 1);
        if (coverage)
        {
          for (s64 i = 0; i < 4; ++i)
            mark(x, y, e, i & 1, i >> 1);
        }
        continue;
      }

      const u32 covered = m1 & m2 & m3;
      for (s32 row = 0; row < 2; ++row)
      {
        for (s32 column = 0; column < 2; ++column)
        {
          const s64 px = x + column;
          const s64 py = y + row;
          if ((covered >> (row * 2 + column) & 1) != 0 && px >= minx && px < maxx && py >= miny &&
              py < maxy)
          {
            Draw(worker, plan, block_x + column, block_y + row, column, row);
            if (coverage)
              mark(x, y, e, column, row);
          }
        }
      }
    }
  }
}

void DrawTriangleFrontFace(const TransformedVertex& v0, const TransformedVertex& v1,
                           const TransformedVertex& v2, const BPFunctions::ScissorRect& scissor)
{
  const float x_offset = static_cast<float>(scissor.x_off);
  const float y_offset = static_cast<float>(scissor.y_off);
  if (!ZFreeze())
    UpdateDepthSlope(v0, v1, v2, x_offset, y_offset);

  // 28.4 fixed point, moved so that the edge tests sample pixel centres.
  const std::array<const TransformedVertex*, 3> v = {&v0, &v1, &v2};
  std::array<s64, 3> fx, fy;
  for (u32 i = 0; i < 3; ++i)
  {
    fx[i] = SnapToInt(16.0f * (v[i]->screenPosition[0] - x_offset)) - 9;
    fy[i] = SnapToInt(16.0f * (v[i]->screenPosition[1] - y_offset)) - 9;
  }

  s64 minx = (std::min({fx[0], fx[1], fx[2]}) + 15) >> 4;
  s64 maxx = (std::max({fx[0], fx[1], fx[2]}) + 15) >> 4;
  s64 miny = (std::min({fy[0], fy[1], fy[2]}) + 15) >> 4;
  s64 maxy = (std::max({fy[0], fy[1], fy[2]}) + 15) >> 4;

  const Rectangle& rect = scissor.rect;
  ASSERT(rect.left >= 0);
  ASSERT(rect.right <= static_cast<int>(EFB_WIDTH));
  ASSERT(rect.top >= 0);
  ASSERT(rect.bottom <= static_cast<int>(EFB_HEIGHT));
  // A rectangle past the EFB is clamped to it as well, so no pixel outside the planes is drawn.
  minx = std::max<s64>(minx, std::max(rect.left, 0));
  maxx = std::min<s64>(maxx, std::min(rect.right, static_cast<int>(EFB_WIDTH)));
  miny = std::max<s64>(miny, std::max(rect.top, 0));
  maxy = std::min<s64>(maxy, std::min(rect.bottom, static_cast<int>(EFB_HEIGHT)));
  if (minx >= maxx || miny >= maxy)
    return;
  s_tev.Prepare(*s_console);

  const SlopeContext context(v0, v1, v2, x_offset, y_offset);
  const std::array<float, 3> w = {1.0f / v0.projectedPosition[3], 1.0f / v1.projectedPosition[3],
                                  1.0f / v2.projectedPosition[3]};
  s_w_slope = context.Slope(w[0], w[1], w[2]);
  const u32 channels = ColorChannelCount();
  for (u32 chan = 0; chan < channels; ++chan)
  {
    for (u32 i = 0; i < 4; ++i)
    {
      s_color_slopes[chan][i] =
          context.Slope(v0.color[chan][i], v1.color[chan][i], v2.color[chan][i]);
      s_color_planes[chan].dfdx[i] = s_color_slopes[chan][i].dfdx;
      s_color_planes[chan].dfdy[i] = s_color_slopes[chan][i].dfdy;
      s_color_planes[chan].f0[i] = s_color_slopes[chan][i].f0;
    }
  }
  const u32 texgens = TexGenCount();
  for (u32 k = 0; k < texgens; ++k)
  {
    for (u32 c = 0; c < 3; ++c)
    {
      s_texture_slopes[k][c] = context.Slope(v0.texCoords[k][c] * w[0], v1.texCoords[k][c] * w[1],
                                             v2.texCoords[k][c] * w[2]);
    }
  }

  const s64 dx12 = fx[0] - fx[1], dx23 = fx[1] - fx[2], dx31 = fx[2] - fx[0];
  const s64 dy12 = fy[0] - fy[1], dy23 = fy[1] - fy[2], dy31 = fy[2] - fy[0];
  s64 c1 = dy12 * fx[0] - dx12 * fy[0];
  s64 c2 = dy23 * fx[1] - dx23 * fy[1];
  s64 c3 = dy31 * fx[2] - dx31 * fy[2];
  // Top-left fill rule: of two triangles sharing an edge, one alone owns the pixels on it.
  if (dy12 < 0 || (dy12 == 0 && dx12 > 0))
    ++c1;
  if (dy23 < 0 || (dy23 == 0 && dx23 > 0))
    ++c2;
  if (dy31 < 0 || (dy31 == 0 && dx31 > 0))
    ++c3;

  const std::array<Edge, 3> edges = {Edge{c1, dx12, dy12}, Edge{c2, dx23, dy23},
                                     Edge{c3, dx31, dy31}};
  const RowJob job{edges,
                   {edges[0].Reach(), edges[1].Reach(), edges[2].Reach()},
                   minx,
                   maxx,
                   miny,
                   maxy,
                   minx & ~s64{1},
                   miny & ~s64{1},
                   Coverage::IsEnabled(),
                   MakePixelPlan()};

  const u32 threads = BandThreads::Count();
  const s64 block_rows = (maxy - job.by + 1) / 2;
  if (threads > 1 && block_rows >= threads &&
      (maxx - minx) * (maxy - miny) >= static_cast<s64>(s_min_band_pixels))
  {
    // Each thread takes the next group of rows until none is left, so that the pixels are
    // shared out whatever the triangle's shape, and a thread that starts late (the machine
    // busy) leaves its share to the others. Every pixel is drawn by the one thread that took
    // its rows; the counts of the other threads are added to the shared ones once all are done.
    const s64 groups = (job.maxy - job.by + kBandGroupRows - 1) / kBandGroupRows;
    std::atomic<s64> next_group{0};
    BandThreads::Run(threads,
                     [&job, &next_group, groups](u32 band)
                     {
                       Worker& worker = s_workers[band];
                       std::optional<TextureSampler::PrimitiveScope> scope;
                       if (band != 0)
                       {
                         scope.emplace();
                         worker.tev.Prepare(*s_console);
                       }
                       for (s64 group = next_group.fetch_add(1, std::memory_order_relaxed);
                            group < groups;
                            group = next_group.fetch_add(1, std::memory_order_relaxed))
                       {
                         const s64 y = job.by + group * kBandGroupRows;
                         DrawRows(worker, job, y, std::min(y + kBandGroupRows, job.maxy));
                       }
                     });
    for (u32 i = 1; i < threads; ++i)
      s_workers[i].own_counters.MergeAndReset();
  }
  else
  {
    DrawRows(s_workers[0], job, job.by, maxy);
  }
}
} // namespace

void Init(VideoCommon::ConsoleServices& console)
{
  s_console = &console;
  Coverage::Refresh();
  s_depth_slope = {0.0f, 0.0f, 1.0f, 0, 0, 0.0f, 0.0f};
  for (std::size_t i = 0; i < s_workers.size(); ++i)
  {
    Worker& worker = s_workers[i];
    worker.tev.InitTables();
    worker.counters = &worker.own_counters;
    worker.tev.SetCounters(worker.counters);
  }
}

void SetBandThreads(u32 threads, u32 min_pixels)
{
  BandThreads::SetCount(threads);
  s_min_band_pixels = min_pixels;
}

void SetDefaultBandThreads()
{
  SetBandThreads(BandThreads::DefaultCount(), kDefaultMinBandPixels);
}

void DrawTriangleFrontFace(const TransformedVertex* v0, const TransformedVertex* v1,
                           const TransformedVertex* v2)
{
  ++g_stats.this_frame.num_triangles_drawn;
  if (!s_console)
    return;
  const TextureSampler::PrimitiveScope scope;
  for (const BPFunctions::ScissorRect& scissor : s_scissors)
    DrawTriangleFrontFace(*v0, *v1, *v2, scissor);
  s_workers[0].own_counters.MergeAndReset();
}

void SetDepthSlope(const TransformedVertex* v0, const TransformedVertex* v1,
                   const TransformedVertex* v2, float x_offset, float y_offset)
{
  if (!ZFreeze())
    UpdateDepthSlope(*v0, *v1, *v2, x_offset, y_offset);
}

void RebuildScissorList()
{
  s_scissors = BPFunctions::ComputeScissorRects(bpmem[BPMEM_SCISSORTL], bpmem[BPMEM_SCISSORBR],
                                                bpmem[BPMEM_SCISSOROFFSET], GetXFViewport())
                   .m_result;
}

void RefreshTevKonst()
{
  if (!s_console)
    return;
  for (Worker& worker : s_workers)
    worker.tev.LoadKonstColors(*s_console);
}

const AttributeSlope& GetDepthSlope()
{
  return s_depth_slope;
}
} // namespace Software::Rasterizer
