/*
 * Exercises the async shader compiler both with worker threads that have GL contexts of their own
 * and with a context that cannot be shared. In the first case a queued work item links a pipeline,
 * the main thread polls until it is done, retrieves it, draws with it and reads a pixel back. In
 * the second a wrapper around a real context refuses to share, and starting the workers has to
 * fail. That test sets up the global g_gfx, config and backend info itself, so it also puts them
 * back.
 */
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLFunctions.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"

namespace
{
// A real context that cannot make shared ones, as on a platform without them.
class NoSharingContext final : public GLContext
{
public:
  // Takes ownership of the real context and copies its mode, since GetMode on the wrapper reads
  // the wrapper's own field.
  explicit NoSharingContext(std::unique_ptr<GLContext> real) : m_real(std::move(real))
  {
    m_opengl_mode = m_real->GetMode();
  }
  bool IsHeadless() const override { return true; }
  std::unique_ptr<GLContext> CreateSharedContext() override { return nullptr; }
  bool MakeCurrent() override { return m_real->MakeCurrent(); }
  bool ClearCurrent() override { return m_real->ClearCurrent(); }
  void* GetFuncAddress(const std::string& name) override { return m_real->GetFuncAddress(name); }

private:
  std::unique_ptr<GLContext> m_real;
};

// Links one pipeline on whichever thread compiles it.
class PipelineWork final : public AsyncShaderCompiler::WorkItem
{
public:
  // The result slot is held by reference and the config carries raw shader pointers, so the slot
  // and the shaders must outlive the work item.
  PipelineWork(AbstractPipelineConfig config, std::unique_ptr<AbstractPipeline>& out)
      : m_config(config), m_out(out)
  {
  }
  // May run on a worker, so the result is parked in m_pipeline and the caller's slot is left
  // alone. Retrieve moves it there later, when the main thread collects finished work. A pipeline
  // that cannot be created gives false.
  bool Compile() override
  {
    m_pipeline = g_gfx->CreatePipeline(m_config, nullptr, 0);
    return m_pipeline != nullptr;
  }
  void Retrieve() override { m_out = std::move(m_pipeline); }

private:
  AbstractPipelineConfig m_config;
  std::unique_ptr<AbstractPipeline> m_pipeline;
  std::unique_ptr<AbstractPipeline>& m_out;
};
} // namespace

using SharedContextAsyncShaderCompilerTest = OGLDeviceTest;

// Workers link on contexts of their own; the main context draws with what they made.
TEST_F(SharedContextAsyncShaderCompilerTest, WorkersLinkPipelinesTheMainContextDrawsWith)
{
  std::unique_ptr<AsyncShaderCompiler> compiler = Gfx().CreateAsyncShaderCompiler();
  ASSERT_TRUE(compiler->StartWorkerThreads(2));
  EXPECT_TRUE(compiler->HasWorkerThreads());

  AbstractPipelineConfig config;
  config.vertex_shader = m_vertex_shader.get();
  config.pixel_shader = m_pixel_shader.get();
  config.rasterization_state =
      RenderState::GetNoCullRasterizationState(PrimitiveType::TriangleStrip);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.usage = AbstractPipelineUsage::Utility;
  std::unique_ptr<AbstractPipeline> pipeline;
  compiler->QueueWorkItem(std::make_unique<PipelineWork>(config, pipeline), 0);
  // Waits until nothing is pending and a finished item is there to be collected; the item has not
  // reached the pipeline variable yet.
  while (compiler->HasPendingWork() || !compiler->HasCompletedWork())
    std::this_thread::yield();
  // Calls Retrieve on this thread, which fills the pipeline variable. Without it the variable
  // would still be null at the check below.
  compiler->RetrieveWorkItems();
  compiler->StopWorkerThreads();
  ASSERT_NE(pipeline, nullptr);

  auto target = Gfx().CreateTexture(TextureConfig(8, 8, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                                  AbstractTextureFlag_RenderTarget,
                                                  AbstractTextureType::Texture_2DArray),
                                    "target");
  auto framebuffer = Gfx().CreateFramebuffer(target.get(), nullptr, {});
  ASSERT_TRUE(framebuffer);
  Gfx().SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  Gfx().SetViewport(0, 0, 8, 8, 0, 1);
  Gfx().SetScissorRect({0, 0, 8, 8});
  Gfx().SetPipeline(pipeline.get());
  Gfx().Draw(0, 4);
  std::array<u8, 4> pixel{};
  // The target was cleared to zero, so a draw that covered nothing would read as four zeros at
  // this pixel near the middle.
  glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel, (std::array<u8, 4>{64, 128, 191, 255}));
  // The pipeline is a local that dies with this test, so the device must not keep it as the
  // current one.
  Gfx().SetPipeline(nullptr);
}

// Without shared contexts the first worker is refused with one alert and none runs; the work
// is then done on the queueing thread.
TEST(SharedContextAsyncShaderCompilerRefusalTest, NoSharedContextMeansNoWorkers)
{
  // Setting up the device below rewrites both globals; the copies are put back at the end for the
  // tests that follow.
  const OGL::VideoConfig saved_config = OGL::g_ogl_config;
  const BackendInfo saved_info = g_backend_info;
  ForgetDriverDetails();
  std::unique_ptr<GLContext> real = GLContext::Create(WindowSystemInfo{}, false, true, false);
  ASSERT_NE(real, nullptr);
  auto context = std::make_unique<NoSharingContext>(std::move(real));
  // Has to come before the context is moved into the device, which leaves this pointer null.
  ASSERT_TRUE(OGL::FillBackendInfo(*context));
  g_gfx = std::make_unique<OGL::OGLGfx>(std::move(context), 1.0f);
  {
    // The scope ends the compiler's life before g_gfx is reset, so the compiler never outlives the
    // device that made it.
    AlertRecorder alerts;
    std::unique_ptr<AsyncShaderCompiler> compiler = g_gfx->CreateAsyncShaderCompiler();
    EXPECT_FALSE(compiler->StartWorkerThreads(2));
    EXPECT_FALSE(compiler->HasWorkerThreads());
    // Two workers were asked for but only one alert came: the start gives up at the first refusal.
    ASSERT_EQ(alerts.texts().size(), 1u);
    EXPECT_NE(alerts.texts()[0].find("Failed to create shared context for shader compiling."),
              std::string::npos);
  }
  g_gfx.reset();
  OGL::g_ogl_config = saved_config;
  g_backend_info = saved_info;
}
