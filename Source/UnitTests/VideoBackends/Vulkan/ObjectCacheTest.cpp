/*
 * Checks the Vulkan object cache in three areas: pipeline layouts against the resources of
 * compiled shaders, reuse of samplers and render passes by key, and the pipeline cache file on
 * disk. Shader resources are read back with spirv-cross and also tried in real pipelines. The file
 * tests share a cycle: create a compute pipeline, save, drop the global cache, edit the file
 * through a Python script, then make the cache anew and look at the log and the file. Every test
 * makes a VulkanTestDevice with an object cache first, because g_object_cache and the global
 * context depend on it.
 */
#include "VideoBackends/Vulkan/ObjectCache.h"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Version.h"
#include "TestSupport/PeerProcess.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::g_object_cache;
using Vulkan::VKShader;

// (kind, set, binding) of every resource spirv-cross reflects from a module.
using Resource = std::tuple<std::string, u32, u32>;
// Writes the module to a scratch folder, has spirv-cross describe it as JSON, and lets a short
// Python script turn that into lines of kind, set and binding. Returning a set makes comparisons
// independent of the order in which resources are listed.
std::set<Resource> Reflect(const std::vector<u8>& binary)
{
  // Declared first so that the folder outlives both programs that use its files.
  const TestPeer::ScratchDir dir;
  const std::string spv = dir.Write("shader.spv", binary);
  const std::string json = dir.File("reflect.json");
  // EXPECT rather than ASSERT, because an ASSERT can only leave a function that returns void.
  EXPECT_EQ(TestPeer::RunProgram({"spirv-cross", spv, "--reflect", "--output", json}).status, 0);
  // d.get(k,[]) passes over kinds that the module does not have. A line reads, for example,
  // "textures 1 3".
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "for k in ('ubos','ssbos','textures','images','separate_images','separate_samplers'):\n"
      "  for r in d.get(k,[]): print(k, r['set'], r['binding'])\n";
  std::set<Resource> resources;
  for (const std::string& line :
       TestPeer::RunLines("python3 -c " + TestPeer::ShellQuote(script) + " " + json))
  {
    // The width 31 in the format leaves room for the terminator; the longest kind,
    // separate_samplers, has 17 characters.
    char kind[32] = {};
    u32 set = 0, binding = 0;
    // A line without all three fields is ignored instead of adding a half-filled resource.
    if (std::sscanf(line.c_str(), "%31s %u %u", kind, &set, &binding) == 3)
      resources.emplace(kind, set, binding);
  }
  return resources;
}

// Builds positions from the vertex index alone: 0 to 3 give (0,0), (1,0), (0,1) and (1,1). The
// test pipelines therefore need no vertex buffers.
constexpr const char* kUtilityVertex = R"(
void main()
{
  gl_Position = float4(float(gl_VertexID & 1), float(gl_VertexID >> 1), 0.0, 1.0);
}
)";

// A utility pixel shader: its uniform block and a sampler of the utility layout.
constexpr const char* kUtilityPixel = R"(
UBO_BINDING(std140, 1) uniform PSBlock { float4 tint; };
SAMPLER_BINDING(3) uniform sampler2DArray samp3;
TEXEL_BUFFER_BINDING(0) uniform usamplerBuffer texels;
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  ocol0 = tint * texture(samp3, float3(0.5, 0.5, 0.0)) * float(texelFetch(texels, 0).x);
}
)";

// A standard pixel shader: the pixel and vertex uniform blocks and the sampler array.
constexpr const char* kStandardPixel = R"(
UBO_BINDING(std140, 1) uniform PSBlock { float4 a; };
UBO_BINDING(std140, 2) uniform VSBlock { float4 b; };
SAMPLER_BINDING(0) uniform sampler2DArray samp[8];
SSBO_BINDING(0) buffer BBox { int bbox[4]; };
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  ocol0 = a * b * texture(samp[3], float3(0.5, 0.5, 0.0));
  atomicMin(bbox[0], int(gl_FragCoord.x));
}
)";

// Uses a uniform block, a sampler, a texel buffer and a storage image, so that each has to find
// its place in the compute layout. The pipeline cache tests use it too, since creating a compute
// shader also creates its pipeline.
constexpr const char* kCompute = R"(
layout(local_size_x = 8, local_size_y = 8) in;
UBO_BINDING(std140, 1) uniform CSBlock { int4 offset; };
SAMPLER_BINDING(0) uniform sampler2DArray src;
TEXEL_BUFFER_BINDING(1) uniform usamplerBuffer texels;
IMAGE_BINDING(rgba8, 0) uniform writeonly image2DArray dst;
void main()
{
  int3 at = int3(gl_GlobalInvocationID.xy, 0) + offset.xyz;
  imageStore(dst, at, texelFetch(src, at, 0) * float(texelFetch(texels, 0).x));
}
)";

// A graphics pipeline of the two shaders in the pipeline layout: the validation layer checks
// every resource of the shaders against the layout.
VkPipeline CreatePipeline(const VKShader& vertex, const VKShader& pixel, VkPipelineLayout layout)
{
  // This array and the state structures below are only pointed to by the create info, so they have
  // to stay alive until the create call. The shader modules remain the property of the VKShader
  // objects.
  const VkPipelineShaderStageCreateInfo stages[] = {
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
       vertex.GetShaderModule(), "main", nullptr},
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
       VK_SHADER_STAGE_FRAGMENT_BIT, pixel.GetShaderModule(), "main", nullptr}};
  // No bindings or attributes: the vertex shader makes its own positions.
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // The counts have to be 1 even though no viewport or scissor is given here; both are dynamic
  // state, so the null pointers are ignored.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // Has to be 1.0 unless the wide lines feature is enabled; the zero of the initializer would not
  // be valid.
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Has to match the sample count of 1 asked of the render pass below.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend_attachment{};
  // 0xF is the red, green, blue and alpha bits together (1 + 2 + 4 + 8). Blending itself stays off
  // through the zero initializer.
  blend_attachment.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  // One entry for the single color attachment of the render pass; the two counts have to agree.
  blend.attachmentCount = 1;
  blend.pAttachments = &blend_attachment;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  // VK_FORMAT_UNDEFINED asks for no depth attachment, which is why the depth-stencil state may
  // stay null.
  info.renderPass = g_object_cache->GetRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, 1,
                                                  VK_ATTACHMENT_LOAD_OP_LOAD);
  // The pipeline derives from no other one: the base handle is null and the index is -1.
  info.basePipelineIndex = -1;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // On failure the handle stays null and the caller's own check reports it as well. A pipeline
  // that was made belongs to the caller, who destroys it.
  EXPECT_EQ(Vulkan::vkCreateGraphicsPipelines(Vulkan::g_vulkan_context->GetDevice(),
                                              g_object_cache->GetPipelineCache(), 1, &info, nullptr,
                                              &pipeline),
            VK_SUCCESS);
  return pipeline;
}
} // namespace

TEST(ObjectCache, LayoutsAgreeWithTheReflectedShaders)
{
  // Tested before the device is made, so a machine without the tool skips the test at once.
  if (!TestPeer::ProgramOnPath("spirv-cross"))
    GTEST_SKIP() << "spirv-cross is not installed";
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const auto vertex = VKShader::CreateFromSource(ShaderStage::Vertex, kUtilityVertex, nullptr, "");
  const auto utility = VKShader::CreateFromSource(ShaderStage::Pixel, kUtilityPixel, nullptr, "");
  const auto standard = VKShader::CreateFromSource(ShaderStage::Pixel, kStandardPixel, nullptr, "");
  const auto compute = VKShader::CreateFromSource(ShaderStage::Compute, kCompute, nullptr, "");
  // The shaders are dereferenced below, so a failed compilation has to stop the test here.
  ASSERT_TRUE(vertex && utility && standard && compute);

  // Binding numbers in the source are not those in the module: the uniform block written with 1
  // lands at set 0, binding 0. The sampler and the texel buffer both reflect as textures and share
  // set 1.
  EXPECT_EQ(Reflect(utility->GetBinary()),
            (std::set<Resource>{{"ubos", 0, 0}, {"textures", 1, 3}, {"textures", 1, 8}}));
  // The uniform blocks written with 1 and 2 land at bindings 0 and 1 of set 0. The array of eight
  // samplers is one resource at one binding, not eight, and the storage buffer has set 2 to
  // itself.
  EXPECT_EQ(
      Reflect(standard->GetBinary()),
      (std::set<Resource>{{"ubos", 0, 0}, {"ubos", 0, 1}, {"textures", 1, 0}, {"ssbos", 2, 0}}));
  // Compute keeps everything in set 0, so its kinds are kept apart by binding number alone.
  EXPECT_EQ(Reflect(compute->GetBinary()),
            (std::set<Resource>{
                {"ubos", 0, 0}, {"textures", 0, 1}, {"textures", 0, 10}, {"images", 0, 11}}));

  // The compute pipeline was made in the compute layout; the graphics ones are made here.
  EXPECT_NE(compute->GetComputePipeline(), VK_NULL_HANDLE);
  // The standard shader is tried in two layouts, so the uber layout has to hold all that the
  // standard shader uses. The pairs borrow raw pointers from the unique pointers above, which
  // outlive the loop.
  for (const auto& [pixel, layout] : {std::pair{utility.get(), Vulkan::PIPELINE_LAYOUT_UTILITY},
                                      std::pair{standard.get(), Vulkan::PIPELINE_LAYOUT_STANDARD},
                                      std::pair{standard.get(), Vulkan::PIPELINE_LAYOUT_UBER}})
  {
    const VkPipeline pipeline =
        CreatePipeline(*vertex, *pixel, g_object_cache->GetPipelineLayout(layout));
    EXPECT_NE(pipeline, VK_NULL_HANDLE);
    // The object cache does not keep this pipeline, so it is destroyed here while the device still
    // exists.
    Vulkan::vkDestroyPipeline(Vulkan::g_vulkan_context->GetDevice(), pipeline, nullptr);
  }
}

TEST(ObjectCache, SamplersAndRenderPassesAreMadeOncePerKey)
{
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  EXPECT_NE(g_object_cache->GetPointSampler(), VK_NULL_HANDLE);
  EXPECT_NE(g_object_cache->GetLinearSampler(), VK_NULL_HANDLE);
  EXPECT_NE(g_object_cache->GetTextureUploadBuffer(), nullptr);

  SamplerState linear_repeat{};
  linear_repeat.tm0.min_filter = 1;
  linear_repeat.tm0.mag_filter = 1;
  linear_repeat.tm0.wrap_u = 1;
  linear_repeat.tm0.wrap_v = 3;
  linear_repeat.tm0.lod_bias = -128;
  linear_repeat.tm1.max_lod = 4 * 16;
  // A copy that differs in one field, so two different samplers show that this field is part of
  // the key.
  SamplerState anisotropic = linear_repeat;
  anisotropic.tm0.anisotropic_filtering = 4;
  const VkSampler a = g_object_cache->GetSampler(linear_repeat);
  const VkSampler b = g_object_cache->GetSampler(anisotropic);
  EXPECT_NE(a, VK_NULL_HANDLE);
  EXPECT_NE(b, VK_NULL_HANDLE);
  EXPECT_NE(a, b);
  // The same state again has to find the stored sampler; a second creation would normally give
  // another handle.
  EXPECT_EQ(g_object_cache->GetSampler(linear_repeat), a);
  // The handles a and b must not be used from here on. The new sampler is compared only with null,
  // because a driver may hand out an old handle value again.
  g_object_cache->ClearSamplerCache();
  EXPECT_NE(g_object_cache->GetSampler(anisotropic), VK_NULL_HANDLE);

  const VkRenderPass plain = g_object_cache->GetRenderPass(
      VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT, 1, VK_ATTACHMENT_LOAD_OP_LOAD);
  // Differs from the first render pass only in the last argument, which is left at its default
  // there, so that argument has to be part of the key.
  const VkRenderPass more = g_object_cache->GetRenderPass(
      VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT, 1, VK_ATTACHMENT_LOAD_OP_LOAD, 2);
  // A pass without a color attachment, with 4 samples and a cleared depth buffer, has to be
  // possible too.
  const VkRenderPass depth_only = g_object_cache->GetRenderPass(
      VK_FORMAT_UNDEFINED, VK_FORMAT_D32_SFLOAT, 4, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_NE(plain, VK_NULL_HANDLE);
  EXPECT_NE(more, VK_NULL_HANDLE);
  EXPECT_NE(depth_only, VK_NULL_HANDLE);
  EXPECT_NE(plain, more);
  // Asked again after two other passes were added, the first key still returns the first pass.
  EXPECT_EQ(g_object_cache->GetRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT, 1,
                                          VK_ATTACHMENT_LOAD_OP_LOAD),
            plain);
}

namespace
{
// The pipeline cache file as the Python reader of its layout sees it, after the edits given.
std::map<std::string, std::string> CacheFile(const std::string& path, const std::string& edits = "")
{
  // Each line of output is a name, a space and a value: "vendor 0x1234" becomes the entry vendor
  // with the value 0x1234. Callers read entries with at(), which throws on a missing name and so
  // fails the test.
  std::map<std::string, std::string> fields;
  // The path is quoted for the shell, but the edits are not, so that "--vendor 0x1234" arrives as
  // two arguments.
  const std::string command = "python3 " +
                              TestPeer::ShellQuote(std::string(VELMORA_TEST_SOURCE_DIR) +
                                                   "/VideoBackends/Vulkan/pipeline_cache_file.py") +
                              " " + TestPeer::ShellQuote(path) + " " + edits;
  for (const std::string& line : TestPeer::RunLines(command))
  {
    // Only the first space splits the line, so a value may contain spaces; a line without one is
    // ignored.
    const std::size_t space = line.find(' ');
    if (space != std::string::npos)
      fields[line.substr(0, space)] = line.substr(space + 1);
  }
  return fields;
}

// The device fixture gives each test a fresh user folder.
class PipelineCacheFileTest : public testing::Test
{
protected:
  // The object cache is made anew, which loads the file.
  void ReopenObjectCache()
  {
    // The assignment builds the new cache before it destroys an old one, so the tests reset the
    // global first.
    g_object_cache = std::make_unique<Vulkan::ObjectCache>();
    ASSERT_TRUE(g_object_cache->Initialize());
  }

  // Gives the driver's cache something to hold, then writes it.
  void SaveWithAPipeline()
  {
    // Creating the shader also creates its compute pipeline, and that is what puts something into
    // the cache. The shader may go afterwards, as the pipeline's data stays in the cache.
    const auto shader = VKShader::CreateFromSource(ShaderStage::Compute, kCompute, nullptr, "");
    ASSERT_TRUE(shader);
    g_object_cache->SavePipelineCache();
  }
};
} // namespace

TEST_F(PipelineCacheFileTest, SavedFileHoldsTheHeaderAndOneRecordOfThisDevice)
{
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const std::string path = g_object_cache->GetPipelineCacheFileName();
  // The name carries the host configuration bits as at least six uppercase hex digits: bits of
  // 0x1A would give Vulkan-Pipeline-00001A.cache. Each configuration therefore has a file of its
  // own.
  EXPECT_EQ(path,
            File::GetUserPath(File::D_SHADERCACHE_IDX) +
                fmt::format("Vulkan-Pipeline-{:06X}.cache", ShaderHostConfig::GetCurrent().bits));
  SaveWithAPipeline();

  const auto fields = CacheFile(path);
  const auto& info = Vulkan::g_vulkan_context->GetDeviceInfo();
  EXPECT_EQ(fields.at("magic"), "0x43414344");
  EXPECT_EQ(fields.at("key_size"), "4");
  EXPECT_EQ(fields.at("value_size"), "1");
  // Only the first 40 characters of the revision are compared with the file.
  EXPECT_EQ(fields.at("revision"), Common::GetGitRevision().substr(0, 40));
  EXPECT_EQ(fields.at("key"), "1");
  EXPECT_EQ(fields.at("header_version"), "1");
  // The values are compared as text, so the format has to match the script's: lowercase hex with a
  // 0x prefix.
  EXPECT_EQ(fields.at("vendor"), fmt::format("{:#x}", info.vendorID));
  EXPECT_EQ(fields.at("device"), fmt::format("{:#x}", info.deviceID));
  EXPECT_EQ(fields.at("uuid"), TestPeer::Hex(info.pipelineCacheUUID));
  EXPECT_EQ(fields.at("entry_number"), "1");
  // No bytes may be left over behind the one record.
  EXPECT_EQ(fields.at("trailing"), "0");
  // Vulkan's own header at the start of the data takes 32 bytes: four 32-bit fields for length,
  // version, vendor and device, then a 16-byte UUID.
  EXPECT_GE(std::stoul(fields.at("header_length")), 32u);
}

TEST_F(PipelineCacheFileTest, AFileOfAnotherDeviceIsDeletedAndWrittenAnew)
{
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const auto& info = Vulkan::g_vulkan_context->GetDeviceInfo();
  struct Row
  {
    // Each edit changes one identifying field and leaves the others right, so each check in the
    // loader is reached on its own.
    const char* edit;
    std::string message;
  };
  const Row rows[] = {
      {"--vendor 0x1234",
       fmt::format("Incorrect vendor ID (file: {:#X}, device: {:#X})", 0x1234, info.vendorID)},
      {"--device 0x4321",
       fmt::format("Incorrect device ID (file: {:#X}, device: {:#X})", 0x4321, info.deviceID)},
      {"--uuid-byte 5", "Incorrect UUID"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.edit);
    // Writes a good file first, so the edit below is the only thing wrong with it. From the second
    // pass on, it is written by the cache reopened in the pass before.
    SaveWithAPipeline();
    // The name has to be read before the reset, which leaves the global null.
    const std::string path = g_object_cache->GetPipelineCacheFileName();
    g_object_cache.reset();
    // Called for its edit alone; the returned fields are not needed.
    CacheFile(path, row.edit);
    // Discards what was logged so far, so the next reading holds only the lines from reopening.
    device.TakeLog();

    ReopenObjectCache();
    const std::string log = device.TakeLog();
    // The two selections are equal only if every validation line carries the expected message, so
    // an extra or different complaint fails. Both would also be equal if nothing was logged, which
    // the next check rules out.
    EXPECT_EQ(LinesWith(log, "Pipeline cache failed validation"),
              LinesWith(log, "E[Video]: Pipeline cache failed validation: " + row.message));
    EXPECT_FALSE(LinesWith(log, "Pipeline cache failed validation").empty()) << log;
    EXPECT_FALSE(File::Exists(path));

    // Shutting down writes this device's cache.
    g_object_cache->SavePipelineCache();
    // The device's own vendor ID is back, so nothing of the edited header was carried over.
    EXPECT_EQ(CacheFile(path).at("vendor"), fmt::format("{:#x}", info.vendorID));
  }
}

TEST_F(PipelineCacheFileTest, AnotherBuildOrATruncatedFileGivesAnEmptyCacheWithoutComplaint)
{
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  // One edit imitates a file from another build, the other two a file that was cut short.
  for (const char* edit : {"--revision-byte 0", "--truncate 70", "--truncate 50"})
  {
    SCOPED_TRACE(edit);
    SaveWithAPipeline();
    const std::string path = g_object_cache->GetPipelineCacheFileName();
    g_object_cache.reset();
    CacheFile(path, edit);
    device.TakeLog();

    ReopenObjectCache();
    const std::string log = device.TakeLog();
    // Searches for a shorter phrase than the test above does, so any message about the pipeline
    // cache fails here, not just a failed validation.
    EXPECT_EQ(LinesWith(log, "Pipeline cache"), "") << log;
    // The rejected data must not cost the cache object itself: pipelines are still created through
    // it.
    EXPECT_NE(g_object_cache->GetPipelineCache(), VK_NULL_HANDLE);
    // Another build's header is replaced by this build's, with no record.
    if (std::string(edit).starts_with("--revision"))
    {
      // 48 bytes is the file header alone; any record would make the file longer.
      EXPECT_EQ(CacheFile(path).at("file_size"), "48");
    }
  }
}

TEST_F(PipelineCacheFileTest, AHostConfigurationChangeWritesTheOldFileEvenWithTheCacheOff)
{
  VulkanTestDevice device({.object_cache = true});
  ASSERT_TRUE(device.Ok()) << device.Error();
  // The setting comes back on whatever the outcome.
  struct ShaderCacheOff
  {
    // Being declared after the device, this object is destroyed before it, so the setting is on
    // again when the device shuts down. That also holds when an ASSERT leaves the test early.
    ShaderCacheOff() { g_active_config.bShaderCache = false; }
    ~ShaderCacheOff() { g_active_config.bShaderCache = true; }
  } shader_cache_off;

  // With the setting off nothing is read (so no file appears), but the name is known.
  File::Delete(g_object_cache->GetPipelineCacheFileName());
  // The first cache was made with the setting still on, so it is dropped and made again with the
  // setting off.
  g_object_cache.reset();
  ReopenObjectCache();
  // Kept as a copy, because the reload below changes the name held by the cache.
  const std::string old_name = g_object_cache->GetPipelineCacheFileName();
  EXPECT_FALSE(old_name.empty());
  EXPECT_FALSE(File::Exists(old_name));

  // Another host configuration: the cache so far goes to the old name, the new name is used on.
  g_backend_info.bSupportsDualSourceBlend = !g_backend_info.bSupportsDualSourceBlend;
  // The flipped feature changes the host configuration and with it the file name, so the reload
  // has to save under the old name before it takes the new one.
  g_object_cache->ReloadPipelineCache();
  EXPECT_TRUE(File::Exists(old_name));
  // The old file holds a complete record, though the setting is off and this test creates no
  // shader itself.
  EXPECT_EQ(CacheFile(old_name).at("entry_number"), "1");
  EXPECT_NE(g_object_cache->GetPipelineCacheFileName(), old_name);
  EXPECT_NE(g_object_cache->GetPipelineCache(), VK_NULL_HANDLE);
}
