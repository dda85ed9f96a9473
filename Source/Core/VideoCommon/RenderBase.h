#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"

// A rectangle in pixels; right and bottom are exclusive.
struct Rectangle
{
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int GetWidth() const { return right - left; }
  int GetHeight() const { return bottom - top; }
  bool operator==(const Rectangle&) const = default;
};

// The backend's device as the register state drives it: scissor and viewport. The real backends
// derive from it.
class AbstractGfx
{
public:
  virtual ~AbstractGfx() = default;

  virtual void SetScissorRect(const Rectangle& rect) = 0;
  virtual void SetViewport(float x, float y, float width, float height, float near_depth,
                           float far_depth) = 0;
  // Height of the bound framebuffer (for lower-left origin flips).
  virtual int GetCurrentFramebufferHeight() const = 0;

  // Flips a rectangle for backends whose framebuffer y axis points up.
  Rectangle ConvertFramebufferRectangle(const Rectangle& rect, bool lower_left_origin) const;
  void SetCurrentScissorAndViewport(const Rectangle& scissor, const std::array<float, 6>& viewport)
  {
    m_current_scissor = scissor;
    m_current_viewport = viewport;
  }
  const Rectangle& GetCurrentScissor() const { return m_current_scissor; }
  const std::array<float, 6>& GetCurrentViewport() const { return m_current_viewport; }

private:
  Rectangle m_current_scissor;
  std::array<float, 6> m_current_viewport{};
};

// EFB copies into guest memory and the texture cache; the texture cache issue implements it.
class TextureCacheBase
{
public:
  virtual ~TextureCacheBase() = default;

  struct CopyRequest
  {
    u32 dst_addr;
    u32 copy_format;
    u32 width;
    u32 height;
    u32 dst_stride;
    bool is_depth_copy;
    Rectangle src_rect;
    bool is_intensity;
    bool scale_by_half;
    float y_scale;
    float gamma;
    bool clamp_top;
    bool clamp_bottom;
    std::array<u32, 7> filter_coefficients;
  };

  virtual void CopyRenderTargetToTexture(const CopyRequest& request) = 0;
  virtual void FlushEFBCopies() = 0;
  virtual void ResetUncachedBindings() = 0;
};

// The bounding box registers that pixel shaders would widen.
class BoundingBox
{
public:
  void Enable() { m_active = true; }
  void Disable() { m_active = false; }
  bool IsEnabled() const { return m_active; }
  void Set(int index, u16 value) { m_values[index & 3] = value; }
  u16 Get(int index) const { return m_values[index & 3]; }

private:
  bool m_active = false;
  std::array<u16, 4> m_values{};
};

extern std::unique_ptr<AbstractGfx> g_gfx;
extern std::unique_ptr<TextureCacheBase> g_texture_cache;
extern std::unique_ptr<BoundingBox> g_bounding_box;
