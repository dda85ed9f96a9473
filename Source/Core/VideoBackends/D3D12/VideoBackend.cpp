/*
 * Reports what the Direct3D 12 backend can do and brings it up and down. The capability record can
 * be filled before a device exists, and Initialize fills it again once the context is there,
 * because the texture-compression flags are read from g_dx_context. Initialize then creates the
 * global resources, a swap chain if there is a surface, and the objects whose ownership passes to
 * InitializeShared. Shutdown executes the command list first, then ends the shared part and
 * finally destroys the context.
 */
#include "VideoBackends/D3D12/VideoBackend.h"

#include <memory>
#include <utility>

#include "Common/Host/WindowSystemInfo.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D12/D3D12Gfx.h"
#include "VideoBackends/D3D12/D3D12PerfQuery.h"
#include "VideoBackends/D3D12/D3D12SwapChain.h"
#include "VideoBackends/D3D12/D3D12VertexManager.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace DX12
{
std::string VideoBackend::GetDisplayName() const
{
  return "Direct3D 12";
}

void VideoBackend::InitBackendInfo(const WindowSystemInfo&)
{
  // If the libraries cannot be loaded, g_backend_info keeps whatever it held before.
  if (!D3DCommon::LoadLibraries())
    return;
  FillBackendInfo(g_backend_info);
  D3DCommon::UnloadLibraries();
}

// Most flags are constants of this backend; adapters, multisampling modes and texture compression
// are queried on each call.
void VideoBackend::FillBackendInfo(BackendInfo& info)
{
  info.api_type = APIType::D3D;
  info.DisplayName = "Direct3D 12";
  info.bUsesLowerLeftOrigin = false;
  info.bSupportsExclusiveFullscreen = true;
  info.bSupportsDualSourceBlend = true;
  info.bSupportsPrimitiveRestart = true;
  info.bSupportsGeometryShaders = true;
  info.bSupportsComputeShaders = true;
  info.bSupports3DVision = false;
  info.bSupportsEarlyZ = true;
  info.bSupportsBindingLayout = false;
  info.bSupportsBBox = true;
  info.bSupportsGSInstancing = true;
  info.bSupportsPostProcessing = true;
  info.bSupportsPaletteConversion = true;
  info.bSupportsClipControl = true;
  info.bSupportsSSAA = true;
  info.bSupportsFragmentStoresAndAtomics = true;
  info.bSupportsDepthClamp = true;
  info.bSupportsReversedDepthRange = false;
  info.bSupportsLogicOp = true;
  info.bSupportsGPUTextureDecoding = true;
  info.bSupportsCopyToVram = true;
  info.bSupportsBitfield = false;
  info.bSupportsDynamicSamplerIndexing = false;
  info.bSupportsFramebufferFetch = false;
  info.bSupportsBackgroundCompiling = true;
  info.bSupportsLargePoints = false;
  info.bSupportsPartialDepthCopies = false;
  info.bSupportsDepthReadback = true;
  info.bSupportsShaderBinaries = true;
  info.bSupportsPipelineCacheData = true;
  info.bSupportsCoarseDerivatives = true;
  info.bSupportsTextureQueryLevels = true;
  info.bSupportsLodBiasInSampler = true;
  info.bSupportsSettingObjectNames = true;
  info.bSupportsPartialMultisampleResolve = true;
  info.bSupportsDynamicVertexLoader = true;
  info.bSupportsVSLinePointExpand = true;

  // These queries need the Direct3D libraries, which is why InitBackendInfo loads them around the
  // call. The modes belong to the adapter selected in g_config, so they can change with that
  // setting.
  info.Adapters = D3DCommon::GetAdapterNames();
  info.AAModes = DX12Context::GetAAModes(static_cast<u32>(g_config.iAdapter));

  // Without a device the formats are not known to be sampleable.
  info.bSupportsS3TCTextures = g_dx_context &&
                               g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC1_UNORM) &&
                               g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC2_UNORM) &&
                               g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC3_UNORM);
  // One format decides this flag, while the S3TC flag needs BC1, BC2 and BC3 together: a device
  // lacking only BC2 gets false there. The null test comes first, so g_dx_context is not
  // dereferenced before it exists.
  info.bSupportsBPTCTextures =
      g_dx_context && g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC7_UNORM);
}

// The context must come first, since the capability checks, the global resources and the objects
// built further down depend on it.
bool VideoBackend::Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi)
{
  if (!DX12Context::Create(static_cast<u32>(g_config.iAdapter), g_config.bEnableValidationLayer))
  {
    PanicAlertFmt("{}", Common::TranslateString("Failed to create D3D12 context"));
    return false;
  }

  // Repeats the fill now that a device can answer the format queries, and does so before
  // UpdateActiveConfig so that the active settings are refreshed against the final record.
  FillBackendInfo(g_backend_info);
  UpdateActiveConfig();

  if (!g_dx_context->CreateGlobalResources())
  {
    PanicAlertFmt("{}", Common::TranslateString("Failed to create D3D12 global resources"));
    DX12Context::Destroy();
    ShutdownShared();
    return false;
  }

  std::unique_ptr<SwapChain> swap_chain;
  // Without a render surface the backend runs headless: the pointer stays null and is passed on to
  // Gfx like that. A surface whose swap chain cannot be created is a failure instead.
  if (wsi.render_surface)
  {
    swap_chain = SwapChain::Create(wsi);
    if (!swap_chain)
    {
      PanicAlertFmt("{}", Common::TranslateString("Failed to create D3D swap chain"));
      DX12Context::Destroy();
      ShutdownShared();
      return false;
    }
  }

  auto gfx = std::make_unique<Gfx>(std::move(swap_chain), wsi.render_surface_scale);
  auto vertex_manager = std::make_unique<VertexManager>();
  auto perf_query = std::make_unique<PerfQuery>();
  auto bounding_box = std::make_unique<BoundingBox>();
  // Ownership of all four objects moves into the call, so the local pointers are null afterwards
  // and its result becomes the result of Initialize.
  return InitializeShared(console, std::move(gfx), std::move(vertex_manager), std::move(perf_query),
                          std::move(bounding_box));
}

void VideoBackend::Shutdown()
{
  // Recorded commands are executed while the objects they use still exist. The test covers a
  // shutdown with no Gfx instance.
  if (Gfx* const gfx = Gfx::GetInstance())
    gfx->ExecuteCommandList(true);
  ShutdownShared();
  DX12Context::Destroy();
}
} // namespace DX12
