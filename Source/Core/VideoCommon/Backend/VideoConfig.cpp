/*
 * Keeps the graphics settings in two copies: g_config follows the settings store, and
 * g_active_config is the copy that rendering works from. The first Refresh hooks the store's
 * change callback, which reloads and validates g_config while the GPU FIFO is paused. At the end
 * of a frame the hook set by Init runs CheckForConfigChanges, which copies g_config to
 * g_active_config, compares old with new, rebuilds the framebuffer or shaders where needed and
 * fires g_config_changed_event. A change therefore reaches rendering at a frame boundary, not in
 * the middle of a frame's draws.
 */
#include "VideoCommon/Backend/VideoConfig.h"

#include <algorithm>
#include <utility>

#include "Common/Config/Config.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/FreeLookCamera.h"
#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

VideoConfig g_config;
VideoConfig g_active_config;
Common::HookableEvent<u32> g_config_changed_event;

namespace
{
// Owns the frame-end registration; resetting it ends the per-frame check.
Common::EventHook s_check_config_event;
// Holds a value exactly while the settings callback is registered, so it also serves as the guard
// against registering twice.
std::optional<u64> s_config_changed_callback_id;

// The settings that the generated shaders depend on, as one word to compare.
u32 HostConfigWord(const VideoConfig& config)
{
  u32 bits = 0;
  int shift = 0;
  for (bool flag : {config.bEnablePixelLighting, config.bFastDepthCalc, config.iMultisamples > 1,
                    config.bSSAA, config.bDisableFog, config.bVertexRounding, config.bWireFrame,
                    config.stereo_mode != 0, config.bBBoxEnable, config.UsingUberShaders(),
                    config.bPreferVSForLinePointExpansion, config.bHDR})
  {
    // Each flag takes the next bit in list order: with only bFastDepthCalc and bSSAA on, bits 1
    // and 3 give 2 + 8 = 10. The word is only compared with another from this function, so the
    // order is free, but it has room for no more than 32 flags.
    bits |= u32{flag} << shift++;
  }
  return bits;
}
} // namespace

void VideoConfig::Init(VideoCommon::ConsoleServices& console)
{
  // The callback uses the console captured here and ignores the one the event passes, so the
  // captured console must stay alive until Shutdown resets the hook.
  s_check_config_event = VideoEvents::FrameEndEvent.Register(
      [&console](VideoCommon::ConsoleServices&) { CheckForConfigChanges(console); });
}

void VideoConfig::Shutdown()
{
  s_check_config_event.reset();
  // Without a registered callback there is nothing to remove, so Shutdown may run before Refresh
  // or twice. Clearing the id lets a later Refresh register again, with the console it is given
  // then.
  if (s_config_changed_callback_id)
  {
    Config::RemoveConfigChangedCallback(*s_config_changed_callback_id);
    s_config_changed_callback_id.reset();
  }
}

void VideoConfig::Refresh(VideoCommon::ConsoleServices& console)
{
  if (!s_config_changed_callback_id)
  {
    // The callback updates g_config, whichever object Refresh was first called on. Its own call to
    // Refresh finds the id set and goes straight to reading the settings.
    s_config_changed_callback_id = Config::AddConfigChangedCallback(
        [&console]
        {
          // The answer is kept in a local so that the pause and the restore always pair up, even
          // if the core's state changes in between.
          const bool running = console.IsCoreRunning();
          if (running)
            console.GetFifo().PauseAndLock();
          // Refresh stores the values as configured, so VerifyValidity has to follow before the
          // FIFO resumes; otherwise a frame could pick up a mode the backend lacks.
          g_config.Refresh(console);
          g_config.VerifyValidity(console);
          if (running)
            console.GetFifo().RestoreState(true);
        });
  }

  using namespace Config;
  bVSync = Get(GFX_VSYNC);
  iAdapter = Get(GFX_ADAPTER);

  bWidescreenHack = Get(GFX_WIDE_SCREEN_HACK);
  aspect_mode = Get(GFX_ASPECT_RATIO);
  custom_aspect_width = Get(GFX_CUSTOM_ASPECT_RATIO_WIDTH);
  custom_aspect_height = Get(GFX_CUSTOM_ASPECT_RATIO_HEIGHT);
  suggested_aspect_mode = Get(GFX_SUGGESTED_ASPECT_RATIO);
  widescreen_heuristic_transition_threshold = Get(GFX_WIDESCREEN_HEURISTIC_TRANSITION_THRESHOLD);
  widescreen_heuristic_aspect_ratio_slop = Get(GFX_WIDESCREEN_HEURISTIC_ASPECT_RATIO_SLOP);
  widescreen_heuristic_standard_ratio = Get(GFX_WIDESCREEN_HEURISTIC_STANDARD_RATIO);
  widescreen_heuristic_widescreen_ratio = Get(GFX_WIDESCREEN_HEURISTIC_WIDESCREEN_RATIO);
  bCrop = Get(GFX_CROP);
  bCropCustom = Get(GFX_CROP_CUSTOM);
  iCropCustomLeft = Get(GFX_CROP_CUSTOM_LEFT);
  iCropCustomTop = Get(GFX_CROP_CUSTOM_TOP);
  iCropCustomRight = Get(GFX_CROP_CUSTOM_RIGHT);
  iCropCustomBottom = Get(GFX_CROP_CUSTOM_BOTTOM);
  bShaderCache = Get(GFX_SHADER_CACHE);
  iMultisamples = Get(GFX_MSAA);
  bSSAA = Get(GFX_SSAA);
  iEFBScale = Get(GFX_INTERNAL_RESOLUTION);

  iForceTextureFiltering = Get(GFX_ENHANCE_FORCE_TEXTURE_FILTERING);
  iOutputResampling = Get(GFX_ENHANCE_OUTPUT_RESAMPLING);
  iMaxAnisotropy = Get(GFX_ENHANCE_MAX_ANISOTROPY);
  sPostProcessingShader = Get(GFX_ENHANCE_POST_PROCESSING_SHADER);
  bForceTrueColor = Get(GFX_ENHANCE_FORCE_TRUE_COLOR);
  bDisableCopyFilter = Get(GFX_ENHANCE_DISABLE_COPY_FILTER);
  bArbitraryMipmapDetection = Get(GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION);
  fArbitraryMipmapDetectionThreshold = Get(GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION_THRESHOLD);
  bHDR = Get(GFX_ENHANCE_HDR_OUTPUT);

  bCorrectColorSpace = Get(GFX_CC_CORRECT_COLOR_SPACE);
  iGameColorSpace = Get(GFX_CC_GAME_COLOR_SPACE);
  bCorrectGamma = Get(GFX_CC_CORRECT_GAMMA);
  fGameGamma = Get(GFX_CC_GAME_GAMMA);
  bSDRDisplayGammaSRGB = Get(GFX_CC_SDR_DISPLAY_GAMMA_SRGB);
  fSDRDisplayCustomGamma = Get(GFX_CC_SDR_DISPLAY_CUSTOM_GAMMA);
  fHDRPaperWhiteNits = Get(GFX_CC_HDR_PAPER_WHITE_NITS);

  bShowFPS = Get(GFX_SHOW_FPS);
  bShowInternalResolution = Get(GFX_SHOW_INTERNAL_RESOLUTION);
  bShowFTimes = Get(GFX_SHOW_FTIMES);
  bShowVPS = Get(GFX_SHOW_VPS);
  bShowVTimes = Get(GFX_SHOW_VTIMES);
  bShowGraphs = Get(GFX_SHOW_GRAPHS);
  bShowSpeed = Get(GFX_SHOW_SPEED);
  bShowSpeedColors = Get(GFX_SHOW_SPEED_COLORS);
  // Milliseconds to microseconds: a window of 1000 becomes 1000000, the field's default.
  iPerfSampleUSec = Get(GFX_PERF_SAMP_WINDOW_MS) * 1000;
  bOverlayStats = Get(GFX_OVERLAY_STATS);
  bOverlayProjStats = Get(GFX_OVERLAY_PROJ_STATS);
  bOverlayScissorStats = Get(GFX_OVERLAY_SCISSOR_STATS);
  bTexFmtOverlayEnable = Get(GFX_TEX_FMT_OVERLAY_ENABLE);
  bTexFmtOverlayCenter = Get(GFX_TEX_FMT_OVERLAY_CENTER);
  bLogRenderTimeToFile = Get(GFX_LOG_RENDER_TIME_TO_FILE);
  bWireFrame = Get(GFX_WIRE_FRAME);
  bDisableFog = Get(GFX_DISABLE_FOG);
  bDumpTextures = Get(GFX_DUMP_TEXTURES);
  bDumpMipmapTextures = Get(GFX_DUMP_MIP_TEXTURES);
  bDumpBaseTextures = Get(GFX_DUMP_BASE_TEXTURES);
  bHiresTextures = Get(GFX_HIRES_TEXTURES);
  bCacheHiresTextures = Get(GFX_CACHE_HIRES_TEXTURES);
  bDumpEFBTarget = Get(GFX_DUMP_EFB_TARGET);
  bDumpXFBTarget = Get(GFX_DUMP_XFB_TARGET);
  bBorderlessFullscreen = Get(GFX_BORDERLESS_FULLSCREEN);
  bEnableGPUTextureDecoding = Get(GFX_ENABLE_GPU_TEXTURE_DECODING);
  bPreferVSForLinePointExpansion = Get(GFX_PREFER_VS_FOR_LINE_POINT_EXPANSION);
  bGraphicMods = Get(GFX_ENABLE_MODS);

  bEFBAccessEnable = Get(GFX_HACK_EFB_ACCESS_ENABLE);
  bEFBAccessDeferInvalidation = Get(GFX_HACK_EFB_ACCESS_DEFER_INVALIDATION);
  bPerfQueriesEnable = Get(GFX_PERF_QUERIES_ENABLE);
  bBBoxEnable = Get(GFX_HACK_BBOX_ENABLE);
  bCPUCull = Get(GFX_CPU_CULL);
  bEFBEmulateFormatChanges = Get(GFX_HACK_EFB_EMULATE_FORMAT_CHANGES);
  bSkipEFBCopyToRam = Get(GFX_HACK_EFB_TO_TEXTURE_ENABLE);
  bSkipXFBCopyToRam = Get(GFX_HACK_XFB_TO_TEXTURE_ENABLE);
  bDisableCopyToVRAM = Get(GFX_HACK_DISABLE_COPY_TO_VRAM);
  bDeferEFBCopies = Get(GFX_HACK_DEFER_EFB_COPIES);
  bImmediateXFB = Get(GFX_HACK_IMMEDIATE_XFB_ENABLE);
  bVISkip = Get(GFX_HACK_VI_SKIP);
  // VI skip forces this on, whatever the duplicate setting says.
  bSkipPresentingDuplicateXFBs = bVISkip || Get(GFX_HACK_SKIP_DUPLICATE_XF_BS);
  bCopyEFBScaled = Get(GFX_HACK_EFB_SCALED_COPY);
  iSafeTextureCache_ColorSamples = Get(GFX_SAFE_TEXTURE_CACHE_COLOR_SAMPLES);
  bEnablePixelLighting = Get(GFX_ENABLE_PIXEL_LIGHTING);
  bFastDepthCalc = Get(GFX_FAST_DEPTH_CALC);
  bVertexRounding = Get(GFX_HACK_VERTEX_ROUNDING);
  iEFBAccessTileSize = Get(GFX_HACK_EFB_ACCESS_TILE_SIZE);
  iMissingColorValue = Get(GFX_HACK_MISSING_COLOR_VALUE);
  bFastTextureSampling = Get(GFX_HACK_FAST_TEXTURE_SAMPLING);

  stereo_mode = Get(GFX_STEREO_STEREO_MODE);
  stereo_per_eye_resolution_full = Get(GFX_STEREO_STEREO_PER_EYE_RESOLUTION_FULL);
  // The depth is scaled by its percentage and then by a further 1/1000: depth 20 at 100 percent
  // gives 20 * 100 * 0.00001 = 0.02. Convergence below has only the percentage applied, so 20 at
  // 100 percent stays 20.
  iStereoDepth = Get(GFX_STEREO_STEREO_DEPTH) * Get(GFX_STEREO_STEREO_DEPTH_PERCENTAGE) * 0.00001f;
  iStereoConvergence =
      Get(GFX_STEREO_STEREO_CONVERGENCE) * Get(GFX_STEREO_STEREO_CONVERGENCE_PERCENTAGE) * 0.01f;
  bStereoSwapEyes = Get(GFX_STEREO_STEREO_SWAP_EYES);
  bStereoEFBMonoDepth = Get(GFX_STEREO_STEREO_EFB_MONO_DEPTH);

  iManuallyUploadBuffers = Get(GFX_MANUALLY_UPLOAD_BUFFERS);
  iUsePresentDrawable = Get(GFX_MTL_USE_PRESENT_DRAWABLE);
  bEnableValidationLayer = Get(GFX_ENABLE_VALIDATION_LAYER);
  bBackendMultithreading = Get(GFX_BACKEND_MULTITHREADING);
  iCommandBufferExecuteInterval = Get(GFX_COMMAND_BUFFER_EXECUTE_INTERVAL);
  bWaitForShadersBeforeStarting = Get(GFX_WAIT_FOR_SHADERS_BEFORE_STARTING);
  iShaderCompilationMode = Get(GFX_SHADER_COMPILATION_MODE);
  iShaderCompilerThreads = Get(GFX_SHADER_COMPILER_THREADS);
  iShaderPrecompilerThreads = Get(GFX_SHADER_PRECOMPILER_THREADS);
  customDriverLibraryName = Get(GFX_DRIVER_LIB_NAME);
  iVertexLoaderType = Get(GFX_VERTEX_LOADER_TYPE);
}

// Replaces settings that the backend cannot honour, so g_backend_info has to be filled in first.
// Only this object changes: the stored settings keep their values, and the next Refresh reads them
// again, which is why the check must be repeated after each one.
void VideoConfig::VerifyValidity(VideoCommon::ConsoleServices& console)
{
  // With three adapters the valid indices are 0 to 2, and 3 falls back to 0. An empty list also
  // gives 0. The cast keeps the comparison signed.
  if (iAdapter < 0 || iAdapter >= static_cast<int>(g_backend_info.Adapters.size()))
    iAdapter = 0;

  // The sample count must be listed exactly; it is not rounded to a near mode. With modes 1, 2 and
  // 4, a setting of 8 becomes 1, not 4.
  if (std::find(g_backend_info.AAModes.begin(), g_backend_info.AAModes.end(), iMultisamples) ==
      g_backend_info.AAModes.end())
  {
    iMultisamples = 1;
  }

  if (stereo_mode != 0 && !g_backend_info.bSupportsGeometryShaders)
  {
    console.DisplayMessage(
        "Stereoscopic 3D isn't supported by your GPU, support for OpenGL 3.2 is required.", 10000);
    stereo_mode = 0;
  }
}

namespace
{
int HostThreads()
{
  return Common::UsableProcessorCount();
}
} // namespace

// Vertex shader expansion needs backend support. Given that, it is the only choice without
// geometry shaders, and a matter of preference with them.
bool VideoConfig::UseVSForLinePointExpand() const
{
  return g_backend_info.bSupportsVSLinePointExpand &&
         (!g_backend_info.bSupportsGeometryShaders || bPreferVSForLinePointExpansion);
}

int VideoConfig::GetShaderCompilerThreads() const
{
  // Comes before the setting is read: a backend that cannot compile in the background gets 0
  // workers even if the user asked for some.
  if (!g_backend_info.bSupportsBackgroundCompiling)
    return 0;
  if (iShaderCompilerThreads >= 0)
    return iShaderCompilerThreads;
  // A negative setting means automatic: all but three of the usable processors, held between 1 and
  // 4. Two processors give -1, raised to 1; six give 3; sixteen give 13, lowered to 4.
  return std::clamp(HostThreads() - 3, 1, 4);
}

int VideoConfig::GetShaderPrecompilerThreads() const
{
  // A separate count applies only when the start waits for the shaders; otherwise precompiling
  // uses the same number as normal compiling.
  if (!bWaitForShadersBeforeStarting)
    return GetShaderCompilerThreads();
  if (!g_backend_info.bSupportsBackgroundCompiling)
    return 0;
  if (iShaderPrecompilerThreads >= 0)
    return iShaderPrecompilerThreads;
  // Automatic here leaves two processors free and has no upper limit: sixteen give 14, and two
  // give 0, raised to 1.
  return std::max(1, HostThreads() - 2);
}

void UpdateActiveConfig()
{
  // The work is done on a local copy because bVSyncActive is derived here and not kept in
  // g_config. Comparing before it is filled in would report a difference on every frame with VSync
  // active.
  VideoConfig active = g_config;
  // VSync takes effect only at an emulation speed of exactly 1.0; at 0.5 or 2.0 it is off although
  // the setting stays on.
  active.bVSyncActive = active.bVSync && Config::Get(Config::MAIN_EMULATION_SPEED) == 1.0f;
  // The shader compiler's workers read the active settings while they generate code; a frame
  // whose settings did not change must not write them.
  if (!(active == g_active_config))
    g_active_config = std::move(active);
  // The index patterns depend on the settings.
  if (g_vertex_manager)
    g_vertex_manager->RefreshIndexGenerator();
}

u32 CheckForConfigChanges(VideoCommon::ConsoleServices& console)
{
  // Both the copy and its word must be taken before UpdateActiveConfig overwrites the active
  // settings, or no difference could be found.
  const VideoConfig old = g_active_config;
  const u32 old_host_config = HostConfigWord(old);

  UpdateActiveConfig();
  g_freelook_camera.RefreshConfig();

  u32 changed_bits = 0;
  if (HostConfigWord(g_active_config) != old_host_config)
    changed_bits |= CONFIG_CHANGE_BIT_HOST_CONFIG;
  // Needs its own bit, as the host word only records whether there is more than one sample: going
  // from 2 to 4 leaves the word unchanged.
  if (old.iMultisamples != g_active_config.iMultisamples)
    changed_bits |= CONFIG_CHANGE_BIT_MULTISAMPLES;
  if (old.stereo_mode != g_active_config.stereo_mode)
    changed_bits |= CONFIG_CHANGE_BIT_STEREO_MODE;
  if (old.iEFBScale != g_active_config.iEFBScale)
    changed_bits |= CONFIG_CHANGE_BIT_TARGET_SIZE;
  if (old.iMaxAnisotropy != g_active_config.iMaxAnisotropy)
    changed_bits |= CONFIG_CHANGE_BIT_ANISOTROPY;
  if (old.iForceTextureFiltering != g_active_config.iForceTextureFiltering)
    changed_bits |= CONFIG_CHANGE_BIT_FORCE_TEXTURE_FILTERING;
  // Compares the derived value, so a change of emulation speed away from 1.0 also reports VSync.
  if (old.bVSyncActive != g_active_config.bVSyncActive)
    changed_bits |= CONFIG_CHANGE_BIT_VSYNC;
  if (old.bBBoxEnable != g_active_config.bBBoxEnable)
    changed_bits |= CONFIG_CHANGE_BIT_BBOX;
  if (old.aspect_mode != g_active_config.aspect_mode ||
      old.suggested_aspect_mode != g_active_config.suggested_aspect_mode ||
      old.bWidescreenHack != g_active_config.bWidescreenHack)
  {
    changed_bits |= CONFIG_CHANGE_BIT_ASPECT_RATIO;
  }
  if (old.sPostProcessingShader != g_active_config.sPostProcessingShader)
    changed_bits |= CONFIG_CHANGE_BIT_POST_PROCESSING_SHADER;
  if (old.bHDR != g_active_config.bHDR)
    changed_bits |= CONFIG_CHANGE_BIT_HDR;

  // The peek cache's tiles follow their setting, which makes no change bit.
  if (g_framebuffer_manager && old.iEFBAccessTileSize != g_active_config.iEFBAccessTileSize)
  {
    // A negative setting is raised to 0 before the cast, since -1 as a u32 would be 4294967295.
    g_framebuffer_manager->SetEFBCacheTileSize(
        static_cast<u32>(std::max(g_active_config.iEFBAccessTileSize, 0)));
  }

  // Listeners are not called for a frame without change bits. The tile size has to be handled
  // above this return because it sets none.
  if (changed_bits == 0)
    return 0;

  if (changed_bits & (CONFIG_CHANGE_BIT_HOST_CONFIG | CONFIG_CHANGE_BIT_MULTISAMPLES))
    console.DisplayMessage("Video config changed, reloading shaders.", 5000);

  if (g_framebuffer_manager)
  {
    if (changed_bits & (CONFIG_CHANGE_BIT_MULTISAMPLES | CONFIG_CHANGE_BIT_STEREO_MODE |
                        CONFIG_CHANGE_BIT_TARGET_SIZE))
    {
      // Sample count, stereo mode and scale all affect the EFB, so it is built anew from the
      // settings already made active above.
      g_framebuffer_manager->RecreateEFBFramebuffer(g_active_config.iEFBScale);
    }
    // Switching between two nonzero stereo modes rebuilds the framebuffer but not the shaders, as
    // the host word only holds whether stereo is on.
    if (changed_bits & (CONFIG_CHANGE_BIT_HOST_CONFIG | CONFIG_CHANGE_BIT_MULTISAMPLES))
      g_framebuffer_manager->RecompileShaders();
  }

  if (changed_bits & CONFIG_CHANGE_BIT_TARGET_SIZE)
  {
    // The scissor and viewport are applied again from the current register values, because a scale
    // change comes without any register write from the game. This follows the rebuild above, so
    // the framebuffer already has its new size.
    BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), bpmem[BPMEM_SCISSORTL],
                                       bpmem[BPMEM_SCISSORBR], bpmem[BPMEM_SCISSOROFFSET],
                                       GetXFViewport());
  }

  // Comes last, so that listeners find the new active settings and a rebuilt framebuffer.
  g_config_changed_event.Trigger(changed_bits);
  return changed_bits;
}
