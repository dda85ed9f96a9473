/*
 * Defines the global backend objects and the vertical flip of framebuffer rectangles.
 */
#include "VideoCommon/RenderBase.h"

std::unique_ptr<AbstractGfx> g_gfx;
std::unique_ptr<TextureCacheBase> g_texture_cache;
std::unique_ptr<BoundingBox> g_bounding_box = std::make_unique<BoundingBox>();

Rectangle AbstractGfx::ConvertFramebufferRectangle(const Rectangle& rect,
                                                   bool lower_left_origin) const
{
  if (!lower_left_origin)
    return rect;
  const int height = GetCurrentFramebufferHeight();
  // Top and bottom trade places so top stays the smaller: at height 480, 10 to 30 becomes 450 to
  // 470.
  return {rect.left, height - rect.bottom, rect.right, height - rect.top};
}
