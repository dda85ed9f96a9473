// The bounding box of a started headless Vulkan backend.
#include "VideoBackends/Vulkan/VKBoundingBox.h"

#include <gtest/gtest.h>

#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VulkanTestBackend.h"

namespace
{
class VKBoundingBoxTest : public VulkanTestBackend
{
protected:
  void SetUp() override
  {
    VulkanTestBackend::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the body can use the backend's
    // globals without checking them.
    ASSERT_TRUE(Start());
  }
};

// A pixel shader widens the bounding box in the storage buffer; the values written first and
// the shader's widening both read back.
TEST_F(VKBoundingBoxTest, AShadersBoundingBoxReadsBack)
{
  ASSERT_TRUE(g_backend_info.bSupportsBBox);
  g_active_config.bBBoxEnable = true;
  g_bounding_box->Enable(m_system.GetPixelShaderManager());
  // Even values are minima and odd ones maxima, so the box starts inside out and the first pixel
  // replaces all four: min(1023, 20) gives 20 and max(0, 119) gives 119.
  for (u32 i = 0; i < BoundingBox::NUM_BBOX_VALUES; ++i)
    g_bounding_box->Set(i, i % 2 == 0 ? 1023 : 0);
  // The starting values have to reach the storage buffer before the draw, as the shader's atomics
  // combine with what is there.
  g_bounding_box->Flush();

  // Indices 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1, 3). That one triangle covers
  // the whole viewport without a vertex buffer, so the viewport alone decides the box.
  const auto vertex = g_gfx->CreateShaderFromSource(
      ShaderStage::Vertex,
      "void main() {\n"
      "  vec2 coord = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));\n"
      "  gl_Position = vec4(coord * 2.0 - 1.0, 0.0, 1.0);\n"
      "}\n",
      "bbox test vertex shader");
  // Pixels are shaded in parallel, so the minima and maxima have to be atomic for no update to be
  // lost.
  const auto pixel = g_gfx->CreateShaderFromSource(
      ShaderStage::Pixel,
      "layout(std430, set = 2, binding = 0) buffer BBox { int bbox[4]; };\n"
      "layout(location = 0) out vec4 color;\n"
      "void main() {\n"
      "  atomicMin(bbox[0], int(gl_FragCoord.x));\n"
      "  atomicMax(bbox[1], int(gl_FragCoord.x));\n"
      "  atomicMin(bbox[2], int(gl_FragCoord.y));\n"
      "  atomicMax(bbox[3], int(gl_FragCoord.y));\n"
      "  color = vec4(1.0);\n"
      "}\n",
      "bbox test pixel shader");
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  AbstractPipelineConfig config;
  config.vertex_shader = vertex.get();
  config.pixel_shader = pixel.get();
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.framebuffer_state = g_framebuffer_manager->GetEFBFramebufferState();
  // Set layouts depend on the usage, and the shader expects its storage buffer at set 2.
  config.usage = AbstractPipelineUsage::GX;
  const auto pipeline = g_gfx->CreatePipeline(config);
  ASSERT_NE(pipeline, nullptr);

  g_gfx->SetFramebuffer(g_framebuffer_manager->GetEFBFramebuffer());
  // The right and bottom edges are exclusive: columns 20 to 119 and rows 30 to 89 are drawn.
  g_gfx->SetViewportAndScissor({20, 30, 120, 90});
  g_gfx->SetPipeline(pipeline.get());
  g_gfx->Draw(0, 3);
  // The box of pixel centres 20.5 to 119.5 and 30.5 to 89.5, truncated.
  EXPECT_EQ(g_bounding_box->Get(0), 20);
  EXPECT_EQ(g_bounding_box->Get(1), 119);
  EXPECT_EQ(g_bounding_box->Get(2), 30);
  EXPECT_EQ(g_bounding_box->Get(3), 89);
  g_bounding_box->Disable(m_system.GetPixelShaderManager());
}
} // namespace
