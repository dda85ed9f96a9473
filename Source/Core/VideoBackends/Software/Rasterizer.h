#pragma once

#include "Common/CommonTypes.h"

namespace VideoCommon
{
class ConsoleServices;
}

namespace Software
{
struct TransformedVertex;

// The plane of one attribute over the screen, anchored at the pixel (x0, y0) nearest the first
// vertex; the offsets carry that vertex's sub-pixel position and the pixel-centre bias.
struct AttributeSlope
{
  float dfdx;
  float dfdy;
  float f0;
  s32 x0;
  s32 y0;
  float xOffset;
  float yOffset;

  float GetValue(s32 x, s32 y) const
  {
    float value = (static_cast<float>(x - x0) + xOffset) * dfdx + f0;
    value += (static_cast<float>(y - y0) + yOffset) * dfdy;
    return value;
  }
};

// Turns screen-space triangles into pixels of the 640 x 528 EFB: 28.4 edge functions over
// 2 x 2 blocks, attribute planes, one level of detail per block, early depth, then the TEV.
// All state is process-wide; the video thread alone calls in. A large triangle is drawn by a
// few threads at once, each taking the next group of its rows until none is left, with the
// same bytes and counts as one thread.
namespace Rasterizer
{
// Triangles (inside one scissor rectangle) whose bounding box has fewer pixels are drawn by
// the video thread alone: waking the other threads costs more than they save.
constexpr u32 kDefaultMinBandPixels = 2048;
// Resets the depth plane to the constant 1.0 and builds the TEV's tables; the TEV reads its
// constants through `console`, which must outlive the rasterizer's use.
void Init(VideoCommon::ConsoleServices& console);

// Draws the triangle once for each scissor rectangle, in list order.
void DrawTriangleFrontFace(const TransformedVertex* v0, const TransformedVertex* v1,
                           const TransformedVertex* v2);

// The depth plane of a triangle that is not drawn (culled), unless z-freeze holds the plane.
void SetDepthSlope(const TransformedVertex* v0, const TransformedVertex* v1,
                   const TransformedVertex* v2, float x_offset, float y_offset);

// Recomputes the scissor rectangles from BP 0x20, 0x21, 0x59 and the viewport.
void RebuildScissorList();

// The TEV reloads its konst colours; at the start of every batch, after Init.
void RefreshTevKonst();

// The number of threads, the video thread among them, that draw one triangle, clear or copy
// the EFB (1 to 4; 1 works on the video thread alone), and the smallest bounding box of a
// triangle they share. Between draws only.
void SetBandThreads(u32 threads, u32 min_pixels = kDefaultMinBandPixels);
// min(8, cores) threads and kDefaultMinBandPixels, as at start-up.
void SetDefaultBandThreads();

// The depth plane in force (survives between triangles).
const AttributeSlope& GetDepthSlope();
} // namespace Rasterizer
} // namespace Software
