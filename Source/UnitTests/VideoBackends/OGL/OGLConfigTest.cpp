/*
 * Checks what the OpenGL backend works out about a driver: its capability flags, its anti-aliasing
 * modes and its identity. The probe leaves its results in the globals g_ogl_config and
 * g_backend_info, so a test creates a context, runs the probe and then reads those. Cases the
 * installed driver doesn't offer are produced by swapping GL entry points, by wrapping the
 * context, or by running the same test again in a child process under Mesa's override variables.
 * Since the globals and entry points outlive a test, tests that swap an entry point put it back.
 */
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

using OGL::g_ogl_config;

TEST(OGLConfigTest, LlvmpipeCoreContext)
{
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  // Recording starts before the probe, so the check below shows that a successful probe raises no
  // alert.
  AlertRecorder alerts;
  ASSERT_TRUE(OGL::FillBackendInfo(gl.Context()));
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_EQ(g_ogl_config.eGLSLVersion, OGL::Glsl450);
  EXPECT_FALSE(g_ogl_config.bIsES);
  // llvmpipe's core 4.5 lists these; the probe must agree with the driver's own list.
  EXPECT_EQ(g_ogl_config.bSupportsBufferStorage, GLExtensions::Supports("GL_ARB_buffer_storage"));
  EXPECT_TRUE(g_ogl_config.bSupportsBufferStorage);
  EXPECT_TRUE(g_ogl_config.bSupportsSync);
  EXPECT_TRUE(g_ogl_config.bSupportsTextureSubImage);
  EXPECT_TRUE(g_ogl_config.bSupportsDebugOutput);
  EXPECT_TRUE(g_ogl_config.bSupportsCopyImage);
  EXPECT_EQ(g_ogl_config.eTextureStorageMultisample, OGL::TexStorageCore);
  EXPECT_TRUE(g_backend_info.bSupportsComputeShaders);
  EXPECT_TRUE(g_backend_info.bSupportsGeometryShaders);
  EXPECT_TRUE(g_backend_info.bSupportsGLLayerInFS);
  EXPECT_TRUE(g_backend_info.bSupportsCoarseDerivatives);
  EXPECT_EQ(g_backend_info.api_type, APIType::OpenGL);
  EXPECT_EQ(g_backend_info.AdapterName, g_ogl_config.glRenderer);
  EXPECT_GE(g_backend_info.MaxTextureSize, 1024u);
  ASSERT_FALSE(g_backend_info.AAModes.empty());
  // Mode 1 means no multisampling and has to lead the list.
  EXPECT_EQ(g_backend_info.AAModes.front(), 1u);

  // The identity is parsed from the strings the probe left in g_ogl_config, so this has to come
  // after FillBackendInfo.
  OGL::InitDriverDetails();
  EXPECT_EQ(DriverDetails::GetVendor(), DriverDetails::VENDOR_MESA);
  // In this encoding 2230 is Mesa 22.3.0, just as 22.3.6 becomes 2236 in the table of
  // DriverIdentityFromVersionStrings.
  EXPECT_GE(DriverDetails::GetVersion(), 2230.0);
}

TEST(OGLConfigTest, LlvmpipeES32Context)
{
  GLTestContext gl({.prefer_gles = true});
  ASSERT_TRUE(gl.Ok());
  ASSERT_TRUE(OGL::FillBackendInfo(gl.Context()));
  EXPECT_EQ(g_ogl_config.eGLSLVersion, OGL::GlslEs320);
  EXPECT_TRUE(g_ogl_config.bIsES);
  EXPECT_EQ(g_ogl_config.eTextureBuffer, OGL::EsTexbufCore);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(g_ogl_config.glVersion).rfind("OpenGL ES", 0), 0u);
  // OpenGL ES has no glLogicOp, so the flag has to be off here whatever the driver can do on
  // desktop GL.
  EXPECT_FALSE(g_backend_info.bSupportsLogicOp);

  // An ES version string carries the Mesa version too.
  OGL::InitDriverDetails();
  EXPECT_EQ(DriverDetails::GetVendor(), DriverDetails::VENDOR_MESA);
  EXPECT_GE(DriverDetails::GetVersion(), 2230.0);
  EXPECT_FALSE(DriverDetails::HasBug(DriverDetails::BUG_IMAGE_COPY));
}

TEST(OGLConfigTest, DriverIdentityFromVersionStrings)
{
  struct Case
  {
    const char* vendor;
    const char* renderer;
    const char* version;
    DriverDetails::Vendor expected_vendor;
    DriverDetails::Driver expected_driver;
    DriverDetails::Family expected_family;
    // The encoding depends on the vendor. NVIDIA 535.54 becomes 535 * 100 + 54 = 53554, and Mesa
    // 23.1.4 becomes 2314. Intel build 27.20.100.8681 becomes 27 * 10000 + 20 * 100 + 100 =
    // 272100, with the last part as the fraction .8681. A row whose version isn't parsed expects
    // 0.
    double expected_version;
  };
  using namespace DriverDetails;
  // The vendor string alone doesn't decide a row. The Tegra row is told from desktop NVIDIA
  // although both name the same vendor, and Intel's open source vendor string counts as Mesa with
  // the i965 driver. The family comes from the renderer, as with HD Graphics 4000 and Sandybridge.
  // The llvmpipe rows put core, compatibility and ES wording ahead of the Mesa number, which must
  // be found in each.
  const Case cases[] = {
      {"NVIDIA Corporation", "GeForce GTX 1080/PCIe/SSE2", "4.6.0 NVIDIA 535.54", VENDOR_NVIDIA,
       DRIVER_NVIDIA, FAMILY_UNKNOWN, 53554},
      {"NVIDIA Corporation", "NVIDIA Tegra", "OpenGL ES 3.2 NVIDIA 34.1", VENDOR_TEGRA,
       DRIVER_NVIDIA, FAMILY_UNKNOWN, 0},
      {"Intel", "Intel(R) UHD Graphics 630", "4.6.0 - Build 27.20.100.8681", VENDOR_INTEL,
       DRIVER_INTEL, FAMILY_UNKNOWN, 272100.8681},
      {"Intel", "Intel HD Graphics 4000", "4.0.0 - Build 10.18.10.3907", VENDOR_INTEL, DRIVER_INTEL,
       FAMILY_INTEL_IVY, 101810.3907},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.6 (Core Profile) Mesa 23.1.4", VENDOR_MESA,
       DRIVER_UNKNOWN, FAMILY_UNKNOWN, 2314},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "OpenGL ES 3.2 Mesa 22.3.6", VENDOR_MESA,
       DRIVER_UNKNOWN, FAMILY_UNKNOWN, 2236},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6",
       VENDOR_MESA, DRIVER_UNKNOWN, FAMILY_UNKNOWN, 2236},
      {"Intel Open Source Technology Center", "Mesa DRI Intel(R) Sandybridge Mobile",
       "3.3 (Core Profile) Mesa 11.1.0", VENDOR_MESA, DRIVER_I965, FAMILY_INTEL_SANDY, 1110},
      {"X.Org", "AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)",
       "4.6 (Core Profile) Mesa 22.3.6", VENDOR_MESA, DRIVER_R600, FAMILY_UNKNOWN, 2236},
      {"nouveau", "NV124", "4.3 (Core Profile) Mesa 9.1.5", VENDOR_MESA, DRIVER_NOUVEAU,
       FAMILY_UNKNOWN, 915},
      {"Qualcomm", "Adreno (TM) 650", "OpenGL ES 3.2 V@0502.0", VENDOR_QUALCOMM, DRIVER_QUALCOMM,
       FAMILY_UNKNOWN, 502},
      {"Imagination Technologies", "PowerVR Rogue GE8320", "OpenGL ES 3.2 build 1.13@5776728",
       VENDOR_IMGTEC, DRIVER_IMGTEC, FAMILY_UNKNOWN, 113.5776728},
      {"Vivante Corporation", "GC7000", "OpenGL ES 3.1", VENDOR_VIVANTE, DRIVER_VIVANTE,
       FAMILY_UNKNOWN, 0},
      {"Someone Else", "Something", "3.3", VENDOR_UNKNOWN, DRIVER_UNKNOWN, FAMILY_UNKNOWN, 0},
  };
  for (const Case& c : cases)
  {
    // No context is needed here, because the three strings in g_ogl_config stand in for what a
    // driver would report.
    g_ogl_config.glVendor = c.vendor;
    g_ogl_config.glRenderer = c.renderer;
    g_ogl_config.glVersion = c.version;
    OGL::InitDriverDetails();
    SCOPED_TRACE(c.version);
    EXPECT_EQ(DriverDetails::GetVendor(), c.expected_vendor);
    EXPECT_EQ(DriverDetails::GetDriver(), c.expected_driver);
    EXPECT_EQ(DriverDetails::GetFamily(), c.expected_family);
    // Fractions such as .8681 have no exact binary form, so the comparison allows a small
    // tolerance.
    EXPECT_NEAR(DriverDetails::GetVersion(), c.expected_version, 1e-6);
  }
  // The old Mesa of the nouveau row has the broken-driver bug.
  g_ogl_config.glVendor = "nouveau";
  g_ogl_config.glRenderer = "NV124";
  g_ogl_config.glVersion = "4.3 (Compatibility Profile) Mesa 9.1.5";
  OGL::InitDriverDetails();
  EXPECT_TRUE(DriverDetails::HasBug(DriverDetails::BUG_BROKEN_DRIVER));
  // The probes of later tests ask the bugs of the identity recorded last.
  g_ogl_config = {};
  // Clearing g_ogl_config leaves the recorded identity untouched, since DriverDetails keeps its
  // own; this call replaces it with an unknown one.
  DriverDetails::Init(DriverDetails::API_OPENGL, VENDOR_UNKNOWN, DRIVER_UNKNOWN, 0, FAMILY_UNKNOWN,
                      "");
}

namespace
{
// GL entry points take no user pointer, so the fakes read their answers from these statics.
std::vector<GLint> s_colour_samples;
// Zero means the fake reports the real length of s_colour_samples; any other value, negative ones
// included, is reported in its place.
GLint s_count_override = 0;
GLint s_max_samples = 0;

// The target and format are ignored, so colour and depth queries get the same answer.
void APIENTRY FakeInternalformativ(GLenum, GLenum, GLenum name, GLsizei size, GLint* out)
{
  if (name == GL_NUM_SAMPLE_COUNTS)
  {
    *out = s_count_override != 0 ? s_count_override : static_cast<GLint>(s_colour_samples.size());
    return;
  }
  // The copy stops at the shorter of the caller's buffer and the list, so a count that disagrees
  // with the list can't overrun either.
  for (GLsizei i = 0; i < size && i < static_cast<GLsizei>(s_colour_samples.size()); ++i)
    out[i] = s_colour_samples[static_cast<std::size_t>(i)];
}

void APIENTRY FakeIntegerv(GLenum name, GLint* out)
{
  // For other names the output is left unwritten, and the caller keeps whatever its variable held.
  if (name == GL_MAX_COLOR_TEXTURE_SAMPLES || name == GL_MAX_SAMPLES)
    *out = s_max_samples;
}

// Swaps two entry points for fakes for one scope.
class FakeSampleQueries
{
public:
  // The entry points are plain function pointers, so the present values are saved first and can be
  // restored even if no context has loaded them.
  FakeSampleQueries() : m_format(glGetInternalformativ), m_integer(glGetIntegerv)
  {
    glGetInternalformativ = FakeInternalformativ;
    glGetIntegerv = FakeIntegerv;
  }
  // The count override is reset too, but s_colour_samples and s_max_samples keep their values, so
  // a test has to set the ones it relies on.
  ~FakeSampleQueries()
  {
    glGetInternalformativ = m_format;
    glGetIntegerv = m_integer;
    s_count_override = 0;
  }

private:
  decltype(glGetInternalformativ) m_format;
  decltype(glGetIntegerv) m_integer;
};
} // namespace

TEST(OGLConfigTest, AntiAliasingModes)
{
  FakeSampleQueries fake;
  // With the first argument false the list is just mode 1.
  EXPECT_EQ(OGL::QueryAAModes(false, true), std::vector<u32>{1});

  // With the second argument true the modes come from the driver's list. It is given in descending
  // order here, and the result is ascending with 1 put in front.
  s_colour_samples = {8, 4, 2};
  EXPECT_EQ(OGL::QueryAAModes(true, true), (std::vector<u32>{1, 2, 4, 8}));

  struct Case
  {
    GLint max;
    std::vector<u32> modes;
  };
  // With the second argument false only a maximum is known, and the expected modes are that
  // maximum halved down to 1. A maximum of 6 gives 6, 3 and 1, since 3 / 2 is 1 in integers; a
  // maximum of 0 still gives mode 1.
  const Case cases[] = {{8, {1, 2, 4, 8}}, {6, {1, 3, 6}}, {16, {1, 2, 4, 8, 16}},
                        {4, {1, 2, 4}},    {2, {1, 2}},    {1, {1}},
                        {0, {1}}};
  for (const Case& c : cases)
  {
    s_max_samples = c.max;
    EXPECT_EQ(OGL::QueryAAModes(true, false), c.modes) << c.max;
  }
}

TEST(OGLConfigTest, NegativeAndUnsortedSampleCountsAreReportedAndNeverSizeTheList)
{
  FakeSampleQueries fake;
  AlertRecorder alerts;
  s_colour_samples = {8, 4, 2};
  // Converted to an unsigned size, -3 would ask for an enormous list, so the result has to fall
  // back to mode 1 alone.
  s_count_override = -3;
  EXPECT_EQ(OGL::QueryAAModes(true, true), std::vector<u32>{1});
  EXPECT_TRUE(alerts.Saw("negative GL_NUM_SAMPLE_COUNTS for colors does not make sense: -3"));
  EXPECT_TRUE(alerts.Saw("negative GL_NUM_SAMPLE_COUNTS for depth does not make sense: -3"));
  // The alert has to carry the name of a function, and either of these two is accepted.
  EXPECT_TRUE(alerts.Saw("PopulateConfig") || alerts.Saw("SampleCounts"));

  // Earlier alerts are dropped so that the check below can only match one raised by the unsorted
  // list.
  alerts.clear();
  s_count_override = 0;
  s_colour_samples = {2, 8, 4};
  // An unsorted list is reported but still used: 2, 8, 4 comes out in ascending order.
  EXPECT_EQ(OGL::QueryAAModes(true, true), (std::vector<u32>{1, 2, 4, 8}));
  EXPECT_TRUE(alerts.Saw("GPU driver didn't return sorted color AA modes: [2, 8, 4]"));
}

namespace
{
// The driver's extension list without one name. This Mesa refuses to hide
// GL_ARB_sampler_objects through MESA_EXTENSION_OVERRIDE, so the list is filtered on its way to
// the loader.
class HidingContext final : public GLContext
{
public:
  // The wrapper keeps a reference to the real context and the bare pointer to the name, so both
  // must outlive it. It copies the GL mode because callers ask the wrapper for it, not the real
  // context.
  HidingContext(GLContext& real, const char* hidden) : m_real(real)
  {
    m_opengl_mode = real.GetMode();
    s_hidden = hidden;
    s_real_stringi =
        reinterpret_cast<decltype(s_real_stringi)>(real.GetFuncAddress("glGetStringi"));
  }
  void* GetFuncAddress(const std::string& name) override
  {
    // Only the lookup of glGetStringi is diverted; other entry points are still the driver's own.
    if (name == "glGetStringi")
      return reinterpret_cast<void*>(&Stringi);
    return m_real.GetFuncAddress(name);
  }

private:
  // The hidden name is replaced by an unknown one instead of being left out, so the number of
  // extensions the driver reports still matches the indices. A null from the driver is passed on
  // unchanged.
  static const GLubyte* APIENTRY Stringi(GLenum name, GLuint index)
  {
    const GLubyte* text = s_real_stringi(name, index);
    if (text && std::string(reinterpret_cast<const char*>(text)) == s_hidden)
      return reinterpret_cast<const GLubyte*>("GL_hidden_by_test");
    return text;
  }

  // These are static because Stringi is handed out as a plain function pointer and has no object
  // to read from. A second wrapper would overwrite them, so only one can be in use at a time.
  static inline const char* s_hidden = nullptr;
  static inline const GLubyte*(APIENTRYP s_real_stringi)(GLenum, GLuint) = nullptr;
  GLContext& m_real;
};
} // namespace

// Mesa's overrides are read once per process: these run again in a child with them set.
TEST(OGLConfigTest, MissingSamplerObjectsGiveOneAlertAndFalse)
{
  // In the parent this branch starts the same test in a child and judges it by exit status; the
  // child skips the branch and runs the body. Version 3.2 matters because sampler objects became
  // core in GL 3.3, so here support rests on the extension name.
  if (!InGLChild())
  {
    const GLChildResult child =
        RunTestInChild("OGLConfigTest.MissingSamplerObjectsGiveOneAlertAndFalse",
                       {{"MESA_GL_VERSION_OVERRIDE", "3.2"}});
    EXPECT_EQ(child.status, 0) << child.out;
    return;
  }
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  HidingContext hiding(gl.Context(), "GL_ARB_sampler_objects");
  AlertRecorder alerts;
  EXPECT_FALSE(OGL::FillBackendInfo(hiding));
  // Versions are encoded as major * 100 + minor * 10, so 3.2 is 320.
  EXPECT_EQ(GLExtensions::Version(), 320u);
  EXPECT_FALSE(GLExtensions::Supports("GL_ARB_sampler_objects"));
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("GPU: OGL ERROR: Need GL_ARB_sampler_objects."));
  // Every probe still ran.
  EXPECT_EQ(g_ogl_config.eGLSLVersion, OGL::Glsl150);
  // The extension list is global and was loaded through the filter; loading it again from the real
  // context brings the hidden name back.
  EXPECT_TRUE(GLExtensions::Init(gl.Context()));
}

TEST(OGLConfigTest, WithoutBufferStorageOrPinnedMemory)
{
  // Buffer storage became core in GL 4.4, so the child is held at 4.3 and has the extension
  // removed as well.
  if (!InGLChild())
  {
    const GLChildResult child = RunTestInChild(
        "OGLConfigTest.WithoutBufferStorageOrPinnedMemory",
        {{"MESA_GL_VERSION_OVERRIDE", "4.3"},
         {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_buffer_storage -GL_AMD_pinned_memory"}});
    EXPECT_EQ(child.status, 0) << child.out;
    return;
  }
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  EXPECT_EQ(GLExtensions::Version(), 430u);
  // On-screen messages are global, so old ones are cleared to keep them from satisfying the
  // searches below.
  OSD::ClearMessages();
  ASSERT_TRUE(OGL::FillBackendInfo(gl.Context(), &Core::System::GetInstance().GetVideoConsole()));
  EXPECT_EQ(g_ogl_config.eGLSLVersion, OGL::Glsl430);
  EXPECT_FALSE(g_ogl_config.bSupportsBufferStorage);
  EXPECT_FALSE(g_ogl_config.bSupportsPinnedMemory);
  const std::vector<std::string> messages = OSD::GetMessageTexts();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Your OpenGL driver does not support ARB_buffer_storage."),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "This device's performance may be poor."),
            messages.end());
}

// The probe against glxinfo's view of the same driver (GLX on Xvfb, llvmpipe's core profile).
TEST(OGLConfigTest, FlagsAgreeWithGlxinfo)
{
  if (!VirtualDisplay::Available("glxinfo"))
    GTEST_SKIP() << "Xvfb or glxinfo is not installed";
  VirtualDisplay screen;
  ASSERT_FALSE(screen.Name().empty());
  const TestPeer::PeerResult glxinfo =
      TestPeer::RunCommand("DISPLAY=" + screen.Name() + " glxinfo 2>/dev/null");
  ASSERT_EQ(glxinfo.status, 0);
  const std::string& out = glxinfo.out;
  // glxinfo prints separate lists for other profiles, so only the core profile's section is
  // compared.
  const std::size_t core = out.find("OpenGL core profile extensions:");
  ASSERT_NE(core, std::string::npos) << out;
  const std::size_t core_end = out.find("\nOpenGL version string", core);
  const std::string core_list = out.substr(core, core_end - core);
  // Whole words are compared once the trailing comma is gone. A plain search for
  // GL_ARB_texture_storage would also hit GL_ARB_texture_storage_multisample.
  const auto listed = [&](const std::string& name)
  {
    std::istringstream words(core_list);
    for (std::string word; words >> word;)
    {
      if (!word.empty() && word.back() == ',')
        word.pop_back();
      if (word == name)
        return true;
    }
    return false;
  };
  EXPECT_NE(out.find("OpenGL core profile shading language version string: 4.50"),
            std::string::npos);

  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  ASSERT_TRUE(OGL::FillBackendInfo(gl.Context()));
  EXPECT_EQ(g_ogl_config.eGLSLVersion, OGL::Glsl450);
  struct Flag
  {
    const char* extension;
    bool probed;
  };
  // The flags are copied when the table is built, so it has to come after the probe.
  const Flag flags[] = {
      {"GL_AMD_pinned_memory", g_ogl_config.bSupportsPinnedMemory},
      {"GL_ARB_buffer_storage", g_ogl_config.bSupportsBufferStorage},
      {"GL_ARB_texture_multisample", g_ogl_config.bSupportsMSAA},
      {"GL_ARB_viewport_array", g_ogl_config.bSupportsViewportArray},
      {"GL_KHR_debug", g_ogl_config.bSupportsDebugOutput},
      {"GL_ARB_conservative_depth", g_ogl_config.bSupportsConservativeDepth},
      {"GL_EXT_texture_filter_anisotropic", g_ogl_config.bSupportsAnisotropicFiltering},
      {"GL_ARB_shader_image_load_store", g_ogl_config.bSupportsImageLoadStore},
      {"GL_ARB_clip_control", g_backend_info.bSupportsClipControl},
      {"GL_ARB_blend_func_extended", g_backend_info.bSupportsDualSourceBlend},
      {"GL_ARB_gpu_shader5", g_backend_info.bSupportsGSInstancing},
      {"GL_ARB_shading_language_420pack", g_backend_info.bSupportsBindingLayout},
      {"GL_ARB_depth_clamp", g_backend_info.bSupportsDepthClamp},
      {"GL_EXT_texture_compression_s3tc", g_backend_info.bSupportsS3TCTextures},
      {"GL_ARB_texture_compression_bptc", g_backend_info.bSupportsBPTCTextures},
      {"GL_ARB_draw_elements_base_vertex", g_ogl_config.bSupportsBaseVertex},
  };
  for (const Flag& flag : flags)
    EXPECT_EQ(flag.probed, listed(flag.extension)) << flag.extension;
  EXPECT_EQ(g_ogl_config.bSupportsShaderSubgroups, listed("GL_KHR_shader_subgroup"));
}

// MESA_GL_VERSION_OVERRIDE caps the core versions llvmpipe offers, so the context comes from a
// later entry of the version list and the probe takes the older paths.
TEST(OGLConfigTest, OlderCoreVersionsByOverride)
{
  struct Case
  {
    const char* version;
    u32 number;
    OGL::GlslVersion glsl;
  };
  // The GLSL version doesn't simply follow the GL version: 4.2 and 4.0 both expect Glsl400, and GL
  // 3.2 goes with GLSL 1.50.
  static constexpr Case cases[] = {{"4.3", 430, OGL::Glsl430},
                                   {"4.2", 420, OGL::Glsl400},
                                   {"4.0", 400, OGL::Glsl400},
                                   {"3.3", 330, OGL::Glsl330},
                                   {"3.2", 320, OGL::Glsl150}};
  // The parent starts one child per row, and each child finds its own row again from the variable
  // the parent set.
  if (!InGLChild())
  {
    for (const Case& c : cases)
    {
      const GLChildResult child = RunTestInChild("OGLConfigTest.OlderCoreVersionsByOverride",
                                                 {{"MESA_GL_VERSION_OVERRIDE", c.version}});
      EXPECT_EQ(child.status, 0) << c.version << "\n" << child.out;
    }
    return;
  }
  // The variable must be set in any child that gets here, as a std::string can't be built from a
  // null pointer.
  const std::string version = std::getenv("MESA_GL_VERSION_OVERRIDE");
  const Case* expected = nullptr;
  for (const Case& c : cases)
  {
    if (version == c.version)
      expected = &c;
  }
  ASSERT_NE(expected, nullptr);
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  EXPECT_EQ(GLExtensions::Version(), expected->number);
  ASSERT_TRUE(OGL::FillBackendInfo(gl.Context()));
  EXPECT_EQ(g_ogl_config.eGLSLVersion, expected->glsl);
  // Texture storage is core from 4.2 and compute shaders from 4.3. From there the flag must be on
  // whatever the extension list says; below that it has to follow the list.
  EXPECT_EQ(g_ogl_config.bSupportsTextureStorage,
            expected->number >= 420 || GLExtensions::Supports("GL_ARB_texture_storage"));
  EXPECT_EQ(g_backend_info.bSupportsComputeShaders,
            expected->number >= 430 || GLExtensions::Supports("GL_ARB_compute_shader"));
  // Geometry shaders are core since 3.2, the lowest row, so they are expected in each child.
  EXPECT_TRUE(g_backend_info.bSupportsGeometryShaders);
}

namespace
{
decltype(glGetIntegerv) s_real_integerv = nullptr;
// Only the sample count is falsified; other queries reach the driver, so the rest of the probe
// sees real values.
void APIENTRY MultisampledDefaultFramebuffer(GLenum name, GLint* out)
{
  if (name == GL_SAMPLES)
    *out = 4;
  else
    s_real_integerv(name, out);
}
} // namespace

TEST(OGLConfigTest, AMultisampledDefaultFramebufferRefusesTheBackend)
{
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  // The real pointer has to be saved before the swap, or the fake would forward to itself without
  // end.
  s_real_integerv = glGetIntegerv;
  glGetIntegerv = MultisampledDefaultFramebuffer;
  AlertRecorder alerts;
  EXPECT_FALSE(OGL::PopulateConfig(gl.Context()));
  // The entry point is restored before the assertion below, which returns from the test on failure
  // and would otherwise leave the fake in place for later tests.
  glGetIntegerv = s_real_integerv;
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("(MSAA with 4 samples found on default framebuffer)"));
}
