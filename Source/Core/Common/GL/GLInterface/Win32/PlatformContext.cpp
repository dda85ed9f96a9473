/*
 * Chooses the GL context class by window system: WGL on Windows, null otherwise.
 */
#include "Common/GL/GLInterface/PlatformContext.h"

#include "Common/GL/GLInterface/WGL.h"
#include "Common/Host/WindowSystemInfo.h"

std::unique_ptr<GLContext> MakePlatformGLContext(WindowSystemType type)
{
  if (type == WindowSystemType::Windows)
    return std::make_unique<GLContextWGL>();
  return nullptr;
}
