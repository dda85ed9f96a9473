/*
 * Exercises the shader check helpers with small shaders: each test passes source text to a
 * compile, link or reflection call and examines the returned ok flag, log or block layout. A
 * vertex and a pixel shader with matching varying blocks serve as the shared good input, and
 * altered or broken texts provide the failures. The header test compares strings alone, while the
 * tests that begin with SKIP_WITHOUT_SHADER_TOOLS go through the compilers. The tests share
 * nothing but constants.
 */
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/Video/ShaderCompileCheck.h"

namespace SCC = ShaderCompileCheck;

namespace
{
// VSBlock takes 4 * 16 = 64 bytes in std140, the size the reflection test expects back. The
// members of VertexData and their order have to match the input block in kPixel, or the two stages
// no longer link.
constexpr const char* kVertex =
    "UBO_BINDING(std140, 2) uniform VSBlock { float4 cproj[4]; };\n"
    "VARYING_LOCATION(0) out VertexData { float4 pos; float3 tex0; } vs;\n"
    "void main() {\n"
    "  vs.pos = cproj[0];\n"
    "  vs.tex0 = cproj[1].xyz;\n"
    "  gl_Position = vs.pos;\n"
    "}\n";
// The link test searches this text for "float3 tex0;" and edits it there, so that spelling must be
// kept.
constexpr const char* kPixel = "VARYING_LOCATION(0) in VertexData { float4 pos; float3 tex0; };\n"
                               "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
                               "void main() { ocol0 = float4(frac(tex0), pos.w); }\n";
} // namespace

// The backend's headers are fixed texts; their sizes pin every byte count.
TEST(ShaderCompileCheckTest, TheVulkanHeadersHaveTheirFixedSizes)
{
  EXPECT_EQ(SCC::VulkanGraphicsHeader().size(), 1265u);
  EXPECT_EQ(SCC::VulkanComputeHeader().size(), 698u);
  EXPECT_EQ(SCC::VulkanSubgroupBlock().size(), 474u);
  EXPECT_TRUE(SCC::VulkanGraphicsHeader().starts_with("\n  // Target GLSL 4.5.\n"));
  // Vulkan GLSL offers gl_InstanceIndex in place of gl_InstanceID, so shader text that uses the
  // OpenGL name depends on this define.
  EXPECT_TRUE(
      SCC::VulkanGraphicsHeader().ends_with("\n  #define gl_InstanceID gl_InstanceIndex\n"));
  EXPECT_TRUE(SCC::VulkanComputeHeader().ends_with("\n  #define lerp mix\n"));
}

TEST(ShaderCompileCheckTest, StagesCompileBehindTheirHeaders)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const SCC::Prelude prelude : {SCC::Prelude::Vulkan, SCC::Prelude::VulkanWithSubgroup})
  {
    // Ordinary vertex and pixel code must compile under both preludes, so the subgroup additions
    // may not disturb shaders that use none of them.
    const SCC::Result vertex = SCC::Compile(ShaderStage::Vertex, kVertex, prelude);
    EXPECT_TRUE(vertex.ok) << vertex.log;
    const SCC::Result pixel = SCC::Compile(ShaderStage::Pixel, kPixel, prelude);
    EXPECT_TRUE(pixel.ok) << pixel.log;
  }
  // Compute sees one descriptor set: a sampler at binding 1 and an image at binding 11.
  const SCC::Result compute = SCC::Compile(
      ShaderStage::Compute,
      "layout(local_size_x = 8) in;\n"
      "SAMPLER_BINDING(0) uniform sampler2D samp0;\n"
      "IMAGE_BINDING(rgba8, 0) uniform writeonly image2D img0;\n"
      "void main() {\n"
      "  imageStore(img0, int2(gl_GlobalInvocationID.xy), texture(samp0, float2(0)));\n"
      "}\n");
  EXPECT_TRUE(compute.ok) << compute.log;
  const SCC::Result subgroup = SCC::Compile(ShaderStage::Compute,
                                            "layout(local_size_x = 32) in;\n"
                                            "SSBO_BINDING(0) buffer B { uint v[]; };\n"
                                            "void main() {\n"
                                            "  uint x = v[gl_LocalInvocationIndex];\n"
                                            "  SUBGROUP_MIN(x);\n"
                                            "  if (IS_FIRST_ACTIVE_INVOCATION) v[0] = x;\n"
                                            "}\n",
                                            SCC::Prelude::VulkanWithSubgroup);
  // The compute header has no storage-buffer macro: the failure must say so.
  EXPECT_FALSE(subgroup.ok);
  EXPECT_NE(subgroup.log.find("SSBO_BINDING"), std::string::npos) << subgroup.log;
}

// A failure carries the compiler's message and the text with line numbers that match it.
TEST(ShaderCompileCheckTest, AFailureShowsTheMessageAndTheNumberedText)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const SCC::Result result = SCC::Compile(ShaderStage::Pixel, "void main() { undeclared = 1; }\n");
  // The checks below read a failure's log, so the test stops here if the shader compiled after
  // all.
  ASSERT_FALSE(result.ok);
  EXPECT_NE(result.log.find("undeclared"), std::string::npos) << result.log;
  // The header's 37 lines come first; the shader's own line is line 38.
  EXPECT_NE(result.log.find(":38: 'undeclared'"), std::string::npos) << result.log;
  // The listing counts header and shader lines together, so the 38 in the message leads to this
  // line. The two leading spaces and the newline belong to the expected format.
  EXPECT_NE(result.log.find("  38: void main() { undeclared = 1; }\n"), std::string::npos)
      << result.log;
}

TEST(ShaderCompileCheckTest, LinkingSeesMismatchedStages)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // An empty second argument leaves out the geometry stage, so the vertex outputs meet the pixel
  // inputs directly.
  const SCC::Result linked = SCC::Link(kVertex, "", kPixel);
  EXPECT_TRUE(linked.ok) << linked.log;

  std::string pixel = kPixel;
  // The 12 is the length of "float3 tex0;". The edit adds an input, tex1, that kVertex never
  // writes, while each stage remains valid by itself.
  pixel.replace(pixel.find("float3 tex0;"), 12, "float3 tex0; float4 tex1;");
  const SCC::Result mismatched = SCC::Link(kVertex, "", pixel);
  EXPECT_FALSE(mismatched.ok);
  EXPECT_NE(mismatched.log.find("tex1"), std::string::npos) << mismatched.log;

  // The geometry stage takes the vertex block as an array, one element for each triangle corner,
  // and declares an output block that matches kPixel. Both of its interfaces must agree for the
  // link to succeed.
  const SCC::Result with_geometry = SCC::Link(
      kVertex,
      "layout(triangles) in;\n"
      "layout(triangle_strip, max_vertices = 3) out;\n"
      "VARYING_LOCATION(0) in VertexData { float4 pos; float3 tex0; } vs[];\n"
      "VARYING_LOCATION(0) out VertexData { float4 pos; float3 tex0; } ps;\n"
      "void main() {\n"
      "  for (int i = 0; i < 3; i++) {\n"
      "    ps.pos = vs[i].pos; ps.tex0 = vs[i].tex0; gl_Position = ps.pos; EmitVertex();\n"
      "  }\n"
      "}\n",
      kPixel);
  EXPECT_TRUE(with_geometry.ok) << with_geometry.log;
}

TEST(ShaderCompileCheckTest, TheHlslFrontEndParsesDirect3DText)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const SCC::Result hlsl =
      SCC::CompileHlsl(ShaderStage::Pixel, "struct PS_IN { float4 pos : SV_Position; };\n"
                                           "float4 main(PS_IN i) : SV_Target { return i.pos; }\n");
  EXPECT_TRUE(hlsl.ok) << hlsl.log;
  // GLSL text has to be refused here, which shows that the call does not accept the other language
  // as well.
  const SCC::Result glsl = SCC::CompileHlsl(ShaderStage::Pixel, kPixel);
  EXPECT_FALSE(glsl.ok);
}

TEST(ShaderCompileCheckTest, ReflectionGivesBlockSizesAndMemberOffsets)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const SCC::BlockReflection reflection = SCC::ReflectBlocks(
      {{ShaderStage::Vertex, kVertex},
       {ShaderStage::Pixel,
        "UBO_BINDING(std140, 1) uniform PSBlock { int4 color[4]; uint alphaRef; };\n"
        "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
        "void main() { ocol0 = float4(alphaRef); }\n"}});
  ASSERT_TRUE(reflection.ok) << reflection.log;
  EXPECT_EQ(reflection.block_sizes.at("VSBlock"), 64u);
  // Four int4 values fill bytes 0 to 63 and the uint adds 4, giving 68. The reported size ends at
  // the last member and is not rounded up to a multiple of 16, which would be 80.
  EXPECT_EQ(reflection.block_sizes.at("PSBlock"), 68u);
  EXPECT_EQ(reflection.offsets.at("cproj"), 0u);
  // Offsets are looked up by the bare member name, without the block's name, and count from the
  // start of the member's own block.
  EXPECT_EQ(reflection.offsets.at("alphaRef"), 64u);
}
