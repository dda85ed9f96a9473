#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"

// The software renderer's embedded framebuffer: a colour plane and a depth plane of 640 x 528
// pixels, three bytes each, and every pixel-by-pixel operation on them. Colour words carry R in
// bits 24-31, G 16-23, B 8-15 and A 0-7.
namespace Software::EfbInterface
{
constexpr u32 EFB_WIDTH = FramebufferManager::EFB_WIDTH;
constexpr u32 EFB_HEIGHT = FramebufferManager::EFB_HEIGHT;
constexpr u32 BYTES_PER_PIXEL = 3;
constexpr u32 ROW_BYTES = EFB_WIDTH * BYTES_PER_PIXEL;
constexpr u32 PLANE_BYTES = ROW_BYTES * EFB_HEIGHT;
constexpr u32 DEPTH_PLANE_OFFSET = PLANE_BYTES;
constexpr u32 MAX_DEPTH = 0xFFFFFF;
constexpr std::size_t NUM_PERF_COUNTERS = 6;

// Offsets are byte offsets into the storage (depth offsets include the colour plane's size);
// callers keep pixels inside the 640 x 528 planes.
u32 ReadPixelColor(u32 offset);
u32 ReadPixelDepth(u32 offset);
void StoreColorAndAlpha(u32 offset, u32 color);
void StoreColorOnly(u32 offset, u32 color);
void StoreAlphaOnly(u32 offset, u8 alpha);
void StoreDepth(u32 offset, u32 depth);

// The first byte of pixel (x, y) in the depth plane when `depth` is set, else in the colour
// plane; rows are ROW_BYTES apart.
u8* PixelPointer(u16 x, u16 y, bool depth);

// The compare function of the depth mode; stores the depth on a pass when updates are on. The
// test-enable bit is the caller's.
bool DepthTest(u16 x, u16 y, u32 depth);
// The write stage after the TEV: blend or logic op, constant alpha, dither and the masks.
void BlendAndWrite(u16 x, u16 y, u32 color);
u32 ApplyBlendFactors(u32 src, u32 dst);
void WriteColorMasked(u16 x, u16 y, u32 color);
void WriteDepthMasked(u16 x, u16 y, u32 depth);
// Clears the copy-source rectangle, clipped to the planes, with the clear colour and depth.
void ClearRect();

// A (bits 24-31), R, G, B.
u32 PeekColorAt(u16 x, u16 y);
u32 PeekDepthAt(u16 x, u16 y);

// Advances the kind's counter once every third call.
void CountPerfEvent(PerfQueryType kind);
// As `count` calls of CountPerfEvent.
void CountPerfEvents(PerfQueryType kind, u32 count);
u32 GetPerfQueryResult(PerfQueryType kind);
// Zeroes the counters, not their sub-counters.
void ResetPerfQuery();

// The vertical copy filter over three rows; the alpha byte of the result is 0.
u32 FilterCopyRows(u32 above, u32 row, u32 below, const std::array<u32, 7>& coefficients);
// The part of a rectangle (right and bottom exclusive) inside the planes; empty when none is.
Rectangle ClampToPlanes(const Rectangle& rect);
// Converts the rectangle (right and bottom exclusive) into YUYV rows, W pixels wide, scaled to
// trunc(H x y_scale) rows; rows that do not fit in `dst` are not written.
void WriteXfbCopy(std::span<u8> dst, u32 native_width, const Rectangle& source_rect, float y_scale,
                  float gamma);
} // namespace Software::EfbInterface

namespace Software
{
// The compare functions of the depth test and the alpha test (unsigned): 0 never, 1 less,
// 2 equal, 3 less or equal, 4 greater, 5 not equal, 6 greater or equal, 7 always.
bool PassesCompare(u32 function, u32 value, u32 reference);

// The shared code's view of the planes: peeks read them; pokes and reinterpretation change
// nothing in this renderer, whose reads already follow the current pixel format.
class SWEFBInterface final : public EFBInterface
{
public:
  using EFBInterface::EFBInterface;

  bool ReinterpretPixelData(EFBReinterpretType convtype) override;
  void PokeColor(u16 x, u16 y, u32 color) override;
  void PokeDepth(u16 x, u16 y, u32 depth) override;
  u32 PeekColorInternal(u16 x, u16 y) override;
  u32 PeekDepthInternal(u16 x, u16 y) override;
};
} // namespace Software
