/*
 * These tests compile one small shader per stage, let spirv-val judge the SPIR-V, and check how
 * VKShader stores and returns its binary. The four sources sit in kStages, which the threaded test
 * walks twice: once in each thread to create the shaders, and once after the join to check them in
 * the same order. The remaining tests pin the sizes of the compiler's header texts, pass a binary
 * back in to get the same bytes out, and feed in a length that is no whole number of words. Tests
 * that create shaders first need a working VulkanTestDevice.
 */
#include "VideoBackends/Vulkan/VKShader.h"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "VideoBackends/Vulkan/ShaderCompiler.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::VKShader;

// float4, frac and VARYING_LOCATION are not part of GLSL, so this text compiles only behind a
// header that defines them. The same holds for the other sources.
constexpr const char* kVertex = R"(
VARYING_LOCATION(0) out float4 colour;
void main()
{
  colour = float4(frac(float(gl_VertexID) * 0.25), 0.0, 0.0, 1.0);
  gl_Position = float4(float(gl_VertexID & 1), float(gl_VertexID >> 1), 0.0, 1.0);
}
)";

// max_vertices has to cover both copies, 2 * 3 = 6 vertices; raising the copy count means raising
// it too.
constexpr const char* kGeometry = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 6) out;
VARYING_LOCATION(0) in float4 colour_in[];
VARYING_LOCATION(0) out float4 colour;
void main()
{
  // Each triangle twice, the copy mirrored, as stereo output would draw it.
  for (int copy = 0; copy < 2; copy++)
  {
    for (int i = 0; i < 3; i++)
    {
      colour = colour_in[i];
      gl_Position = gl_in[i].gl_Position * float4(copy == 0 ? 1.0 : -1.0, 1.0, 1.0, 1.0);
      EmitVertex();
    }
    EndPrimitive();
  }
}
)";

constexpr const char* kPixel = R"(
UBO_BINDING(std140, 1) uniform PSBlock { float4 tint; };
SAMPLER_BINDING(3) uniform sampler2DArray samp3;
VARYING_LOCATION(0) in float4 colour;
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  ocol0 = lerp(colour, tint, 0.5) * texture(samp3, float3(0.5, 0.5, 0.0));
}
)";

// gl_GlobalInvocationID is unsigned, so it is converted to int3 before the signed offset is added.
constexpr const char* kCompute = R"(
layout(local_size_x = 8, local_size_y = 8) in;
UBO_BINDING(std140, 1) uniform CSBlock { int4 offset; };
SAMPLER_BINDING(0) uniform sampler2DArray src;
IMAGE_BINDING(rgba8, 0) uniform writeonly image2DArray dst;
void main()
{
  int3 at = int3(gl_GlobalInvocationID.xy, 0) + offset.xyz;
  imageStore(dst, at, texelFetch(src, at, 0));
}
)";

struct StageSource
{
  ShaderStage stage;
  const char* source;
  const char* stage_name;
};
// Results are matched to stages by index, so entry i here must be the i-th shader that a thread
// creates.
constexpr StageSource kStages[] = {{ShaderStage::Vertex, kVertex, "vertex"},
                                   {ShaderStage::Geometry, kGeometry, "geometry"},
                                   {ShaderStage::Pixel, kPixel, "pixel"},
                                   {ShaderStage::Compute, kCompute, "compute"}};

// Returns an empty string when spirv-val accepts the module and the tool's output otherwise, so a
// failed comparison with "" prints the reason. The scratch directory object lives until the
// return, which covers the whole run of the tool.
std::string Validate(const std::vector<u8>& binary)
{
  const TestPeer::ScratchDir dir;
  const std::string path = dir.Write("shader.spv", binary);
  const TestPeer::PeerResult result =
      TestPeer::RunProgram({"spirv-val", "--target-env", "vulkan1.1", path});
  return result.status == 0 ? std::string() : result.out;
}
} // namespace

TEST(VKShader, HeadersHaveTheirSizes)
{
  // The sizes are exact, so an edit to a header text, even to its white space, has to be matched
  // here.
  EXPECT_EQ(Vulkan::ShaderCompiler::GetGraphicsHeader().size(), 1265u);
  EXPECT_EQ(Vulkan::ShaderCompiler::GetComputeHeader().size(), 698u);
  EXPECT_EQ(Vulkan::ShaderCompiler::GetSubgroupBlock().size(), 474u);
}

TEST(VKShader, EveryStageCompilesOnSeveralThreadsAndPassesSpirvVal)
{
  if (!TestPeer::ProgramOnPath("spirv-val"))
    GTEST_SKIP() << "spirv-val is not installed";
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const bool subgroups = Vulkan::g_vulkan_context->GetDeviceInfo().shaderSubgroupOperations;

  // The shader compiler's workers create shaders while the GPU thread runs.
  constexpr int kThreads = 4;
  // The outer vector gets its full size before a thread starts and is not resized afterwards. Each
  // thread appends only to its own element, so no lock is needed, and the main thread reads the
  // results only after joining.
  std::vector<std::vector<std::unique_ptr<VKShader>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back(
        [&made, t]
        {
          for (const StageSource& stage : kStages)
            made[t].push_back(
                VKShader::CreateFromSource(stage.stage, stage.source, nullptr, "test"));
        });
  }
  for (std::thread& thread : threads)
    thread.join();

  for (const auto& shaders : made)
  {
    for (size_t i = 0; i < std::size(kStages); ++i)
    {
      SCOPED_TRACE(kStages[i].stage_name);
      ASSERT_TRUE(shaders[i]);
      const std::vector<u8> binary = shaders[i]->GetBinary();
      // Twenty bytes are the five words of a SPIR-V header; the assertion also guards the read of
      // word 1 below.
      ASSERT_GE(binary.size(), 20u);
      EXPECT_EQ(binary.size() % 4, 0u);
      // The version word: SPIR-V 1.3 with subgroup operations, else 1.0.
      EXPECT_EQ(reinterpret_cast<const u32*>(binary.data())[1], subgroups ? 0x10300u : 0x10000u);
      EXPECT_EQ(Validate(binary), "");
      if (kStages[i].stage == ShaderStage::Compute)
      {
        // A compute shader is held as a finished pipeline and keeps no module, while the other
        // stages keep the module for pipelines built later.
        EXPECT_EQ(shaders[i]->GetShaderModule(), VK_NULL_HANDLE);
        EXPECT_NE(shaders[i]->GetComputePipeline(), VK_NULL_HANDLE);
      }
      else
      {
        EXPECT_NE(shaders[i]->GetShaderModule(), VK_NULL_HANDLE);
        EXPECT_EQ(shaders[i]->GetComputePipeline(), VK_NULL_HANDLE);
      }
    }
  }
}

TEST(VKShader, BinaryRoundTripsAndAnUnknownStageGivesNothing)
{
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const auto shader = VKShader::CreateFromSource(ShaderStage::Pixel, kPixel, nullptr, "");
  ASSERT_TRUE(shader);
  const std::vector<u8> binary = shader->GetBinary();
  const auto copy =
      VKShader::CreateFromBinary(ShaderStage::Pixel, binary.data(), binary.size(), "copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetBinary(), binary);
  EXPECT_EQ(copy->GetStage(), ShaderStage::Pixel);

  EXPECT_FALSE(VKShader::CreateFromSource(static_cast<ShaderStage>(7), kPixel, nullptr, ""));
}

TEST(VKShader, ABinaryOfTenBytesIsPaddedToThreeWords)
{
  // Ten bytes are no valid module: the validation layer would report the module itself, and
  // lavapipe only keeps the words, so this case runs without the layer.
  VulkanTestDevice device({.validation = false, .object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const u8 bytes[10] = {0x03, 0x02, 0x23, 0x07, 1, 2, 3, 4, 5, 6};
  const auto shader = VKShader::CreateFromBinary(ShaderStage::Vertex, bytes, sizeof(bytes), "");
  ASSERT_TRUE(shader);
  // Ten bytes round up to three words, 12 bytes, and the two added bytes must be zero.
  const std::vector<u8> expected = {0x03, 0x02, 0x23, 0x07, 1, 2, 3, 4, 5, 6, 0, 0};
  EXPECT_EQ(shader->GetBinary(), expected);
}
