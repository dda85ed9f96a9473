/*
 * Starts and stops the software renderer and states what it can do. Initialize obtains a window,
 * sets up the clipper and rasterizer, then builds the renderer objects and gives their ownership
 * to the shared video code in a single call. Shutdown passes on to the shared teardown.
 * InitBackendInfo takes the common settings for a backend without a graphics API and adjusts a few
 * of them.
 */
#include "VideoBackends/Software/SWmain.h"

#include <memory>
#include <utility>

#include "VideoBackends/Software/Clipper.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWBoundingBox.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/SWGfx.h"
#include "VideoBackends/Software/SWOGLWindow.h"
#include "VideoBackends/Software/SWPerfQuery.h"
#include "VideoBackends/Software/SWTextureCache.h"
#include "VideoBackends/Software/SWVertexLoader.h"

namespace Software
{
bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  // The window comes first because it is a step that can fail; returning here leaves the clipper
  // and rasterizer uninitialized and no renderer object built.
  std::unique_ptr<SWOGLWindow> window = SWOGLWindow::Create(wsi);
  if (!window)
    return false;

  Clipper::Init();
  Rasterizer::Init(console);

  auto texture_cache = std::make_unique<TextureCache>(console);
  auto efb_interface = std::make_unique<SWEFBInterface>(console);
  auto bounding_box = std::make_unique<SWBoundingBox>();
  auto perf_query = std::make_unique<PerfQuery>();
  auto vertex_manager = std::make_unique<SWVertexLoader>();
  // The window moves into the gfx object, so `window` is null from here on.
  auto gfx = std::make_unique<SWGfx>(std::move(window));
  return InitializeSharedObjects(console, std::move(gfx), std::move(vertex_manager),
                                 std::move(perf_query), std::move(bounding_box),
                                 std::move(efb_interface), std::move(texture_cache));
}

void VideoBackend::Shutdown()
{
  ShutdownShared();
}

void VideoBackend::InitBackendInfo(const WindowSystemInfo&)
{
  // Runs first, because the assignments below adjust what it fills in.
  SetNoGraphicsApiBackendInfo(g_backend_info);
  g_backend_info.bUsesLowerLeftOrigin = false;
  g_backend_info.bSupportsLogicOp = true;
  SetBackendFlags(g_backend_info,
                  {&BackendInfo::bSupportsPrimitiveRestart, &BackendInfo::bSupportsCopyToVram,
                   &BackendInfo::bSupportsPartialDepthCopies,
                   &BackendInfo::bSupportsCoarseDerivatives},
                  false);
}

std::optional<std::string> VideoBackend::GetWarningMessage() const
{
  return "The software renderer is significantly slower than other backends and is only "
         "recommended for debugging purposes.\n\nDo you really want to enable software "
         "rendering? If unsure, select 'No'.";
}
} // namespace Software
