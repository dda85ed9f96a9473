/*
 * Presents the Direct3D 11 renderer to the rest of the video code: it describes what the adapter
 * can do, brings the device up and takes it down. InitBackendInfo fills the capability record with
 * the libraries loaded just for that call. Initialize fills it again once Create has made the
 * device, so that the feature level and format checks can narrow it. Shutdown first closes the
 * shared side, then destroys the device.
 */
#include "VideoBackends/D3D/D3DMain.h"

#include <memory>

#include "Common/Host/WindowSystemInfo.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DBoundingBox.h"
#include "VideoBackends/D3D/D3DGfx.h"
#include "VideoBackends/D3D/D3DPerfQuery.h"
#include "VideoBackends/D3D/D3DSwapChain.h"
#include "VideoBackends/D3D/D3DVertexManager.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace D3D
{
std::string VideoBackend::GetDisplayName() const
{
  return Common::TranslateString("Direct3D 11");
}

// The libraries are loaded just long enough to ask the configured adapter about logic operations.
// If they fail to load, the flag stays false and the warning appears as it does for an adapter
// without that support.
std::optional<std::string> VideoBackend::GetWarningMessage() const
{
  bool supports_logic_op = false;
  if (D3DCommon::LoadLibraries())
  {
    supports_logic_op = SupportsLogicOp(static_cast<u32>(g_config.iAdapter));
    D3DCommon::UnloadLibraries();
  }
  if (supports_logic_op)
    return std::nullopt;
  return Common::TranslateString(
      "The Direct3D 11 renderer requires support for features not supported by your system "
      "configuration. You may still use this backend, but you will encounter graphical "
      "artifacts in certain games.\n\nDo you really want to switch to Direct3D 11? If unsure, "
      "select 'No'.");
}

void VideoBackend::InitBackendInfo(const WindowSystemInfo&)
{
  // Without the libraries g_backend_info keeps whatever it held before.
  if (!D3DCommon::LoadLibraries())
    return;
  FillBackendInfo(g_backend_info);
  D3DCommon::UnloadLibraries();
}

void VideoBackend::FillBackendInfo(BackendInfo& info)
{
  const u32 adapter = static_cast<u32>(g_config.iAdapter);
  info.api_type = APIType::D3D;
  info.DisplayName = Common::TranslateString("Direct3D 11");
  info.Adapters = D3DCommon::GetAdapterNames();
  info.AAModes = GetAAModes(adapter);
  info.MaxTextureSize = 16384;
  info.bUsesLowerLeftOrigin = false;
  info.bSupportsExclusiveFullscreen = true;
  info.bSupportsDualSourceBlend = true;
  info.bSupportsPrimitiveRestart = true;
  info.bSupportsGeometryShaders = true;
  info.bSupportsComputeShaders = false;
  info.bSupports3DVision = true;
  info.bSupportsPostProcessing = true;
  info.bSupportsPaletteConversion = true;
  info.bSupportsClipControl = true;
  info.bSupportsDepthClamp = true;
  info.bSupportsReversedDepthRange = false;
  info.bSupportsLogicOp = SupportsLogicOp(adapter);
  info.bSupportsCopyToVram = true;
  info.bSupportsBitfield = false;
  info.bSupportsDynamicSamplerIndexing = false;
  info.bSupportsFramebufferFetch = false;
  info.bSupportsBackgroundCompiling = true;
  info.bSupportsLargePoints = false;
  info.bSupportsPartialDepthCopies = false;
  info.bSupportsDepthReadback = true;
  info.bSupportsShaderBinaries = true;
  info.bSupportsPipelineCacheData = false;
  info.bSupportsCoarseDerivatives = true;
  info.bSupportsTextureQueryLevels = true;
  info.bSupportsLodBiasInSampler = true;
  info.bSupportsSettingObjectNames = true;
  info.bSupportsPartialMultisampleResolve = true;
  info.bSupportsDynamicVertexLoader = false;

  // Before a device exists the features are offered; the device's level decides them.
  const bool level_11 = !device || feature_level >= D3D_FEATURE_LEVEL_11_0;
  // With a device of level 10_1 these six flags turn off together. bSupportsBBox also decides
  // which call StateManager::Apply uses to bind the targets.
  info.bSupportsEarlyZ = level_11;
  info.bSupportsBBox = level_11;
  info.bSupportsGSInstancing = level_11;
  info.bSupportsSSAA = level_11;
  info.bSupportsFragmentStoresAndAtomics = level_11;
  info.bSupportsGPUTextureDecoding = level_11;
  // A device lacking one of the three formats reports no S3TC support. The null test comes first,
  // so formats are queried only once a device exists.
  info.bSupportsS3TCTextures = !device || (SupportsTextureFormat(DXGI_FORMAT_BC1_UNORM) &&
                                           SupportsTextureFormat(DXGI_FORMAT_BC2_UNORM) &&
                                           SupportsTextureFormat(DXGI_FORMAT_BC3_UNORM));
  info.bSupportsBPTCTextures = !device || SupportsTextureFormat(DXGI_FORMAT_BC7_UNORM);
}

bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  // The device has to come first: FillBackendInfo reads device and feature_level, and the
  // D3DPerfQuery constructor creates its queries on the device.
  if (!Create(static_cast<u32>(g_config.iAdapter), g_config.bEnableValidationLayer))
    return false;

  FillBackendInfo(g_backend_info);
  UpdateActiveConfig();

  std::unique_ptr<D3DSwapChain> swap_chain;
  // A null render surface is no error: swap_chain stays null and is handed to D3DGfx that way.
  if (wsi.render_surface)
  {
    swap_chain = D3DSwapChain::Create(wsi);
    if (!swap_chain)
    {
      PanicAlertFmt("{}", Common::TranslateString("Failed to create D3D swap chain"));
      ShutdownShared();
      Destroy();
      return false;
    }
  }

  auto gfx = std::make_unique<D3DGfx>(std::move(swap_chain), wsi.render_surface_scale);
  auto vertex_manager = std::make_unique<D3DVertexManager>();
  auto perf_query = std::make_unique<D3DPerfQuery>();
  auto bounding_box = std::make_unique<D3DBoundingBox>();
  return InitializeShared(console, std::move(gfx), std::move(vertex_manager), std::move(perf_query),
                          std::move(bounding_box));
}

void VideoBackend::Shutdown()
{
  // The objects given to InitializeShared work on the device and context, D3DPerfQuery among them,
  // so the shared side is shut down before Destroy.
  ShutdownShared();
  Destroy();
}
} // namespace D3D
