/*
 * Sets up a video backend that uses no graphics API. Initialize fills g_backend_info with fixed
 * values, builds the shared objects and hands them to the common initialization, whose result it
 * returns. Shutdown leaves their release to the common code. The window system info is accepted
 * but has no effect.
 */
#include "VideoCommon/NullBackend.h"

#include <initializer_list>
#include <memory>
#include <utility>

#include "VideoCommon/EFBInterface.h"
#include "VideoCommon/NullBoundingBox.h"
#include "VideoCommon/NullGfx.h"
#include "VideoCommon/NullTextureCache.h"
#include "VideoCommon/NullVertexManager.h"
#include "VideoCommon/PerfQueryBase.h"
#include "VideoCommon/TextureCacheBase.h"

namespace Null
{
bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  // Comes before any object is built, so a constructor that looks at g_backend_info finds this
  // backend's values.
  InitBackendInfo(wsi);
  // In the order the shared objects are handed over and destroyed.
  auto texture_cache = std::make_unique<NullTextureCache>(console);
  auto efb_interface = std::make_unique<NullEFBInterface>(console);
  auto bounding_box = std::make_unique<NullBoundingBox>();
  // The base class is used directly here, without a Null subclass.
  auto perf_query = std::make_unique<PerfQueryBase>();
  auto vertex_manager = std::make_unique<NullVertexManager>();
  // Created last, so the constructors above run before this device object exists.
  auto gfx = std::make_unique<NullGfx>();
  // The moves give up ownership, so the local pointers must not be used after this call.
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
  g_backend_info.api_type = APIType::Nothing;
  g_backend_info.MaxTextureSize = 16384;
  // The list holds addresses, so each flag is set through its pointer. A flag named in neither
  // this list nor the next keeps the value it had.
  for (bool* flag :
       {&g_backend_info.bSupportsExclusiveFullscreen, &g_backend_info.bSupportsDualSourceBlend,
        &g_backend_info.bSupportsPrimitiveRestart, &g_backend_info.bSupportsGeometryShaders,
        &g_backend_info.bSupportsEarlyZ, &g_backend_info.bSupportsBindingLayout,
        &g_backend_info.bSupportsBBox, &g_backend_info.bSupportsGSInstancing,
        &g_backend_info.bSupportsPaletteConversion, &g_backend_info.bSupportsClipControl,
        &g_backend_info.bSupportsSSAA, &g_backend_info.bSupportsDepthClamp,
        &g_backend_info.bSupportsReversedDepthRange,
        &g_backend_info.bSupportsPartialMultisampleResolve})
  {
    *flag = true;
  }
  // g_backend_info is a global, so these are cleared outright instead of being trusted to hold
  // their defaults.
  for (bool* flag :
       {&g_backend_info.bSupportsComputeShaders, &g_backend_info.bSupports3DVision,
        &g_backend_info.bSupportsPostProcessing, &g_backend_info.bSupportsLogicOp,
        &g_backend_info.bSupportsGPUTextureDecoding, &g_backend_info.bSupportsS3TCTextures,
        &g_backend_info.bSupportsBPTCTextures, &g_backend_info.bSupportsFramebufferFetch,
        &g_backend_info.bSupportsBackgroundCompiling, &g_backend_info.bSupportsLargePoints,
        &g_backend_info.bSupportsDepthReadback, &g_backend_info.bSupportsPipelineCacheData,
        &g_backend_info.bSupportsShaderBinaries, &g_backend_info.bSupportsTextureQueryLevels,
        &g_backend_info.bSupportsLodBiasInSampler, &g_backend_info.bSupportsSettingObjectNames,
        &g_backend_info.bSupportsDynamicVertexLoader})
  {
    *flag = false;
  }
  g_backend_info.Adapters.clear();
  // Replaces the whole list, leaving one sample as the single antialiasing choice.
  g_backend_info.AAModes = {1};
}
} // namespace Null
