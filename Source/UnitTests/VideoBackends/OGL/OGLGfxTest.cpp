#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/GL/GLExtensions/GLFunctions.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLTexture.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Textures/TextureConfig.h"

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
// state back; a depth-only clear leaves the colour mask alone; one of the whole framebuffer
// leaves the scissor test on.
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
  // The whole framebuffer is cleared without the scissor test, which is on again after it.
  EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_TRUE);
  Gfx().ClearRegion({0, 0, 16, 8}, true, true, false, 0xFF405060, 0);
  EXPECT_EQ(PixelAt(0, 0), (std::array<u8, 4>{0x40, 0x50, 0x60, 0xFF}));
  EXPECT_EQ(PixelAt(15, 7), (std::array<u8, 4>{0x40, 0x50, 0x60, 0xFF}));
  EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_TRUE);
}

// Utility drawing draws without the clip distances and the console's draws with them, however
// many utility draws come in a row.
TEST_F(OGLGfxTest, DrawsClipByWhetherTheyAreUtilityDrawing)
{
  if (!g_backend_info.bSupportsDepthClamp)
    GTEST_SKIP() << "no depth clamp: the clip distances stay off";
  auto pipeline = MakePipeline(Cull(0), DepthState{}, ColorWrites(true, true));
  auto texture = Gfx().CreateTexture(ColorTarget(4, 4), "clipped");
  auto framebuffer = Gfx().CreateFramebuffer(texture.get(), nullptr, {});
  ASSERT_TRUE(pipeline && framebuffer);
  const auto clipping = [] {
    return glIsEnabled(GL_CLIP_DISTANCE0) == GL_TRUE && glIsEnabled(GL_CLIP_DISTANCE1) == GL_TRUE;
  };
  const auto draw = [&]
  {
    Gfx().SetFramebuffer(framebuffer.get());
    Gfx().SetPipeline(pipeline.get());
    Gfx().Draw(0, 3);
  };

  draw();
  EXPECT_TRUE(clipping());
  for (int utility = 0; utility < 2; ++utility)
  {
    Gfx().BeginUtilityDrawing();
    draw();
    EXPECT_FALSE(clipping()) << utility;
    Gfx().EndUtilityDrawing();
  }
  draw();
  EXPECT_TRUE(clipping());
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

namespace
{
using Texel = std::array<u8, 4>;

// The texel a readback staging texture finds at (x, y) of the texture's first layer.
Texel TexelOf(OGL::OGLGfx& gfx, const AbstractTexture& texture, u32 x, u32 y)
{
  auto staging = gfx.CreateStagingTexture(StagingTextureType::Readback, texture.GetConfig());
  Texel texel{};
  if (!staging)
    return texel;
  staging->CopyFromTexture(&texture);
  staging->ReadTexel(x, y, texel.data());
  return texel;
}

// What GL itself holds at (x, y), past anything the device still has queued.
Texel RawTexelOf(const OGL::OGLTexture& texture, u32 x, u32 y)
{
  const TextureConfig& config = texture.GetConfig();
  std::vector<u8> texels(std::size_t{config.width} * config.height * 4);
  glActiveTexture(OGL::OGLTexture::kLoadTextureUnit);
  glBindTexture(texture.GetGLTarget(), texture.GetGLTextureId());
  glGetTexImage(texture.GetGLTarget(), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  Texel texel{};
  std::copy_n(&texels[(std::size_t{y} * config.width + x) * 4], 4, texel.begin());
  return texel;
}

constexpr Texel kRed{0xFF, 0, 0, 0xFF};
constexpr Texel kGreen{0, 0xFF, 0, 0xFF};
constexpr Texel kBlue{0, 0, 0xFF, 0xFF};
constexpr Texel kPipelineColour{0x40, 0x80, 0xBF, 0xFF};

// Two regions of one shared target, each drawn and copied out into a texture of its own, the
// copies made while the target is being drawn.
struct CopyRun
{
  explicit CopyRun(OGL::OGLGfx& gfx)
      : target(gfx.CreateTexture(ColorTarget(32, 8), "shared target")),
        framebuffer(gfx.CreateFramebuffer(target.get(), nullptr, {})),
        first(gfx.CreateTexture(ColorTarget(8, 8), "first copy")),
        second(gfx.CreateTexture(ColorTarget(8, 8), "second copy"))
  {
    if (!framebuffer || !first || !second)
      return;
    gfx.SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
    gfx.ClearRegion({0, 0, 8, 8}, true, true, false, 0xFFFF0000, 0);
    first->CopyRectangleFromTexture(target.get(), {0, 0, 8, 8}, 0, 0, {0, 0, 8, 8}, 0, 0);
    gfx.ClearRegion({8, 0, 16, 8}, true, true, false, 0xFF00FF00, 0);
    second->CopyRectangleFromTexture(target.get(), {8, 0, 16, 8}, 0, 0, {0, 0, 8, 8}, 0, 0);
  }

  OGL::OGLTexture& First() const { return static_cast<OGL::OGLTexture&>(*first); }
  OGL::OGLTexture& Second() const { return static_cast<OGL::OGLTexture&>(*second); }

  std::unique_ptr<AbstractTexture> target;
  std::unique_ptr<AbstractFramebuffer> framebuffer;
  std::unique_ptr<AbstractTexture> first;
  std::unique_ptr<AbstractTexture> second;
};
} // namespace

// The framebuffer set last is the one a draw reaches, however many were set before it; one
// deleted while bound does not leave its name taken for bound when a new framebuffer gets it.
TEST_F(OGLGfxTest, DrawsReachTheFramebufferSetLast)
{
  auto pipeline = MakePipeline(Cull(0), DepthState{}, ColorWrites(true, true));
  auto left = Gfx().CreateTexture(ColorTarget(4, 4), "left");
  auto right = Gfx().CreateTexture(ColorTarget(4, 4), "right");
  auto left_framebuffer = Gfx().CreateFramebuffer(left.get(), nullptr, {});
  auto right_framebuffer = Gfx().CreateFramebuffer(right.get(), nullptr, {});
  ASSERT_TRUE(pipeline && left_framebuffer && right_framebuffer);
  Gfx().SetAndClearFramebuffer(left_framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  Gfx().SetAndClearFramebuffer(right_framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  Gfx().SetPipeline(pipeline.get());
  Gfx().SetViewport(0, 0, 4, 4, 0, 1);
  Gfx().SetScissorRect({0, 0, 4, 4});

  // The right one is bound by its clear.
  Gfx().SetFramebuffer(right_framebuffer.get());
  Gfx().SetFramebuffer(left_framebuffer.get());
  Gfx().Draw(0, 4);
  EXPECT_EQ(TexelOf(Gfx(), *left, 1, 1), kPipelineColour);
  EXPECT_EQ(TexelOf(Gfx(), *right, 1, 1), (Texel{0, 0, 0, 0}));
  Gfx().SetFramebuffer(right_framebuffer.get());
  Gfx().Draw(0, 4);
  EXPECT_EQ(TexelOf(Gfx(), *right, 1, 1), kPipelineColour);

  // Deleted while bound; GL falls back to no framebuffer and may hand the name out again.
  const GLuint deleted = static_cast<OGL::OGLFramebuffer*>(right_framebuffer.get())->GetFBO();
  right_framebuffer.reset();
  auto again = Gfx().CreateTexture(ColorTarget(4, 4), "again");
  auto again_framebuffer = Gfx().CreateFramebuffer(again.get(), nullptr, {});
  ASSERT_TRUE(again_framebuffer);
  Gfx().SetAndClearFramebuffer(again_framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  EXPECT_EQ(TexelOf(Gfx(), *again, 1, 1), (Texel{0, 0, 0, 0}));
  Gfx().SetFramebuffer(again_framebuffer.get());
  Gfx().Draw(0, 4);
  EXPECT_EQ(TexelOf(Gfx(), *again, 1, 1), kPipelineColour)
      << "old name " << deleted << ", new "
      << static_cast<OGL::OGLFramebuffer*>(again_framebuffer.get())->GetFBO();
  ExpectNoErrors();
}

// Copies out of the target being drawn stay queued while other framebuffers are drawn, are made
// when a draw samples a destination or the frame is presented, and each holds what its region
// held when it was asked for.
TEST_F(OGLGfxTest, CopiesOutOfTheTargetBeingDrawnWaitUntilNeeded)
{
  ASSERT_TRUE(OGL::g_ogl_config.bSupportsCopyImage && g_backend_info.bDefersCopiesFromRenderTarget);
  auto pipeline = MakePipeline(Cull(0), DepthState{}, ColorWrites(true, true));
  auto other = Gfx().CreateTexture(ColorTarget(4, 4), "other");
  auto other_framebuffer = Gfx().CreateFramebuffer(other.get(), nullptr, {});
  ASSERT_TRUE(pipeline && other_framebuffer);
  Gfx().SetPipeline(pipeline.get());
  Gfx().SetViewport(0, 0, 4, 4, 0, 1);
  Gfx().SetScissorRect({0, 0, 4, 4});
  const auto draw_elsewhere = [&]
  {
    Gfx().SetFramebuffer(other_framebuffer.get());
    Gfx().Draw(0, 4);
  };
  {
    const CopyRun run(Gfx());
    ASSERT_TRUE(run.second);
    draw_elsewhere();
    EXPECT_EQ(RawTexelOf(run.First(), 2, 2), (Texel{0, 0, 0, 0})) << "made on leaving";
    Gfx().SetTexture(0, run.first.get());
    draw_elsewhere();
    Gfx().SetTexture(0, nullptr);
    EXPECT_EQ(RawTexelOf(run.First(), 2, 2), kRed) << "not made before a draw sampling it";
    EXPECT_EQ(RawTexelOf(run.Second(), 2, 2), kGreen);
  }
  {
    const CopyRun run(Gfx());
    ASSERT_TRUE(run.second);
    draw_elsewhere();
    Gfx().PresentBackbuffer();
    EXPECT_EQ(RawTexelOf(run.First(), 2, 2), kRed) << "not made by the present";
    EXPECT_EQ(RawTexelOf(run.Second(), 2, 2), kGreen);
  }
  ExpectNoErrors();
}

// Whatever touches a queued copy's textures, or draws over its source, first has the copy made.
TEST_F(OGLGfxTest, QueuedCopiesAreMadeBeforeTheirTexturesAreTouched)
{
  const std::array<u8, 256> blue = []
  {
    std::array<u8, 256> texels{};
    for (std::size_t i = 0; i < texels.size(); i += 4)
    {
      texels[i + 2] = 0xFF;
      texels[i + 3] = 0xFF;
    }
    return texels;
  }();
  struct Case
  {
    const char* name;
    // Touches the run; gives the first copy's texel expected after it.
    Texel (*touch)(OGL::OGLGfx& gfx, const CopyRun& run, const std::array<u8, 256>& blue,
                   const AbstractPipeline& pipeline);
  };
  const Case cases[] = {
      {"a clear over its source",
       [](OGL::OGLGfx& gfx, const CopyRun&, const std::array<u8, 256>&, const AbstractPipeline&)
       {
         gfx.ClearRegion({0, 0, 16, 8}, true, true, false, 0xFF0000FF, 0);
         return kRed;
       }},
      {"a readback of its destination", [](OGL::OGLGfx&, const CopyRun&, const std::array<u8, 256>&,
                                           const AbstractPipeline&) { return kRed; }},
      {"a load into its destination",
       [](OGL::OGLGfx&, const CopyRun& run, const std::array<u8, 256>& texels,
          const AbstractPipeline&)
       {
         run.first->Load(0, 8, 8, 8, texels.data(), texels.size(), 0);
         return kBlue;
       }},
      {"a clear of its whole source",
       [](OGL::OGLGfx& gfx, const CopyRun& run, const std::array<u8, 256>&, const AbstractPipeline&)
       {
         gfx.SetAndClearFramebuffer(run.framebuffer.get(), {0.0f, 0.0f, 1.0f, 1.0f}, 0.0f);
         return kRed;
       }},
      {"a draw into its destination",
       [](OGL::OGLGfx& gfx, const CopyRun& run, const std::array<u8, 256>&,
          const AbstractPipeline& pipeline)
       {
         auto framebuffer = gfx.CreateFramebuffer(run.first.get(), nullptr, {});
         if (!framebuffer)
           return Texel{};
         gfx.SetFramebuffer(framebuffer.get());
         gfx.SetPipeline(&pipeline);
         gfx.SetViewport(0, 0, 8, 8, 0, 1);
         gfx.SetScissorRect({0, 0, 8, 8});
         gfx.Draw(0, 4);
         gfx.SetPipeline(nullptr);
         gfx.SetFramebuffer(nullptr);
         return kPipelineColour;
       }},
      {"a copy into its destination",
       [](OGL::OGLGfx&, const CopyRun& run, const std::array<u8, 256>&, const AbstractPipeline&)
       {
         run.first->CopyRectangleFromTexture(run.second.get(), {0, 0, 8, 8}, 0, 0, {0, 0, 8, 8}, 0,
                                             0);
         return kGreen;
       }},
  };
  auto pipeline = MakePipeline(Cull(0), DepthState{}, ColorWrites(true, true));
  ASSERT_TRUE(pipeline);
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    const CopyRun run(Gfx());
    ASSERT_TRUE(run.second);
    const Texel expected = test.touch(Gfx(), run, blue, *pipeline);
    EXPECT_EQ(TexelOf(Gfx(), *run.first, 2, 2), expected);
    EXPECT_EQ(TexelOf(Gfx(), *run.second, 2, 2), kGreen);
  }
  ExpectNoErrors();
}

// A name longer than the context's label limit is cut to fit rather than refused with a GL error
// (the fixture fails on any); a short one is kept whole.
TEST_F(OGLGfxTest, ObjectNamesAreCutToTheLabelLimit)
{
  ASSERT_TRUE(g_backend_info.bSupportsSettingObjectNames);
  GLint limit = 0;
  glGetIntegerv(GL_MAX_LABEL_LENGTH, &limit);
  ASSERT_GT(limit, 1);
  const std::string long_name(static_cast<std::size_t>(limit) + 40, 'n');
  for (const std::string& name : {std::string("short"), long_name})
  {
    SCOPED_TRACE(name.size());
    const std::string expected = name.substr(0, static_cast<std::size_t>(limit) - 1);
    std::string label(static_cast<std::size_t>(limit), '\0');
    GLsizei length = 0;

    auto texture = Gfx().CreateTexture(ColorTarget(4, 4), name);
    ASSERT_TRUE(texture);
    glGetObjectLabel(GL_TEXTURE, static_cast<OGL::OGLTexture&>(*texture).GetGLTextureId(), limit,
                     &length, label.data());
    EXPECT_EQ(label.substr(0, static_cast<std::size_t>(length)), expected);

    auto shader = Gfx().CreateShaderFromSource(
        ShaderStage::Pixel,
        "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\nvoid main() { ocol0 = float4(1.0); }\n",
        name);
    EXPECT_TRUE(shader);
    ExpectNoErrors();
  }
}
