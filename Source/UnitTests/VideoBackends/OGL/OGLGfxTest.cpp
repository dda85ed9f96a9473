#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/GL/GLExtensions/GLFunctions.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/AbstractFramebuffer.h"
#include "VideoCommon/AbstractTexture.h"
#include "VideoCommon/RenderState.h"
#include "VideoCommon/Statistics.h"
#include "VideoCommon/TextureConfig.h"

namespace
{
constexpr const char* kTraceVariable = "VELMORA_OGL_GFX_TRACE";
constexpr std::string_view kRepeatMarker = "repeated device binds begin";
constexpr std::string_view kEndMarker = "repeated device binds end";

void Marker(std::string_view text)
{
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 1,
                       GL_DEBUG_SEVERITY_NOTIFICATION, static_cast<GLsizei>(text.size()),
                       text.data());
}

TextureConfig ColorTarget(u32 width, u32 height)
{
  return TextureConfig(width, height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                       AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
}

TextureConfig DepthTarget(u32 width, u32 height)
{
  return TextureConfig(width, height, 1, 1, 1, AbstractTextureFormat::D32F,
                       AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
}

bool Enabled(GLenum cap)
{
  return glIsEnabled(cap) == GL_TRUE;
}

std::array<GLboolean, 4> ColorMask()
{
  std::array<GLboolean, 4> mask{};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask.data());
  return mask;
}

std::array<u8, 4> PixelAt(int x, int y)
{
  std::array<u8, 4> pixel{};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  return pixel;
}

RasterizationState Cull(u32 mode)
{
  RasterizationState state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  state.cullmode = mode;
  return state;
}

DepthState DepthTest(u32 func, bool update)
{
  DepthState state{};
  state.testenable = true;
  state.updateenable = update;
  state.func = func;
  return state;
}

BlendingState ColorWrites(bool color, bool alpha)
{
  BlendingState state = RenderState::GetNoBlendingBlendState();
  state.color_update = color;
  state.alpha_update = alpha;
  return state;
}
} // namespace

using OGLGfxTest = OGLDeviceTest;

// No window: no system framebuffer, nothing to bind or present, and a surface of 1 x 1.
TEST_F(OGLGfxTest, AHeadlessDeviceHasNoBackbuffer)
{
  EXPECT_TRUE(Gfx().IsHeadless());
  EXPECT_EQ(Gfx().GetCurrentFramebuffer(), nullptr);
  EXPECT_FALSE(Gfx().BindBackbuffer({0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(Gfx().GetCurrentFramebuffer(), nullptr);
  const AbstractGfx::SurfaceInfo info = Gfx().GetSurfaceInfo();
  EXPECT_EQ(info.width, 1u);
  EXPECT_EQ(info.height, 1u);
  EXPECT_EQ(info.scale, 1.0f);
  EXPECT_EQ(info.format, AbstractTextureFormat::RGBA8);
  EXPECT_EQ(Gfx().CreateShaderFromBinary(ShaderStage::Pixel, "x", 1, ""), nullptr);
}

// The shadows start invalid, so the first pipeline sets every state even where it equals what
// GL holds; later pipelines change only what differs.
TEST_F(OGLGfxTest, TheFirstPipelineAppliesEveryState)
{
  auto no_cull =
      MakePipeline(Cull(0), RenderState::GetNoDepthTestingDepthState(), ColorWrites(true, true));
  auto cull_back = MakePipeline(Cull(2), DepthTest(3, false), ColorWrites(true, false));
  ASSERT_TRUE(no_cull && cull_back);

  // Behind the device's back, the opposite of what the first pipeline wants.
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  const u32 changes = g_stats.this_frame.num_shader_changes;
  Gfx().SetPipeline(no_cull.get());
  EXPECT_FALSE(Enabled(GL_CULL_FACE));
  EXPECT_FALSE(Enabled(GL_DEPTH_TEST));
  EXPECT_EQ(ColorMask(), (std::array<GLboolean, 4>{GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}));
  EXPECT_EQ(g_stats.this_frame.num_shader_changes, changes + 1);

  Gfx().SetPipeline(cull_back.get());
  EXPECT_TRUE(Enabled(GL_CULL_FACE));
  GLint value = 0;
  glGetIntegerv(GL_FRONT_FACE, &value);
  EXPECT_EQ(value, GL_CCW);
  EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_NEVER + 3);
  GLboolean depth_mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
  EXPECT_EQ(depth_mask, GL_FALSE);
  EXPECT_EQ(ColorMask(), (std::array<GLboolean, 4>{GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE}));
  // Both pipelines are made of the same shaders: one program, no switch.
  EXPECT_EQ(g_stats.this_frame.num_shader_changes, changes + 1);

  Gfx().SetPipeline(nullptr);
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
}

// A clear writes the ARGB colour inside the scissor only, and puts the masks of the current
// state back; a depth-only clear leaves the colour mask alone.
TEST_F(OGLGfxTest, ClearRegionClearsInsideTheRectangleAndRestoresTheMasks)
{
  auto color = Gfx().CreateTexture(ColorTarget(16, 8), "colour");
  auto depth = Gfx().CreateTexture(DepthTarget(16, 8), "depth");
  auto framebuffer = Gfx().CreateFramebuffer(color.get(), depth.get(), {});
  ASSERT_TRUE(framebuffer);
  Gfx().SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f);
  Gfx().ApplyBlendingState(ColorWrites(false, false));

  Gfx().ClearRegion({4, 2, 12, 6}, true, true, false, 0xFF102030, 0);
  EXPECT_EQ(PixelAt(5, 3), (std::array<u8, 4>{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(PixelAt(1, 1), (std::array<u8, 4>{0, 0, 0, 0}));
  EXPECT_EQ(ColorMask(), (std::array<GLboolean, 4>{GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE}));

  Gfx().ClearRegion({0, 0, 16, 8}, false, false, true, 0xFFFFFFFF, 0x800000);
  EXPECT_EQ(ColorMask(), (std::array<GLboolean, 4>{GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE}));
  float depth_value = 0.0f;
  glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth_value);
  EXPECT_FLOAT_EQ(depth_value, 0.5f);
  EXPECT_EQ(PixelAt(5, 3), (std::array<u8, 4>{0x10, 0x20, 0x30, 0xFF}));
}

// The units hold what was bound last; a texture unbound everywhere leaves no unit holding it.
TEST_F(OGLGfxTest, TexturesAreBoundByUnitAndUnboundEverywhere)
{
  auto texture = Gfx().CreateTexture(ColorTarget(4, 4), "bound");
  ASSERT_TRUE(texture);
  Gfx().SetTexture(0, texture.get());
  Gfx().SetTexture(3, texture.get());
  GLint name = 0;
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &name);
  EXPECT_NE(name, 0);

  Gfx().UnbindTexture(texture.get());
  for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE3})
  {
    glActiveTexture(unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &name);
    EXPECT_EQ(name, 0) << unit;
  }
  // The shadow was cleared with it, so binding again reaches GL.
  Gfx().SetTexture(3, texture.get());
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &name);
  EXPECT_NE(name, 0);
  Gfx().UnbindTexture(texture.get());
}

// Runs only inside the traced child.
TEST_F(OGLGfxTest, TracedRepeatedBinds)
{
  if (!std::getenv(kTraceVariable))
    GTEST_SKIP() << "runs under apitrace from OGLGfxTest.RepeatedBindsMakeNoGLCall";
  auto pipeline = MakePipeline(Cull(1), DepthTest(7, true), ColorWrites(true, true));
  auto texture = Gfx().CreateTexture(ColorTarget(8, 8), "traced");
  auto framebuffer = Gfx().CreateFramebuffer(texture.get(), nullptr, {});
  auto sampled = Gfx().CreateTexture(ColorTarget(8, 8), "sampled");
  ASSERT_TRUE(pipeline && framebuffer && sampled);
  Gfx().SetFramebuffer(framebuffer.get());
  Gfx().SetPipeline(pipeline.get());
  Gfx().SetTexture(2, sampled.get());
  Gfx().ApplyBlendingState(ColorWrites(true, true));
  SamplerState sampler{};
  sampler.tm0.min_filter = 1;
  Gfx().SetSamplerState(2, sampler);

  Marker(kRepeatMarker);
  for (int repeat = 0; repeat < 3; ++repeat)
  {
    Gfx().SetFramebuffer(framebuffer.get());
    Gfx().SetPipeline(pipeline.get());
    Gfx().SetTexture(2, sampled.get());
    Gfx().ApplyBlendingState(ColorWrites(true, true));
    OGL::ProgramShaderCache::BindVertexFormat(nullptr);
    Gfx().SetSamplerState(2, sampler);
  }
  Marker(kEndMarker);
  Gfx().Draw(0, 4);
  Gfx().UnbindTexture(sampled.get());
}

TEST(OGLGfxTraceTest, RepeatedBindsMakeNoGLCall)
{
  if (!TestPeer::ProgramOnPath("apitrace"))
    GTEST_SKIP() << "apitrace is not installed";
  TempFolder folder;
  const std::string trace = folder / "device.trace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Under the address sanitizer the tracer's preloaded library comes before the sanitizer's
  // runtime, and the tracer's own allocations are not the child's to answer for.
  const TestPeer::PeerResult run = TestPeer::RunCommand(
      fmt::format("env {}=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 apitrace trace -a "
                  "egl -o {} {} "
                  "--gtest_filter=OGLGfxTest.TracedRepeatedBinds 2>&1",
                  kTraceVariable, TestPeer::ShellQuote(trace), TestPeer::ShellQuote(self)));
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_NE(run.out.find("[       OK ] OGLGfxTest.TracedRepeatedBinds"), std::string::npos)
      << run.out;

  const TestPeer::PeerResult dump =
      TestPeer::RunProgram({"apitrace", "dump", "--color=never", trace});
  ASSERT_EQ(dump.status, 0) << dump.out;
  const std::size_t begin = dump.out.find(kRepeatMarker);
  const std::size_t end = dump.out.find(kEndMarker);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  ASSERT_LT(begin, end);
  const std::string before = dump.out.substr(0, begin);
  const std::string repeated = dump.out.substr(begin, end - begin);
  for (const char* call :
       {"glBindFramebuffer(", "glUseProgram(", "glBindTexture(", "glBindVertexArray(", "glEnable(",
        "glDisable(", "glColorMask(", "glBlendFuncSeparate(", "glDepthFunc(", "glFrontFace(",
        "glBindSampler("})
  {
    EXPECT_NE(before.find(call), std::string::npos) << call << " was never made";
    EXPECT_EQ(repeated.find(call), std::string::npos) << call << " repeated:\n" << repeated;
  }
}
