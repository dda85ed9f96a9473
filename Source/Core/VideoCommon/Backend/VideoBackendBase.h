#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/WindowSystemInfo.h"

class AbstractGfx;
class BoundingBox;
class EFBInterface;
class PerfQueryBase;
class PointerWrap;
class TextureCacheBase;
class VertexManagerBase;
enum class PerfQueryType : u32;
namespace VideoCommon
{
class ConsoleServices;
}

enum class APIType : u32
{
  OpenGL = 0,
  D3D = 1,
  Vulkan = 2,
  Metal = 3,
  Nothing = 4,
};

// What the current backend can do.
struct BackendInfo
{
  APIType api_type = APIType::Nothing;
  std::string DisplayName;
  std::vector<std::string> Adapters;
  std::vector<u32> AAModes;
  std::string AdapterName;
  u32 MaxTextureSize = 16384;
  bool bUsesLowerLeftOrigin = false;
  bool bUsesExplicitQuadBuffering = false;
  bool bSupportsExclusiveFullscreen = false;
  bool bSupportsDualSourceBlend = false;
  bool bSupportsPrimitiveRestart = false;
  bool bSupportsGeometryShaders = false;
  bool bSupportsComputeShaders = false;
  bool bSupports3DVision = false;
  bool bSupportsEarlyZ = false;
  bool bSupportsBindingLayout = false;
  bool bSupportsBBox = false;
  bool bSupportsGSInstancing = false;
  bool bSupportsPostProcessing = false;
  bool bSupportsPaletteConversion = false;
  bool bSupportsClipControl = false;
  bool bSupportsSSAA = false;
  bool bSupportsFragmentStoresAndAtomics = false;
  bool bSupportsDepthClamp = false;
  bool bSupportsReversedDepthRange = false;
  bool bSupportsLogicOp = false;
  bool bSupportsGPUTextureDecoding = false;
  bool bSupportsS3TCTextures = false;
  bool bSupportsCopyToVram = false;
  // A copy out of the render target being drawn is recorded when its render pass ends, so EFB
  // copies drawn one after another into one shared target and copied out share a pass.
  bool bDefersCopiesFromRenderTarget = false;
  bool bSupportsBitfield = false;
  bool bSupportsDynamicSamplerIndexing = false;
  bool bSupportsBPTCTextures = false;
  bool bSupportsFramebufferFetch = false;
  bool bSupportsBackgroundCompiling = false;
  bool bSupportsLargePoints = false;
  bool bSupportsPartialDepthCopies = false;
  bool bSupportsDepthReadback = false;
  bool bSupportsPartialTextureReadback = false;
  bool bSupportsShaderBinaries = false;
  bool bSupportsPipelineCacheData = false;
  bool bSupportsCoarseDerivatives = false;
  bool bSupportsTextureQueryLevels = false;
  bool bSupportsLodBiasInSampler = false;
  bool bSupportsSettingObjectNames = false;
  bool bSupportsPartialMultisampleResolve = false;
  bool bSupportsDynamicVertexLoader = false;
  bool bSupportsVSLinePointExpand = false;
  bool bSupportsGLLayerInFS = true;
  bool bSupportsUnrestrictedDepthRange = false;
};

extern BackendInfo g_backend_info;

// Sets each listed flag of `info` to `value`.
void SetBackendFlags(BackendInfo& info, std::initializer_list<bool BackendInfo::*> flags,
                     bool value);
// What the backends that draw without a host graphics API (the null and software renderers)
// report alike: no API, one sample, and the flags below; each sets the rest itself.
void SetNoGraphicsApiBackendInfo(BackendInfo& info);

// The interface every video backend implements, and the list of the backends this build has.
class VideoBackendBase
{
public:
  virtual ~VideoBackendBase() = default;

  // The backend keeps the console until Shutdown.
  virtual bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) = 0;
  virtual void Shutdown() = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetDisplayName() const { return GetName(); }
  virtual void InitBackendInfo(const WindowSystemInfo& wsi) = 0;
  virtual std::optional<std::string> GetWarningMessage() const { return std::nullopt; }
  virtual void PrepareWindow(WindowSystemInfo&) {}

  // The backend libraries sit above this layer, so the program that links them hands their
  // objects over, in the order of preference, before it starts a core; until then the list
  // holds the null backend only. Selects the first backend of the new list.
  static void PopulateList(std::vector<std::unique_ptr<VideoBackendBase>> backends);
  static const std::vector<std::unique_ptr<VideoBackendBase>>& GetAvailableBackends();
  static void ActivateBackend(const std::string& name);
  static std::string GetDefaultBackendConfigName();
  static void PopulateBackendInfo(VideoCommon::ConsoleServices& console,
                                  const WindowSystemInfo& wsi);
  static std::string BadShaderFileName(const char* shader_stage, int counter);

  // The video interface's entry at each field that shows a frame, on the CPU thread: the
  // presenter's swap and the estimate of the next one, on the GPU thread. Nothing until the
  // backend is initialised.
  void Video_OutputXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks);
  // The pixel engine's register reads, on the CPU thread; each waits for the GPU thread.
  u32 Video_GetQueryResult(PerfQueryType type);
  u16 Video_GetBoundingBox(int index);

  bool IsInitialized() const { return m_initialized; }
  // A fault the backend cannot draw on from (a lost device) ends the run through the console it
  // was given; nothing before Initialize or after Shutdown.
  void RequestConsoleStop();

  // Creates the texture cache and the EFB interface every hardware backend shares and hands
  // all the objects to InitializeSharedObjects.
  bool InitializeShared(VideoCommon::ConsoleServices& console, std::unique_ptr<AbstractGfx> gfx,
                        std::unique_ptr<VertexManagerBase> vertex_manager,
                        std::unique_ptr<PerfQueryBase> perf_query,
                        std::unique_ptr<BoundingBox> bounding_box);
  // Installs the backend's objects and the shared ones, initialises them in order, then the
  // emulated GPU state, the active settings and the shader cache's pipelines. False (with an
  // alert, after this backend's Shutdown) when an object fails to initialise.
  bool InitializeSharedObjects(VideoCommon::ConsoleServices& console,
                               std::unique_ptr<AbstractGfx> gfx,
                               std::unique_ptr<VertexManagerBase> vertex_manager,
                               std::unique_ptr<PerfQueryBase> perf_query,
                               std::unique_ptr<BoundingBox> bounding_box,
                               std::unique_ptr<EFBInterface> efb_interface,
                               std::unique_ptr<TextureCacheBase> texture_cache);
  void ShutdownShared();
  // The video sections of a savestate, on the thread that owns the GPU state.
  void DoState(PointerWrap& p);

protected:
  // What Video_OutputXFB does with a field once the backend runs: the presenter's swap and
  // the next swap's estimate. Test doubles of a backend record the fields instead.
  virtual void PresentXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks);

  bool m_initialized = false;
  VideoCommon::ConsoleServices* m_console = nullptr;

private:
  bool m_warned_bbox_disabled = false;
  bool m_warned_bbox_unsupported = false;
};

// The active backend; null until one is selected.
extern VideoBackendBase* g_video_backend;
