/*
 * Gives each shader compiler worker a GL context of its own: the main thread creates it, the
 * worker makes it current and sets up its state, and the exit step destroys it.
 */
#include "VideoBackends/OGL/SharedContextAsyncShaderCompiler.h"

#include <memory>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLUtil.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"

namespace OGL
{
bool SharedContextAsyncShaderCompiler::WorkerThreadInitMainThread(void** param)
{
  OGLGfx* gfx = GetOGLGfx();
  std::unique_ptr<GLContext> context =
      gfx ? gfx->GetMainGLContext()->CreateSharedContext() : nullptr;
  if (!context)
  {
    PanicAlertFmt("Failed to create shared context for shader compiling.");
    return false;
  }
  // The worker owns it from here on.
  *param = context.release();
  return true;
}

bool SharedContextAsyncShaderCompiler::WorkerThreadInitWorkerThread(void* param)
{
  GLContext* context = static_cast<GLContext*>(param);
  if (!context->MakeCurrent())
  {
    // The base class ends this worker without its exit step: the context goes here.
    std::unique_ptr<GLContext> unused(context);
    return false;
  }

  ProgramShaderCache::SetOnSharedContext(true);

  // Enables belong to one context and are not shared. GLES lacks this switch and takes the point
  // size from the shader.
  if (!context->IsGLES())
    glEnable(GL_PROGRAM_POINT_SIZE);

  ApplyDrawingDefaults(*context);
  return true;
}

void SharedContextAsyncShaderCompiler::WorkerThreadExit(void* param)
{
  std::unique_ptr<GLContext> context(static_cast<GLContext*>(param));
  // Let go on this thread before the unique_ptr destroys it at the end of the scope.
  context->ClearCurrent();
}
} // namespace OGL
