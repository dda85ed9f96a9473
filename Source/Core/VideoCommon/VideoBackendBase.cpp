/*
 * Keeps the list of video backends, selects one, and starts and stops the objects it shares with
 * the rest of the video code. PopulateBackendInfo picks the configured backend and lets it fill
 * g_backend_info, which start-up consults for bounding box support. A backend then hands its
 * objects to an InitializeSharedObjects overload, which moves them into globals and initialises
 * them in dependency order. ShutdownShared releases them in an order of its own. Until then
 * m_initialized lets frame output through, and m_console serves savestates.
 */
#include "VideoCommon/VideoBackendBase.h"

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/AsyncRequests.h"
#include "VideoCommon/BPStructs.h"
#include "VideoCommon/BoundingBox.h"
#include "VideoCommon/CPMemory.h"
#include "VideoCommon/CommandProcessor.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/EFBInterface.h"
#include "VideoCommon/Fifo.h"
#include "VideoCommon/FrameDumper.h"
#include "VideoCommon/FramebufferManager.h"
#include "VideoCommon/GeometryShaderManager.h"
#include "VideoCommon/NullBackend.h"
#include "VideoCommon/PerfQueryBase.h"
#include "VideoCommon/PixelEngine.h"
#include "VideoCommon/PixelShaderManager.h"
#include "VideoCommon/Present.h"
#include "VideoCommon/ShaderCache.h"
#include "VideoCommon/TMEM.h"
#include "VideoCommon/TextureCacheBase.h"
#include "VideoCommon/VertexLoaderManager.h"
#include "VideoCommon/VertexManagerBase.h"
#include "VideoCommon/VertexShaderManager.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/VideoState.h"
#include "VideoCommon/Widescreen.h"
#include "VideoCommon/XFStateManager.h"

VideoBackendBase* g_video_backend = nullptr;
BackendInfo g_backend_info;

namespace
{
// The list is built on first use and holds just the null backend until PopulateList replaces it.
std::vector<std::unique_ptr<VideoBackendBase>>& BackendList()
{
  static std::vector<std::unique_ptr<VideoBackendBase>> s_backends = []
  {
    std::vector<std::unique_ptr<VideoBackendBase>> backends;
    backends.push_back(std::make_unique<Null::VideoBackend>());
    // A backend selected before the list was first built stays selected.
    if (!g_video_backend)
      g_video_backend = backends.front().get();
    return backends;
  }();
  return s_backends;
}
} // namespace

void VideoBackendBase::PopulateList(std::vector<std::unique_ptr<VideoBackendBase>> backends)
{
  std::vector<std::unique_ptr<VideoBackendBase>>& list = BackendList();
  list = std::move(backends);
  // The assignment above destroys the earlier backends, so the raw pointer that may refer to one
  // of them has to be replaced at once.
  g_video_backend = list.empty() ? nullptr : list.front().get();
}

const std::vector<std::unique_ptr<VideoBackendBase>>& VideoBackendBase::GetAvailableBackends()
{
  return BackendList();
}

// An empty name selects the first backend. A name that matches no entry leaves the current
// selection unchanged, so callers can't tell from this call whether the switch happened.
void VideoBackendBase::ActivateBackend(const std::string& name)
{
  const auto& backends = GetAvailableBackends();
  if (backends.empty())
    return;
  if (name.empty())
  {
    g_video_backend = backends.front().get();
    return;
  }
  for (const auto& backend : backends)
  {
    if (backend->GetName() == name)
    {
      g_video_backend = backend.get();
      return;
    }
  }
}

std::string VideoBackendBase::GetDefaultBackendConfigName()
{
  const auto& backends = GetAvailableBackends();
  return backends.empty() ? std::string() : backends.front()->GetName();
}

void VideoBackendBase::PopulateBackendInfo(VideoCommon::ConsoleServices& console,
                                           const WindowSystemInfo& wsi)
{
  // The selection and its capabilities change only while the core is uninitialized, so a running
  // core keeps the ones it started with.
  if (!console.IsCoreUninitialized())
    return;

  g_config.Refresh(console);
  // Starting from defaults keeps capabilities of a previously selected backend from carrying over.
  // If no backend can be selected, these defaults stay.
  g_backend_info = BackendInfo{};
  ActivateBackend(Config::Get(Config::MAIN_GFX_BACKEND));
  if (!g_video_backend)
    return;
  g_backend_info.DisplayName = g_video_backend->GetDisplayName();
  g_video_backend->InitBackendInfo(wsi);
  // Validation comes last, after the backend has filled in its capabilities for this window
  // system.
  g_config.VerifyValidity(console);
}

std::string VideoBackendBase::BadShaderFileName(const char* shader_stage, int counter)
{
  // Stage "vs" and counter 3 give bad_vs_NAME_3.txt in the dump folder, NAME being the backend's
  // name; without a backend that part is empty and the result is bad_vs__3.txt.
  return fmt::format("{}bad_{}_{}_{}.txt", File::GetUserPath(File::D_DUMP_IDX), shader_stage,
                     g_video_backend ? g_video_backend->GetName() : std::string(), counter);
}

void VideoBackendBase::Video_OutputXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height,
                                       u64 ticks)
{
  // Frames that arrive before start-up or after ShutdownShared are dropped.
  if (!m_initialized)
    return;
  PresentXFB(xfb_address, fb_width, fb_stride, fb_height, ticks);
}

bool VideoBackendBase::InitializeSharedObjects(VideoCommon::ConsoleServices& console,
                                               std::unique_ptr<AbstractGfx> gfx,
                                               std::unique_ptr<PerfQueryBase> perf_query,
                                               std::unique_ptr<BoundingBox> bounding_box)
{
  // Backends that bring no EFB interface of their own get the hardware one.
  return InitializeSharedObjects(console, std::move(gfx), std::move(perf_query),
                                 std::move(bounding_box),
                                 std::make_unique<HardwareEFBInterface>(console));
}

bool VideoBackendBase::InitializeSharedObjects(VideoCommon::ConsoleServices& console,
                                               std::unique_ptr<AbstractGfx> gfx,
                                               std::unique_ptr<PerfQueryBase> perf_query,
                                               std::unique_ptr<BoundingBox> bounding_box,
                                               std::unique_ptr<EFBInterface> efb_interface)
{
  m_initialized = true;
  // Stored before the first step that can fail, because ShutdownShared reaches the FIFO through
  // this pointer.
  m_console = &console;

  g_gfx = std::move(gfx);
  g_perf_query = std::move(perf_query);
  g_bounding_box = std::move(bounding_box);
  g_efb_interface = std::move(efb_interface);
  g_presenter = std::make_unique<VideoCommon::Presenter>(console);
  g_frame_dumper = std::make_unique<FrameDumper>();
  g_widescreen = std::make_unique<WidescreenManager>(console);

  // Without GPU support the bounding box runs on its fallback values and needs no start.
  if (!g_perf_query->Initialize() || !g_presenter->Initialize() ||
      (g_backend_info.bSupportsBBox && !g_bounding_box->Initialize()))
  {
    PanicAlertFmtT(VIDEO, "Failed to initialize renderer classes");
    Shutdown();
    return false;
  }

  console.GetFifo().Init();
  console.GetCommandProcessor().Init();
  console.GetPixelEngine().Init();
  BPInit();
  // The main and the preprocess copy are reset together, so both paths start from the same
  // register state.
  g_main_cp_state = {};
  g_preprocess_cp_state = {};
  console.GetVertexShaderManager().Init();
  console.GetGeometryShaderManager().Init();
  console.GetPixelShaderManager().Init();
  console.GetXFStateManager().Init();
  // Marks every vertex format dirty, so sizes cached in an earlier session are recomputed from the
  // CP states just cleared.
  VertexLoaderManager::Init();
  TMEM::Init();
  UpdateActiveConfig();

  // After the settings are active: the host word and the compilation mode come from them.
  g_shader_cache = std::make_unique<VideoCommon::ShaderCache>();
  if (!g_shader_cache->Initialize(console))
  {
    PanicAlertFmtT(VIDEO, "Failed to initialize renderer classes");
    Shutdown();
    return false;
  }

  // After the shader cache, whose shared utility shaders its pipelines are made of, and before
  // the precompiled pipelines, which draw into its EFB.
  g_framebuffer_manager = std::make_unique<FramebufferManager>(console);
  // The EFB scale is read from the active configuration, so UpdateActiveConfig must have run by
  // now.
  if (!g_framebuffer_manager->Initialize(g_active_config.iEFBScale))
  {
    Shutdown();
    return false;
  }
  g_shader_cache->LoadAndPrecompile();
  return true;
}

bool VideoBackendBase::InitializeSharedObjects(VideoCommon::ConsoleServices& console,
                                               std::unique_ptr<AbstractGfx> gfx,
                                               std::unique_ptr<VertexManagerBase> vertex_manager,
                                               std::unique_ptr<PerfQueryBase> perf_query,
                                               std::unique_ptr<BoundingBox> bounding_box,
                                               std::unique_ptr<EFBInterface> efb_interface,
                                               std::unique_ptr<TextureCacheBase> texture_cache)
{
  // These two globals are filled before the shared start-up runs, but initialised only after it,
  // when the graphics object and the shader cache exist. Both pointers must be non-null, since
  // they are dereferenced below without a test.
  g_vertex_manager = std::move(vertex_manager);
  g_texture_cache = std::move(texture_cache);
  // The inner overload has already called Shutdown on each of its failure paths, so a failure is
  // just passed on here.
  if (!InitializeSharedObjects(console, std::move(gfx), std::move(perf_query),
                               std::move(bounding_box), std::move(efb_interface)))
  {
    return false;
  }
  // The utility textures are created only if the vertex manager started; either failure takes the
  // same path.
  if (!g_vertex_manager->Initialize(console) || !g_texture_cache->CreateUtilityTextures())
  {
    PanicAlertFmtT(VIDEO, "Failed to initialize renderer classes");
    Shutdown();
    return false;
  }
  return true;
}

// Resetting an empty pointer does nothing, so this also copes with a start-up that stopped
// halfway. Objects that need a call before their release are tested for null first.
void VideoBackendBase::ShutdownShared()
{
  g_frame_dumper.reset();
  // The presenter's XFB entry goes back to the texture cache's pool.
  g_presenter.reset();
  // The cache is absent when a backend used an overload that takes none. Its Shutdown runs while
  // the graphics object still exists; the cache itself is destroyed further down.
  if (g_texture_cache)
    g_texture_cache->Shutdown();
  g_framebuffer_manager.reset();
  if (g_shader_cache)
    g_shader_cache->Shutdown();
  // Its pipelines point at the native vertex formats.
  g_shader_cache.reset();
  // Native vertex formats are device objects, as the vertex manager's buffers may be.
  VertexLoaderManager::Clear();
  g_vertex_manager.reset();
  g_bounding_box.reset();
  g_perf_query.reset();
  // Its entries and pools hold device textures, and its utility textures came from the Gfx.
  g_texture_cache.reset();
  g_efb_interface.reset();
  g_widescreen.reset();
  // The device goes last: every object above may still hold resources it made.
  g_gfx.reset();
  m_initialized = false;
  // A backend that never started has no console and nothing of the FIFO to free.
  if (m_console)
    m_console->GetFifo().Shutdown();
  // Cleared only after the FIFO has been shut down through it; DoState must not be called from
  // here until the next start-up.
  m_console = nullptr;
}

void VideoBackendBase::DoState(PointerWrap& p)
{
  // Requires a started backend, as the console pointer is dereferenced without a test.
  VideoCommon::ConsoleServices& console = *m_console;
  if (!console.IsDualCoreMode())
  {
    VideoCommon_DoState(console, p);
    return;
  }
  // In dual core mode the state is handled as a queued request instead of directly on the calling
  // thread. The lambda captures console and p by reference, so the push has to block until it has
  // run; otherwise it could use them after this function returned.
  Fifo::AsyncRequests::GetInstance().PushBlockingEvent([&] { VideoCommon_DoState(console, p); });
  console.GetFifo().GpuMaySleep();
}
