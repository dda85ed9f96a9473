/*
 * Checks how the backend's state bits turn into Vulkan pipeline structures, then builds real
 * pipelines from them. The VKPipelineStates tests call the translation functions alone and compare
 * results with tables; they need no device, but they change the capability flags in g_backend_info
 * that those functions read, and BackendInfoScope puts the flags back. The VKPipeline tests use
 * PipelineDevice, which owns a device, shaders and a vertex format and hands out a baseline
 * configuration that each case alters. Those configurations hold raw pointers, so the
 * PipelineDevice has to outlive them.
 */
#include "VideoBackends/Vulkan/VKPipeline.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VKVertexFormat.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::VKPipeline;
using Vulkan::VKShader;

// Its single input must match the vertex declaration in PipelineDevice. The point size is written
// because Vulkan requires it when the topology is a point list, and the same shader is used for
// the Points case.
constexpr const char* kVertex = R"(
ATTRIBUTE_LOCATION(0) in float4 rawpos;
void main()
{
  gl_Position = rawpos;
  gl_PointSize = 1.0;
}
)";

// Fetches nothing: for pipelines without a vertex format.
constexpr const char* kVertexWithoutInput = R"(
void main()
{
  gl_Position = float4(float(gl_VertexID & 1), float(gl_VertexID >> 1), 0.0, 1.0);
}
)";

// Writes colour output 0 only, also in the case with additional colour attachments.
constexpr const char* kPixel = R"(
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  ocol0 = float4(1.0, 0.5, 0.25, 1.0);
}
)";

// Builds a state from the raw cull value, 0 to 3 in the order of the culls table below (none,
// back, front, both); the remaining bits stay zero.
RasterizationState Raster(u32 cull, PrimitiveType primitive)
{
  RasterizationState state{};
  state.cullmode = cull;
  state.primitive = static_cast<u32>(primitive);
  return state;
}

// Sets the three depth fields and leaves the rest zero; func is stored as the enum's number.
DepthState Depth(bool test, bool write, CompareMode func)
{
  DepthState state{};
  state.testenable = test;
  state.updateenable = write;
  state.func = static_cast<u32>(func);
  return state;
}

// Restores the backend-info flags a case changes.
struct BackendInfoScope
{
  // Copies the whole structure, so it must be created before a test changes a flag; restoring in
  // the destructor also covers a test that returns early on a fatal assertion.
  BackendInfoScope() : saved(g_backend_info) {}
  ~BackendInfoScope() { g_backend_info = saved; }
  BackendInfo saved;
};

// Everything a pipeline configuration points to, with the device it was made on. Tests check Ok()
// first, since a failed device leaves the other members null.
struct PipelineDevice
{
  // The object cache is requested because the pipeline test looks up the expected layouts in
  // g_object_cache.
  PipelineDevice() : device({.object_cache = true})
  {
    if (!device.Ok())
      return;
    VertexDeclaration declaration{};
    // Four floats of 4 bytes each give the 16, with the position at offset 0 as the only
    // attribute, feeding rawpos in kVertex.
    declaration.stride = 16;
    declaration.position = {ComponentFormat::Float, 4, 0, true, false, {}};
    vertex_format = std::make_unique<Vulkan::VKVertexFormat>(declaration);
    vertex = VKShader::CreateFromSource(ShaderStage::Vertex, kVertex, nullptr, "vertex");
    vertex_without_input =
        VKShader::CreateFromSource(ShaderStage::Vertex, kVertexWithoutInput, nullptr, "vertex");
    pixel = VKShader::CreateFromSource(ShaderStage::Pixel, kPixel, nullptr, "pixel");
  }
  // The vertex format needs no test of its own: once the device is up, make_unique either returns
  // an object or throws.
  bool Ok() const { return device.Ok() && vertex && vertex_without_input && pixel; }

  // Returns a fresh baseline by value: back-face culling, depth test and write, no blending, one
  // RGBA8 and one D32F attachment, one sample. Callers can change their copy freely, but its
  // shader and format pointers stay owned by this object. It only reads members, so several
  // threads may call it at once.
  AbstractPipelineConfig Config() const
  {
    AbstractPipelineConfig config;
    config.vertex_format = vertex_format.get();
    config.vertex_shader = vertex.get();
    config.pixel_shader = pixel.get();
    config.rasterization_state = Raster(1, PrimitiveType::Triangles);
    config.depth_state = Depth(true, true, CompareMode::LEqual);
    config.blending_state = RenderState::GetNoBlendingBlendState();
    config.framebuffer_state.color_texture_format = static_cast<u32>(AbstractTextureFormat::RGBA8);
    config.framebuffer_state.depth_texture_format = static_cast<u32>(AbstractTextureFormat::D32F);
    config.framebuffer_state.samples = 1;
    config.usage = AbstractPipelineUsage::GX;
    return config;
  }

  // Declared first so that it is destroyed last; the shaders and vertex format below are released
  // while the device still exists.
  VulkanTestDevice device;
  std::unique_ptr<Vulkan::VKVertexFormat> vertex_format;
  std::unique_ptr<VKShader> vertex;
  std::unique_ptr<VKShader> vertex_without_input;
  std::unique_ptr<VKShader> pixel;
};
} // namespace

TEST(VKPipelineStates, PrimitivesCullModesAndRestart)
{
  BackendInfoScope scope;
  // Expected restart is true for a strip on a device that supports it. Lists expect it off even
  // with support, and the last row repeats the strip without support.
  struct Row
  {
    PrimitiveType primitive;
    bool restart_supported;
    VkPrimitiveTopology topology;
    bool restart;
  };
  const Row rows[] = {
      {PrimitiveType::Points, true, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false},
      {PrimitiveType::Lines, true, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, false},
      {PrimitiveType::Triangles, true, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false},
      {PrimitiveType::TriangleStrip, true, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true},
      {PrimitiveType::TriangleStrip, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false},
  };
  for (const Row& row : rows)
  {
    // The translation reads this global when called, so it has to be set before the call.
    g_backend_info.bSupportsPrimitiveRestart = row.restart_supported;
    const auto info = Vulkan::GetVulkanInputAssemblyState(Raster(0, row.primitive));
    EXPECT_EQ(info.topology, row.topology);
    EXPECT_EQ(info.primitiveRestartEnable, row.restart ? VK_TRUE : VK_FALSE);
  }

  // Indexed by the raw cull value, so the 1 in PipelineDevice::Config() means back faces are
  // culled.
  const VkCullModeFlags culls[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT,
                                   VK_CULL_MODE_FRONT_AND_BACK};
  for (u32 cull = 0; cull < 4; ++cull)
  {
    // Depth clamping must follow the device flag alone, while the front face, polygon mode and
    // line width hold for each combination.
    for (const bool clamp : {false, true})
    {
      g_backend_info.bSupportsDepthClamp = clamp;
      const auto info = Vulkan::GetVulkanRasterizationState(Raster(cull, PrimitiveType::Lines));
      EXPECT_EQ(info.cullMode, culls[cull]);
      EXPECT_EQ(info.depthClampEnable, clamp ? VK_TRUE : VK_FALSE);
      EXPECT_EQ(info.frontFace, VK_FRONT_FACE_CLOCKWISE);
      EXPECT_EQ(info.polygonMode, VK_POLYGON_MODE_FILL);
      EXPECT_EQ(info.lineWidth, 1.0f);
    }
  }
}

TEST(VKPipelineStates, DepthComparisonsFollowTheDepthRangeDirection)
{
  BackendInfoScope scope;
  // The column reversed applies when the device supports a reversed depth range and keeps the
  // comparison as given. The column flipped applies without support and mirrors the ordered
  // comparisons: if depth d is replaced by 1 - d, then 0.2 < 0.5 becomes 0.8 > 0.5, so Less turns
  // into Greater. Never, Equal, NEqual and Always read the same in both directions.
  struct Row
  {
    CompareMode mode;
    VkCompareOp reversed;
    VkCompareOp flipped;
  };
  const Row rows[] = {
      {CompareMode::Never, VK_COMPARE_OP_NEVER, VK_COMPARE_OP_NEVER},
      {CompareMode::Less, VK_COMPARE_OP_LESS, VK_COMPARE_OP_GREATER},
      {CompareMode::Equal, VK_COMPARE_OP_EQUAL, VK_COMPARE_OP_EQUAL},
      {CompareMode::LEqual, VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL},
      {CompareMode::Greater, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_LESS},
      {CompareMode::NEqual, VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_NOT_EQUAL},
      {CompareMode::GEqual, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS_OR_EQUAL},
      {CompareMode::Always, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_ALWAYS},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(static_cast<int>(row.mode));
    g_backend_info.bSupportsReversedDepthRange = true;
    auto info = Vulkan::GetVulkanDepthStencilState(Depth(true, false, row.mode));
    EXPECT_EQ(info.depthCompareOp, row.reversed);
    EXPECT_EQ(info.depthTestEnable, VK_TRUE);
    EXPECT_EQ(info.depthWriteEnable, VK_FALSE);
    EXPECT_EQ(info.stencilTestEnable, VK_FALSE);
    EXPECT_EQ(info.depthBoundsTestEnable, VK_FALSE);
    g_backend_info.bSupportsReversedDepthRange = false;
    // Test and write are the opposite of the first call, so each bit is seen both on and off and
    // an exchange of the two would show.
    info = Vulkan::GetVulkanDepthStencilState(Depth(false, true, row.mode));
    EXPECT_EQ(info.depthCompareOp, row.flipped);
    EXPECT_EQ(info.depthTestEnable, VK_FALSE);
    EXPECT_EQ(info.depthWriteEnable, VK_TRUE);
  }
}

TEST(VKPipelineStates, BlendFactorsOperationsMasksAndLogicOps)
{
  BackendInfoScope scope;
  // Indexed by the raw factor value. The source and destination tables differ only at 2 and 3,
  // where each side refers to the other's colour.
  const VkBlendFactor src[] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                               VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                               VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                               VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  const VkBlendFactor dst[] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                               VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                               VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                               VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  for (u32 factor = 0; factor < 8; ++factor)
  {
    for (const bool dual : {false, true})
    {
      SCOPED_TRACE(testing::Message() << factor << (dual ? " dual" : ""));
      BlendingState state{};
      state.blend_enable = 1;
      state.use_dual_src = dual;
      state.src_factor = factor;
      state.dst_factor = factor;
      state.src_factor_alpha = factor;
      // Runs against the other factors, and since 7 - factor never equals factor, a translation
      // that took the colour factor for the alpha one would fail.
      state.dst_factor_alpha = 7 - factor;
      const auto info = Vulkan::GetVulkanAttachmentBlendState(state);
      VkBlendFactor want_src = src[factor];
      VkBlendFactor want_dst = dst[factor];
      // With dual-source blending, the two factors based on source alpha read the second shader
      // output instead; the other six stay as they are.
      if (dual && factor == 4)
        want_src = want_dst = VK_BLEND_FACTOR_SRC1_ALPHA;
      if (dual && factor == 5)
        want_src = want_dst = VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
      EXPECT_EQ(info.srcColorBlendFactor, want_src);
      EXPECT_EQ(info.dstColorBlendFactor, want_dst);
      EXPECT_EQ(info.srcAlphaBlendFactor, want_src);
      // The same replacement applies to the mirrored index: at factor 3 it is 7 - 3 = 4, so with
      // dual source the alpha destination becomes SRC1_ALPHA while the colour factors keep their
      // table values.
      const u32 alpha_dst = 7 - factor;
      VkBlendFactor want_alpha_dst = dst[alpha_dst];
      if (dual && alpha_dst == 4)
        want_alpha_dst = VK_BLEND_FACTOR_SRC1_ALPHA;
      if (dual && alpha_dst == 5)
        want_alpha_dst = VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
      EXPECT_EQ(info.dstAlphaBlendFactor, want_alpha_dst);
      EXPECT_EQ(info.blendEnable, VK_TRUE);
    }
  }

  // Starts from zero, so blending is off and only the alpha operation subtracts; the write mask
  // must contain the three colour bits without alpha.
  BlendingState state{};
  state.subtract_alpha = 1;
  state.color_update = 1;
  auto info = Vulkan::GetVulkanAttachmentBlendState(state);
  EXPECT_EQ(info.blendEnable, VK_FALSE);
  EXPECT_EQ(info.colorBlendOp, VK_BLEND_OP_ADD);
  EXPECT_EQ(info.alphaBlendOp, VK_BLEND_OP_REVERSE_SUBTRACT);
  EXPECT_EQ(info.colorWriteMask,
            VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT);
  // Continues from the state above: subtract now affects colour, and the mask turns round to alpha
  // only.
  state.subtract = 1;
  state.color_update = 0;
  state.alpha_update = 1;
  info = Vulkan::GetVulkanAttachmentBlendState(state);
  EXPECT_EQ(info.colorBlendOp, VK_BLEND_OP_REVERSE_SUBTRACT);
  EXPECT_EQ(info.colorWriteMask, static_cast<VkColorComponentFlags>(VK_COLOR_COMPONENT_A_BIT));

  // The mode number is an offset from VK_LOGIC_OP_CLEAR, so 14 gives VK_LOGIC_OP_NAND. Without
  // device support, the operation must be disabled and reset to CLEAR even though the state still
  // asks for one.
  for (u32 op = 0; op < 16; ++op)
  {
    state.logic_op_enable = 1;
    state.logic_mode = op;
    g_backend_info.bSupportsLogicOp = true;
    auto blend = Vulkan::GetVulkanColorBlendState(state, &info, 1);
    EXPECT_EQ(blend.logicOpEnable, VK_TRUE);
    EXPECT_EQ(blend.logicOp, static_cast<VkLogicOp>(VK_LOGIC_OP_CLEAR + op));
    EXPECT_EQ(blend.blendConstants[3], 1.0f);
    g_backend_info.bSupportsLogicOp = false;
    blend = Vulkan::GetVulkanColorBlendState(state, &info, 1);
    EXPECT_EQ(blend.logicOpEnable, VK_FALSE);
    EXPECT_EQ(blend.logicOp, VK_LOGIC_OP_CLEAR);
  }
  // The expected value above is computed by addition, which holds only while the Vulkan constants
  // run in this order; this pins both ends and two values between them at compile time.
  static_assert(VK_LOGIC_OP_SET == VK_LOGIC_OP_CLEAR + 15 && VK_LOGIC_OP_NAND == 14 &&
                VK_LOGIC_OP_OR_REVERSE == 11);
}

// Configurations of every usage, topology, sample count and attachment set become pipelines on
// the device (the validation layer checks each against its render pass).
TEST(VKPipeline, ConfigurationsBuildOnTheDevice)
{
  // Declared before the list of configurations, which keep pointers into it.
  PipelineDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();

  std::vector<AbstractPipelineConfig> configs;
  for (const auto usage :
       {AbstractPipelineUsage::GX, AbstractPipelineUsage::GXUber, AbstractPipelineUsage::Utility})
  {
    AbstractPipelineConfig config = device.Config();
    config.usage = usage;
    configs.push_back(config);
  }
  for (const auto primitive :
       {PrimitiveType::Points, PrimitiveType::Lines, PrimitiveType::TriangleStrip})
  {
    AbstractPipelineConfig config = device.Config();
    // Culling is off here because points and lines have no faces to cull.
    config.rasterization_state = Raster(0, primitive);
    configs.push_back(config);
  }
  {
    // No vertex format: the shader reads nothing.
    AbstractPipelineConfig config = device.Config();
    // kVertex would declare an input that no attribute feeds, so the shader that computes its
    // position from gl_VertexID has to go with the null format.
    config.vertex_format = nullptr;
    config.vertex_shader = device.vertex_without_input.get();
    configs.push_back(config);
  }
  {
    AbstractPipelineConfig config = device.Config();
    // Two besides the first make three colour attachments, here with no depth attachment although
    // the baseline depth state stays enabled.
    config.framebuffer_state.additional_color_attachment_count = 2;
    config.framebuffer_state.depth_texture_format =
        static_cast<u32>(AbstractTextureFormat::Undefined);
    configs.push_back(config);
  }
  {
    AbstractPipelineConfig config = device.Config();
    config.framebuffer_state.samples = 4;
    config.framebuffer_state.per_sample_shading = 1;
    configs.push_back(config);
  }
  {
    AbstractPipelineConfig config = device.Config();
    config.blending_state.blend_enable = 1;
    config.blending_state.src_factor = static_cast<u32>(SrcBlendFactor::SrcAlpha);
    config.blending_state.dst_factor = static_cast<u32>(DstBlendFactor::InvSrcAlpha);
    configs.push_back(config);
  }

  for (std::size_t i = 0; i < configs.size(); ++i)
  {
    auto pipeline = VKPipeline::Create(configs[i]);
    // Stops before the null pointer would be used. The index names the case: 0 to 2 are usages, 3
    // to 5 primitives, 6 no vertex format, 7 extra attachments, 8 multisampling, 9 blending.
    ASSERT_TRUE(pipeline) << i;
    EXPECT_NE(pipeline->GetVkPipeline(), VK_NULL_HANDLE);
    EXPECT_EQ(pipeline->GetUsage(), configs[i].usage);
    EXPECT_TRUE(pipeline->GetCacheData().empty());
    EXPECT_TRUE(pipeline->GetConfig() == configs[i]);
    // Indexed by the number of the usage, so its order must follow the AbstractPipelineUsage
    // values.
    const Vulkan::PIPELINE_LAYOUT layouts[] = {Vulkan::PIPELINE_LAYOUT_STANDARD,
                                               Vulkan::PIPELINE_LAYOUT_UBER,
                                               Vulkan::PIPELINE_LAYOUT_UTILITY};
    EXPECT_EQ(pipeline->GetVkPipelineLayout(), Vulkan::g_object_cache->GetPipelineLayout(
                                                   layouts[static_cast<u32>(configs[i].usage)]));
  }

  AlertRecorder alerts;
  AbstractPipelineConfig unknown = device.Config();
  // Lies past the three usages built above, so no layout matches: creation must return null and
  // raise the alert.
  unknown.usage = static_cast<AbstractPipelineUsage>(3);
  EXPECT_FALSE(VKPipeline::Create(unknown));
  EXPECT_TRUE(alerts.Saw("Unknown pipeline layout."));
}

// Pipelines are made on the shader compiler's workers while the GPU thread makes others.
TEST(VKPipeline, BuildsOnSeveralThreadsAtOnce)
{
  PipelineDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 6;
  // Incremented by all workers, hence atomic; a failed creation is simply not counted and shows up
  // in the final total.
  std::atomic<int> built{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    // t is captured by value because the loop goes on changing it while the worker runs. The rest
    // is captured by reference, which holds because the threads are joined before device and built
    // go out of scope.
    threads.emplace_back(
        [&, t]
        {
          for (int i = 0; i < kPerThread; ++i)
          {
            AbstractPipelineConfig config = device.Config();
            // At any given i the four threads use four different cull values, and each i has its
            // own comparison, so all 24 configurations differ while sharing shaders, vertex format
            // and framebuffer formats.
            config.rasterization_state = Raster((t + i) & 3, PrimitiveType::Triangles);
            config.depth_state = Depth(true, (i & 1) != 0, static_cast<CompareMode>(i & 7));
            if (VKPipeline::Create(config))
              built.fetch_add(1);
          }
        });
  }
  // Must be reached on every path once a thread has started, since destroying a joinable
  // std::thread ends the process; an assertion that returns early therefore can't go above this
  // loop.
  for (std::thread& thread : threads)
    thread.join();
  // 4 threads times 6 pipelines gives 24; the joins make the count final before it is read.
  EXPECT_EQ(built.load(), kThreads * kPerThread);
}
