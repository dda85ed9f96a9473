#include "VideoCommon/Backend/NullBackend.h"

#include <memory>
#include <utility>

#include "VideoCommon/Backend/NullBoundingBox.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/NullTextureCache.h"
#include "VideoCommon/Backend/NullVertexManager.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Textures/TextureCacheBase.h"

namespace Null
{
bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  InitBackendInfo(wsi);
  // In the order the shared objects are handed over and destroyed.
  auto texture_cache = std::make_unique<NullTextureCache>(console);
  auto efb_interface = std::make_unique<NullEFBInterface>(console);
  auto bounding_box = std::make_unique<NullBoundingBox>();
  auto perf_query = std::make_unique<PerfQueryBase>();
  auto vertex_manager = std::make_unique<NullVertexManager>();
  auto gfx = std::make_unique<NullGfx>();
  return InitializeSharedObjects(console, std::move(gfx), std::move(vertex_manager),
                                 std::move(perf_query), std::move(bounding_box),
                                 std::move(efb_interface), std::move(texture_cache));
}

void VideoBackend::Shutdown()
{
  // The shared shut-down releases the presenter's XFB entry before the texture cache, and the
  // cache before the device.
  ShutdownShared();
}

void VideoBackend::InitBackendInfo(const WindowSystemInfo&)
{
  SetNoGraphicsApiBackendInfo(g_backend_info);
  SetBackendFlags(g_backend_info,
                  {&BackendInfo::bSupportsExclusiveFullscreen,
                   &BackendInfo::bSupportsPrimitiveRestart, &BackendInfo::bSupportsGeometryShaders,
                   &BackendInfo::bSupportsBindingLayout, &BackendInfo::bSupportsGSInstancing,
                   &BackendInfo::bSupportsPaletteConversion, &BackendInfo::bSupportsClipControl,
                   &BackendInfo::bSupportsSSAA, &BackendInfo::bSupportsDepthClamp,
                   &BackendInfo::bSupportsReversedDepthRange},
                  true);
  SetBackendFlags(g_backend_info,
                  {&BackendInfo::bSupportsPostProcessing, &BackendInfo::bSupportsLogicOp}, false);
  g_backend_info.Adapters.clear();
}
} // namespace Null
