/*
 * Owns the list of video backends, tracks the selected one and carries it from selection through
 * start-up and use to shutdown. Selection points g_video_backend into the list, and filling
 * g_backend_info follows from it. Start-up moves the backend's objects into globals, initialises
 * them, then resets the emulated GPU state and precompiles shaders; shutdown frees the same
 * globals in a dependency order. In between, calls from the emulated console first let the GPU
 * catch up where they need its results, then hand work over through Fifo::AsyncRequests.
 * m_initialized and m_console gate those calls, so a backend that isn't running answers with
 * nothing or zero.
 */
#include "VideoCommon/Backend/VideoBackendBase.h"

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/NullBackend.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoState.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Fifo/PixelEngine.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FrameDumper.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Widescreen.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Resources/CustomResourceManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

VideoBackendBase* g_video_backend = nullptr;
BackendInfo g_backend_info;

void SetBackendFlags(BackendInfo& info, std::initializer_list<bool BackendInfo::*> flags,
                     bool value)
{
  for (bool BackendInfo::*flag : flags)
    info.*flag = value;
}

// Flags named in neither list, such as bSupportsLogicOp, keep whatever value `info` came in with.
// A caller that needs a known result starts from a default BackendInfo, as PopulateBackendInfo
// does before it calls InitBackendInfo.
void SetNoGraphicsApiBackendInfo(BackendInfo& info)
{
  info.api_type = APIType::Nothing;
  info.MaxTextureSize = 16384;
  info.AAModes = {1};
  SetBackendFlags(info,
                  {&BackendInfo::bSupportsDualSourceBlend, &BackendInfo::bSupportsEarlyZ,
                   &BackendInfo::bSupportsBBox, &BackendInfo::bSupportsPartialMultisampleResolve},
                  true);
  SetBackendFlags(
      info,
      {&BackendInfo::bSupportsComputeShaders, &BackendInfo::bSupports3DVision,
       &BackendInfo::bSupportsGPUTextureDecoding, &BackendInfo::bSupportsS3TCTextures,
       &BackendInfo::bSupportsBPTCTextures, &BackendInfo::bSupportsFramebufferFetch,
       &BackendInfo::bSupportsBackgroundCompiling, &BackendInfo::bSupportsLargePoints,
       &BackendInfo::bSupportsDepthReadback, &BackendInfo::bSupportsShaderBinaries,
       &BackendInfo::bSupportsPipelineCacheData, &BackendInfo::bSupportsTextureQueryLevels,
       &BackendInfo::bSupportsLodBiasInSampler, &BackendInfo::bSupportsSettingObjectNames,
       &BackendInfo::bSupportsDynamicVertexLoader},
      false);
}

namespace
{
// The list is a function-local static, so it is built on the first call, whichever function makes
// it, and does not depend on the order in which globals are constructed. The list owns the
// backends; g_video_backend is only a plain pointer to one of them.
std::vector<std::unique_ptr<VideoBackendBase>>& BackendList()
{
  static std::vector<std::unique_ptr<VideoBackendBase>> s_backends = []
  {
    std::vector<std::unique_ptr<VideoBackendBase>> backends;
    backends.push_back(std::make_unique<Null::VideoBackend>());
    // A selection that already exists is kept; the null backend is chosen only when there is none.
    if (!g_video_backend)
      g_video_backend = backends.front().get();
    return backends;
  }();
  return s_backends;
}
} // namespace

void VideoBackendBase::PopulateList(std::vector<std::unique_ptr<VideoBackendBase>> backends)
{
  // Fetching the list first makes its one-time setup run before the assignment, so that setup
  // cannot later replace the new contents.
  std::vector<std::unique_ptr<VideoBackendBase>>& list = BackendList();
  list = std::move(backends);
  // The assignment above destroyed the previous backends, so the active pointer has to be set
  // again here. Other pointers or references to backends of the old list are dangling from now on.
  // An empty list leaves no backend selected.
  g_video_backend = list.empty() ? nullptr : list.front().get();
}

const std::vector<std::unique_ptr<VideoBackendBase>>& VideoBackendBase::GetAvailableBackends()
{
  return BackendList();
}

// An empty name selects the first backend. A name that matches none, or an empty list, changes
// nothing: with backends A and B and B active, asking for C leaves B active. The match is on
// GetName, not on the display name.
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
  // g_backend_info is replaced as a whole below, so this happens only while no core is running on
  // it.
  if (!console.IsCoreUninitialized())
    return;

  g_config.Refresh(console);
  // Starting from defaults keeps flags of a previously selected backend from surviving into the
  // new one's description.
  g_backend_info = BackendInfo{};
  ActivateBackend(Config::Get(Config::MAIN_GFX_BACKEND));
  if (!g_video_backend)
    return;
  g_backend_info.DisplayName = g_video_backend->GetDisplayName();
  g_video_backend->InitBackendInfo(wsi);
  // Comes last, when g_backend_info already describes the selected backend.
  g_config.VerifyValidity(console);
}

// With stage "ps", a backend named X and counter 4, the name is bad_ps_X_4.txt in the dump
// directory. Without an active backend the name part is empty, giving bad_ps__4.txt.
std::string VideoBackendBase::BadShaderFileName(const char* shader_stage, int counter)
{
  return fmt::format("{}bad_{}_{}_{}.txt", File::GetUserPath(File::D_DUMP_IDX), shader_stage,
                     g_video_backend ? g_video_backend->GetName() : std::string(), counter);
}

void VideoBackendBase::Video_OutputXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height,
                                       u64 ticks)
{
  if (!m_initialized)
    return;
  PresentXFB(xfb_address, fb_width, fb_stride, fb_height, ticks);
}

void VideoBackendBase::PresentXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height,
                                  u64 ticks)
{
  if (!g_presenter || !m_console)
    return;
  VideoCommon::ConsoleServices& console = *m_console;
  Fifo::AsyncRequests& requests = Fifo::AsyncRequests::GetInstance();

  // With immediate XFB no swap is queued here and the GPU is not waited for; only the estimate of
  // the next swap below is sent.
  if (!g_active_config.bImmediateXFB)
  {
    // Every command up to this field is drawn before the swap shows it.
    console.GetFifo().SyncGPU(true);
    // The host time is worked out on the calling thread and copied into the event with the other
    // arguments, as the event may run after this call has returned. For the same reason the event
    // checks g_presenter again.
    const auto presentation_time = console.GetTargetHostTime(static_cast<s64>(ticks));
    requests.PushEvent(
        [=]
        {
          if (g_presenter)
            g_presenter->ViSwap(xfb_address, fb_width, fb_stride, fb_height, ticks,
                                presentation_time);
        });
  }

  // One field period on: ticks per second x D / N. A video interface not programmed yet has
  // no rate, and the estimate stays at this field.
  const VideoCommon::RefreshRate rate = console.GetTargetRefreshRate();
  s64 next_ticks = static_cast<s64>(ticks);
  if (rate.numerator != 0)
  {
    // Multiplying before dividing keeps the fraction of the rate. For example, 486000000 ticks per
    // second at a rate of 60000/1001 give 486000000 * 1001 / 60000 = 8108100 ticks. The product,
    // about 4.9e11, needs the 64-bit operands.
    next_ticks += s64{console.GetTicksPerSecond()} * s64{rate.denominator} / s64{rate.numerator};
  }
  const auto next_time = console.GetTargetHostTime(next_ticks);
  requests.PushEvent(
      [next_ticks, next_time]
      {
        if (g_presenter)
          g_presenter->SetNextSwapTicks(static_cast<u64>(next_ticks), next_time);
      });
}

void VideoBackendBase::RequestConsoleStop()
{
  if (m_console)
    m_console->RequestStop();
}

u32 VideoBackendBase::Video_GetQueryResult(PerfQueryType type)
{
  if (!g_active_config.bPerfQueriesEnable || !m_initialized || !m_console)
    return 0;
  // Brings the GPU up to the point of this read first, so that draws issued before it are counted.
  m_console->GetFifo().SyncGPU(true);
  Fifo::AsyncRequests& requests = Fifo::AsyncRequests::GetInstance();
  if (!g_perf_query->IsFlushed())
  {
    // In passthrough mode the flush runs directly on this thread. Otherwise it is queued and
    // waited for, so the results are in before GetQueryResult reads them.
    if (requests.IsPassthrough())
      g_perf_query->FlushResults();
    else
      requests.PushBlockingEvent([] { g_perf_query->FlushResults(); });
  }
  return g_perf_query->GetQueryResult(type);
}

u16 VideoBackendBase::Video_GetBoundingBox(int index)
{
  // Reported on every read, even when bounding box emulation is disabled or the backend isn't
  // running.
  ReportGameQuirk(GameQuirk::ReadsBoundingBox);
  if (!g_active_config.bBBoxEnable)
  {
    // Neither warning ends the call: the read goes on and returns what g_bounding_box holds. The
    // two flags belong to the backend object and shutdown does not clear them, so each message
    // appears once per object, not once per game.
    if (!m_warned_bbox_disabled)
    {
      ERROR_LOG_FMT(VIDEO, "BBox shall be used but it is disabled. Please use a gameini to "
                           "enable it for this game.");
      m_warned_bbox_disabled = true;
    }
  }
  else if (!g_backend_info.bSupportsBBox && !m_warned_bbox_unsupported)
  {
    PanicAlertFmtT(VIDEO,
                   "This game requires bounding box emulation to run properly but your graphics "
                   "card or its drivers do not support it. As a result you will experience bugs "
                   "or freezes while running this game.");
    m_warned_bbox_unsupported = true;
  }
  // Only indices 0 to 3 are valid; others read as 0. The check also comes before the conversion to
  // unsigned, where -1 would become a huge index.
  if (!m_initialized || !m_console || !g_bounding_box || index < 0 || index > 3)
    return 0;

  m_console->GetFifo().SyncGPU(true);
  const u32 i = static_cast<u32>(index);
  return Fifo::AsyncRequests::GetInstance().PushBlockingEvent(
      [i] { return g_bounding_box ? g_bounding_box->Get(i) : u16{0}; });
}

bool VideoBackendBase::InitializeShared(VideoCommon::ConsoleServices& console,
                                        std::unique_ptr<AbstractGfx> gfx,
                                        std::unique_ptr<VertexManagerBase> vertex_manager,
                                        std::unique_ptr<PerfQueryBase> perf_query,
                                        std::unique_ptr<BoundingBox> bounding_box)
{
  return InitializeSharedObjects(console, std::move(gfx), std::move(vertex_manager),
                                 std::move(perf_query), std::move(bounding_box),
                                 std::make_unique<HardwareEFBInterface>(console),
                                 std::make_unique<TextureCacheBase>(console));
}

bool VideoBackendBase::InitializeSharedObjects(VideoCommon::ConsoleServices& console,
                                               std::unique_ptr<AbstractGfx> gfx,
                                               std::unique_ptr<VertexManagerBase> vertex_manager,
                                               std::unique_ptr<PerfQueryBase> perf_query,
                                               std::unique_ptr<BoundingBox> bounding_box,
                                               std::unique_ptr<EFBInterface> efb_interface,
                                               std::unique_ptr<TextureCacheBase> texture_cache)
{
  // Clears state left by an earlier run, since these globals outlive a backend's shutdown.
  g_main_cp_state = {};
  g_preprocess_cp_state = {};
  s_tex_mem.fill(0);

  // Both are set before anything can fail, so that Shutdown on the failure path finds the console.
  m_initialized = true;
  m_console = &console;

  // All the globals are filled before the first Initialize below runs, so one object's Initialize
  // can already reach the others.
  g_gfx = std::move(gfx);
  g_vertex_manager = std::move(vertex_manager);
  g_perf_query = std::move(perf_query);
  g_bounding_box = std::move(bounding_box);
  g_texture_cache = std::move(texture_cache);
  g_efb_interface = std::move(efb_interface);

  g_presenter = std::make_unique<VideoCommon::Presenter>(console);
  g_frame_dumper = std::make_unique<FrameDumper>();
  g_framebuffer_manager = std::make_unique<FramebufferManager>(console);
  g_shader_cache = std::make_unique<VideoCommon::ShaderCache>();
  g_widescreen = std::make_unique<WidescreenManager>(console);

  // The shader cache's host word and compilation mode, and the EFB scale, come from the
  // active settings: make them current before the objects read them.
  UpdateActiveConfig();

  // Stops at the first failure. Without GPU support the bounding box runs on its fallback
  // values and is never started.
  const bool initialized = g_vertex_manager->Initialize(console) &&
                           g_shader_cache->Initialize(console) && g_perf_query->Initialize() &&
                           g_presenter->Initialize() &&
                           g_framebuffer_manager->Initialize(g_active_config.iEFBScale) &&
                           g_texture_cache->CreateUtilityTextures() &&
                           (!g_backend_info.bSupportsBBox || g_bounding_box->Initialize());
  if (!initialized)
  {
    PanicAlertFmtT(VIDEO, "Failed to initialize renderer classes");
    // This is the backend's own virtual Shutdown. It must cope with objects whose Initialize
    // failed or was never reached, as the chain above stops early.
    Shutdown();
    return false;
  }

  console.GetCommandProcessor().Init();
  console.GetFifo().Init();
  console.GetPixelEngine().Init();
  BPInit();
  VertexLoaderManager::Init();
  console.GetVertexShaderManager().Init();
  console.GetGeometryShaderManager().Init();
  console.GetPixelShaderManager().Init();
  console.GetXFStateManager().Init();
  TMEM::Init();

  // Settings are checked and made active again before the shader cache reads them for
  // precompiling.
  g_config.VerifyValidity(console);
  UpdateActiveConfig();

  if (g_config.bDumpTextures)
  {
    OSD::AddMessage("Texture Dumping is enabled. This will reduce performance.",
                    OSD::Duration::NORMAL);
  }

  g_shader_cache->LoadAndPrecompile();
  return true;
}

// Resetting an empty pointer does nothing, so this also works after a partial start. Both caches
// get their Shutdown call while the other shared objects still exist, and are destroyed only
// afterwards.
void VideoBackendBase::ShutdownShared()
{
  VideoCommon::GetCustomResourceManager().Reset();
  g_frame_dumper.reset();
  g_presenter.reset();
  if (g_shader_cache)
    g_shader_cache->Shutdown();
  if (g_texture_cache)
    g_texture_cache->Shutdown();
  g_bounding_box.reset();
  g_perf_query.reset();
  g_texture_cache.reset();
  g_framebuffer_manager.reset();
  // Its pipelines point at the native vertex formats.
  g_shader_cache.reset();
  g_vertex_manager.reset();
  g_efb_interface.reset();
  g_widescreen.reset();
  // Native vertex formats are device objects: they go while the device is there.
  VertexLoaderManager::Clear();
  // The device goes last: every object above may still hold resources it made.
  g_gfx.reset();
  m_initialized = false;
  // A backend that never started has no console and nothing of the FIFO to free.
  if (m_console)
    m_console->GetFifo().Shutdown();
  // Cleared only after the FIFO was reached through it. From here RequestConsoleStop and the
  // presentation and query calls do nothing.
  m_console = nullptr;
}

// Needs an initialised backend, because m_console is dereferenced without a check.
void VideoBackendBase::DoState(PointerWrap& p)
{
  VideoCommon::ConsoleServices& console = *m_console;
  // Without dual core the state is handled directly on the calling thread.
  if (!console.IsDualCoreMode())
  {
    VideoCommon_DoState(console, p);
    return;
  }
  // The lambda may capture by reference because the blocking push returns only after it has run,
  // while `console` and `p` are still alive.
  Fifo::AsyncRequests::GetInstance().PushBlockingEvent([&] { VideoCommon_DoState(console, p); });
  console.GetFifo().GpuMaySleep();
}
