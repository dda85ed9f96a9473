#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/RenderBase.h"

// The EFB as a render target of the internal resolution. This form keeps the EFB in host
// memory (g_efb_interface) at scale 1; a backend's framebuffer manager renders it on the GPU.
class FramebufferManager
{
public:
  virtual ~FramebufferManager() = default;

  int GetEFBScale() const { return m_efb_scale; }
  void SetEFBScale(int scale) { m_efb_scale = scale; }
  int EFBToScaledX(int x) const { return x * m_efb_scale; }
  float EFBToScaledXf(float x) const { return x * m_efb_scale; }
  float EFBToScaledYf(float y) const { return y * m_efb_scale; }
  Rectangle ConvertEFBRectangle(const Rectangle& rect) const;

  // Clears a rectangle in EFB pixels; the colour is ARGB8, the depth 24 bits.
  virtual void ClearEFB(const Rectangle& rect, bool clear_color, bool clear_alpha, bool clear_z,
                        u32 color, u32 z, u32 pixel_format);
  virtual void ReinterpretPixelData(int convtype);

  int GetPrevPixelFormat() const { return m_prev_efb_format; }
  void StorePixelFormat(int format) { m_prev_efb_format = format; }

private:
  int m_efb_scale = 1;
  int m_prev_efb_format = -1;
};

extern std::unique_ptr<FramebufferManager> g_framebuffer_manager;
