/*
 * Declares the step from raw BP register values to host drawing state: scissor and viewport values
 * become a list of candidate rectangles, and depth, blend and generation modes are applied. The
 * three mode setters take no arguments, and BPWritten stores the new register value in bpmem
 * before it calls them.
 */
#pragma once

#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"

class FramebufferManager;
struct Viewport;

namespace BPFunctions
{
struct ScissorRange
{
  int offset = 0;
  int start = 0;
  int end = 0;
};

struct ScissorRect
{
  Rectangle rect;
  int x_off = 0;
  int y_off = 0;
};

struct ScissorResult
{
  u32 scissor_tl = 0;
  u32 scissor_br = 0;
  u32 scissor_off = 0;
  float viewport_left = 0;
  float viewport_right = 0;
  float viewport_top = 0;
  float viewport_bottom = 0;
  // Candidates from worst to best; empty when nothing may be drawn.
  std::vector<ScissorRect> m_result;

  int GetViewportArea(const ScissorRect& rect) const;
  // ComputeScissorRects returns its candidates with the least suitable first, so the preferred one
  // is the last element.
  bool IsWorse(const ScissorRect& lhs, const ScissorRect& rhs) const;
};

ScissorResult ComputeScissorRectsWithViewport(u32 scissor_tl, u32 scissor_br, u32 scissor_off,
                                              float viewport_x_min, float viewport_x_max,
                                              float viewport_y_min, float viewport_y_max);
ScissorResult ComputeScissorRects(u32 scissor_tl, u32 scissor_br, u32 scissor_off,
                                  const Viewport& viewport);
void SetScissorAndViewport(FramebufferManager* frame_buffer_manager, u32 scissor_tl, u32 scissor_br,
                           u32 scissor_off, const Viewport& viewport);
// EFBCopy takes the enable flags from the blend and depth registers, so a channel masked for
// drawing is masked here too.
bool ClearScreen(FramebufferManager* frame_buffer_manager, const Rectangle& rc, bool color_enable,
                 bool alpha_enable, bool z_enable, u32 pixel_format, u32 clear_ar, u32 clear_gb,
                 u32 clear_z);
void OnPixelFormatChange(FramebufferManager* frame_buffer_manager, u32 pixel_format, u32 z_format);
void SetGenerationMode();
void SetDepthMode();
void SetBlendMode();
} // namespace BPFunctions
