#include "VideoCommon/NullBackend.h"

#include <memory>

#include "VideoCommon/NullVertexManager.h"

namespace Null
{
bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  InitBackendInfo(wsi);
  g_vertex_manager = std::make_unique<NullVertexManager>();
  if (!g_vertex_manager->Initialize(console))
  {
    g_vertex_manager.reset();
    return false;
  }
  InitializeSharedObjects(console);
  return true;
}

void VideoBackend::Shutdown()
{
  ShutdownShared();
  g_vertex_manager.reset();
}

void VideoBackend::InitBackendInfo(const WindowSystemInfo&)
{
  g_backend_info.api_type = APIType::Nothing;
  g_backend_info.MaxTextureSize = 16384;
  g_backend_info.bSupportsExclusiveFullscreen = true;
  g_backend_info.bSupportsDualSourceBlend = true;
  g_backend_info.bSupportsPrimitiveRestart = true;
  g_backend_info.bSupportsGeometryShaders = true;
  g_backend_info.bSupportsComputeShaders = false;
  g_backend_info.bSupportsDepthClamp = true;
  g_backend_info.bSupportsReversedDepthRange = true;
  g_backend_info.bSupportsBackgroundCompiling = false;
  g_backend_info.Adapters.clear();
  g_backend_info.AAModes = {1};
}
} // namespace Null
