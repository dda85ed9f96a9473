/*
 * Supplies base-class fallbacks that report failure or do nothing, so a platform class overrides
 * what it can really do. Create builds the platform object and hands it out after Initialize
 * succeeds.
 */
#include "Common/GL/GLContext.h"

#include "Common/GL/GLInterface/PlatformContext.h"
#include "Common/Host/WindowSystemInfo.h"

GLContext::~GLContext() = default;

bool GLContext::IsHeadless() const
{
  return true;
}

std::unique_ptr<GLContext> GLContext::CreateSharedContext()
{
  return nullptr;
}

bool GLContext::MakeCurrent()
{
  return false;
}

bool GLContext::ClearCurrent()
{
  return false;
}

void GLContext::Update() {}

void GLContext::UpdateSurface(void*) {}

void GLContext::Swap() {}

void GLContext::SwapInterval(int) {}

void* GLContext::GetFuncAddress(const std::string&)
{
  return nullptr;
}

bool GLContext::Initialize(const WindowSystemInfo&, bool, bool)
{
  return false;
}

std::unique_ptr<GLContext> GLContext::Create(const WindowSystemInfo& wsi, bool stereo, bool core,
                                             bool prefer_gles)
{
  std::unique_ptr<GLContext> context = MakePlatformGLContext(wsi.type);
  if (!context)
    return nullptr;

  // Set ahead of the virtual Initialize, so the platform code can read the request; otherwise the
  // mode is still Detect there.
  if (prefer_gles)
    context->m_opengl_mode = Mode::OpenGLES;
  if (!context->Initialize(wsi, stereo, core))
    return nullptr;
  return context;
}
