/*
 * Pins graphics settings to the text and values of the settings file: each statement pairs one
 * definition with a literal system, section, key and default. The expected side is written out by
 * hand, so a changed key or default in the definitions fails here instead of passing unnoticed.
 * The statements share no state and can run in any order. They are grouped by section, from
 * Hardware and Settings through to GameSpecific.
 */
#include <gtest/gtest.h>

#include "Core/Config/GraphicsSettings.h"
#include "TestSupport/Config/SettingsFixture.h"

using namespace Config;

// The complete key list of the graphics settings file with its defaults.
TEST(GraphicsSettingsTest, DefinitionsMatchTheFileFormat)
{
  // Adapter and VSync are the only keys here in the Hardware section. The section is part of a
  // setting's address, so moving either key to Settings would make it a different entry, and a
  // value stored under the old section would not be found there.
  ExpectDefinition(GFX_ADAPTER, System::Graphics, "Hardware", "Adapter", 0);
  ExpectDefinition(GFX_VSYNC, System::Graphics, "Hardware", "VSync", false);
  ExpectDefinition(GFX_ASPECT_RATIO, System::Graphics, "Settings", "AspectRatio", 0);
  ExpectDefinition(GFX_BACKEND_MULTITHREADING, System::Graphics, "Settings",
                   "BackendMultithreading", true);
  // The unit is part of the key name: 25000 Kbps is 25 Mbps. A default given in bits or megabits
  // would fail this line.
  ExpectDefinition(GFX_BITRATE_KBPS, System::Graphics, "Settings", "BitrateKbps", 25000);
  ExpectDefinition(GFX_BORDERLESS_FULLSCREEN, System::Graphics, "Settings", "BorderlessFullscreen",
                   false);
  ExpectDefinition(GFX_CACHE_HIRES_TEXTURES, System::Graphics, "Settings", "CacheHiresTextures",
                   false);
  ExpectDefinition(GFX_COMMAND_BUFFER_EXECUTE_INTERVAL, System::Graphics, "Settings",
                   "CommandBufferExecuteInterval", 100);
  ExpectDefinition(GFX_CPU_CULL, System::Graphics, "Settings", "CPUCull", false);
  ExpectDefinition(GFX_CROP, System::Graphics, "Settings", "Crop", false);
  ExpectDefinition(GFX_CROP_CUSTOM, System::Graphics, "Settings", "CropCustom", false);
  // The four edges come in key order, bottom, left, right, top, and not in the order of a
  // rectangle. As all four default to 0, a mix-up between two of them shows only through the key
  // string.
  ExpectDefinition(GFX_CROP_CUSTOM_BOTTOM, System::Graphics, "Settings", "CropCustomBottom", 0);
  ExpectDefinition(GFX_CROP_CUSTOM_LEFT, System::Graphics, "Settings", "CropCustomLeft", 0);
  ExpectDefinition(GFX_CROP_CUSTOM_RIGHT, System::Graphics, "Settings", "CropCustomRight", 0);
  ExpectDefinition(GFX_CROP_CUSTOM_TOP, System::Graphics, "Settings", "CropCustomTop", 0);
  // Height and width both default to 1, a 1:1 ratio, so the key string is the only thing here that
  // tells the two definitions apart.
  ExpectDefinition(GFX_CUSTOM_ASPECT_RATIO_HEIGHT, System::Graphics, "Settings",
                   "CustomAspectRatioHeight", 1);
  ExpectDefinition(GFX_CUSTOM_ASPECT_RATIO_WIDTH, System::Graphics, "Settings",
                   "CustomAspectRatioWidth", 1);
  ExpectDefinition(GFX_DISABLE_FOG, System::Graphics, "Settings", "DisableFog", false);
  // The std::string wrapper matters in these text settings: a bare literal is a character array
  // that decays to a pointer, while the wrapped value compares by its contents.
  ExpectDefinition(GFX_DRIVER_LIB_NAME, System::Graphics, "Settings", "DriverLibName",
                   std::string(""));
  // DumpBaseTextures and DumpMipTextures default to true although DumpTextures defaults to false,
  // so the default of one cannot be copied from another.
  ExpectDefinition(GFX_DUMP_BASE_TEXTURES, System::Graphics, "Settings", "DumpBaseTextures", true);
  ExpectDefinition(GFX_DUMP_CODEC, System::Graphics, "Settings", "DumpCodec", std::string(""));
  ExpectDefinition(GFX_DUMP_EFB_TARGET, System::Graphics, "Settings", "DumpEFBTarget", false);
  ExpectDefinition(GFX_DUMP_ENCODER, System::Graphics, "Settings", "DumpEncoder", std::string(""));
  // This is the only text setting in the list whose default is not empty.
  ExpectDefinition(GFX_DUMP_FORMAT, System::Graphics, "Settings", "DumpFormat", std::string("avi"));
  ExpectDefinition(GFX_DUMP_FRAMES_AS_IMAGES, System::Graphics, "Settings", "DumpFramesAsImages",
                   false);
  ExpectDefinition(GFX_DUMP_MIP_TEXTURES, System::Graphics, "Settings", "DumpMipTextures", true);
  ExpectDefinition(GFX_DUMP_PATH, System::Graphics, "Settings", "DumpPath", std::string(""));
  ExpectDefinition(GFX_DUMP_PIXEL_FORMAT, System::Graphics, "Settings", "DumpPixelFormat",
                   std::string(""));
  ExpectDefinition(GFX_DUMP_TEXTURES, System::Graphics, "Settings", "DumpTextures", false);
  ExpectDefinition(GFX_DUMP_XFB_TARGET, System::Graphics, "Settings", "DumpXFBTarget", false);
  ExpectDefinition(GFX_ENABLE_GPU_TEXTURE_DECODING, System::Graphics, "Settings",
                   "EnableGPUTextureDecoding", false);
  ExpectDefinition(GFX_ENABLE_MODS, System::Graphics, "Settings", "EnableMods", false);
  ExpectDefinition(GFX_ENABLE_PIXEL_LIGHTING, System::Graphics, "Settings", "EnablePixelLighting",
                   false);
  ExpectDefinition(GFX_ENABLE_VALIDATION_LAYER, System::Graphics, "Settings",
                   "EnableValidationLayer", false);
  ExpectDefinition(GFX_FAST_DEPTH_CALC, System::Graphics, "Settings", "FastDepthCalc", true);
  ExpectDefinition(GFX_FRAME_DUMPS_RESOLUTION_TYPE, System::Graphics, "Settings",
                   "FrameDumpsResolutionType", 1);
  ExpectDefinition(GFX_HIRES_TEXTURES, System::Graphics, "Settings", "HiresTextures", false);
  ExpectDefinition(GFX_INTERNAL_RESOLUTION, System::Graphics, "Settings", "InternalResolution", 1);
  ExpectDefinition(GFX_LOG_RENDER_TIME_TO_FILE, System::Graphics, "Settings", "LogRenderTimeToFile",
                   false);
  // The key reads like a switch, but the default is 2. Turning the setting into a bool would
  // convert 2 to true and lose the difference between 1 and 2. MTLUsePresentDrawable below has the
  // same default and the same limit.
  ExpectDefinition(GFX_MANUALLY_UPLOAD_BUFFERS, System::Graphics, "Settings",
                   "ManuallyUploadBuffers", 2);
  // The default of InternalResolution, 1, has to stay within this value, 12. They are separate
  // keys, so changing one default does not move the other.
  ExpectDefinition(GFX_MAX_INTERNAL_RESOLUTION, System::Graphics, "Settings",
                   "MaxInternalResolution", 12);
  ExpectDefinition(GFX_MOVABLE_PERFORMANCE_METRICS, System::Graphics, "Settings",
                   "MovablePerformanceMetrics", false);
  // A plain 1 is a signed int, so the expected value is spelled as u32. SSAA further down is a
  // separate bool key and not another value of this one.
  ExpectDefinition(GFX_MSAA, System::Graphics, "Settings", "MSAA", u32{1});
  ExpectDefinition(GFX_MTL_USE_PRESENT_DRAWABLE, System::Graphics, "Settings",
                   "MTLUsePresentDrawable", 2);
  ExpectDefinition(GFX_OVERLAY_PROJ_STATS, System::Graphics, "Settings", "OverlayProjStats", false);
  ExpectDefinition(GFX_OVERLAY_SCISSOR_STATS, System::Graphics, "Settings", "OverlayScissorStats",
                   false);
  ExpectDefinition(GFX_OVERLAY_STATS, System::Graphics, "Settings", "OverlayStats", false);
  // The unit is in the key name here too: 1000 ms is one second.
  ExpectDefinition(GFX_PERF_SAMP_WINDOW_MS, System::Graphics, "Settings", "PerfSampWindowMS", 1000);
  // TexturePNGCompressionLevel below also defaults to 6, but it is a key of its own, so a change
  // to one default needs no change to the other.
  ExpectDefinition(GFX_PNG_COMPRESSION_LEVEL, System::Graphics, "Settings", "PNGCompressionLevel",
                   6);
  ExpectDefinition(GFX_PREFER_GLES, System::Graphics, "Settings", "PreferGLES", false);
  ExpectDefinition(GFX_PREFER_VS_FOR_LINE_POINT_EXPANSION, System::Graphics, "Settings",
                   "PreferVSForLinePointExpansion", false);
  ExpectDefinition(GFX_SAFE_TEXTURE_CACHE_COLOR_SAMPLES, System::Graphics, "Settings",
                   "SafeTextureCacheColorSamples", 128);
  ExpectDefinition(GFX_SAVE_TEXTURE_CACHE_TO_STATE, System::Graphics, "Settings",
                   "SaveTextureCacheToState", true);
  ExpectDefinition(GFX_SHADER_CACHE, System::Graphics, "Settings", "ShaderCache", true);
  ExpectDefinition(GFX_SHADER_COMPILATION_MODE, System::Graphics, "Settings",
                   "ShaderCompilationMode", 0);
  ExpectDefinition(GFX_SHADER_COMPILER_THREADS, System::Graphics, "Settings",
                   "ShaderCompilerThreads", 1);
  // The negative default needs a signed type. In an unsigned 32-bit setting, -1 would turn into
  // 4294967295 and read as a huge thread count. ShaderCompilerThreads just above starts from 1
  // instead.
  ExpectDefinition(GFX_SHADER_PRECOMPILER_THREADS, System::Graphics, "Settings",
                   "ShaderPrecompilerThreads", -1);
  ExpectDefinition(GFX_SHOW_FPS, System::Graphics, "Settings", "ShowFPS", false);
  ExpectDefinition(GFX_SHOW_FTIMES, System::Graphics, "Settings", "ShowFTimes", false);
  ExpectDefinition(GFX_SHOW_GRAPHS, System::Graphics, "Settings", "ShowGraphs", false);
  ExpectDefinition(GFX_SHOW_INTERNAL_RESOLUTION, System::Graphics, "Settings",
                   "ShowInternalResolution", false);
  ExpectDefinition(GFX_SHOW_NET_PLAY_MESSAGES, System::Graphics, "Settings", "ShowNetPlayMessages",
                   false);
  ExpectDefinition(GFX_SHOW_NET_PLAY_PING, System::Graphics, "Settings", "ShowNetPlayPing", false);
  ExpectDefinition(GFX_SHOW_SPEED, System::Graphics, "Settings", "ShowSpeed", false);
  // Among the keys that begin with Show, this is the only one that defaults to true.
  ExpectDefinition(GFX_SHOW_SPEED_COLORS, System::Graphics, "Settings", "ShowSpeedColors", true);
  ExpectDefinition(GFX_SHOW_VPS, System::Graphics, "Settings", "ShowVPS", false);
  ExpectDefinition(GFX_SHOW_VTIMES, System::Graphics, "Settings", "ShowVTimes", false);
  ExpectDefinition(GFX_SSAA, System::Graphics, "Settings", "SSAA", false);
  ExpectDefinition(GFX_SUGGESTED_ASPECT_RATIO, System::Graphics, "Settings", "SuggestedAspectRatio",
                   0);
  ExpectDefinition(GFX_SW_DUMP_OBJECTS, System::Graphics, "Settings", "SWDumpObjects", false);
  ExpectDefinition(GFX_SW_DUMP_TEV_STAGES, System::Graphics, "Settings", "SWDumpTevStages", false);
  ExpectDefinition(GFX_SW_DUMP_TEV_TEX_FETCHES, System::Graphics, "Settings", "SWDumpTevTexFetches",
                   false);
  ExpectDefinition(GFX_TEX_FMT_OVERLAY_CENTER, System::Graphics, "Settings", "TexFmtOverlayCenter",
                   false);
  ExpectDefinition(GFX_TEX_FMT_OVERLAY_ENABLE, System::Graphics, "Settings", "TexFmtOverlayEnable",
                   false);
  ExpectDefinition(GFX_TEXTURE_PNG_COMPRESSION_LEVEL, System::Graphics, "Settings",
                   "TexturePNGCompressionLevel", 6);
  ExpectDefinition(GFX_USE_LOSSLESS, System::Graphics, "Settings", "UseLossless", false);
  ExpectDefinition(GFX_VERTEX_LOADER_TYPE, System::Graphics, "Settings", "VertexLoaderType", 0);
  ExpectDefinition(GFX_WAIT_FOR_SHADERS_BEFORE_STARTING, System::Graphics, "Settings",
                   "WaitForShadersBeforeStarting", false);
  // This key starts with a lower-case w, unlike the other keys in the list. The spelling belongs
  // to the file format, so it must not be tidied to match its neighbours.
  ExpectDefinition(GFX_WIDE_SCREEN_HACK, System::Graphics, "Settings", "wideScreenHack", false);
  // The f suffix is needed because 0.11 has no exact binary form: the nearest float and the
  // nearest double are different numbers, so a double literal would not equal a float holding
  // 0.11. Values such as 1.0 and 14.0 are exact in both types.
  ExpectDefinition(GFX_WIDESCREEN_HEURISTIC_ASPECT_RATIO_SLOP, System::Graphics, "Settings",
                   "WidescreenHeuristicAspectRatioSlop", 0.11f);
  ExpectDefinition(GFX_WIDESCREEN_HEURISTIC_STANDARD_RATIO, System::Graphics, "Settings",
                   "WidescreenHeuristicStandardRatio", 1.0f);
  // This threshold is an unsigned whole number, while the slop and the two ratios around it are
  // floats.
  ExpectDefinition(GFX_WIDESCREEN_HEURISTIC_TRANSITION_THRESHOLD, System::Graphics, "Settings",
                   "WidescreenHeuristicTransitionThreshold", u32{3});
  // The literal is one float step below the float nearest to 4/3: it is stored as about
  // 1.33333325, while 4.0f / 3.0f gives about 1.33333337. Replacing it with the division would
  // therefore change the expected value.
  ExpectDefinition(GFX_WIDESCREEN_HEURISTIC_WIDESCREEN_RATIO, System::Graphics, "Settings",
                   "WidescreenHeuristicWidescreenRatio", 1.3333333f);
  ExpectDefinition(GFX_WIRE_FRAME, System::Graphics, "Settings", "WireFrame", false);
  ExpectDefinition(GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION, System::Graphics, "Enhancements",
                   "ArbitraryMipmapDetection", false);
  // The key of the switch above is a prefix of this one, so the two can be told apart only by
  // comparing whole keys.
  ExpectDefinition(GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION_THRESHOLD, System::Graphics,
                   "Enhancements", "ArbitraryMipmapDetectionThreshold", 14.0f);
  // The key is worded as a negative, so true here stands for the copy filter being off by default.
  ExpectDefinition(GFX_ENHANCE_DISABLE_COPY_FILTER, System::Graphics, "Enhancements",
                   "DisableCopyFilter", true);
  ExpectDefinition(GFX_ENHANCE_FORCE_TEXTURE_FILTERING, System::Graphics, "Enhancements",
                   "ForceTextureFiltering", 0);
  ExpectDefinition(GFX_ENHANCE_FORCE_TRUE_COLOR, System::Graphics, "Enhancements", "ForceTrueColor",
                   true);
  ExpectDefinition(GFX_ENHANCE_HDR_OUTPUT, System::Graphics, "Enhancements", "HDROutput", false);
  // As with the precompiler threads, the default lies below zero and the setting has to be signed.
  ExpectDefinition(GFX_ENHANCE_MAX_ANISOTROPY, System::Graphics, "Enhancements", "MaxAnisotropy",
                   -1);
  ExpectDefinition(GFX_ENHANCE_OUTPUT_RESAMPLING, System::Graphics, "Enhancements",
                   "OutputResampling", 0);
  ExpectDefinition(GFX_ENHANCE_POST_PROCESSING_SHADER, System::Graphics, "Enhancements",
                   "PostProcessingShader", std::string(""));
  ExpectDefinition(GFX_HACK_BBOX_ENABLE, System::Graphics, "Hacks", "BBoxEnable", false);
  ExpectDefinition(GFX_HACK_CAP_IMMEDIATE_XFB, System::Graphics, "Hacks", "CapImmediateXFB", false);
  ExpectDefinition(GFX_HACK_DEFER_EFB_COPIES, System::Graphics, "Hacks", "DeferEFBCopies", true);
  ExpectDefinition(GFX_HACK_DISABLE_COPY_TO_VRAM, System::Graphics, "Hacks", "DisableCopyToVRAM",
                   false);
  ExpectDefinition(GFX_HACK_EARLY_XFB_OUTPUT, System::Graphics, "Hacks", "EarlyXFBOutput", true);
  // The words of this key resemble DeferEFBCopies above, but the defaults are opposite: that one
  // is true and this one false.
  ExpectDefinition(GFX_HACK_EFB_ACCESS_DEFER_INVALIDATION, System::Graphics, "Hacks",
                   "EFBAccessDeferInvalidation", false);
  ExpectDefinition(GFX_HACK_EFB_ACCESS_ENABLE, System::Graphics, "Hacks", "EFBAccessEnable", false);
  ExpectDefinition(GFX_HACK_EFB_ACCESS_TILE_SIZE, System::Graphics, "Hacks", "EFBAccessTileSize",
                   64);
  ExpectDefinition(GFX_HACK_EFB_EMULATE_FORMAT_CHANGES, System::Graphics, "Hacks",
                   "EFBEmulateFormatChanges", false);
  ExpectDefinition(GFX_HACK_EFB_SCALED_COPY, System::Graphics, "Hacks", "EFBScaledCopy", true);
  ExpectDefinition(GFX_HACK_EFB_TO_TEXTURE_ENABLE, System::Graphics, "Hacks", "EFBToTextureEnable",
                   true);
  ExpectDefinition(GFX_HACK_FAST_TEXTURE_SAMPLING, System::Graphics, "Hacks", "FastTextureSampling",
                   true);
  ExpectDefinition(GFX_HACK_FORCE_PROGRESSIVE, System::Graphics, "Hacks", "ForceProgressive", true);
  ExpectDefinition(GFX_HACK_IMMEDIATE_XFB_ENABLE, System::Graphics, "Hacks", "ImmediateXFBEnable",
                   false);
  // All 32 bits are set, which is 4294967295 unsigned. That is above 2147483647, the largest
  // signed 32-bit value, so the setting needs an unsigned type.
  ExpectDefinition(GFX_HACK_MISSING_COLOR_VALUE, System::Graphics, "Hacks", "MissingColorValue",
                   u32{0xFFFFFFFF});
  // The constant splits the word as XF_BS while the key has XFBs. A key cannot be worked out from
  // its constant's name, which is why both are written out.
  ExpectDefinition(GFX_HACK_SKIP_DUPLICATE_XF_BS, System::Graphics, "Hacks", "SkipDuplicateXFBs",
                   true);
  ExpectDefinition(GFX_HACK_VERTEX_ROUNDING, System::Graphics, "Hacks", "VertexRounding", false);
  ExpectDefinition(GFX_HACK_VI_SKIP, System::Graphics, "Hacks", "VISkip", false);
  ExpectDefinition(GFX_HACK_XFB_TO_TEXTURE_ENABLE, System::Graphics, "Hacks", "XFBToTextureEnable",
                   true);
  // The constants repeat STEREO, but the key has the word once. Convergence and depth each come as
  // a plain value of 20 and a second key ending in Percentage with 100, so exchanging the two
  // definitions of a pair fails on both the key and the default.
  ExpectDefinition(GFX_STEREO_STEREO_CONVERGENCE, System::Graphics, "Stereoscopy",
                   "StereoConvergence", 20.0f);
  ExpectDefinition(GFX_STEREO_STEREO_CONVERGENCE_PERCENTAGE, System::Graphics, "Stereoscopy",
                   "StereoConvergencePercentage", 100.0f);
  ExpectDefinition(GFX_STEREO_STEREO_DEPTH, System::Graphics, "Stereoscopy", "StereoDepth", 20.0f);
  ExpectDefinition(GFX_STEREO_STEREO_DEPTH_PERCENTAGE, System::Graphics, "Stereoscopy",
                   "StereoDepthPercentage", 100.0f);
  ExpectDefinition(GFX_STEREO_STEREO_EFB_MONO_DEPTH, System::Graphics, "Stereoscopy",
                   "StereoEFBMonoDepth", false);
  ExpectDefinition(GFX_STEREO_STEREO_MODE, System::Graphics, "Stereoscopy", "StereoMode", 0);
  ExpectDefinition(GFX_STEREO_STEREO_PER_EYE_RESOLUTION_FULL, System::Graphics, "Stereoscopy",
                   "StereoPerEyeResolutionFull", false);
  ExpectDefinition(GFX_STEREO_STEREO_SWAP_EYES, System::Graphics, "Stereoscopy", "StereoSwapEyes",
                   false);
  ExpectDefinition(GFX_CC_CORRECT_COLOR_SPACE, System::Graphics, "ColorCorrection",
                   "CorrectColorSpace", false);
  ExpectDefinition(GFX_CC_CORRECT_GAMMA, System::Graphics, "ColorCorrection", "CorrectGamma",
                   false);
  ExpectDefinition(GFX_CC_GAME_COLOR_SPACE, System::Graphics, "ColorCorrection", "GameColorSpace",
                   0);
  // GameGamma and SDRDisplayCustomGamma have different defaults, 2.35 and 2.2. Neither is exact in
  // binary, so both need the f suffix, while the 203.0 between them is exact.
  ExpectDefinition(GFX_CC_GAME_GAMMA, System::Graphics, "ColorCorrection", "GameGamma", 2.35f);
  ExpectDefinition(GFX_CC_HDR_PAPER_WHITE_NITS, System::Graphics, "ColorCorrection",
                   "HDRPaperWhiteNits", 203.0f);
  ExpectDefinition(GFX_CC_SDR_DISPLAY_CUSTOM_GAMMA, System::Graphics, "ColorCorrection",
                   "SDRDisplayCustomGamma", 2.2f);
  ExpectDefinition(GFX_CC_SDR_DISPLAY_GAMMA_SRGB, System::Graphics, "ColorCorrection",
                   "SDRDisplayGammaSRGB", true);
  // This is the only key here in the GameSpecific section.
  ExpectDefinition(GFX_PERF_QUERIES_ENABLE, System::Graphics, "GameSpecific", "PerfQueriesEnable",
                   false);
}
