#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"

namespace VideoCommon
{
class ConsoleServices;
}

// Bits that CheckForConfigChanges reports.
enum ConfigChangeBits : u32
{
  CONFIG_CHANGE_BIT_HOST_CONFIG = 1 << 0,
  CONFIG_CHANGE_BIT_MULTISAMPLES = 1 << 1,
  CONFIG_CHANGE_BIT_STEREO_MODE = 1 << 2,
  CONFIG_CHANGE_BIT_TARGET_SIZE = 1 << 3,
  CONFIG_CHANGE_BIT_ANISOTROPY = 1 << 4,
  CONFIG_CHANGE_BIT_FORCE_TEXTURE_FILTERING = 1 << 5,
  CONFIG_CHANGE_BIT_VSYNC = 1 << 6,
  CONFIG_CHANGE_BIT_BBOX = 1 << 7,
  CONFIG_CHANGE_BIT_ASPECT_RATIO = 1 << 8,
  CONFIG_CHANGE_BIT_POST_PROCESSING_SHADER = 1 << 9,
  CONFIG_CHANGE_BIT_HDR = 1 << 10,
};

// Every graphics setting as a plain field.
struct VideoConfig final
{
  // Hardware
  bool bVSync = false;
  bool bVSyncActive = false;

  // Settings
  bool bWidescreenHack = false;
  // The projection scales of the widescreen hack; the presenter sets them while it is on.
  float fAspectRatioHackW = 1.0f;
  float fAspectRatioHackH = 1.0f;
  int aspect_mode = 0;
  int custom_aspect_width = 1;
  int custom_aspect_height = 1;
  int suggested_aspect_mode = 0;
  u32 widescreen_heuristic_transition_threshold = 3;
  float widescreen_heuristic_aspect_ratio_slop = 0.11f;
  float widescreen_heuristic_standard_ratio = 1.0f;
  float widescreen_heuristic_widescreen_ratio = 1.3333333f;
  bool bCrop = false;
  bool bCropCustom = false;
  int iCropCustomLeft = 0;
  int iCropCustomTop = 0;
  int iCropCustomRight = 0;
  int iCropCustomBottom = 0;
  bool bShaderCache = true;
  u32 iMultisamples = 1;
  bool bSSAA = false;
  int iEFBScale = 1;

  // Enhancements
  int iForceTextureFiltering = 0;
  int iOutputResampling = 0;
  int iMaxAnisotropy = -1;
  std::string sPostProcessingShader;
  bool bForceTrueColor = true;
  bool bDisableCopyFilter = true;
  bool bArbitraryMipmapDetection = false;
  float fArbitraryMipmapDetectionThreshold = 14.0f;
  bool bHDR = false;

  // Color correction
  bool bCorrectColorSpace = false;
  int iGameColorSpace = 0;
  bool bCorrectGamma = false;
  float fGameGamma = 2.35f;
  bool bSDRDisplayGammaSRGB = true;
  float fSDRDisplayCustomGamma = 2.2f;
  float fHDRPaperWhiteNits = 203.0f;

  // Information and overlays
  bool bShowFPS = false;
  bool bShowInternalResolution = false;
  bool bShowFTimes = false;
  bool bShowVPS = false;
  bool bShowVTimes = false;
  bool bShowGraphs = false;
  bool bShowSpeed = false;
  bool bShowSpeedColors = true;
  int iPerfSampleUSec = 1000 * 1000;
  bool bOverlayStats = false;
  bool bOverlayProjStats = false;
  bool bOverlayScissorStats = false;
  bool bTexFmtOverlayEnable = false;
  bool bTexFmtOverlayCenter = false;
  bool bLogRenderTimeToFile = false;
  bool bWireFrame = false;
  bool bDisableFog = false;
  bool bDumpTextures = false;
  bool bDumpMipmapTextures = true;
  bool bDumpBaseTextures = true;
  bool bHiresTextures = false;
  bool bCacheHiresTextures = false;
  bool bDumpEFBTarget = false;
  bool bDumpXFBTarget = false;
  bool bBorderlessFullscreen = false;
  bool bEnableGPUTextureDecoding = false;
  bool bPreferVSForLinePointExpansion = false;
  bool bGraphicMods = false;
  // The graphics-mod group of the running game, built when mods are turned on.
  std::shared_ptr<void> graphics_mod_config;

  // Hacks
  bool bEFBAccessEnable = false;
  bool bEFBAccessDeferInvalidation = false;
  bool bPerfQueriesEnable = false;
  bool bBBoxEnable = false;
  bool bCPUCull = false;
  bool bEFBEmulateFormatChanges = false;
  bool bSkipEFBCopyToRam = true;
  bool bSkipXFBCopyToRam = true;
  bool bDisableCopyToVRAM = false;
  bool bDeferEFBCopies = true;
  bool bImmediateXFB = false;
  bool bSkipPresentingDuplicateXFBs = true;
  bool bCopyEFBScaled = true;
  int iSafeTextureCache_ColorSamples = 128;
  bool bEnablePixelLighting = false;
  bool bFastDepthCalc = true;
  bool bVertexRounding = false;
  bool bVISkip = false;
  int iEFBAccessTileSize = 64;
  u32 iMissingColorValue = 0xFFFFFFFF;
  bool bFastTextureSampling = true;

  // Stereoscopy
  int stereo_mode = 0;
  bool stereo_per_eye_resolution_full = false;
  float iStereoDepth = 20.0f;
  float iStereoConvergence = 20.0f;
  bool bStereoSwapEyes = false;
  bool bStereoEFBMonoDepth = false;

  // Hardware
  int iAdapter = 0;

  // Backend specifics
  int iManuallyUploadBuffers = 2;
  int iUsePresentDrawable = 2;
  bool bEnableValidationLayer = false;
  bool bBackendMultithreading = true;
  int iCommandBufferExecuteInterval = 100;
  bool bWaitForShadersBeforeStarting = false;
  int iShaderCompilationMode = 0;
  int iShaderCompilerThreads = 1;
  int iShaderPrecompilerThreads = -1;
  std::string customDriverLibraryName;
  int iVertexLoaderType = 0;

  // Hooks CheckForConfigChanges on the frame end of the console given.
  static void Init(VideoCommon::ConsoleServices& console);
  static void Shutdown();
  // The first call hooks the settings changes, which then refresh through the console given
  // here: it must outlive the hook (the system's console does).
  void Refresh(VideoCommon::ConsoleServices& console);
  void VerifyValidity(VideoCommon::ConsoleServices& console);
  bool UsingUberShaders() const
  {
    return iShaderCompilationMode == 1 || iShaderCompilationMode == 2;
  }
  int GetShaderCompilerThreads() const;
  // Lines and points are drawn as quads that the vertex shader expands.
  bool UseVSForLinePointExpand() const;
  int GetShaderPrecompilerThreads() const;
  bool operator==(const VideoConfig&) const = default;
};

extern VideoConfig g_config;
extern VideoConfig g_active_config;

void UpdateActiveConfig();
// Once per frame on the GPU thread; returns the change bits it reported.
u32 CheckForConfigChanges(VideoCommon::ConsoleServices& console);

// Fired by CheckForConfigChanges with its change bits.
extern Common::HookableEvent<u32> g_config_changed_event;
