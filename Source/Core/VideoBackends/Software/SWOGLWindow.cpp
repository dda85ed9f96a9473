#include "VideoBackends/Software/SWOGLWindow.h"

#include "Common/MsgHandler.h"
#include "Common/WindowSystemInfo.h"

class GLContext
{
};

namespace Software
{
SWOGLWindow::SWOGLWindow() = default;
SWOGLWindow::~SWOGLWindow() = default;

std::unique_ptr<SWOGLWindow> SWOGLWindow::Create(const WindowSystemInfo& wsi)
{
  std::unique_ptr<SWOGLWindow> window(new SWOGLWindow());
  if (!window->Initialize(wsi))
  {
    PanicAlertFmtT(VIDEO, "Failed to create OpenGL window");
    return nullptr;
  }
  return window;
}

// This build has no GL context for any window system yet.
bool SWOGLWindow::Initialize(const WindowSystemInfo&)
{
  return false;
}

bool SWOGLWindow::IsHeadless() const
{
  return true;
}

u32 SWOGLWindow::GetBackbufferWidth() const
{
  return 0;
}

u32 SWOGLWindow::GetBackbufferHeight() const
{
  return 0;
}

void SWOGLWindow::UpdateSurfaceSize() {}

void SWOGLWindow::ShowImage(const AbstractTexture*, const Rectangle&) {}
} // namespace Software
