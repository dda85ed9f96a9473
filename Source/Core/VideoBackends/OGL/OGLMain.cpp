/*
 * Brings the OpenGL backend up and down and fills in its capabilities beforehand. Probing and real
 * start-up get their context from one helper, so both follow the same stereo and GLES settings.
 * Start-up wraps that context in the device, then sets up the program and sampler caches, and
 * finally passes ownership of the device and its companion objects to the shared initialisation,
 * whose result it returns.
 */
#include "VideoBackends/OGL/OGLMain.h"

#include <memory>
#include <utility>

#include "Common/Config/Config.h"
#include "Common/GL/GLContext.h"
#include "Core/Config/GraphicsSettings.h"
#include "VideoBackends/OGL/OGLBoundingBox.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoBackends/OGL/OGLPerfQuery.h"
#include "VideoBackends/OGL/OGLVertexManager.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoBackends/OGL/SamplerCache.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace OGL
{
namespace
{
constexpr int kQuadBufferStereoMode = 4;

std::unique_ptr<GLContext> CreateContext(const WindowSystemInfo& wsi)
{
  // Quad-buffer stereo is requested only when the configured mode is 4; a mode of 3, say, passes
  // false.
  return GLContext::Create(wsi, g_config.stereo_mode == kQuadBufferStereoMode, true,
                           Config::Get(Config::GFX_PREFER_GLES));
}
} // namespace

std::string VideoBackend::GetDisplayName() const
{
  return g_ogl_config.bIsES ? "OpenGL ES" : "OpenGL";
}

void VideoBackend::InitBackendInfo(const WindowSystemInfo& wsi)
{
  // The context lives only for this call: the unique_ptr destroys it on return.
  std::unique_ptr<GLContext> temp_gl_context = CreateContext(wsi);
  if (!temp_gl_context)
    return;
  FillBackendInfo(*temp_gl_context);
}

bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  std::unique_ptr<GLContext> main_gl_context = CreateContext(wsi);
  if (!main_gl_context)
    return false;
  // On failure the local unique_ptr still owns the context and releases it, before any device or
  // cache has been created.
  if (!FillBackendInfo(*main_gl_context, &console))
    return false;

  // The move leaves main_gl_context null, so later steps must ask the device about the context, as
  // the IsGLES call below does before gfx is itself moved away.
  auto gfx = std::make_unique<OGLGfx>(std::move(main_gl_context), wsi.render_surface_scale);
  ProgramShaderCache::Init();
  g_sampler_cache = std::make_unique<SamplerCache>();
  auto vertex_manager = std::make_unique<OGLVertexManager>();
  auto perf_query = CreatePerfQuery(gfx->IsGLES());
  auto bounding_box = std::make_unique<OGLBoundingBox>();
  return InitializeSharedObjects(console, std::move(gfx), std::move(vertex_manager),
                                 std::move(perf_query), std::move(bounding_box),
                                 std::make_unique<HardwareEFBInterface>(console),
                                 std::make_unique<TextureCacheBase>(console));
}

void VideoBackend::Shutdown()
{
  // The device shuts the program and sampler caches down last, while its context is current.
  ShutdownShared();
}
} // namespace OGL
