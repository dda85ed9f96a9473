#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"

class AbstractTexture;
class GLContext;
struct WindowSystemInfo;

namespace Software
{
// The window finished frames are shown in: the image is uploaded as a texture and drawn over
// the whole window. A headless session gets a context without a surface and shows nothing.
class SWOGLWindow
{
public:
  ~SWOGLWindow();
  SWOGLWindow(const SWOGLWindow&) = delete;
  SWOGLWindow& operator=(const SWOGLWindow&) = delete;

  // Nothing, after the alert "Failed to create OpenGL window", when no GL context serves the
  // window system or it lacks OpenGL 3.1.
  static std::unique_ptr<SWOGLWindow> Create(const WindowSystemInfo& wsi);

  // The context's answers: no surface, and the window's size when last read.
  bool IsHeadless() const;
  u32 GetBackbufferWidth() const;
  u32 GetBackbufferHeight() const;
  // Re-reads the window's size.
  void UpdateSurfaceSize();

  // The whole texture (a SWTexture) stretched over the window; the region is not used.
  void ShowImage(const AbstractTexture* image, const Rectangle& xfb_region);

private:
  SWOGLWindow();
  bool Initialize(const WindowSystemInfo& wsi);

  u32 m_image_program = 0;
  u32 m_image_texture = 0;
  u32 m_image_vao = 0;
  std::unique_ptr<GLContext> m_gl_context;
};
} // namespace Software
