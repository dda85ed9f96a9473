/*
 * Turns guest register values into scissor, viewport, clear and pixel format operations on the
 * EFB. For the scissor, the register fields are expanded into all rectangles they can select on
 * the EFB, these are sorted by how much of the viewport they cover, and SetScissorAndViewport uses
 * the last one, whose offset then also shifts the viewport. ClearScreen and OnPixelFormatChange
 * make the EFB contents match what the guest's pixel format can hold. The remaining setters
 * invalidate state in the vertex manager. The global objects used here may be null, and are tested
 * before use.
 */
#include "VideoCommon/Registers/BPFunctions.h"

#include <algorithm>
#include <cmath>

#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace BPFunctions
{
namespace
{
constexpr int kEFBWidth = 640;
constexpr int kEFBHeight = 528;
// The largest 24-bit depth, 2^24 - 1, as a fraction of 2^24, so just below 1.
constexpr float kMaxDepth = 16777215.0f / 16777216.0f;

// Finds where one axis of the scissor lands on the EFB when coordinates repeat every 1024 pixels.
// The end is inclusive, hence the + 1 that makes the ranges half-open. Start 0, end 1100 and
// offset 0 give two ranges: 0 to 640 at offset 0, and 0 to 77 at offset 1024. Repeats that fall
// wholly outside clamp to an empty range and are dropped.
std::vector<ScissorRange> ComputeScissorRanges(int start, int end, int offset, int efb_dim)
{
  std::vector<ScissorRange> ranges;
  for (int extra = -4096; extra <= 4096; extra += 1024)
  {
    const int new_off = offset + extra;
    const int new_start = std::clamp(start - new_off, 0, efb_dim);
    const int new_end = std::clamp(end - new_off + 1, 0, efb_dim);
    if (new_start < new_end)
      ranges.push_back({new_off, new_start, new_end});
  }
  return ranges;
}

// A viewport edge as a whole pixel. The edges come from guest floats, which can be anything:
// far outside the int range (converting those is undefined) or NaN. Every scissor rectangle
// lies within a few thousand pixels of the EFB, so clamping far beyond that changes no area.
int ViewportEdge(float value)
{
  constexpr float limit = 1 << 24;
  // Tested first because clamp would pass a NaN through to the integer conversion.
  if (std::isnan(value))
    return 0;
  return static_cast<int>(std::clamp(value, -limit, limit));
}
} // namespace

// Adding the offset takes the rectangle back to the coordinates of the viewport. A rectangle from
// 0 to 640 with offset 342 spans 342 to 982, and a viewport from 342 to 662 leaves a width of 320.
// Without overlap, both edges clamp to the same viewport edge and the area is 0.
int ScissorResult::GetViewportArea(const ScissorRect& rect) const
{
  // The initializer-list form returns values (the two-argument one would refer to temporaries).
  const auto [vl, vr] = std::minmax({ViewportEdge(viewport_left), ViewportEdge(viewport_right)});
  const auto [vt, vb] = std::minmax({ViewportEdge(viewport_top), ViewportEdge(viewport_bottom)});
  const int x0 = std::clamp(rect.rect.left + rect.x_off, vl, vr);
  const int x1 = std::clamp(rect.rect.right + rect.x_off, vl, vr);
  const int y0 = std::clamp(rect.rect.top + rect.y_off, vt, vb);
  const int y1 = std::clamp(rect.rect.bottom + rect.y_off, vt, vb);
  return (x1 - x0) * (y1 - y0);
}

// Less visible area is worse, and the full size of the rectangle breaks ties. Equal rectangles
// compare false in both directions, as the sort requires.
bool ScissorResult::IsWorse(const ScissorRect& lhs, const ScissorRect& rhs) const
{
  const int lhs_area = GetViewportArea(lhs);
  const int rhs_area = GetViewportArea(rhs);
  if (lhs_area != rhs_area)
    return lhs_area < rhs_area;
  return std::abs(lhs.rect.GetWidth() * lhs.rect.GetHeight()) <
         std::abs(rhs.rect.GetWidth() * rhs.rect.GetHeight());
}

ScissorResult ComputeScissorRectsWithViewport(u32 scissor_tl, u32 scissor_br, u32 scissor_off,
                                              float viewport_x_min, float viewport_x_max,
                                              float viewport_y_min, float viewport_y_max)
{
  ScissorResult result;
  result.scissor_tl = scissor_tl;
  result.scissor_br = scissor_br;
  result.scissor_off = scissor_off;
  // The sort below reads these viewport edges through IsWorse, so they must be set before it runs.
  result.viewport_left = viewport_x_min;
  result.viewport_right = viewport_x_max;
  result.viewport_top = viewport_y_min;
  result.viewport_bottom = viewport_y_max;

  const int left = static_cast<int>((scissor_tl >> 12) & 0x7FF);
  const int top = static_cast<int>(scissor_tl & 0x7FF);
  const int right = static_cast<int>((scissor_br >> 12) & 0x7FF);
  const int bottom = static_cast<int>(scissor_br & 0x7FF);
  // The edges are inclusive: equal ones still select one pixel, and only crossed ones leave the
  // list empty.
  if (right < left || bottom < top)
    return result;

  // The offsets are stored in units of two pixels. For 0x2ACAB both fields hold 171, giving 342
  // for x and y.
  const int x_off = static_cast<int>(scissor_off & 0x1FF) * 2;
  const int y_off = static_cast<int>((scissor_off >> 10) & 0x1FF) * 2;

  const std::vector<ScissorRange> x_ranges = ComputeScissorRanges(left, right, x_off, kEFBWidth);
  const std::vector<ScissorRange> y_ranges = ComputeScissorRanges(top, bottom, y_off, kEFBHeight);
  for (const ScissorRange& x : x_ranges)
  {
    for (const ScissorRange& y : y_ranges)
      result.m_result.push_back({{x.start, y.start, x.end, y.end}, x.offset, y.offset});
  }

  // Sorts from worst to best, so callers take the last entry. Being stable, it lets the later,
  // higher offset win a full tie.
  std::stable_sort(result.m_result.begin(), result.m_result.end(),
                   [&result](const ScissorRect& lhs, const ScissorRect& rhs)
                   { return result.IsWorse(lhs, rhs); });
  return result;
}

// The half extents wd and ht may be negative, so the edges are put in order before they are passed
// on.
ScissorResult ComputeScissorRects(u32 scissor_tl, u32 scissor_br, u32 scissor_off,
                                  const Viewport& viewport)
{
  const float x1 = viewport.xOrig - viewport.wd;
  const float x2 = viewport.xOrig + viewport.wd;
  const float y1 = viewport.yOrig - viewport.ht;
  const float y2 = viewport.yOrig + viewport.ht;
  return ComputeScissorRectsWithViewport(scissor_tl, scissor_br, scissor_off, std::min(x1, x2),
                                         std::max(x1, x2), std::min(y1, y2), std::max(y1, y2));
}

void SetScissorAndViewport(FramebufferManager* frame_buffer_manager, u32 scissor_tl, u32 scissor_br,
                           u32 scissor_off, const Viewport& vp)
{
  const ScissorResult result = ComputeScissorRects(scissor_tl, scissor_br, scissor_off, vp);
  // Used when the list is empty: a single pixel outside the 640x528 EFB.
  ScissorRect best{{1000, 1000, 1001, 1001}, 0, 0};
  if (!result.m_result.empty())
    best = result.m_result.back();

  if (!frame_buffer_manager)
    return;

  const Rectangle scissor = frame_buffer_manager->ConvertEFBRectangle(best.rect);
  Rectangle converted = scissor;
  if (g_gfx)
  {
    converted = g_gfx->ConvertFramebufferRectangle(scissor, g_gfx->GetCurrentFramebuffer());
    g_gfx->SetScissorRect(converted);
  }

  // The viewport is shifted by the same offset as the chosen scissor, or the two would no longer
  // line up. With yOrig 582, ht -240 and offset 342, y is 0 and the height 480.
  float x = vp.xOrig - static_cast<float>(best.x_off) - vp.wd;
  float y = vp.yOrig - static_cast<float>(best.y_off) + vp.ht;
  float width = 2.0f * vp.wd;
  float height = -2.0f * vp.ht;
  if (g_active_config.bVertexRounding && g_active_config.iEFBScale != 1)
  {
    // Rounded while still in EFB pixels; after scaling, the edges could fall between whole EFB
    // pixels.
    x = std::round(x);
    y = std::round(y);
    width = std::round(width);
    height = std::round(height);
  }
  x = frame_buffer_manager->EFBToScaledXf(x);
  y = frame_buffer_manager->EFBToScaledYf(y);
  width = frame_buffer_manager->EFBToScaledXf(width);
  height = frame_buffer_manager->EFBToScaledYf(height);

  float min_depth = (vp.farZ - vp.zRange) / 16777216.0f;
  float max_depth = vp.farZ / 16777216.0f;
  // Negative sizes become positive over the same area: y 480 with height -480 turns into y 0 with
  // height 480. The origin must move before the sign is changed.
  if (width < 0.0f)
  {
    x += width;
    width = -width;
  }
  if (height < 0.0f)
  {
    y += height;
    height = -height;
  }

  if (!g_backend_info.bSupportsDepthClamp)
  {
    min_depth = std::clamp(min_depth, 0.0f, kMaxDepth);
    max_depth = std::clamp(max_depth, 0.0f, kMaxDepth);
  }

  float near_depth, far_depth;
  // With UseVertexDepthRange, the backend gets the full depth range instead of the guest's, and a
  // negative zRange swaps its ends where the backend can express that.
  if (UseVertexDepthRange())
  {
    if (vp.zRange < 0.0f && g_backend_info.bSupportsReversedDepthRange)
    {
      near_depth = 0.0f;
      far_depth = kMaxDepth;
    }
    else
    {
      near_depth = kMaxDepth;
      far_depth = 0.0f;
    }
  }
  else
  {
    // Near takes the larger depth, so a positive zRange yields a reversed range.
    near_depth = max_depth;
    far_depth = min_depth;
  }
  if (!g_backend_info.bSupportsReversedDepthRange)
  {
    // Mirrors the range for backends that need near below far: 0.75 and 0.25 become 0.25 and 0.75.
    near_depth = 1.0f - near_depth;
    far_depth = 1.0f - far_depth;
  }

  if (!g_gfx)
    return;
  if (g_backend_info.bUsesLowerLeftOrigin)
  {
    const AbstractFramebuffer* framebuffer = g_gfx->GetCurrentFramebuffer();
    const u32 fb_height = framebuffer ? framebuffer->GetHeight() : 0;
    // Measures y from the bottom instead. This relies on the height being positive by now: in a
    // framebuffer 528 high, y 0 with height 480 becomes 48.
    y = static_cast<float>(fb_height) - y - height;
  }

  g_gfx->SetViewport(x, y, width, height, near_depth, far_depth);
  g_gfx->SetCurrentScissorAndViewport(converted, {x, y, width, height, near_depth, far_depth});
}

// Returns false when nothing is left to clear, for instance an alpha-only clear in a format whose
// alpha is switched off here. Color and depth are first reduced to the precision of the format, so
// that the EFB holds what the guest would read back.
bool ClearScreen(FramebufferManager* frame_buffer_manager, const Rectangle& rc, bool color_enable,
                 bool alpha_enable, bool z_enable, u32 pixel_format, u32 clear_ar, u32 clear_gb,
                 u32 clear_z)
{
  const auto format = static_cast<PixelFormat>(pixel_format);
  if (format == PixelFormat::RGB8_Z24 || format == PixelFormat::RGB565_Z16 ||
      format == PixelFormat::Z24)
  {
    alpha_enable = false;
  }
  if (!color_enable && !alpha_enable && !z_enable)
    return false;

  // Packs the halves as ARGB: 0xFF80 and 0x4020 give 0xFF804020.
  u32 color = ((clear_ar & 0xFFFF) << 16) | (clear_gb & 0xFFFF);
  u32 z = clear_z & 0xFFFFFF;

  if (format == PixelFormat::RGBA6_Z24)
  {
    // What an RGBA6 buffer reads back: each channel's top 2 bits repeated at the bottom.
    u32 result = 0;
    for (u32 shift = 0; shift < 32; shift += 8)
    {
      // For example, 0x85 becomes 0x84 | 0x02 = 0x86.
      const u32 channel = (color >> shift) & 0xFF;
      result |= ((channel & 0xFC) | (channel >> 6)) << shift;
    }
    color = result;
  }
  else if (format == PixelFormat::RGB565_Z16)
  {
    const u32 r = (color >> 16) & 0xFF;
    const u32 g = (color >> 8) & 0xFF;
    const u32 b = color & 0xFF;
    // Red and blue keep 5 bits and green 6, with the top bits repeated below: 0x85 gives 0x84 in
    // red but 0x86 in green. Alpha becomes opaque.
    const u32 r5 = (r & 0xF8) | (r >> 5);
    const u32 g6 = (g & 0xFC) | (g >> 6);
    const u32 b5 = (b & 0xF8) | (b >> 5);
    color = 0xFF000000 | (r5 << 16) | (g6 << 8) | b5;
    // Depth keeps 16 bits and repeats its top byte: 0x123456 becomes 0x123412.
    z = (z & 0xFFFF00) | (z >> 16);
  }

  if (frame_buffer_manager)
  {
    frame_buffer_manager->ClearEFB(rc, color_enable, alpha_enable, z_enable, color, z,
                                   pixel_format);
  }
  return true;
}

void OnPixelFormatChange(FramebufferManager* frame_buffer_manager, u32 pixel_format, u32)
{
  if (!g_active_config.bEFBEmulateFormatChanges || !frame_buffer_manager)
    return;

  // The previous format must be read before the new one is stored. Storing comes ahead of the
  // early return, so the first format seen is remembered although there is nothing to convert from
  // yet.
  const auto old_format = static_cast<PixelFormat>(frame_buffer_manager->GetPrevPixelFormat());
  const u32 old_value = frame_buffer_manager->GetPrevPixelFormat();
  const auto new_format = static_cast<PixelFormat>(pixel_format);
  frame_buffer_manager->StorePixelFormat(pixel_format);
  if (old_value == FramebufferManager::INVALID_PIXEL_FORMAT || old_format == new_format)
    return;

  // Z24 counts as RGB8 here, so a switch between the two leaves the pixels alone.
  const auto is_rgb8 = [](PixelFormat f)
  { return f == PixelFormat::RGB8_Z24 || f == PixelFormat::Z24; };
  // These numbers are cast to EFBReinterpretType below and must stay in step with its values; -1
  // marks a pair without a conversion.
  int convtype = -1;
  if (is_rgb8(old_format))
  {
    if (is_rgb8(new_format))
      return;
    if (new_format == PixelFormat::RGBA6_Z24)
      convtype = 1;
    else if (new_format == PixelFormat::RGB565_Z16)
      convtype = 0;
  }
  else if (old_format == PixelFormat::RGBA6_Z24)
  {
    if (is_rgb8(new_format))
      convtype = 2;
    else if (new_format == PixelFormat::RGB565_Z16)
      convtype = 3;
  }
  else if (old_format == PixelFormat::RGB565_Z16)
  {
    if (is_rgb8(new_format))
      convtype = 4;
    else if (new_format == PixelFormat::RGBA6_Z24)
      convtype = 5;
  }

  if (convtype == -1)
  {
    ERROR_LOG_FMT(VIDEO, "Unhandled EFB format change: {} to {}", old_format, new_format);
    return;
  }
  if (g_efb_interface)
    g_efb_interface->ReinterpretPixelData(static_cast<EFBReinterpretType>(convtype));
}

void SetGenerationMode()
{
  if (g_vertex_manager)
    g_vertex_manager->InvalidateRasterizationState();
}

void SetDepthMode()
{
  if (g_vertex_manager)
    g_vertex_manager->InvalidateDepthState();
}

void SetBlendMode()
{
  if (g_vertex_manager)
    g_vertex_manager->InvalidateBlendingState();
}
} // namespace BPFunctions
