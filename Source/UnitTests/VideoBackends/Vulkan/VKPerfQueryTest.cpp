// The occlusion queries of a started headless Vulkan backend.
#include "VideoBackends/Vulkan/VKPerfQuery.h"

#include <array>

#include <gtest/gtest.h>

#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"
#include "VulkanTestBackend.h"

namespace
{
class VKPerfQueryTest : public VulkanTestBackend
{
protected:
  void SetUp() override
  {
    VulkanTestBackend::SetUp();
    ASSERT_TRUE(Start());
  }

  static Vulkan::VKPerfQuery& Queries() { return *Vulkan::VKPerfQuery::GetInstance(); }

  // Queries around nothing drawn, in the EFB's render pass.
  static void Query(int count)
  {
    g_gfx->SetFramebuffer(g_framebuffer_manager->GetEFBFramebuffer());
    for (int i = 0; i < count; ++i)
    {
      Queries().EnableQuery(PerfQueryGroup::ZComp);
      Queries().DisableQuery(PerfQueryGroup::ZComp);
    }
  }
};

// Past half the ring, completed queries are read back without a submission; a full ring
// submits and waits; pending queries across the ring's end are read in two calls.
TEST_F(VKPerfQueryTest, TheQueryRingReadsBackLazily)
{
  Query(300);
  g_gfx->WaitForGPUIdle();
  ASSERT_EQ(Queries().GetPendingQueryCount(), 300u);
  const unsigned submits = Submits();
  const unsigned reads = QueryReads();
  Query(1);
  EXPECT_EQ(Submits(), submits);
  EXPECT_EQ(QueryReads(), reads + 1);
  EXPECT_EQ(Queries().GetReadbackPosition(), 300u);
  EXPECT_EQ(Queries().GetPendingQueryCount(), 1u);

  // 300 pending from position 300: the flush reads 212 up to the end, then 88 from the start.
  Query(299);
  const unsigned reads_before_flush = QueryReads();
  Queries().FlushResults();
  EXPECT_TRUE(Queries().IsFlushed());
  EXPECT_EQ(QueryReads(), reads_before_flush + 2);
  EXPECT_EQ(Queries().GetReadbackPosition(), 88u);

  // All 512 pending in submitted work that is not seen as complete: submit, wait, read all.
  Queries().ResetQuery();
  Query(Vulkan::VKPerfQuery::PERF_QUERY_BUFFER_SIZE);
  ASSERT_EQ(Queries().GetPendingQueryCount(), Vulkan::VKPerfQuery::PERF_QUERY_BUFFER_SIZE);
  const unsigned submits_full = Submits();
  Queries().EnableQuery(PerfQueryGroup::ZComp);
  EXPECT_EQ(Submits(), submits_full + 1);
  EXPECT_EQ(Queries().GetPendingQueryCount(), 0u);
  Queries().DisableQuery(PerfQueryGroup::ZComp);

  // Other groups record nothing.
  Queries().EnableQuery(static_cast<PerfQueryGroup>(2));
  Queries().DisableQuery(static_cast<PerfQueryGroup>(2));
  EXPECT_EQ(Queries().GetPendingQueryCount(), 1u);
  Queries().FlushResults();
}

// A 100 x 100 quad of the native EFB covers 200 x 200 pixels at 2x; the counter is of native
// pixels (10000) and the register reads a quarter of it.
TEST_F(VKPerfQueryTest, AQuadAtTwiceTheResolutionCountsNativePixels)
{
  Queries().ResetQuery();
  g_gfx->BeginUtilityDrawing();
  g_gfx->SetFramebuffer(g_framebuffer_manager->GetEFBFramebuffer());
  g_gfx->SetViewportAndScissor({0, 0, 200, 200});
  g_gfx->SetPipeline(g_framebuffer_manager->GetClearPipeline(true, true, true));
  const std::array<float, 8> uniforms = {1.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
  g_vertex_manager->UploadUtilityUniforms(uniforms.data(), sizeof(uniforms));
  Queries().EnableQuery(PerfQueryGroup::ZCompZCompLoc);
  g_gfx->Draw(0, 3);
  Queries().DisableQuery(PerfQueryGroup::ZCompZCompLoc);
  g_gfx->EndUtilityDrawing();
  Queries().FlushResults();
  EXPECT_EQ(Queries().GetQueryResult(PerfQueryType::ZCompInputZCompLoc), 2500u);
  EXPECT_EQ(Queries().GetQueryResult(PerfQueryType::ZCompOutputZCompLoc), 2500u);
  EXPECT_EQ(Queries().GetQueryResult(PerfQueryType::ZCompInput), 0u);
  EXPECT_EQ(Queries().GetQueryResult(PerfQueryType::BlendInput), 2500u);
  EXPECT_EQ(Queries().GetQueryResult(static_cast<PerfQueryType>(9)), 0u);
}

} // namespace
