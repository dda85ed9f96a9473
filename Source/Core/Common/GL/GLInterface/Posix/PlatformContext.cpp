/*
 * Builds a still uninitialised EGL context for headless or X11 use, and returns null for any other
 * type.
 */
#include "Common/GL/GLInterface/PlatformContext.h"

#include "Common/GL/GLInterface/EGL.h"
#include "Common/Host/WindowSystemInfo.h"

std::unique_ptr<GLContext> MakePlatformGLContext(WindowSystemType type)
{
  if (type == WindowSystemType::Headless || type == WindowSystemType::X11)
    return std::make_unique<GLContextEGL>();
  return nullptr;
}
