#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/Rectangle.h"
#include "VideoCommon/RenderState.h"

class AbstractFramebuffer;
class AbstractPipeline;

// The EFB as a render target of the internal resolution. This form keeps the EFB in host
// memory (g_efb_interface) at scale 1; a backend's framebuffer manager renders it on the GPU.
class FramebufferManager
{
public:
  FramebufferManager();
  virtual ~FramebufferManager();

  int GetEFBScale() const { return m_efb_scale; }
  void SetEFBScale(int scale) { m_efb_scale = scale; }
  int EFBToScaledX(int x) const { return x * m_efb_scale; }
  float EFBToScaledXf(float x) const { return x * m_efb_scale; }
  float EFBToScaledYf(float y) const { return y * m_efb_scale; }
  Rectangle ConvertEFBRectangle(const Rectangle& rect) const;
  // The render-target formats and sampling of the EFB, which every GX pipeline draws into.
  FramebufferState GetEFBFramebufferState() const;

  // Clears a rectangle in EFB pixels; the colour is ARGB8, the depth 24 bits.
  virtual void ClearEFB(const Rectangle& rect, bool clear_color, bool clear_alpha, bool clear_z,
                        u32 color, u32 z, u32 pixel_format);
  virtual void ReinterpretPixelData(int convtype);

  // This form keeps the EFB in host memory: it has no EFB render target and no clear
  // pipelines, so both are null until a backend's framebuffer manager creates them.
  void BindEFBFramebuffer();
  AbstractFramebuffer* GetEFBFramebuffer() const { return m_efb_framebuffer.get(); }
  const AbstractPipeline* GetClearPipeline(bool clear_color, bool clear_alpha, bool clear_z) const;

  int GetPrevPixelFormat() const { return m_prev_efb_format; }
  void StorePixelFormat(int format) { m_prev_efb_format = format; }

private:
  std::unique_ptr<AbstractFramebuffer> m_efb_framebuffer;
  int m_efb_scale = 1;
  int m_prev_efb_format = -1;
};

extern std::unique_ptr<FramebufferManager> g_framebuffer_manager;
