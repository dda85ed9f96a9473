/*
 * Turns the current OpenGL context into two capability records: g_backend_info, which the video
 * layer reads, and g_ogl_config, which serves this backend alone. FillBackendInfo loads the entry
 * points, writes starting values and checks two hard limits, then hands over to PopulateConfig.
 * That function replaces many of the values from the extension list, corrects them by context
 * version and derives the combined flags last, so the order of its assignments carries meaning.
 * InitDriverDetails works on the strings PopulateConfig stored and gives the known-bug table a
 * vendor, driver, version and family.
 */
#include "VideoBackends/OGL/OGLConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Assert.h"
#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace OGL
{
// The string pointers stay null until PopulateConfig has run, which InitDriverDetails allows for.
VideoConfig g_ogl_config;

namespace
{
// Takes version tokens such as VERSION_4_2 and VERSION_GLES_3 as well as extension names. The
// answers come from what LoadGLExtensions gathered, so that has to succeed first.
bool S(const char* name)
{
  return GLExtensions::Supports(name);
}

GLint GetInteger(GLenum name)
{
  // The zero matters: glGetIntegerv leaves the variable alone when the driver rejects the name, so
  // an unknown limit reads as 0 and fails the minimum checks instead of holding a random number.
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// The alerts of the start-up refusals are translated before they are shown.
template <typename... Args> void RefusalAlert(const char* text, const Args&... args)
{
  // A translation whose placeholders do not fit falls back to the program's own text.
  std::string message;
  try
  {
    // The text is only known at run time, so the compiler cannot match its placeholders against
    // args; a mismatch shows up as the exception caught below.
    message = fmt::format(fmt::runtime(Common::TranslateString(text)), args...);
  }
  catch (const fmt::format_error&)
  {
    // This call stands outside the try block, so the program's own text must fit its arguments or
    // the exception leaves the function.
    message = fmt::format(fmt::runtime(text), args...);
  }
  // The finished text goes in as an argument rather than as the format string, so braces inside it
  // are not read as placeholders.
  PanicAlertFmt("{}", message);
}

// The sample counts the driver offers for one multisampled array format, descending as asked,
// ending with 1.
std::vector<GLint> SampleCounts(GLenum format, bool depth)
{
  // Stays 0 if the driver rejects the query, which ends in the list {1}.
  GLint count = 0;
  glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE_ARRAY, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
  // The depth flag changes only the wording of the alerts; the queries and the result are built
  // the same way for both kinds.
  if (depth)
  {
    ASSERT_MSG_WHERE(VIDEO, count >= 0,
                     "negative GL_NUM_SAMPLE_COUNTS for depth does not make sense: {}", count);
  }
  else
  {
    ASSERT_MSG_WHERE(VIDEO, count >= 0,
                     "negative GL_NUM_SAMPLE_COUNTS for colors does not make sense: {}", count);
  }
  // A negative count was reported above; it must not size the list.
  std::vector<GLint> counts(static_cast<std::size_t>(std::max(count, 0)));
  // A list that is not empty has exactly count entries, so count can serve as the buffer size in
  // the second query.
  if (!counts.empty())
  {
    glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE_ARRAY, format, GL_SAMPLES, count,
                          counts.data());
  }
  // Reading from the back turns the ascending test into a descending one: {8, 4, 2} is seen as 2,
  // 4, 8 and passes. A list in another order is reported but still returned, and QueryAAModes
  // sorts it anyway.
  const bool sorted = std::is_sorted(counts.rbegin(), counts.rend());
  if (depth)
  {
    ASSERT_MSG_WHERE(VIDEO, sorted, "GPU driver didn't return sorted depth AA modes: [{}]",
                     fmt::join(counts, ", "));
  }
  else
  {
    ASSERT_MSG_WHERE(VIDEO, sorted, "GPU driver didn't return sorted color AA modes: [{}]",
                     fmt::join(counts, ", "));
  }
  // Single sampling is added when the driver leaves it out: {8, 4, 2} becomes {8, 4, 2, 1} and an
  // empty list becomes {1}. Since this holds for colour and depth alike, their intersection in
  // QueryAAModes always contains 1.
  if (counts.empty() || counts.back() != 1)
    counts.push_back(1);
  return counts;
}
} // namespace

// Every path yields a list that contains 1, so a caller always has at least one mode to offer.
std::vector<u32> QueryAAModes(bool supports_msaa, bool per_format_query)
{
  if (!supports_msaa)
    return {1};

  std::vector<u32> modes;
  if (per_format_query)
  {
    // Both lists are read for the texture layer's RGBA8 storage format.
    std::vector<GLint> colour = SampleCounts(GL_RGBA8, false);
    std::vector<GLint> depth = SampleCounts(GL_RGBA8, true);
    // set_intersection needs both inputs in ascending order, while SampleCounts delivers them
    // descending. A mode must work for colour and depth together: colour {8, 4, 2, 1} with depth
    // {4, 2, 1} leaves {1, 2, 4}.
    std::sort(colour.begin(), colour.end());
    std::sort(depth.begin(), depth.end());
    std::vector<GLint> common;
    std::set_intersection(colour.begin(), colour.end(), depth.begin(), depth.end(),
                          std::back_inserter(common));
    // A count repeated in both lists survives the intersection as often as it is repeated. The
    // list is sorted here, so equal values are neighbours and unique removes them.
    common.erase(std::unique(common.begin(), common.end()), common.end());
    for (GLint samples : common)
      modes.push_back(static_cast<u32>(samples));
    return modes;
  }

  // The smaller limit counts, because a mode has to respect both. A rejected query reads as 0 and
  // leads to {1}.
  const GLint max = std::min(GetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES), GetInteger(GL_MAX_SAMPLES));
  if (max > 1)
  {
    // The loop ends only through the break. A limit of 8 gives 8, 4, 2 and stops because 2 is
    // below 4; the 1 follows after the loop, and reversing makes {1, 2, 4, 8}. A limit of 6 gives
    // {1, 3, 6}. The max > 1 test keeps 1 from being listed twice.
    for (GLint samples = max;; samples /= 2)
    {
      modes.push_back(static_cast<u32>(samples));
      if (samples < 4)
        break;
    }
  }
  modes.push_back(1);
  std::reverse(modes.begin(), modes.end());
  return modes;
}

bool LoadGLExtensions(GLContext& context)
{
  if (!GLExtensions::Init(context))
  {
    RefusalAlert("GPU: OGL ERROR: Does your video card support OpenGL 2.0?");
    return false;
  }
  // Versions are written as three digits, 300 for 3.0 and 430 for 4.3, for desktop and ES contexts
  // alike. PopulateConfig branches on the same numbers.
  if (GLExtensions::Version() < 300)
  {
    RefusalAlert("GPU: OGL ERROR: Need OpenGL version 3.\nGPU: Does your video card support "
                 "OpenGL 3?");
    return false;
  }
  return true;
}

// A false return can leave g_backend_info partly filled, since the values are written straight
// into the global record before the limits are checked.
bool FillBackendInfo(GLContext& context, VideoCommon::ConsoleServices* console)
{
  if (!LoadGLExtensions(context))
    return false;

  // These are starting values. PopulateConfig overwrites many of them, but what it does not touch
  // is final, for example bSupportsLargePoints, and bSupportsLogicOp on a desktop context.
  BackendInfo& info = g_backend_info;
  info.api_type = APIType::OpenGL;
  info.MaxTextureSize = 16384;
  info.Adapters.clear();
  info.AAModes = {1, 2, 4, 8};
  info.bUsesLowerLeftOrigin = true;
  info.bSupportsExclusiveFullscreen = false;
  info.bSupportsDualSourceBlend = true;
  info.bSupportsPrimitiveRestart = true;
  info.bSupportsGeometryShaders = true;
  info.bSupportsComputeShaders = false;
  info.bSupports3DVision = false;
  info.bSupportsBBox = true;
  info.bSupportsPostProcessing = true;
  info.bSupportsPaletteConversion = true;
  info.bSupportsClipControl = true;
  info.bSupportsSSAA = true;
  info.bSupportsDepthClamp = true;
  info.bSupportsReversedDepthRange = true;
  info.bSupportsLogicOp = true;
  info.bSupportsGPUTextureDecoding = true;
  info.bSupportsS3TCTextures = false;
  info.bSupportsCopyToVram = true;
  info.bSupportsBPTCTextures = false;
  info.bSupportsLargePoints = true;
  info.bSupportsDepthReadback = true;
  info.bSupportsPartialTextureReadback = true;
  info.bSupportsPipelineCacheData = false;
  info.bSupportsShaderBinaries = false;
  info.bSupportsCoarseDerivatives = false;
  info.bSupportsTextureQueryLevels = false;
  info.bSupportsLodBiasInSampler = true;
  info.bSupportsSettingObjectNames = false;
  info.bSupportsPartialMultisampleResolve = true;
  info.bSupportsDynamicVertexLoader = false;

  // The backend needs at least 16 vertex attributes. A failed query arrives as 0 and is refused
  // too.
  const GLint attributes = GetInteger(GL_MAX_VERTEX_ATTRIBS);
  if (attributes <= 15)
  {
    RefusalAlert("GPU: OGL ERROR: Number of attributes {0} not enough.\nGPU: Does your video "
                 "card support OpenGL 2.x?",
                 attributes);
    return false;
  }
  const GLint max_texture_size = GetInteger(GL_MAX_TEXTURE_SIZE);
  // The clamp comes before the cast, because a negative number would wrap to a huge unsigned size.
  // The signed value is kept for the test and the alert below.
  info.MaxTextureSize = static_cast<u32>(std::max(max_texture_size, 0));
  if (max_texture_size < 1024)
  {
    RefusalAlert("GL_MAX_TEXTURE_SIZE is {0} - must be at least 1024.", max_texture_size);
    return false;
  }
  return PopulateConfig(context, console);
}

// Needs a current context whose extensions are loaded. A refusal only clears success and the work
// goes on, so several alerts can appear in one run and both records are largely filled even when
// the result is false. Validation, the messages and bDefersCopiesFromRenderTarget are reached only
// on success.
bool PopulateConfig(GLContext& context, VideoCommon::ConsoleServices* console)
{
  bool success = true;
  BackendInfo& info = g_backend_info;
  VideoConfig& config = g_ogl_config;
  const auto string = [](GLenum name)
  {
    // glGetString returns null on an error. The empty string keeps null away from the std::string
    // assignment and the formatting further down.
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
  };
  config.glVendor = string(GL_VENDOR);
  config.glRenderer = string(GL_RENDERER);
  config.glVersion = string(GL_VERSION);

  // An ES context skips the table: all five features are part of ES 3.0 itself, and
  // LoadGLExtensions refuses anything older.
  if (!context.IsGLES())
  {
    // What a desktop driver must offer, in the order the refusals are reported.
    static constexpr std::pair<const char*, const char*> required[] = {
        {"GL_ARB_framebuffer_object",
         "GPU: ERROR: Need GL_ARB_framebuffer_object for multiple render targets.\nGPU: Does "
         "your video card support OpenGL 3.0?"},
        {"GL_ARB_vertex_array_object", "GPU: OGL ERROR: Need GL_ARB_vertex_array_object.\nGPU: "
                                       "Does your video card support OpenGL 3.0?"},
        {"GL_ARB_map_buffer_range", "GPU: OGL ERROR: Need GL_ARB_map_buffer_range.\nGPU: Does "
                                    "your video card support OpenGL 3.0?"},
        {"GL_ARB_uniform_buffer_object", "GPU: OGL ERROR: Need GL_ARB_uniform_buffer_object.\n"
                                         "GPU: Does your video card support OpenGL 3.1?"},
        {"GL_ARB_sampler_objects", "GPU: OGL ERROR: Need GL_ARB_sampler_objects.\nGPU: Does your "
                                   "video card support OpenGL 3.3?"},
    };
    for (const auto& [extension, refusal] : required)
    {
      if (!S(extension))
      {
        RefusalAlert(refusal);
        success = false;
      }
      else if (std::string_view(extension) == "GL_ARB_uniform_buffer_object" &&
               DriverDetails::HasBug(DriverDetails::BUG_BROKEN_DRIVER))
      {
        // Tied to the uniform-buffer entry, so this question is asked at most once, and only when
        // that extension is present.
        RefusalAlert("Buggy GPU driver detected.\nPlease either install the closed-source GPU "
                     "driver or update your Mesa 3D version.");
        success = false;
      }
    }
  }

  info.AdapterName = config.glRenderer;

  const u32 version = GLExtensions::Version();
  info.bSupportsDualSourceBlend =
      S("GL_ARB_blend_func_extended") || S("GL_EXT_blend_func_extended");
  // Primitive restart is core from 3.1, so the version alone is enough there; the known bug
  // overrides both ways of having it.
  info.bSupportsPrimitiveRestart = !DriverDetails::HasBug(DriverDetails::BUG_PRIMITIVE_RESTART) &&
                                   (version >= 310 || S("GL_NV_primitive_restart"));
  info.bSupportsGSInstancing = S("GL_ARB_gpu_shader5");
  info.bSupportsSSAA = S("GL_ARB_gpu_shader5") && S("GL_ARB_sample_shading");
  // Only a first answer. Each ES branch below replaces it, as does the one for desktop 3.0 and
  // 3.1.
  info.bSupportsGeometryShaders =
      version >= 320 && !DriverDetails::HasBug(DriverDetails::BUG_GEOMETRY_SHADERS);
  info.bSupportsPaletteConversion =
      S("GL_ARB_texture_buffer_object") || S("GL_OES_texture_buffer") || S("GL_EXT_texture_buffer");
  info.bSupportsClipControl = S("GL_ARB_clip_control");
  config.bSupportsCopyImage = (S("GL_ARB_copy_image") || S("GL_NV_copy_image") ||
                               S("GL_EXT_copy_image") || S("GL_OES_copy_image")) &&
                              !DriverDetails::HasBug(DriverDetails::BUG_IMAGE_COPY);
  config.bSupportsTextureSubImage = S("GL_ARB_get_texture_sub_image");
  info.bSupportsBindingLayout = S("GL_ARB_shading_language_420pack");
  info.bSupportsDepthClamp = S("GL_ARB_depth_clamp");
  info.bSupportsBitfield = S("GL_ARB_gpu_shader5");
  info.bSupportsDynamicSamplerIndexing = S("GL_ARB_gpu_shader5");
  config.bIsES = context.IsGLES();
  // Held in a local until the number of binary formats is checked near the end, because a driver
  // may offer the call and yet have no format to save in.
  bool shader_binaries_possible = S("GL_ARB_get_program_binary");
  config.bSupportsPinnedMemory = S("GL_AMD_pinned_memory");
  config.bSupportsSync = S("GL_ARB_sync");
  config.bSupportsBaseVertex = S("GL_ARB_draw_elements_base_vertex") ||
                               S("GL_EXT_draw_elements_base_vertex") ||
                               S("GL_OES_draw_elements_base_vertex");
  config.bSupportsBufferStorage = S("GL_ARB_buffer_storage") || S("GL_EXT_buffer_storage");
  config.bSupportsMSAA = S("GL_ARB_texture_multisample");
  config.bSupportsViewportArray = S("GL_ARB_viewport_array");
  config.bSupportsDebugOutput = S("GL_KHR_debug") || S("GL_ARB_debug_output");
  config.bSupportsTextureStorage = S("GL_ARB_texture_storage");
  // Reset by hand because the branches below assign it only when they find support, and the global
  // record could still hold the value of an earlier fill.
  config.eTextureStorageMultisample = TexStorageNone;
  config.bSupportsImageLoadStore = S("GL_ARB_shader_image_load_store");
  config.bSupportsConservativeDepth = S("GL_ARB_conservative_depth");
  config.bSupportsAnisotropicFiltering = S("GL_EXT_texture_filter_anisotropic");
  info.bSupportsComputeShaders = S("GL_ARB_compute_shader");
  info.bSupportsS3TCTextures = S("GL_EXT_texture_compression_s3tc");
  info.bSupportsBPTCTextures = S("GL_ARB_texture_compression_bptc");
  info.bSupportsCoarseDerivatives = S("GL_ARB_derivative_control") || version >= 450;
  info.bSupportsTextureQueryLevels = S("GL_ARB_texture_query_levels") || version >= 430;
  // The two limits may be asked only when the extension is there. They are tested apart because a
  // driver may give storage blocks to fragment shaders and none to vertex shaders.
  if (S("GL_ARB_shader_storage_buffer_object"))
  {
    info.bSupportsFragmentStoresAndAtomics = GetInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS) >= 1;
    info.bSupportsVSLinePointExpand = GetInteger(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS) >= 1;
  }
  else
  {
    info.bSupportsFragmentStoresAndAtomics = false;
    info.bSupportsVSLinePointExpand = false;
  }
  // When a driver offers both forms, the EXT one wins.
  config.eFramebufferFetch = S("GL_EXT_shader_framebuffer_fetch")   ? EsFbFetchExt
                             : S("GL_ARM_shader_framebuffer_fetch") ? EsFbFetchArm
                                                                    : EsFbFetchNone;
  info.bSupportsFramebufferFetch = config.eFramebufferFetch != EsFbFetchNone;

  bool layer_in_fragment_shader = true;
  if (context.IsGLES())
  {
    config.eGeometryPointSize = S("GL_OES_geometry_point_size")   ? EsPointSizeOes
                                : S("GL_EXT_geometry_point_size") ? EsPointSizeExt
                                                                  : EsPointSizeNone;
    // The version token is tested first, so a 3.2 context uses the core form even if it also lists
    // the extensions.
    config.eTextureBuffer = S("VERSION_GLES_3_2")        ? EsTexbufCore
                            : S("GL_OES_texture_buffer") ? EsTexbufOes
                            : S("GL_EXT_texture_buffer") ? EsTexbufExt
                                                         : EsTexbufNone;
    // Program binaries and sync objects are core in ES 3.0, so the results of the desktop
    // extension names above are overruled.
    shader_binaries_possible = true;
    config.bSupportsSync = true;
    info.bSupportsDepthClamp = false;
    info.bSupportsLogicOp = false;
    info.bSupportsPartialTextureReadback = config.bSupportsTextureSubImage;
    info.bSupportsLodBiasInSampler = false;
    // Versions are compared exactly, so an ES context that is neither 3.0 nor 3.1 takes the last
    // branch.
    if (version == 300)
    {
      config.eGLSLVersion = GlslEs300;
      config.bSupportsAndroidExtensionPack = false;
      config.bSupportsTextureStorage = true;
      info.bSupportsGeometryShaders = false;
      layer_in_fragment_shader = false;
    }
    else if (version == 310)
    {
      const bool pack = S("GL_ANDROID_extension_pack_es31a");
      config.eGLSLVersion = GlslEs310;
      config.bSupportsAndroidExtensionPack = pack;
      info.bSupportsBindingLayout = true;
      config.bSupportsImageLoadStore = true;
      info.bSupportsGeometryShaders = pack;
      info.bSupportsComputeShaders = true;
      // Instancing needs the pack and a way to write the point size. With the pack alone, geometry
      // shaders stay on and only instancing is lost.
      info.bSupportsGSInstancing = pack && config.eGeometryPointSize != EsPointSizeNone;
      info.bSupportsSSAA = pack;
      info.bSupportsFragmentStoresAndAtomics = true;
      config.bSupportsMSAA = true;
      config.bSupportsTextureStorage = true;
      if (S("GL_OES_texture_storage_multisample_2d_array"))
        config.eTextureStorageMultisample = TexStorageOes;
      info.bSupportsBitfield = true;
      info.bSupportsDynamicSamplerIndexing = pack;
    }
    else
    {
      config.eGLSLVersion = GlslEs320;
      config.bSupportsAndroidExtensionPack = S("GL_ANDROID_extension_pack_es31a");
      info.bSupportsBindingLayout = true;
      config.bSupportsImageLoadStore = true;
      info.bSupportsGeometryShaders = true;
      info.bSupportsComputeShaders = true;
      info.bSupportsPaletteConversion = true;
      info.bSupportsSSAA = true;
      info.bSupportsFragmentStoresAndAtomics = true;
      config.bSupportsDebugOutput = true;
      config.bSupportsCopyImage = true;
      config.bSupportsBaseVertex = true;
      config.bSupportsMSAA = true;
      config.bSupportsTextureStorage = true;
      info.bSupportsBitfield = true;
      info.bSupportsDynamicSamplerIndexing = true;
      info.bSupportsSettingObjectNames = true;
      config.eTextureStorageMultisample = TexStorageCore;
      info.bSupportsGSInstancing = config.eGeometryPointSize != EsPointSizeNone;
    }
  }
  else
  {
    if (S("GL_ARB_texture_storage_multisample"))
      config.eTextureStorageMultisample = TexStorageCore;
    if (version < 300)
    {
      RefusalAlert("GPU: OGL ERROR: Need at least GLSL 1.30\nGPU: Does your video card support "
                   "OpenGL 3.0?\nGPU: Your driver supports GLSL {0}",
                   string(GL_SHADING_LANGUAGE_VERSION));
      success = false;
    }
    else if (version == 300 || version == 310)
    {
      // 3.0 pairs with GLSL 1.30 and 3.1 with 1.40. The two flags below are forced off even if the
      // extensions were found, which also makes bSupportsEarlyZ false further down.
      config.eGLSLVersion = version == 300 ? Glsl130 : Glsl140;
      config.bSupportsConservativeDepth = false;
      config.bSupportsImageLoadStore = false;
      info.bSupportsGeometryShaders = false;
    }
    else if (version == 320)
    {
      config.eGLSLVersion = Glsl150;
    }
    else if (version == 330)
    {
      config.eGLSLVersion = Glsl330;
      config.bSupportsExplicitAttribLocation = S("GL_ARB_explicit_attrib_location");
    }
    else if (version < 430)
    {
      config.eGLSLVersion = Glsl400;
      info.bSupportsSSAA = true;
      // Both features became core in 4.2. On 4.0 and 4.1, which share this branch and its GLSL
      // version, the extension results from above stand.
      if (version == 420)
      {
        config.bSupportsTextureStorage = true;
        config.bSupportsImageLoadStore = true;
      }
    }
    else
    {
      // A 4.4 context is treated as Glsl430, while 4.5 and 4.6 get Glsl450.
      config.eGLSLVersion = version < 450 ? Glsl430 : Glsl450;
      config.bSupportsTextureStorage = true;
      config.eTextureStorageMultisample = TexStorageCore;
      config.bSupportsImageLoadStore = true;
      config.bSupportsExplicitAttribLocation = true;
      info.bSupportsSSAA = true;
      info.bSupportsSettingObjectNames = true;
      info.bSupportsComputeShaders = true;
      if (version >= 450)
        config.bSupportsTextureSubImage = true;
    }
    config.bSupportsAndroidExtensionPack = false;
    // Desktop GL ignores the size a shader writes to gl_PointSize until this is enabled, whereas
    // ES honours it without a switch. This is a change to the current context's state, not to the
    // records.
    glEnable(GL_PROGRAM_POINT_SIZE);
  }

  // The ES enumerators are numbered above the desktop ones, so each ES version passes the
  // comparison (GlslEs300 is 7, Glsl430 is 5). The local flag is therefore needed to name ES 3.0
  // as an exception. Keep this in mind when adding to GlslVersion.
  info.bSupportsGLLayerInFS =
      layer_in_fragment_shader && info.bSupportsGeometryShaders && config.eGLSLVersion >= Glsl430;
  // The box lives in a shader-storage buffer that pixel shaders write, so it depends on the
  // fragment-stage storage blocks.
  info.bSupportsBBox = info.bSupportsFragmentStoresAndAtomics;
  info.bSupportsEarlyZ = config.bSupportsImageLoadStore || config.bSupportsConservativeDepth;

  // Sample lists per format can be queried from desktop 4.2 and ES 3.0 on. This has to follow the
  // version branches, which can still turn bSupportsMSAA on.
  info.AAModes = QueryAAModes(config.bSupportsMSAA, S("VERSION_4_2") || S("VERSION_GLES_3"));

  // One comparison would not do for both kinds: GlslEs300 (7) is numerically above Glsl450 (6) and
  // would pass the desktop test.
  const bool subgroup_glsl =
      context.IsGLES() ? config.eGLSLVersion >= GlslEs320 : config.eGLSLVersion >= Glsl450;
  config.bSupportsShaderSubgroups = S("GL_KHR_shader_subgroup") && subgroup_glsl;
  if (config.bSupportsShaderSubgroups)
  {
    constexpr GLint required = GL_SUBGROUP_FEATURE_BASIC_BIT_KHR |
                               GL_SUBGROUP_FEATURE_ARITHMETIC_BIT_KHR |
                               GL_SUBGROUP_FEATURE_BALLOT_BIT_KHR;
    // All three bits must be present. A driver with basic and ballot operations but no arithmetic
    // ones has the flag taken back.
    config.bSupportsShaderSubgroups =
        (GetInteger(GL_SUBGROUP_SUPPORTED_FEATURES_KHR) & required) == required;
  }

  // Combines three flags that the version branches can change, so it must stay below them.
  info.bSupportsGPUTextureDecoding = info.bSupportsPaletteConversion &&
                                     info.bSupportsComputeShaders && config.bSupportsImageLoadStore;
  info.bSupportsBackgroundCompiling =
      !DriverDetails::HasBug(DriverDetails::BUG_BACKGROUND_COMPILING);
  info.bSupportsShaderBinaries =
      shader_binaries_possible && GetInteger(GL_NUM_PROGRAM_BINARY_FORMATS) > 0;

  // GL answers for the framebuffer bound at this moment, so the default one has to be bound here.
  // Values of 0 and 1 both mean no multisampling.
  const GLint default_samples = GetInteger(GL_SAMPLES);
  if (default_samples > 1)
  {
    RefusalAlert("The graphics driver is forcibly enabling anti-aliasing for Orvex. You need to "
                 "turn this off in the graphics driver's settings in order for Orvex to "
                 "work.\n\n(MSAA with {0} samples found on default framebuffer)",
                 default_samples);
    success = false;
  }
  if (!success)
    return false;

  // Validation judges the configuration by the flags above, so it runs once they are final.
  if (console)
    g_config.VerifyValidity(*console);
  UpdateActiveConfig();

  // The probe before the start (no console) fills the same information: the player is told
  // once, when the backend starts.
  constexpr u32 kInfoColour = 0xFFFFFF30;
  if (console)
  {
    OSD::AddMessage(
        fmt::format("Video Info: {}, {}, {}", config.glVendor, config.glRenderer, config.glVersion),
        5000, kInfoColour);
  }
  // Either of the two features is enough to keep the warning away.
  if (console && !config.bSupportsBufferStorage && !config.bSupportsPinnedMemory)
  {
    OSD::AddMessage(fmt::format("Your OpenGL driver does not support {}_buffer_storage.",
                                context.IsGLES() ? "EXT" : "ARB"),
                    60000, kInfoColour);
    OSD::AddMessage("This device's performance may be poor.", 60000, kInfoColour);
  }
  INFO_LOG_FMT(VIDEO, "Video Info: {}, {}, {}", config.glVendor, config.glRenderer,
               config.glVersion);

  // Copies out of a render target are queued until the device leaves it, and carried out with
  // image copies (which draw nothing).
  info.bDefersCopiesFromRenderTarget = config.bSupportsCopyImage;

  // Used for the log alone; a missing feature here refuses nothing. Each label ends in a space, so
  // labels can be joined without a separator, as in "ClipControl DepthClamp ".
  const std::pair<bool, const char*> features[] = {
      {info.bSupportsDualSourceBlend, "DualSourceBlend "},
      {info.bSupportsPrimitiveRestart, "PrimitiveRestart "},
      {info.bSupportsEarlyZ, "EarlyZ "},
      {config.bSupportsPinnedMemory, "PinnedMemory "},
      {info.bSupportsShaderBinaries, "ShaderCache "},
      {config.bSupportsBaseVertex, "BaseVertex "},
      {config.bSupportsBufferStorage, "BufferStorage "},
      {config.bSupportsSync, "Sync "},
      {config.bSupportsMSAA, "MSAA "},
      {info.bSupportsSSAA, "SSAA "},
      {info.bSupportsGSInstancing, "GSInstancing "},
      {info.bSupportsClipControl, "ClipControl "},
      {config.bSupportsCopyImage, "CopyImageSubData "},
      {info.bSupportsDepthClamp, "DepthClamp "},
  };
  std::string missing;
  for (const auto& [present, label] : features)
  {
    if (!present)
      missing += label;
  }
  if (!missing.empty())
    WARN_LOG_FMT(VIDEO, "Missing OGL Extensions: {}", missing);
  else
    INFO_LOG_FMT(VIDEO, "All used OGL Extensions are available.");
  return true;
}

// Relies on PopulateConfig for the strings and on loaded extensions for the ARM branch. Each
// branch that works out a version has its own formula, so the numbers are comparable only within
// one vendor. Text that does not fit a pattern leaves the zeros the variables start with.
void InitDriverDetails()
{
  using namespace DriverDetails;
  const std::string_view vendor_string = g_ogl_config.glVendor ? g_ogl_config.glVendor : "";
  const std::string_view renderer = g_ogl_config.glRenderer ? g_ogl_config.glRenderer : "";
  // sscanf needs terminated text, so the raw pointer is kept beside the view. Both cover the same
  // memory, which lets an offset found in the view be added to the pointer.
  const char* version_text = g_ogl_config.glVersion ? g_ogl_config.glVersion : "";
  const std::string_view version_string = version_text;

  Vendor vendor = VENDOR_UNKNOWN;
  Driver driver = DRIVER_UNKNOWN;
  Family family = FAMILY_UNKNOWN;
  double version = 0;
  const auto contains = [](std::string_view text, std::string_view part)
  { return text.find(part) != std::string_view::npos; };

  if (vendor_string == "NVIDIA Corporation")
  {
    // Tegra reports the same vendor string and is told apart by its renderer. It keeps version 0.
    if (renderer != "NVIDIA Tegra")
    {
      vendor = VENDOR_NVIDIA;
      int gl[3] = {};
      int major = 0;
      int minor = 0;
      // The driver's number follows the GL version: "4.6.0 NVIDIA 535.98" gives 535 and 98, hence
      // 53598.
      std::sscanf(version_text, "%d.%d.%d NVIDIA %d.%d", &gl[0], &gl[1], &gl[2], &major, &minor);
      version = 100.0 * major + minor;
    }
    else
    {
      vendor = VENDOR_TEGRA;
    }
  }
  else if (vendor_string == "ATI Technologies Inc." ||
           vendor_string == "Advanced Micro Devices, Inc.")
  {
    vendor = VENDOR_AMD;
  }
  else if (contains(version_string, "Mesa"))
  {
    // This test must come before the one for "Intel", because the vendor string of Intel's Mesa
    // driver contains that word as well.
    vendor = VENDOR_MESA;
    if (vendor_string == "nouveau")
    {
      driver = DRIVER_NOUVEAU;
    }
    else if (vendor_string == "Intel Open Source Technology Center")
    {
      driver = DRIVER_I965;
      if (contains(renderer, "Sandybridge"))
        family = FAMILY_INTEL_SANDY;
      else if (contains(renderer, "Ivybridge"))
        family = FAMILY_INTEL_IVY;
    }
    else if (contains(renderer, "AMD") || contains(renderer, "ATI"))
    {
      // Other Mesa renderers keep DRIVER_UNKNOWN but still get a version below.
      driver = DRIVER_R600;
    }
    // Core, compatibility and ES strings all carry "Mesa x.y.z"; reading only the core form
    // left the others at version 0, below every fixed Mesa bug.
    int major = 0;
    int minor = 0;
    int patch = 0;
    // The search includes the space, so the numbers are read from the right place: "3.3 (Core
    // Profile) Mesa 21.2.6" gives 2100 + 20 + 6 = 2126.
    const std::size_t mesa = version_string.find("Mesa ");
    if (mesa != std::string_view::npos)
      std::sscanf(version_text + mesa, "Mesa %d.%d.%d", &major, &minor, &patch);
    version = 100.0 * major + 10.0 * minor + patch;
  }
  else if (contains(vendor_string, "Intel"))
  {
    vendor = VENDOR_INTEL;
    int model = 0;
    // "Intel HD Graphics 4000" yields 4000. Names of another shape leave model at 0 and the family
    // unknown.
    std::sscanf(g_ogl_config.glRenderer ? g_ogl_config.glRenderer : "", "Intel HD Graphics %d",
                &model);
    if (model == 2000 || model == 3000)
      family = FAMILY_INTEL_SANDY;
    else if (model == 2500 || model == 4000)
      family = FAMILY_INTEL_IVY;
    int gl_major = 0;
    int gl_minor = 0;
    int build[4] = {};
    std::sscanf(version_text, "%d.%d.0 - Build %d.%d.%d.%d", &gl_major, &gl_minor, &build[0],
                &build[1], &build[2], &build[3]);
    // For "4.0.0 - Build 9.17.10.2792" this makes 90000 + 1700 + 10 + 0.2792 = 91710.2792, so
    // newer builds compare higher.
    version = build[0] * 10000.0 + build[1] * 100.0 + build[2] + build[3] / 10000.0;
  }
  else if (vendor_string == "ARM" || vendor_string == "https://gitlab.freedesktop.org/lima")
  {
    vendor = VENDOR_ARM;
    driver = DRIVER_ARM;
    // No version is read from the text here; the presence of one extension decides between two
    // values.
    version = S("GL_EXT_shader_pixel_local_storage") ? 400 : 300;
  }
  else if (vendor_string == "Qualcomm")
  {
    vendor = VENDOR_QUALCOMM;
    driver = DRIVER_QUALCOMM;
    double gl_version = 0;
    std::sscanf(version_text, "OpenGL ES %lg V@%lg", &gl_version, &version);
  }
  else if (vendor_string == "Imagination Technologies")
  {
    vendor = VENDOR_IMGTEC;
    driver = DRIVER_IMGTEC;
    double gl_version = 0;
    int major = 0;
    int minor = 0;
    int change = 0;
    constexpr int kChangeScale = 10000000;
    std::sscanf(version_text, "OpenGL ES %lg build %d.%d@%d", &gl_version, &major, &minor, &change);
    version = 100.0 * major + minor;
    // The change number becomes a fraction below 1, so it cannot disturb the build number: build
    // 1.10@5187610 gives 110.518761. A number too large for that is logged and left out.
    if (change < kChangeScale)
      version += static_cast<double>(change) / kChangeScale;
    else
      ERROR_LOG_FMT(VIDEO, "Version changeID overflow - change:{} scale:{}", change, kChangeScale);
  }
  else if (vendor_string == "Vivante Corporation")
  {
    vendor = VENDOR_VIVANTE;
  }

  DriverDetails::Init(DriverDetails::API_OPENGL, vendor, driver, version, family,
                      std::string(renderer));
}
} // namespace OGL
