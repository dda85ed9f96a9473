// Repeated binds of state already in force make no GL call: a short run under apitrace, whose
// dump between two markers must hold no bind call at all. Framebuffers, textures and pipelines
// are the device's to shadow, samplers the sampler cache's, programs and vertex arrays the
// program cache's.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLUtil.h"
#include "Common/WindowSystemInfo.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoBackends/OGL/SamplerCache.h"
#include "VideoCommon/AbstractFramebuffer.h"
#include "VideoCommon/AbstractPipeline.h"
#include "VideoCommon/AbstractShader.h"
#include "VideoCommon/AbstractTexture.h"
#include "VideoCommon/RenderState.h"

namespace
{
// The parent test sets this for the child alone, so a plain run of the whole test binary skips the
// scenario and creates no device for it.
constexpr const char* kTraceVariable = "VELMORA_OGL_BIND_TRACE";
// The parent looks for the first place each marker text appears in the dump, so no shader source,
// label or other string recorded earlier may contain it.
constexpr std::string_view kRepeatMarker = "repeated binds begin";
constexpr std::string_view kEndMarker = "repeated binds end";

// The message is itself a GL call, so apitrace records it in order with the binds and prints its
// text. The length goes along because a string_view need not end in a null.
void Marker(std::string_view text)
{
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 1,
                       GL_DEBUG_SEVERITY_NOTIFICATION, static_cast<GLsizei>(text.size()),
                       text.data());
}

// Only the raw tm0 bits differ from a zeroed state, so units 0 to 3 get four distinct states, 0,
// 1, 2 and 3.
SamplerState Sampler(u32 tm0)
{
  SamplerState state{};
  state.tm0.hex = tm0;
  return state;
}
} // namespace

constexpr const char* kVertexBody = R"(
void main() { gl_Position = float4(float(gl_VertexID & 1), float(gl_VertexID >> 1), 0.0, 1.0); }
)";
constexpr const char* kPixelBody = R"(
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main() { ocol0 = float4(1.0, 0.5, 0.25, 1.0); }
)";

// Runs only inside the traced child: the device on a headless context, with its framebuffer,
// textures, samplers and pipelines set once, then again and again.
TEST(OGLBindTrace, Scenario)
{
  // A skipped test also exits with status 0, which is why the parent searches for the OK line as
  // well.
  if (!std::getenv(kTraceVariable))
    GTEST_SKIP() << "runs under apitrace from OGLBindTrace.RepeatedBindsMakeNoCall";
  std::unique_ptr<GLContext> context = GLContext::Create(WindowSystemInfo{}, false, true, false);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(OGL::FillBackendInfo(*context));
  // The probe above borrows the context by reference, so it has to run before ownership moves into
  // the device here.
  g_gfx = std::make_unique<OGL::OGLGfx>(std::move(context), 1.0f);
  OGL::g_sampler_cache = std::make_unique<OGL::SamplerCache>();
  OGL::ProgramShaderCache::Init();
  {
    // This inner block ends before g_gfx is reset, so the pipelines, shaders, framebuffer and
    // textures are destroyed while the device still exists.
    const TextureConfig target_config(16, 16, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                      AbstractTextureFlag_RenderTarget,
                                      AbstractTextureType::Texture_2DArray);
    const auto target = g_gfx->CreateTexture(target_config, "target");
    const auto framebuffer = g_gfx->CreateFramebuffer(target.get(), nullptr, {});
    const TextureConfig texture_config(8, 8, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                       AbstractTextureType::Texture_2DArray);
    const auto texture_a = g_gfx->CreateTexture(texture_config, "a");
    const auto texture_b = g_gfx->CreateTexture(texture_config, "b");
    const auto vs = g_gfx->CreateShaderFromSource(ShaderStage::Vertex, kVertexBody, "vs");
    const auto ps = g_gfx->CreateShaderFromSource(ShaderStage::Pixel, kPixelBody, "ps");
    ASSERT_TRUE(framebuffer && vs && ps);
    AbstractPipelineConfig config;
    config.vertex_shader = vs.get();
    config.pixel_shader = ps.get();
    config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
    config.depth_state = RenderState::GetNoDepthTestingDepthState();
    config.blending_state = RenderState::GetNoBlendingBlendState();
    const auto pipeline = g_gfx->CreatePipeline(config);
    // The same shaders and vertex format with other fixed state: one program, one vertex array.
    config.depth_state = RenderState::GetAlwaysWriteDepthState();
    const auto same_program = g_gfx->CreatePipeline(config);
    ASSERT_TRUE(pipeline && same_program);

    // Each round touches unit 0 and then unit 1, so the next one starts on a unit other than the
    // last used. Selecting the unit before comparing the texture would then show up as
    // glActiveTexture.
    const auto set_all = [&](const AbstractPipeline* current)
    {
      g_gfx->SetFramebuffer(framebuffer.get());
      g_gfx->SetTexture(0, texture_a.get());
      g_gfx->SetTexture(1, texture_b.get());
      for (u32 unit = 0; unit < 4; ++unit)
        g_gfx->SetSamplerState(unit, Sampler(unit));
      g_gfx->SetPipeline(current);
    };
    // This round makes the real binds. It stands before the first marker so that the parent can
    // find them there.
    set_all(pipeline.get());
    Marker(kRepeatMarker);
    for (int repeat = 0; repeat < 3; ++repeat)
      set_all(pipeline.get());
    // This switch may still emit depth state calls, which the parent doesn't look for; the program
    // and vertex array have to stay as they are.
    set_all(same_program.get());
    set_all(same_program.get());
    Marker(kEndMarker);
    // Unsetting the pipeline comes after the end marker, so whatever it emits falls outside the
    // checked range.
    g_gfx->SetPipeline(nullptr);
  }
  g_gfx.reset();
}

TEST(OGLBindTrace, RepeatedBindsMakeNoCall)
{
  TempFolder folder;
  const std::string trace = folder / "binds.trace";
  // The link is resolved here because inside the command /proc/self would name another process
  // than this test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "env {}=1 apitrace trace -a egl -o {} {} --gtest_filter=OGLBindTrace.Scenario 2>&1",
      kTraceVariable, TestPeer::ShellQuote(trace), TestPeer::ShellQuote(self)));
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_NE(run.out.find("[       OK ] OGLBindTrace.Scenario"), std::string::npos) << run.out;

  // Without colour codes the call names and marker texts stay plain, so the substring searches
  // below can match.
  const TestPeer::PeerResult dump =
      TestPeer::RunProgram({"apitrace", "dump", "--color=never", trace});
  ASSERT_EQ(dump.status, 0) << dump.out;
  const std::size_t begin = dump.out.find(kRepeatMarker);
  const std::size_t end = dump.out.find(kEndMarker);
  ASSERT_NE(begin, std::string::npos) << dump.out;
  ASSERT_NE(end, std::string::npos) << dump.out;
  ASSERT_LT(begin, end);

  // The first binds happened, so the scenario did bind each kind.
  const std::string before = dump.out.substr(0, begin);
  // Without this the absence checks below would also pass on a trace that never bound anything.
  // The open bracket keeps glBindTexture from matching longer names such as glBindTextures.
  for (const char* call : {"glBindSampler(", "glBindFramebuffer(", "glBindTexture(",
                           "glUseProgram(", "glBindVertexArray("})
  {
    EXPECT_NE(before.find(call), std::string::npos) << call;
  }
  // Between the markers only the end marker's own call follows the begin marker's.
  std::string_view between(dump.out);
  // The slice starts inside the begin marker's own line, at its text, so everything through the
  // first newline is dropped.
  between = between.substr(begin, end - begin);
  const std::size_t first_line_end = between.find('\n');
  between = first_line_end == std::string_view::npos ? std::string_view{}
                                                     : between.substr(first_line_end + 1);
  // The slice ends just before the end marker's text, so its tail is the opening part of that
  // call's line and is cut at the last newline. With no calls in between, that part is all there
  // is, no newline is found and the result is empty.
  const std::size_t last_line_start =
      between.rfind('\n', between.size() > 0 ? between.size() - 1 : 0);
  between = last_line_start == std::string_view::npos ? std::string_view{}
                                                      : between.substr(0, last_line_start);
  // The bare prefix catches every glBind call, buffers included, not just the five kinds checked
  // above.
  EXPECT_EQ(between.find("glBind"), std::string_view::npos) << between;
  EXPECT_EQ(between.find("glUseProgram"), std::string_view::npos) << between;
  EXPECT_EQ(between.find("glActiveTexture"), std::string_view::npos) << between;
}
