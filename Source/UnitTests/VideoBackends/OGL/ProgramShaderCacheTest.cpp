/*
 * Checks shader header generation for each GLSL level, the dumping of failed compiles, and the
 * sharing, relinking and binding of linked programs. The global backend configuration is the input
 * to much of this, so the base fixture saves it before a test and puts it back afterwards. A
 * second fixture adds a context and starts the cache on it, and shuts the cache down while that
 * context still exists. Tests with threads give each worker a shared context of its own, make it
 * current on the worker, clear it there, and destroy it only after the join.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/GL/GLExtensions/GLFunctions.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLMain.h"
#include "VideoBackends/OGL/OGLShader.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace
{
using OGL::ProgramShaderCache;

// Uses what the header gives: the binding macros, a constant block, a sampler array and the
// HLSL-style names.
// The reference front end takes no uniform blocks below GLSL 1.40 even with the extension the
// header enables there, so GLSL 1.30 gets a plain uniform.
constexpr const char* kFragmentBody = R"(
#if __VERSION__ >= 140
UBO_BINDING(std140, 1) uniform PSBlock { float4 tint; };
#else
uniform float4 tint;
#endif
SAMPLER_BINDING(0) uniform sampler2DArray samp[1];
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  float4 texel = texture(samp[0], float3(0.5, 0.5, 0.0));
  ocol0 = float4(frac(1.25), lerp(0.0, 1.0, 0.5), texel.b, tint.a);
}
)";

// The position comes from the vertex number alone: 0 gives (-1, -1), 1 gives (1, -1) and 2 gives
// (-1, 1). No vertex format is needed, so the tests can pass null for it.
constexpr const char* kVertexBody = R"(
void main()
{
  float2 corner = float2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
  gl_Position = float4(corner, 0.0, 1.0);
}
)";

// Reads no uniforms or textures, so linking it with the vertex shader depends on nothing else
// being set up.
constexpr const char* kPixelBody = R"(
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main() { ocol0 = float4(1.0, 0.5, 0.25, 1.0); }
)";

// Tells MakeContext which options to ask for; desktop GLSL and GLSL ES need different contexts.
enum class ContextKind
{
  Compatibility,
  Core,
  ES,
};

struct Level
{
  // Cast to OGL::GlslVersion in ConfigureFor, so it must be that enumeration's numeric value.
  u32 level;
  ContextKind context;
};

// The driver of each level as a plausible one would report it.
void ConfigureFor(u32 level)
{
  // Relies on the ES versions being numbered after the desktop ones, so one comparison separates
  // the two families.
  const bool es = level >= OGL::GlslEs300;
  // Both structures are reset first, so no flag set for an earlier level survives into this one.
  OGL::g_ogl_config = {};
  g_backend_info = {};
  OGL::g_ogl_config.bIsES = es;
  OGL::g_ogl_config.eGLSLVersion = static_cast<OGL::GlslVersion>(level);
  OGL::g_ogl_config.bSupportsMSAA = true;
  g_backend_info.bSupportsDualSourceBlend = true;
  if (!es)
  {
    // Each feature switches on at a level and stays on above it. GLSL 4.00, for example, gets
    // explicit locations and early depth tests but no binding layout, which waits for 4.30.
    OGL::g_ogl_config.bSupportsExplicitAttribLocation = level >= OGL::Glsl330;
    OGL::g_ogl_config.bSupportsImageLoadStore = level >= OGL::Glsl430;
    OGL::g_ogl_config.bSupportsConservativeDepth = level >= OGL::Glsl400;
    g_backend_info.bSupportsBindingLayout = level >= OGL::Glsl430;
    g_backend_info.bSupportsEarlyZ = level >= OGL::Glsl400;
    g_backend_info.bSupportsFragmentStoresAndAtomics = level >= OGL::Glsl430;
    g_backend_info.bSupportsGSInstancing = level >= OGL::Glsl400;
    g_backend_info.bSupportsSSAA = level >= OGL::Glsl400;
    // Texel buffers in shaders begin with GLSL 1.40.
    g_backend_info.bSupportsPaletteConversion = level >= OGL::Glsl140;
    g_backend_info.bSupportsCoarseDerivatives = level >= OGL::Glsl450;
    g_backend_info.bSupportsTextureQueryLevels = level >= OGL::Glsl430;
  }
  else
  {
    // ES has the locations in the language, not through the desktop extension.
    OGL::g_ogl_config.bSupportsImageLoadStore = level >= OGL::GlslEs310;
    // Three cases: ES 3.20 has the feature in the core, ES 3.10 takes it from an extension, and ES
    // 3.00 goes without.
    OGL::g_ogl_config.eTextureBuffer = level == OGL::GlslEs320   ? OGL::EsTexbufCore
                                       : level == OGL::GlslEs310 ? OGL::EsTexbufOes
                                                                 : OGL::EsTexbufNone;
    OGL::g_ogl_config.eTextureStorageMultisample = level == OGL::GlslEs320   ? OGL::TexStorageCore
                                                   : level == OGL::GlslEs310 ? OGL::TexStorageOes
                                                                             : OGL::TexStorageNone;
    g_backend_info.bSupportsBindingLayout = level >= OGL::GlslEs310;
    g_backend_info.bSupportsEarlyZ = level >= OGL::GlslEs310;
    g_backend_info.bSupportsPaletteConversion = level >= OGL::GlslEs310;
  }
}

std::unique_ptr<GLTestContext> MakeContext(ContextKind kind)
{
  GLTestContext::Options options;
  // This is true for ES as well; what tells the ES context apart is the second option.
  options.core = kind != ContextKind::Compatibility;
  options.prefer_gles = kind == ContextKind::ES;
  return std::make_unique<GLTestContext>(options);
}

// Tests may overwrite the three globals freely, since the copies taken in SetUp are written back
// after each one, including after a failed assertion.
class ProgramShaderCacheTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_config = OGL::g_ogl_config;
    m_saved_info = g_backend_info;
    m_saved_backend = g_video_backend;
  }
  void TearDown() override
  {
    OGL::g_ogl_config = m_saved_config;
    g_backend_info = m_saved_info;
    // A test may have pointed this at a backend on its own stack, which is gone by now, so the
    // pointer has to be replaced before anything else uses it.
    g_video_backend = m_saved_backend;
  }

private:
  OGL::VideoConfig m_saved_config;
  BackendInfo m_saved_info;
  VideoBackendBase* m_saved_backend = nullptr;
};

// The backend's cache on a core context of its own, as the backend starts it.
class ProgramShaderCacheGLTest : public ProgramShaderCacheTest
{
protected:
  void SetUp() override
  {
    // The base must save the globals first, because FillBackendInfo below overwrites them with
    // what the driver reports.
    ProgramShaderCacheTest::SetUp();
    m_gl = std::make_unique<GLTestContext>();
    ForgetDriverDetails();
    ASSERT_TRUE(m_gl->Ok());
    ASSERT_TRUE(OGL::FillBackendInfo(m_gl->Context()));
    ProgramShaderCache::Init();
  }
  void TearDown() override
  {
    // The cache owns GL objects, so it goes while the context still exists. The error check
    // follows, so that it covers the shutdown too, and the globals are restored last.
    ProgramShaderCache::Shutdown();
    if (m_gl)
      m_gl->ExpectNoErrors();
    m_gl.reset();
    ProgramShaderCacheTest::TearDown();
  }

  // The caller owns the shader. Tests keep it in a local, so it is destroyed at the end of the
  // test body, before TearDown shuts the cache down.
  std::unique_ptr<OGL::OGLShader> Compile(ShaderStage stage, const char* body)
  {
    return OGL::OGLShader::CreateFromSource(stage, body, nullptr, "");
  }

  std::unique_ptr<GLTestContext> m_gl;
};
} // namespace

TEST_F(ProgramShaderCacheTest, EachLevelHasItsVersionLine)
{
  const char* lines[] = {"#version 130",    "#version 140",    "#version 150",   "#version 330",
                         "#version 400",    "#version 430",    "#version 450",   "#version 300 es",
                         "#version 310 es", "#version 320 es", "#version ERROR", "#version ERROR"};
  for (u32 level = 0; level < std::size(lines); ++level)
  {
    // Index 10 is the first value past the known versions and index 11 is swapped for 0xFFFF, far
    // outside. Both must give the error line and not read beyond a table.
    OGL::g_ogl_config.eGLSLVersion = static_cast<OGL::GlslVersion>(level == 11 ? 0xFFFF : level);
    EXPECT_EQ(ProgramShaderCache::GetGLSLVersionString(), lines[level]) << level;
  }
}

// Every level's header, with what a driver of that level supports, is valid GLSL to the
// reference front end and to llvmpipe at that level.
TEST_F(ProgramShaderCacheTest, TheHeaderOfEveryLevelCompilesAtItsLevel)
{
  // The numbers follow the version lines tested above: 0 is GLSL 1.30, 7 is ES 3.00. The first
  // gets a compatibility context because core profiles guarantee GLSL only from 1.40 on.
  const Level levels[] = {
      {0, ContextKind::Compatibility},
      {1, ContextKind::Core},
      {2, ContextKind::Core},
      {3, ContextKind::Core},
      {4, ContextKind::Core},
      {5, ContextKind::Core},
      {6, ContextKind::Core},
      {7, ContextKind::ES},
      {8, ContextKind::ES},
      {9, ContextKind::ES},
  };
  // The validator is optional. Without it, the compile on a real context further down is still a
  // check of every level.
  const bool have_validator = TestPeer::ProgramOnPath("glslangValidator");
  TestPeer::ScratchDir scratch;
  for (const Level& level : levels)
  {
    SCOPED_TRACE(level.level);
    ConfigureFor(level.level);
    // The header is built from the configuration, so it has to be made again after each
    // ConfigureFor call.
    ProgramShaderCache::CreateHeader();
    const std::string text = ProgramShaderCache::GetHeader() + kFragmentBody;

    if (have_validator)
    {
      // The validator takes the shader stage from the file extension, so the name must end in
      // .frag.
      const std::string file = scratch.File(fmt::format("level{}.frag", level.level));
      ASSERT_TRUE(File::WriteStringToFile(file, text));
      const TestPeer::PeerResult result = TestPeer::RunProgram({"glslangValidator", file});
      EXPECT_EQ(result.status, 0) << result.out << text;
    }

    // A new context for each level, gone at the end of the pass, so no GL state or error carries
    // over to the next one.
    std::unique_ptr<GLTestContext> gl = MakeContext(level.context);
    ASSERT_TRUE(gl->Ok());
    // Only the body is passed, as the cache puts the header in front itself. The text assembled
    // above serves the validator and the failure message.
    const u32 shader = ProgramShaderCache::CompileSingleShader(GL_FRAGMENT_SHADER, kFragmentBody);
    EXPECT_NE(shader, 0u) << text;
    glDeleteShader(shader);
    gl->ExpectNoErrors();
  }
}

// A shader that does not compile is dumped with the driver's log and reported; failures on
// several threads at once each get a dump of their own. In a child, so that the numbering
// starts at 0.
TEST_F(ProgramShaderCacheTest, EveryFailedShaderIsDumpedUnderItsOwnNumber)
{
  // The parent only starts this same test by name in a new process and checks its exit status. In
  // the child InGLChild is true, and the rest of the body runs there.
  if (!InGLChild())
  {
    const GLChildResult child =
        RunTestInChild("ProgramShaderCacheTest.EveryFailedShaderIsDumpedUnderItsOwnNumber", {});
    EXPECT_EQ(child.status, 0) << child.out;
    return;
  }
  TestPeer::ScratchDir scratch;
  // The trailing slash matters, because file names are appended to this folder directly.
  const std::string dump_folder = scratch.File("Dump") + "/";
  std::filesystem::create_directories(dump_folder);
  const std::string saved_dump = File::GetUserPath(File::D_DUMP_IDX);
  File::SetUserPath(File::D_DUMP_IDX, dump_folder);
  OGL::VideoBackend backend;
  // The dump is expected to end with the backend's name, so a backend has to be in place before
  // the first failure.
  g_video_backend = &backend;

  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  ASSERT_TRUE(OGL::FillBackendInfo(gl.Context()));
  ProgramShaderCache::CreateHeader();
  AlertRecorder alerts;

  const char* bad_code = "void main() { undeclared_value = 1.0; }\n";
  EXPECT_EQ(ProgramShaderCache::CompileSingleShader(GL_FRAGMENT_SHADER, bad_code), 0u);
  const std::string first = dump_folder + "bad_ps_OGL_0.txt";
  std::string dump;
  ASSERT_TRUE(File::ReadFileToString(first, dump));
  // Searching backwards from position 0 can match only at the very start, so this means that the
  // dump begins with the header followed by the code.
  EXPECT_EQ(dump.rfind(ProgramShaderCache::GetHeader() + bad_code, 0), 0u);
  EXPECT_NE(dump.find("undeclared_value"), std::string::npos);
  EXPECT_NE(dump.find("error"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nOrvex Version: "), std::string::npos);
  EXPECT_TRUE(dump.ends_with("\nVideo Backend: OpenGL")) << dump;
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_NE(alerts.texts()[0].find("Failed to compile ps shader: " + first), std::string::npos);
  // The alert must name the renderer, so this test expects to run on Mesa's software driver.
  EXPECT_NE(alerts.texts()[0].find("llvmpipe"), std::string::npos);

  // Four workers, each on a context that shares the main one's objects.
  constexpr int kWorkers = 4;
  std::vector<std::unique_ptr<GLContext>> contexts;
  for (int i = 0; i < kWorkers; ++i)
  {
    // Contexts are created on the main thread, before any worker starts, while the one they share
    // with is available.
    contexts.push_back(gl.Context().CreateSharedContext());
    ASSERT_NE(contexts.back(), nullptr);
  }
  std::latch start(kWorkers);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
  {
    workers.emplace_back(
        [&, i]
        {
          if (!contexts[i]->MakeCurrent())
            return;
          // Each worker makes its context current first and then waits for the others, so the
          // compiles begin together and compete for dump numbers.
          start.arrive_and_wait();
          if (ProgramShaderCache::CompileSingleShader(GL_VERTEX_SHADER, bad_code) == 0)
            ++failures;
          // The context is released on the thread that used it, so that the main thread can
          // destroy it after the join.
          contexts[i]->ClearCurrent();
        });
  }
  for (std::thread& worker : workers)
    worker.join();
  EXPECT_EQ(failures, kWorkers);
  // One counter serves all stages: the fragment shader above took 0, so the four vertex shader
  // dumps must be 1 to 4. Which worker gets which number is left open.
  for (int number = 1; number <= kWorkers; ++number)
    EXPECT_TRUE(File::Exists(fmt::format("{}bad_vs_OGL_{}.txt", dump_folder, number))) << number;
  EXPECT_EQ(alerts.texts().size(), 1u + kWorkers);

  contexts.clear();
  // The compiler's reports of the failures, expected here.
  gl.Errors().Take();
  File::SetUserPath(File::D_DUMP_IDX, saved_dump);
}

// Both threads link the same three shaders at once: one program survives, held twice.
TEST_F(ProgramShaderCacheGLTest, TwoThreadsLinkingOneKeyShareOneProgram)
{
  auto vs = Compile(ShaderStage::Vertex, kVertexBody);
  auto ps = Compile(ShaderStage::Pixel, kPixelBody);
  ASSERT_TRUE(vs && ps);
  // Compared as a difference, because the cache may already hold programs of its own after Init.
  const std::size_t programs_before = ProgramShaderCache::GetPipelineProgramCount();

  std::array<std::unique_ptr<GLContext>, 2> contexts{m_gl->Context().CreateSharedContext(),
                                                     m_gl->Context().CreateSharedContext()};
  ASSERT_TRUE(contexts[0] && contexts[1]);
  // Each worker writes only its own slot and the main thread reads after the joins, so the array
  // needs no lock.
  std::array<OGL::PipelineProgram*, 2> results{};
  std::latch start(2);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i)
  {
    workers.emplace_back(
        [&, i]
        {
          if (!contexts[i]->MakeCurrent())
            return;
          ProgramShaderCache::SetOnSharedContext(true);
          start.arrive_and_wait();
          // The nulls say that there is no vertex format, no geometry shader and no cached binary,
          // so both threads ask for the same key.
          results[i] = ProgramShaderCache::GetPipelineProgram(nullptr, vs.get(), nullptr, ps.get(),
                                                              nullptr, 0);
          contexts[i]->ClearCurrent();
        });
  }
  for (std::thread& worker : workers)
    worker.join();
  // The worker contexts go before the checks, which shows that the program outlives the context it
  // was linked on.
  contexts = {};

  ASSERT_NE(results[0], nullptr);
  EXPECT_EQ(results[0], results[1]);
  // Each caller holds one reference and must give back exactly one, even though both have the same
  // pointer.
  EXPECT_EQ(results[0]->reference_count, 2u);
  EXPECT_EQ(ProgramShaderCache::GetPipelineProgramCount(), programs_before + 1);
  EXPECT_EQ(results[0]->key.vertex_shader_id, vs->GetID());
  EXPECT_EQ(results[0]->key.geometry_shader_id, 0u);

  // The program linked on a worker runs on the main context.
  GLint linked = GL_FALSE;
  glGetProgramiv(results[0]->shader.glprogid, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);

  // The first release leaves one reference and the program stays in the cache. The second takes it
  // to zero and removes it, after which neither pointer may be used.
  ProgramShaderCache::ReleasePipelineProgram(results[0]);
  EXPECT_EQ(ProgramShaderCache::GetPipelineProgramCount(), programs_before + 1);
  ProgramShaderCache::ReleasePipelineProgram(results[1]);
  EXPECT_EQ(ProgramShaderCache::GetPipelineProgramCount(), programs_before);
}

// Links take turns only over a shader object they share: while one program's vertex shader is
// being linked, a program without it links on another context, and the one that shares it waits.
TEST_F(ProgramShaderCacheGLTest, OnlyLinksSharingAShaderObjectTakeTurns)
{
  // The two vertex shaders have the same source but are separate objects, and the lock belongs to
  // the object, not to the text.
  auto shared_vs = Compile(ShaderStage::Vertex, kVertexBody);
  auto other_vs = Compile(ShaderStage::Vertex, kVertexBody);
  auto ps = Compile(ShaderStage::Pixel, kPixelBody);
  auto other_ps = Compile(ShaderStage::Pixel, kPixelBody);
  ASSERT_TRUE(shared_vs && other_vs && ps && other_ps);

  std::array<std::unique_ptr<GLContext>, 2> contexts{m_gl->Context().CreateSharedContext(),
                                                     m_gl->Context().CreateSharedContext()};
  ASSERT_TRUE(contexts[0] && contexts[1]);
  std::array<OGL::PipelineProgram*, 2> results{};
  std::atomic<bool> sharing_linked = false;
  // If the context cannot be made current the result stays null, which the checks on the main
  // thread then report.
  const auto link_on = [&](std::size_t i, const OGL::OGLShader* vs, const OGL::OGLShader* fs)
  {
    if (!contexts[i]->MakeCurrent())
      return;
    ProgramShaderCache::SetOnSharedContext(true);
    results[i] = ProgramShaderCache::GetPipelineProgram(nullptr, vs, nullptr, fs, nullptr, 0);
    contexts[i]->ClearCurrent();
  };

  // Holding the lock here takes the place of a link in progress on that vertex shader, for as long
  // as the test needs.
  std::unique_lock held(shared_vs->GetLinkLock());
  std::thread sharing(
      [&]
      {
        link_on(0, shared_vs.get(), ps.get());
        sharing_linked = true;
      });
  std::thread apart([&] { link_on(1, other_vs.get(), other_ps.get()); });
  // Joining this thread while the lock is still held is the actual check: it can come back only if
  // its link does not need that lock.
  apart.join();
  EXPECT_NE(results[1], nullptr);
  // The other thread is either waiting for the lock or has not reached it yet, so the flag cannot
  // have been set in either case.
  EXPECT_FALSE(sharing_linked) << "linked while its vertex shader was held";
  // Has to come before the join, since the thread being joined needs this lock to finish.
  held.unlock();
  sharing.join();
  contexts = {};

  for (OGL::PipelineProgram* result : results)
  {
    ASSERT_NE(result, nullptr);
    GLint linked = GL_FALSE;
    glGetProgramiv(result->shader.glprogid, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    ProgramShaderCache::ReleasePipelineProgram(result);
  }
}

// A program read back as a binary links again from that binary alone; cache data too short to
// hold a format is ignored, and a binary the driver rejects gives no program.
TEST_F(ProgramShaderCacheGLTest, ProgramBinariesRelink)
{
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  // A driver may support the binary calls and still offer no format, in which case there is
  // nothing to read back.
  if (formats == 0)
    GTEST_SKIP() << "the driver offers no program binary format";
  g_backend_info.bSupportsShaderBinaries = true;

  auto vs = Compile(ShaderStage::Vertex, kVertexBody);
  auto ps = Compile(ShaderStage::Pixel, kPixelBody);
  ASSERT_TRUE(vs && ps);

  // Cache data starts with a four-byte format, so three bytes cannot even hold that. The program
  // is then linked from its shaders, as the unset flag below shows.
  const u8 short_data[3] = {1, 2, 3};
  OGL::PipelineProgram* linked =
      ProgramShaderCache::GetPipelineProgram(nullptr, vs.get(), nullptr, ps.get(), short_data, 3);
  ASSERT_NE(linked, nullptr);
  EXPECT_FALSE(linked->binary_fetched);

  GLint length = 0;
  glGetProgramiv(linked->shader.glprogid, GL_PROGRAM_BINARY_LENGTH, &length);
  ASSERT_GT(length, 0);
  // The layout is four bytes of format followed by the binary itself, so a binary of 1000 bytes
  // makes 1004 bytes of cache data.
  std::vector<u8> cache_data(static_cast<std::size_t>(length) + 4);
  GLenum format = 0;
  glGetProgramBinary(linked->shader.glprogid, length, &length, &format, cache_data.data() + 4);
  std::memcpy(cache_data.data(), &format, 4);
  // Gives back the only reference, so the program leaves the cache. Otherwise the next request
  // would find it by its key and never look at the binary.
  ProgramShaderCache::ReleasePipelineProgram(linked);

  OGL::PipelineProgram* relinked = ProgramShaderCache::GetPipelineProgram(
      nullptr, vs.get(), nullptr, ps.get(), cache_data.data(), cache_data.size());
  ASSERT_NE(relinked, nullptr);
  EXPECT_TRUE(relinked->binary_fetched);
  GLint status = GL_FALSE;
  glGetProgramiv(relinked->shader.glprogid, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  ProgramShaderCache::ReleasePipelineProgram(relinked);

  // What a driver update leaves in the cache: its own format, bytes it no longer accepts.
  LogCapture log({"VIDEO"});
  // 64 bytes, of which the next line replaces the first four with the real format; the other 60
  // stay filler that the driver has to reject.
  std::vector<u8> garbage(64, 0x5A);
  std::memcpy(garbage.data(), &format, 4);
  // The result is null although both shaders are passed too: after a rejected binary the cache
  // does not fall back to linking them.
  EXPECT_EQ(ProgramShaderCache::GetPipelineProgram(nullptr, vs.get(), nullptr, ps.get(),
                                                   garbage.data(), garbage.size()),
            nullptr);
  EXPECT_TRUE(log.Contains("Failed to create GL program from program binary."));
  // The rejected binary may have raised a GL error. It is taken out here, because TearDown expects
  // none.
  m_gl->Errors().Take();
}

// Redundant binds of the program and of the vertex array make no GL call.
TEST_F(ProgramShaderCacheGLTest, RepeatedBindsAreSkipped)
{
  auto vs = Compile(ShaderStage::Vertex, kVertexBody);
  auto ps = Compile(ShaderStage::Pixel, kPixelBody);
  ASSERT_TRUE(vs && ps);
  OGL::PipelineProgram* program =
      ProgramShaderCache::GetPipelineProgram(nullptr, vs.get(), nullptr, ps.get(), nullptr, 0);
  ASSERT_NE(program, nullptr);

  program->shader.Bind();
  EXPECT_EQ(ProgramShaderCache::GetBoundProgram(), program->shader.glprogid);
  // A program bound behind the tracker's back is not undone by a repeated bind...
  glUseProgram(0);
  // The tracker still believes that this program is bound, so the call is skipped and GL keeps
  // program 0. That is how the test sees that no GL call was made.
  program->shader.Bind();
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  // ...until the tracker is told.
  ProgramShaderCache::InvalidateLastProgram();
  program->shader.Bind();
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(static_cast<GLuint>(current), program->shader.glprogid);

  // Binding null is a valid request and leaves the tracker without a usable vertex format.
  ProgramShaderCache::BindVertexFormat(nullptr);
  EXPECT_FALSE(ProgramShaderCache::IsValidVertexFormatBound());

  // The program is unbound and the tracker reset before the release, so neither GL nor the tracker
  // still refers to it once it is deleted.
  glUseProgram(0);
  ProgramShaderCache::InvalidateLastProgram();
  ProgramShaderCache::ReleasePipelineProgram(program);
}
