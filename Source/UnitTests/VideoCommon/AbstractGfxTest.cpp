/*
 * Drives the graphics device through a recording device installed as g_gfx, beside a vertex
 * manager that keeps the uniforms uploaded to it. The fixture swaps both globals in before a test
 * and puts the former ones back afterwards together with g_backend_info, so a test may change
 * backend flags at will. Some tests issue one operation and compare the recorded calls in order,
 * others build null devices of their own and look at what these create. The last one runs the
 * device's default shader compiler with a real worker thread.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/System.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// Keeps the utility uniforms a clear uploads.
class UniformVertexManager final : public VertexManagerBase
{
public:
  // Copies the block and replaces the previous upload, so a test sees the bytes of the latest call
  // alone.
  void UploadUtilityUniforms(const void* uniforms, u32 uniforms_size) override
  {
    const auto* bytes = static_cast<const u8*>(uniforms);
    uploaded.assign(bytes, bytes + uniforms_size);
  }
  std::vector<u8> uploaded;
};

class AbstractGfxTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Saved before a test can alter it, since the tests below write depth range and origin flags
    // straight into the global.
    m_saved_info = g_backend_info;
    auto vertex_manager = std::make_unique<UniformVertexManager>();
    // The raw pointer is taken before the move. The global owns the object from then on, so the
    // pointer holds until TearDown.
    m_vertex_manager = vertex_manager.get();
    m_saved_vertex_manager = std::exchange(g_vertex_manager, std::move(vertex_manager));
    // The framebuffer manager binds the EFB through the installed device.
    auto gfx = std::make_unique<RecordingGfx>();
    m_gfx = gfx.get();
    m_saved_gfx = std::exchange(g_gfx, std::move(gfx));
  }
  void TearDown() override
  {
    // Each assignment destroys the test's own object: the device goes first, then the vertex
    // manager, the reverse of SetUp. m_gfx and m_vertex_manager must not be used after this.
    g_gfx = std::move(m_saved_gfx);
    g_vertex_manager = std::move(m_saved_vertex_manager);
    g_backend_info = m_saved_info;
  }

  // Views of the objects that g_gfx and g_vertex_manager own, kept with their concrete types so
  // that tests can read the records.
  RecordingGfx* m_gfx = nullptr;
  UniformVertexManager* m_vertex_manager = nullptr;

private:
  BackendInfo m_saved_info;
  std::unique_ptr<AbstractGfx> m_saved_gfx;
  std::unique_ptr<VertexManagerBase> m_saved_vertex_manager;
};

// Reads an uploaded block as eight floats, 32 bytes. A wrong size fails the test without ending
// it, so the copy is capped at the shorter length and floats that were not supplied stay zero.
std::array<float, 8> Floats(const std::vector<u8>& bytes)
{
  std::array<float, 8> floats{};
  EXPECT_EQ(bytes.size(), sizeof(floats));
  std::memcpy(floats.data(), bytes.data(), std::min(bytes.size(), sizeof(floats)));
  return floats;
}
} // namespace

TEST_F(AbstractGfxTest, ClearRegionDrawsOneTriangleWithTheClearValues)
{
  // The clear pipeline and the EFB come from the framebuffer manager, which is made of the
  // shader cache's shaders.
  VideoCommon::ConsoleServices& console = Core::System::GetInstance().GetVideoConsole();
  g_shader_cache = std::make_unique<VideoCommon::ShaderCache>();
  ASSERT_TRUE(g_shader_cache->Initialize(console));
  g_framebuffer_manager = std::make_unique<FramebufferManager>(console);
  ASSERT_TRUE(g_framebuffer_manager->Initialize(1));
  // Both depth directions share every expectation except the depth uniform u[4].
  for (const bool reversed : {false, true})
  {
    SCOPED_TRACE(reversed);
    g_backend_info.bSupportsReversedDepthRange = reversed;
    // These values differ from the cleared region's, so the state put back after the clear can be
    // told from the state used for it.
    m_gfx->SetCurrentScissorAndViewport({1, 2, 3, 4}, {5, 6, 7, 8, 0, 1});
    // Empties the record, so the lists compared below hold this pass's ClearRegion and nothing
    // from the setup or the pass before.
    m_gfx->Clear();

    m_gfx->ClearRegion({10, 20, 110, 70}, true, true, true, 0x80FF4000, 0xFFFFFF);

    // The colour argument is packed as ARGB while the uniforms are RGBA fractions of 255:
    // 0x80FF4000 has alpha 128, red 255, green 64 and blue 0, giving 1, 64/255, 0 and 128/255.
    const std::array<float, 8> u = Floats(m_vertex_manager->uploaded);
    EXPECT_FLOAT_EQ(u[0], 1.0f);
    EXPECT_FLOAT_EQ(u[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(u[2], 0.0f);
    EXPECT_FLOAT_EQ(u[3], 128.0f / 255.0f);
    // The 24-bit depth is divided by 2^24 rather than 2^24 - 1, so even 0xFFFFFF ends just below
    // 1. Without a reversed range the uniform is 1 minus that, about 0.00000006.
    const float depth = 16777215.0f / 16777216.0f;
    EXPECT_FLOAT_EQ(u[4], reversed ? depth : 1.0f - depth);
    EXPECT_EQ(m_gfx->draws, (std::vector<RecordingGfx::PlainDraw>{{0, 3}}));
    using Call = RecordingGfx::Call;
    // The order is part of the contract: the draw and its state sit inside the utility bracket,
    // and the three calls after it restore what later drawing expects.
    EXPECT_EQ(m_gfx->calls,
              (std::vector<Call>{Call::BeginUtilityDrawing, Call::SetPipeline, Call::SetViewport,
                                 Call::SetScissorRect, Call::Draw, Call::EndUtilityDrawing,
                                 Call::SetFramebuffer, Call::SetViewport, Call::SetScissorRect}));
    // The target first, then the GPU state's viewport and scissor again.
    EXPECT_EQ(m_gfx->viewports_set,
              (std::vector<AbstractGfx::Viewport>{{10, 20, 100, 50, 0, 1}, {5, 6, 7, 8, 0, 1}}));
    // A scissor holds edges while a viewport holds a size, so the region's 110 - 10 and 70 - 20
    // appear as 100 and 50 in the viewport above.
    EXPECT_EQ(m_gfx->scissors_set, (std::vector<Rectangle>{{10, 20, 110, 70}, {1, 2, 3, 4}}));
    // The pipeline is chosen by the same three flags that ClearRegion was given.
    EXPECT_EQ(m_gfx->pipelines_set,
              (std::vector<const AbstractPipeline*>{
                  g_framebuffer_manager->GetClearPipeline(true, true, true)}));
    // The single binding is the restoring one. The clear draws into what is already bound.
    EXPECT_EQ(m_gfx->framebuffers_set,
              (std::vector<AbstractFramebuffer*>{g_framebuffer_manager->GetEFBFramebuffer()}));
  }
  // Released in reverse of creation, because the framebuffer manager is made from the cache's
  // shaders, and while the test's device is still installed.
  g_framebuffer_manager.reset();
  g_shader_cache->Shutdown();
  g_shader_cache.reset();
}

TEST_F(AbstractGfxTest, LowerLeftOriginFlipsRectangles)
{
  g_backend_info.bUsesLowerLeftOrigin = true;
  // With a lower-left origin, top and bottom are measured from the other edge: 100 - 30 = 70 and
  // 100 - 10 = 90. Left and right stay as they are.
  EXPECT_EQ(m_gfx->ConvertFramebufferRectangle({0, 10, 100, 30}, 100u),
            (Rectangle{0, 70, 100, 90}));
  const auto texture = m_gfx->CreateTexture(
      TextureConfig(64, 48, 1, 1, 1, AbstractTextureFormat::RGBA8, AbstractTextureFlag_RenderTarget,
                    AbstractTextureType::Texture_2DArray),
      "");
  const auto framebuffer = m_gfx->CreateFramebuffer(texture.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  // This overload takes the height from the framebuffer, 48 here, so rows 0 to 8 become 40 to 48.
  EXPECT_EQ(m_gfx->ConvertFramebufferRectangle({0, 0, 8, 8}, framebuffer.get()),
            (Rectangle{0, 40, 8, 48}));
  g_backend_info.bUsesLowerLeftOrigin = false;
  // With the flag off the rectangle comes back unchanged.
  EXPECT_EQ(m_gfx->ConvertFramebufferRectangle({0, 10, 100, 30}, 100u),
            (Rectangle{0, 10, 100, 30}));
}

TEST_F(AbstractGfxTest, ShaderOrSampleChangesUnbindThePipeline)
{
  const struct
  {
    u32 bits;
    bool unbinds;
  } cases[] = {
      {CONFIG_CHANGE_BIT_HOST_CONFIG, true},
      {CONFIG_CHANGE_BIT_MULTISAMPLES, true},
      {CONFIG_CHANGE_BIT_VSYNC | CONFIG_CHANGE_BIT_BBOX, false},
  };
  for (const auto& c : cases)
  {
    // Without this, an unbinding seen in one case would be counted again in the next.
    m_gfx->Clear();
    // Through the settings event, as a running device hears of changes.
    g_config_changed_event.Trigger(c.bits);
    // {nullptr} is a list with one null pipeline, meaning one unbinding call, while {} is an empty
    // list, meaning no call.
    EXPECT_EQ(m_gfx->pipelines_set, c.unbinds ? std::vector<const AbstractPipeline*>{nullptr}
                                              : std::vector<const AbstractPipeline*>{})
        << c.bits;
  }
}

TEST_F(AbstractGfxTest, FramebufferBindingsMakeTheFramebufferCurrent)
{
  const auto texture = m_gfx->CreateTexture(
      TextureConfig(4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, AbstractTextureFlag_RenderTarget,
                    AbstractTextureType::Texture_2DArray),
      "");
  const auto framebuffer = m_gfx->CreateFramebuffer(texture.get(), nullptr, {});
  Null::NullGfx device;
  device.SetAndClearFramebuffer(framebuffer.get(), {1, 1, 1, 1}, 1.0f);
  EXPECT_EQ(device.GetCurrentFramebuffer(), framebuffer.get());
  // Drops the binding first, so the next check cannot pass on what the clearing call left current.
  device.SetFramebuffer(nullptr);
  device.SetAndDiscardFramebuffer(framebuffer.get());
  EXPECT_EQ(device.GetCurrentFramebuffer(), framebuffer.get());
}

TEST_F(AbstractGfxTest, TheNullDeviceIsHeadlessAndDescribesWhatItCreates)
{
  Null::NullGfx device;
  EXPECT_TRUE(device.IsHeadless());
  EXPECT_FALSE(device.SupportsUtilityDrawing());
  const AbstractGfx::SurfaceInfo info = device.GetSurfaceInfo();
  EXPECT_EQ(info.width, 0u);
  EXPECT_EQ(info.height, 0u);
  EXPECT_EQ(info.scale, 0.0f);
  EXPECT_EQ(static_cast<u32>(info.format), 0u);

  // The null device keeps the stage of a shader but offers no binary, and its pipelines likewise
  // offer no cache data.
  const auto shader = device.CreateShaderFromSource(ShaderStage::Geometry, "void main() {}", "gs");
  EXPECT_EQ(shader->GetStage(), ShaderStage::Geometry);
  EXPECT_TRUE(shader->GetBinary().empty());
  EXPECT_TRUE(device.CreatePipeline({}, nullptr, 0)->GetCacheData().empty());

  VertexDeclaration declaration;
  // Clears the padding along with the fields, because the memcmp below compares whole objects and
  // stray padding bytes could make equal declarations differ.
  std::memset(&declaration, 0, sizeof(declaration));
  declaration.stride = 28;
  declaration.position = {ComponentFormat::Float, 3, 0, true, false, {}};
  const auto format = device.CreateNativeVertexFormat(declaration);
  EXPECT_EQ(std::memcmp(&format->GetVertexDeclaration(), &declaration, sizeof(declaration)), 0);

  // An invalid attachment set gives no framebuffer.
  const auto mipmapped = device.CreateTexture(
      TextureConfig(4, 4, 2, 1, 1, AbstractTextureFormat::RGBA8, AbstractTextureFlag_RenderTarget,
                    AbstractTextureType::Texture_2DArray),
      "");
  // The two mip levels are what rule this texture out as an attachment.
  EXPECT_EQ(device.CreateFramebuffer(mipmapped.get(), nullptr, {}), nullptr);
}

TEST_F(AbstractGfxTest, TheDefaultCompilerCompilesOnItsWorkersAndRetrievesOnTheCaller)
{
  // Compile sets a flag that Retrieve checks, so an item handed back without having been compiled
  // fails the test.
  class Item final : public AsyncShaderCompiler::WorkItem
  {
  public:
    Item(std::vector<int>& order, int id) : m_order(order), m_id(id) {}
    bool Compile() override
    {
      m_compiled = true;
      return true;
    }
    void Retrieve() override
    {
      EXPECT_TRUE(m_compiled);
      m_order.push_back(m_id);
    }

  private:
    // Touched in Retrieve alone, which runs on the test's thread, so the list needs no lock.
    std::vector<int>& m_order;
    int m_id;
    bool m_compiled = false;
  };

  const auto compiler = m_gfx->CreateAsyncShaderCompiler();
  std::vector<int> retrieved;
  // Without workers an item would be compiled at once on this thread.
  ASSERT_TRUE(compiler->ResizeWorkerThreads(1));
  compiler->QueueWorkItem(std::make_unique<Item>(retrieved, 300), 300);
  compiler->QueueWorkItem(std::make_unique<Item>(retrieved, 100), 100);
  while (compiler->HasPendingWork())
    std::this_thread::yield();
  EXPECT_TRUE(compiler->HasCompletedWork());
  EXPECT_TRUE(retrieved.empty()) << "retrieval waits for the caller";
  compiler->RetrieveWorkItems();
  // The count is checked but not the order: the worker may take item 300 before item 100 is even
  // queued, so both orders are valid.
  EXPECT_EQ(retrieved.size(), 2u);
  EXPECT_FALSE(compiler->HasCompletedWork());
  compiler->StopWorkerThreads();
}
