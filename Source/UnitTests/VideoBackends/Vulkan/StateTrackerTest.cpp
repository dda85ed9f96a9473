#include "VideoBackends/Vulkan/StateTracker.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKPipeline.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VulkanDrawDevice.h"

namespace
{
using namespace Vulkan;

class StateTrackerTest : public ::testing::Test
{
protected:
  // The layer's synchronisation checks, read when the instance is made, catch a transfer that
  // lacks its barrier; the sanitizer builds leave them out (VulkanTestDevice).
  static void SetUpTestSuite()
  {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
#endif
  }

  void SetUp() override
  {
    ASSERT_TRUE(m_draw.Ok()) << m_draw.Error();
    m_tracker = StateTracker::GetInstance();
    m_tracker->SetFramebuffer(m_draw.Framebuffer());
    m_draw.Framebuffer()->TransitionForRender();
    m_draw.BindUniformBuffers(0);
    m_tracker->SetViewport({0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f});
    m_tracker->SetScissor({{0, 0}, {64, 64}});
  }

  // Binds for a draw and records one, as the graphics object does.
  bool Draw()
  {
    if (!m_tracker->Bind())
      return false;
    vkCmdDraw(g_command_buffer_mgr->GetCurrentCommandBuffer(), 4, 1, 0, 0);
    return true;
  }

  void Submit()
  {
    m_tracker->EndRenderPass();
    g_command_buffer_mgr->SubmitCommandBuffer(false, true);
    m_tracker->InvalidateCachedState();
  }

  VulkanDrawDevice m_draw;
  StateTracker* m_tracker = nullptr;
};

TEST_F(StateTrackerTest, FirstDrawBindsEverythingAndOpensTheLoadPass)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  ASSERT_TRUE(Draw());
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.update_descriptor_sets, 1u);
  EXPECT_EQ(c.bind_descriptor_sets, 1u);
  EXPECT_EQ(c.bind_pipeline, 1u);
  EXPECT_EQ(c.set_viewport, 1u);
  EXPECT_EQ(c.set_scissor, 1u);
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.last_render_pass, m_draw.Framebuffer()->GetLoadRenderPass());
  EXPECT_EQ(c.last_render_area.extent.width, 64u);
  EXPECT_EQ(c.last_render_area.extent.height, 64u);
  EXPECT_EQ(c.draw, 1u);
}

TEST_F(StateTrackerTest, UnchangedDrawBindsNothing)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  ASSERT_TRUE(Draw());
  m_draw.Take();
  // Setting the same values again changes nothing either.
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  m_tracker->SetViewport({0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f});
  m_draw.BindUniformBuffers(0);
  ASSERT_TRUE(Draw());
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.Binds(), 0u);
  EXPECT_EQ(c.update_descriptor_sets, 0u);
  EXPECT_EQ(c.begin_render_pass, 0u);
  EXPECT_EQ(c.draw, 1u);
}

TEST_F(StateTrackerTest, PipelineOfTheSameUsageRebindsNoSet)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  ASSERT_TRUE(Draw());
  m_draw.Take();
  m_tracker->SetPipeline(m_draw.GXPipeline(1));
  ASSERT_TRUE(Draw());
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.bind_pipeline, 1u);
  EXPECT_EQ(c.bind_descriptor_sets, 0u);
  EXPECT_EQ(c.update_descriptor_sets, 0u);

  // Another usage has other set layouts: its sets are bound (and the utility ones written).
  m_tracker->SetPipeline(m_draw.UtilityPipeline());
  ASSERT_TRUE(Draw());
  c = m_draw.Take();
  EXPECT_EQ(c.bind_pipeline, 1u);
  ASSERT_EQ(c.bind_descriptor_sets, 1u);
  EXPECT_EQ(c.bound_set_counts[0], 2u);
  EXPECT_EQ(c.update_descriptor_sets, 1u);

  // And back: the GX sets written before are still good, but bound again.
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  ASSERT_TRUE(Draw());
  c = m_draw.Take();
  EXPECT_EQ(c.bind_descriptor_sets, 1u);
  EXPECT_EQ(c.update_descriptor_sets, 0u);
}

TEST_F(StateTrackerTest, NewOffsetsRebindOnlyTheUniformSet)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  ASSERT_TRUE(Draw());
  m_draw.Take();
  m_draw.BindUniformBuffers(256);
  ASSERT_TRUE(Draw());
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.update_descriptor_sets, 0u);
  ASSERT_EQ(c.bind_descriptor_sets, 1u);
  EXPECT_EQ(c.bound_set_counts[0], 1u);
}

TEST_F(StateTrackerTest, EverySetIsRewrittenAfterASubmission)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  ASSERT_TRUE(Draw());
  const RecordedCommands first = m_draw.Take();
  Submit();
  m_tracker->SetFramebuffer(m_draw.Framebuffer());
  ASSERT_TRUE(Draw());
  const RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.update_descriptor_sets, 1u);
  EXPECT_EQ(c.descriptor_writes, first.descriptor_writes);
  EXPECT_EQ(c.bind_descriptor_sets, 1u);
  EXPECT_EQ(c.bind_pipeline, 1u);
  EXPECT_EQ(c.set_viewport, 1u);
  EXPECT_EQ(c.set_scissor, 1u);
}

TEST_F(StateTrackerTest, DrawOutsideAClearPassEndsItAndLoadsTheWholeFramebuffer)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  VkClearValue clears[2] = {};
  clears[1].depthStencil.depth = 1.0f;
  m_tracker->BeginClearRenderPass({{8, 8}, {16, 16}}, clears, 2);
  EXPECT_TRUE(m_tracker->IsWithinRenderArea(8, 8, 16, 16));
  EXPECT_FALSE(m_tracker->IsWithinRenderArea(8, 8, 17, 16));
  EXPECT_FALSE(m_tracker->IsWithinRenderArea(7, 8, 16, 16));
  m_draw.Take();

  // Inside the cleared area the clear pass stays open.
  m_tracker->SetViewport({8.0f, 8.0f, 16.0f, 16.0f, 0.0f, 1.0f});
  ASSERT_TRUE(Draw());
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.end_render_pass, 0u);
  EXPECT_EQ(c.begin_render_pass, 0u);

  m_tracker->SetViewport({0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f});
  ASSERT_TRUE(Draw());
  c = m_draw.Take();
  EXPECT_EQ(c.end_render_pass, 1u);
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_EQ(c.last_render_pass, m_draw.Framebuffer()->GetLoadRenderPass());
  EXPECT_EQ(c.last_render_area.extent.width, 64u);
  EXPECT_EQ(c.last_render_area.extent.height, 64u);
}

TEST_F(StateTrackerTest, WithoutADescriptorSetTheDrawIsSkipped)
{
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  m_draw.FailDescriptorAllocations(true);
  EXPECT_FALSE(Draw());
  m_draw.FailDescriptorAllocations(false);
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.draw, 0u);
  EXPECT_EQ(c.bind_descriptor_sets, 0u);
  EXPECT_NE(LinesWith(m_draw.Device().TakeLog(), "could be allocated"), "");

  // Once sets can be had again, drawing goes on.
  ASSERT_TRUE(Draw());
  c = m_draw.Take();
  EXPECT_EQ(c.bind_descriptor_sets, 1u);
  EXPECT_EQ(c.draw, 1u);
}

TEST_F(StateTrackerTest, NothingToDrawWithoutAPipeline)
{
  EXPECT_FALSE(Draw());
  EXPECT_EQ(m_draw.Take().Binds(), 0u);
}

TEST_F(StateTrackerTest, UnboundTexturesFallBackToTheDummy)
{
  const VkImageView dummy = m_tracker->GetTextureView(0);
  ASSERT_NE(dummy, VK_NULL_HANDLE);
  const VkImageView view = m_draw.Color()->GetView();
  m_tracker->SetTexture(3, view);
  m_tracker->SetTexture(9, view);
  EXPECT_EQ(m_tracker->GetTextureView(3), view);
  m_tracker->UnbindTexture(view);
  EXPECT_EQ(m_tracker->GetTextureView(3), dummy);
  EXPECT_EQ(m_tracker->GetTextureView(9), dummy);
  // A null view names the dummy too, since no descriptor may hold a null view.
  m_tracker->SetTexture(4, VK_NULL_HANDLE);
  EXPECT_EQ(m_tracker->GetTextureView(4), dummy);
  // Units past the last are ignored.
  m_tracker->SetTexture(StateTracker::NUM_PIXEL_SHADER_SAMPLERS, view);
  m_tracker->SetSampler(StateTracker::NUM_PIXEL_SHADER_SAMPLERS, VK_NULL_HANDLE);
}
// The first texel of a texture, read back through a staging texture.
std::array<u8, 4> FirstTexel(const VKTexture& texture)
{
  const TextureConfig config(1, 1, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  std::array<u8, 4> texel{};
  auto staging = VKStagingTexture::Create(StagingTextureType::Readback, config);
  EXPECT_TRUE(staging);
  if (!staging)
    return texel;
  staging->CopyFromTexture(&texture, config.GetRect(), 0, 0, config.GetRect());
  staging->Flush();
  std::memcpy(texel.data(), staging->GetMappedPointer(), texel.size());
  return texel;
}

// A copy out of the attachment of the pass in progress is recorded when the pass ends, so the
// pass goes on; a draw over what a waiting copy reads ends the pass first, one elsewhere does not.
TEST_F(StateTrackerTest, CopiesOutOfThePassWaitForItsEndButNotForADrawOverTheirSource)
{
  const TextureConfig config(8, 8, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  auto before_draw = VKTexture::Create(config, "before");
  auto after_draw = VKTexture::Create(config, "after");
  auto dropped = VKTexture::Create(config, "dropped");
  ASSERT_TRUE(before_draw && after_draw && dropped);
  const Rectangle corner{0, 0, 8, 8};
  m_draw.Framebuffer()->SetAndClear({{0, 0}, {64, 64}}, {}, {});
  m_tracker->SetPipeline(m_draw.GXPipeline(0));
  m_draw.Take();

  before_draw->CopyRectangleFromTexture(m_draw.Color(), corner, 0, 0, corner, 0, 0);
  EXPECT_TRUE(m_tracker->InRenderPass());
  EXPECT_TRUE(m_tracker->HasDeferredTransfer(before_draw.get()));
  // Elsewhere: the pass goes on.
  m_tracker->SetScissor({{32, 32}, {8, 8}});
  ASSERT_TRUE(Draw());
  EXPECT_EQ(m_draw.Take().end_render_pass, 0u);
  // Over the corner: the copy of the cleared texels is recorded first.
  m_tracker->SetScissor({{4, 4}, {8, 8}});
  ASSERT_TRUE(Draw());
  RecordedCommands c = m_draw.Take();
  EXPECT_EQ(c.end_render_pass, 1u);
  EXPECT_EQ(c.begin_render_pass, 1u);
  EXPECT_FALSE(m_tracker->HasDeferredTransfer(before_draw.get()));

  after_draw->CopyRectangleFromTexture(m_draw.Color(), {4, 4, 12, 12}, 0, 0, corner, 0, 0);
  after_draw->FinishedRendering();
  // A texture that goes has its copy recorded while it still exists.
  dropped->CopyRectangleFromTexture(m_draw.Color(), corner, 0, 0, corner, 0, 0);
  EXPECT_TRUE(m_tracker->InRenderPass());
  dropped.reset();
  EXPECT_FALSE(m_tracker->InRenderPass());
  // Written by its transfer, and left as that left it for whatever reads it next.
  EXPECT_EQ(after_draw->GetLayout(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  Submit();

  EXPECT_EQ(FirstTexel(*before_draw), (std::array<u8, 4>{0, 0, 0, 0}));
  EXPECT_EQ(FirstTexel(*after_draw), (std::array<u8, 4>{64, 128, 191, 255}));
}

// The copies out of one pass land in their textures in order, also where one texture takes two
// of them; where every copy has its own texture, they take one barrier before them and none
// after: the textures stay as the copies leave them, and the source returns to being an
// attachment in the barrier of its framebuffer's next pass.
TEST_F(StateTrackerTest, CopiesOutOfOnePassShareTheirBarriersUnlessATextureRepeats)
{
  const TextureConfig config(8, 8, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  const Rectangle corner{0, 0, 8, 8};
  const Rectangle drawn{32, 32, 40, 40};
  constexpr std::array<u8, 4> kCleared{0, 0, 0, 0};
  constexpr std::array<u8, 4> kDrawn{64, 128, 191, 255};
  struct Copy
  {
    int texture;
    Rectangle source;
  };
  struct Case
  {
    const char* name;
    std::vector<Copy> copies;
    std::array<std::array<u8, 4>, 3> expected;
    unsigned max_barriers;
    VkImageLayout left;
  };
  const Case cases[] = {
      {"distinct",
       {{0, corner}, {1, drawn}, {2, corner}},
       {kCleared, kDrawn, kCleared},
       1,
       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
      // The second write of texture 1 is ordered after its first.
      {"repeated",
       {{0, drawn}, {1, drawn}, {1, corner}, {2, drawn}},
       {kDrawn, kCleared, kDrawn},
       5,
       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    std::array<std::unique_ptr<VKTexture>, 3> textures;
    for (auto& texture : textures)
    {
      texture = VKTexture::Create(config, "copy");
      ASSERT_TRUE(texture);
    }
    m_draw.Framebuffer()->SetAndClear({{0, 0}, {64, 64}}, {}, {});
    m_tracker->SetPipeline(m_draw.GXPipeline(0));
    m_tracker->SetScissor({{32, 32}, {8, 8}});
    ASSERT_TRUE(Draw());
    for (const Copy& copy : test.copies)
    {
      textures[copy.texture]->CopyRectangleFromTexture(m_draw.Color(), copy.source, 0, 0, corner, 0,
                                                       0);
    }
    EXPECT_TRUE(m_tracker->InRenderPass());
    m_draw.Take();
    m_tracker->EndRenderPass();
    for (const auto& texture : textures)
      EXPECT_EQ(texture->GetLayout(), test.left);
    EXPECT_LE(m_draw.Take().pipeline_barrier, test.max_barriers);
    // The framebuffer's next pass finds its colour an attachment again, whatever the copies left.
    m_tracker->SetScissor({{48, 48}, {8, 8}});
    ASSERT_TRUE(Draw());
    EXPECT_EQ(m_draw.Color()->GetLayout(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_LE(m_draw.Take().pipeline_barrier, 1u);
    Submit();
    for (std::size_t i = 0; i < textures.size(); ++i)
      EXPECT_EQ(FirstTexel(*textures[i]), test.expected[i]) << "texture " << i;
    m_tracker->SetScissor({{0, 0}, {64, 64}});
  }
}
} // namespace
