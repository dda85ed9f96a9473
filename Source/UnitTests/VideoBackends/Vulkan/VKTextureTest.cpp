#include "VideoBackends/Vulkan/VKTexture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/StagingBuffer.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKPipeline.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VKStreamBuffer.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::VKFramebuffer;
using Vulkan::VKStagingTexture;
using Vulkan::VKTexture;

std::vector<u8> Pattern(std::size_t size, u32 seed)
{
  std::vector<u8> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>((i * 151 + seed * 29 + (i >> 7)) & 0xFF);
  return bytes;
}

TextureConfig Config2D(u32 width, u32 height, AbstractTextureFormat format, u32 levels = 1,
                       u32 flags = 0, u32 samples = 1)
{
  return TextureConfig(width, height, levels, 1, samples, format, flags,
                       AbstractTextureType::Texture_2DArray);
}

// The device with the object cache and the state tracker a texture's users expect.
struct TextureDevice
{
  explicit TextureDevice(bool threaded = false)
      : device({.threaded_submission = threaded, .object_cache = true})
  {
    if (device.Ok())
      tracker = Vulkan::StateTracker::CreateInstance();
  }
  ~TextureDevice() { Vulkan::StateTracker::DestroyInstance(); }
  bool Ok() const { return device.Ok() && tracker; }

  VulkanTestDevice device;
  bool tracker = false;
};

// Reads one level of a texture back through a read-back staging texture.
std::vector<u8> ReadBack(const VKTexture& texture, u32 level = 0, u32 layer = 0)
{
  const TextureConfig& config = texture.GetConfig();
  const TextureConfig level_config = Config2D(std::max(1u, config.width >> level),
                                              std::max(1u, config.height >> level), config.format);
  auto staging = VKStagingTexture::Create(StagingTextureType::Readback, level_config);
  EXPECT_TRUE(staging);
  if (!staging)
    return {};
  staging->CopyFromTexture(&texture, level_config.GetRect(), layer, level, level_config.GetRect());
  staging->Flush();
  const std::size_t rows =
      (level_config.height + AbstractTexture::GetBlockSizeForFormat(config.format) - 1) /
      AbstractTexture::GetBlockSizeForFormat(config.format);
  const std::size_t size = level_config.GetStride() * rows;
  std::vector<u8> out(size);
  std::memcpy(out.data(), staging->GetMappedPointer(), size);
  return out;
}

u32 BlockRows(u32 height, AbstractTextureFormat format)
{
  const u32 block = AbstractTexture::GetBlockSizeForFormat(format);
  return (height + block - 1) / block;
}

constexpr const char* kFullscreenVertex = R"(
void main()
{
  gl_Position = float4(float((gl_VertexID << 1) & 2) * 2.0 - 1.0,
                       float(gl_VertexID & 2) * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr const char* kFetchPixel = R"(
SAMPLER_BINDING(0) uniform sampler2DArray samp0;
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  ocol0 = texelFetch(samp0, int3(int2(gl_FragCoord.xy), 0), 0);
}
)";

// A pipeline that draws every texel of a texture into an RGBA8 target of its size, as the
// utility shaders sample textures.
struct FetchPipeline
{
  FetchPipeline()
  {
    vertex =
        Vulkan::VKShader::CreateFromSource(ShaderStage::Vertex, kFullscreenVertex, nullptr, "vs");
    pixel = Vulkan::VKShader::CreateFromSource(ShaderStage::Pixel, kFetchPixel, nullptr, "ps");
    if (!vertex || !pixel)
      return;
    AbstractPipelineConfig config;
    config.vertex_shader = vertex.get();
    config.pixel_shader = pixel.get();
    config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
    config.depth_state = RenderState::GetNoDepthTestingDepthState();
    config.blending_state = RenderState::GetNoBlendingBlendState();
    config.framebuffer_state = RenderState::GetRGBA8FramebufferState();
    config.usage = AbstractPipelineUsage::Utility;
    pipeline = Vulkan::VKPipeline::Create(config);
  }
  bool Ok() const { return pipeline != nullptr; }

  std::unique_ptr<Vulkan::VKShader> vertex;
  std::unique_ptr<Vulkan::VKShader> pixel;
  std::unique_ptr<Vulkan::VKPipeline> pipeline;
};

// What a recorded fetch pass reads, kept until the GPU is done with it.
struct FetchResources
{
  FetchResources() = default;
  FetchResources(FetchResources&& other) noexcept
      : uniforms(std::move(other.uniforms)),
        texel_view(std::exchange(other.texel_view, VK_NULL_HANDLE))
  {
  }
  FetchResources& operator=(FetchResources&&) = delete;
  ~FetchResources()
  {
    if (texel_view != VK_NULL_HANDLE)
      Vulkan::vkDestroyBufferView(Vulkan::g_vulkan_context->GetDevice(), texel_view, nullptr);
  }
  std::unique_ptr<Vulkan::StagingBuffer> uniforms;
  VkBufferView texel_view = VK_NULL_HANDLE;
};

// Records a render pass over the framebuffer that draws the source into it, as the backend's
// users do: the framebuffer bound through the state tracker, its target finished afterwards.
FetchResources RecordFetch(const FetchPipeline& fetch, const VKTexture& source,
                           VKFramebuffer& framebuffer)
{
  FetchResources resources;
  Vulkan::StateTracker* tracker = Vulkan::StateTracker::GetInstance();
  const VkCommandBuffer cmd = Vulkan::g_command_buffer_mgr->GetCurrentCommandBuffer();
  framebuffer.TransitionForRender();
  tracker->SetFramebuffer(&framebuffer);
  tracker->BeginRenderPass();
  // Every binding of both sets of the utility layout is written, used by the shaders or not:
  // the device reads them all when the sets are bound.
  resources.uniforms = Vulkan::StagingBuffer::Create(Vulkan::StagingBufferType::Upload, 256,
                                                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                                         VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
  EXPECT_TRUE(resources.uniforms);
  if (!resources.uniforms)
    return resources;
  Vulkan::StagingBuffer* const uniforms = resources.uniforms.get();
  VkBufferViewCreateInfo view_info{};
  view_info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
  view_info.buffer = uniforms->GetBuffer();
  view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
  view_info.range = VK_WHOLE_SIZE;
  EXPECT_EQ(Vulkan::vkCreateBufferView(Vulkan::g_vulkan_context->GetDevice(), &view_info, nullptr,
                                       &resources.texel_view),
            VK_SUCCESS);
  const std::array<VkDescriptorSet, 2> sets = {
      Vulkan::g_command_buffer_mgr->AllocateDescriptorSet(
          Vulkan::g_object_cache->GetDescriptorSetLayout(
              Vulkan::DESCRIPTOR_SET_LAYOUT_UTILITY_UNIFORM_BUFFER)),
      Vulkan::g_command_buffer_mgr->AllocateDescriptorSet(
          Vulkan::g_object_cache->GetDescriptorSetLayout(
              Vulkan::DESCRIPTOR_SET_LAYOUT_UTILITY_SAMPLERS))};
  const VkDescriptorBufferInfo buffer{uniforms->GetBuffer(), 0, 256};
  const VkDescriptorImageInfo image{Vulkan::g_object_cache->GetPointSampler(), source.GetView(),
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  std::array<VkWriteDescriptorSet, 10> writes{};
  for (u32 i = 0; i < writes.size(); ++i)
  {
    VkWriteDescriptorSet& write = writes[i];
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.descriptorCount = 1;
    write.dstSet = sets[1];
    write.dstBinding = i - 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
  }
  writes[0].dstSet = sets[0];
  writes[0].dstBinding = 0;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  writes[0].pImageInfo = nullptr;
  writes[0].pBufferInfo = &buffer;
  writes[9].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
  writes[9].pImageInfo = nullptr;
  writes[9].pTexelBufferView = &resources.texel_view;
  Vulkan::vkUpdateDescriptorSets(Vulkan::g_vulkan_context->GetDevice(),
                                 static_cast<u32>(writes.size()), writes.data(), 0, nullptr);
  Vulkan::vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, fetch.pipeline->GetVkPipeline());
  const u32 dynamic_offset = 0;
  Vulkan::vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                  fetch.pipeline->GetVkPipelineLayout(), 0, 2, sets.data(), 1,
                                  &dynamic_offset);
  const VkViewport viewport{
      0.0f, 0.0f, static_cast<float>(source.GetWidth()), static_cast<float>(source.GetHeight()),
      0.0f, 1.0f};
  Vulkan::vkCmdSetViewport(cmd, 0, 1, &viewport);
  const VkRect2D scissor = framebuffer.GetRect();
  Vulkan::vkCmdSetScissor(cmd, 0, 1, &scissor);
  Vulkan::vkCmdDraw(cmd, 3, 1, 0, 0);
  tracker->EndRenderPass();
  tracker->SetFramebuffer(nullptr);
  framebuffer.GetColorAttachment()->FinishedRendering();
  return resources;
}

// Draws every texel of a texture into an RGBA8 render target of its size and returns the target.
std::unique_ptr<VKTexture> SampleIntoRGBA8(const VKTexture& source)
{
  auto target =
      VKTexture::Create(Config2D(source.GetWidth(), source.GetHeight(),
                                 AbstractTextureFormat::RGBA8, 1, AbstractTextureFlag_RenderTarget),
                        "sample target");
  auto framebuffer = target ? VKFramebuffer::Create(target.get(), nullptr, {}) : nullptr;
  const FetchPipeline fetch;
  EXPECT_TRUE(target && framebuffer && fetch.Ok());
  if (!target || !framebuffer || !fetch.Ok())
    return nullptr;
  const FetchResources resources = RecordFetch(fetch, source, *framebuffer);
  // The pipeline, the framebuffer and the view go only once the GPU is done with them.
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(false, true);
  return target;
}
} // namespace

TEST(VKTextureFormats, HostFormatsMapAsTheTableSays)
{
  struct Row
  {
    AbstractTextureFormat format;
    VkFormat vk;
  };
  const Row rows[] = {
      {AbstractTextureFormat::RGBA8, VK_FORMAT_R8G8B8A8_UNORM},
      {AbstractTextureFormat::BGRA8, VK_FORMAT_B8G8R8A8_UNORM},
      {AbstractTextureFormat::RGB10_A2, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
      {AbstractTextureFormat::RGBA16F, VK_FORMAT_R16G16B16A16_SFLOAT},
      {AbstractTextureFormat::DXT1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
      {AbstractTextureFormat::DXT3, VK_FORMAT_BC2_UNORM_BLOCK},
      {AbstractTextureFormat::DXT5, VK_FORMAT_BC3_UNORM_BLOCK},
      {AbstractTextureFormat::BPTC, VK_FORMAT_BC7_UNORM_BLOCK},
      {AbstractTextureFormat::R16, VK_FORMAT_R16_UNORM},
      {AbstractTextureFormat::D16, VK_FORMAT_D16_UNORM},
      {AbstractTextureFormat::D24_S8, VK_FORMAT_D24_UNORM_S8_UINT},
      {AbstractTextureFormat::R32F, VK_FORMAT_R32_SFLOAT},
      {AbstractTextureFormat::D32F, VK_FORMAT_D32_SFLOAT},
      {AbstractTextureFormat::D32F_S8, VK_FORMAT_D32_SFLOAT_S8_UINT},
      {AbstractTextureFormat::Undefined, VK_FORMAT_UNDEFINED},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Vulkan::GetVkFormatForHostTextureFormat(row.format), row.vk);

  AlertRecorder alerts;
  EXPECT_EQ(Vulkan::GetVkFormatForHostTextureFormat(static_cast<AbstractTextureFormat>(15)),
            VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_TRUE(alerts.Saw("Unhandled texture format."));

  const std::pair<VkFormat, VkFormat> linear[] = {
      {VK_FORMAT_R8_SRGB, VK_FORMAT_R8_UNORM},
      {VK_FORMAT_R8G8_SRGB, VK_FORMAT_R8G8_UNORM},
      {VK_FORMAT_R8G8B8_SRGB, VK_FORMAT_R8G8B8_UNORM},
      {VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_B8G8R8_UNORM},
      {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM},
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
      {VK_FORMAT_BC1_RGBA_SRGB_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
  };
  for (const auto& [srgb, unorm] : linear)
    EXPECT_EQ(Vulkan::GetLinearFormat(srgb), unorm);
}

// Every sampled format goes up through Load and comes back through a staging texture unchanged:
// the plain ones on an odd size, so that row strides are exercised, the block ones (whose rows
// are whole blocks) with a partial block row.
TEST(VKTexture, EveryFormatUploadsAndReadsBackByteExact)
{
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  std::vector<AbstractTextureFormat> formats = {
      AbstractTextureFormat::RGBA8,   AbstractTextureFormat::BGRA8, AbstractTextureFormat::RGB10_A2,
      AbstractTextureFormat::RGBA16F, AbstractTextureFormat::R16,   AbstractTextureFormat::R32F};
  if (g_backend_info.bSupportsS3TCTextures)
  {
    formats.insert(formats.end(), {AbstractTextureFormat::DXT1, AbstractTextureFormat::DXT3,
                                   AbstractTextureFormat::DXT5});
  }
  if (g_backend_info.bSupportsBPTCTextures)
    formats.push_back(AbstractTextureFormat::BPTC);

  u32 seed = 0;
  for (const AbstractTextureFormat format : formats)
  {
    SCOPED_TRACE(static_cast<int>(format));
    const TextureConfig config =
        Config2D(AbstractTexture::IsCompressedFormat(format) ? 16 : 13, 7, format);
    auto texture = VKTexture::Create(config, "round trip");
    ASSERT_TRUE(texture);
    const std::size_t size = config.GetStride() * BlockRows(config.height, format);
    const std::vector<u8> data = Pattern(size, seed++);
    texture->Load(0, config.width, config.height, config.width, data.data(), data.size(), 0);
    EXPECT_EQ(texture->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(ReadBack(*texture), data);
  }
}

// Depth render targets cannot be uploaded to; cleared through a framebuffer they read back the
// clear value through the depth aspect.
TEST(VKTexture, DepthTargetsReadBackTheirClearValue)
{
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  struct Row
  {
    AbstractTextureFormat format;
    u32 bytes;
    u32 expected;
  };
  // Depth 0.5 in each format's own encoding.
  const Row rows[] = {{AbstractTextureFormat::D16, 2, 0x8000},
                      {AbstractTextureFormat::D32F, 4, 0x3F000000}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(static_cast<int>(row.format));
    auto depth =
        VKTexture::Create(Config2D(8, 4, row.format, 1, AbstractTextureFlag_RenderTarget), "");
    ASSERT_TRUE(depth);
    auto framebuffer = VKFramebuffer::Create(nullptr, depth.get(), {});
    ASSERT_TRUE(framebuffer);
    framebuffer->TransitionForRender();
    Vulkan::StateTracker::GetInstance()->SetFramebuffer(framebuffer.get());
    VkClearValue color{};
    VkClearValue depth_value{};
    depth_value.depthStencil.depth = 0.5f;
    framebuffer->SetAndClear(framebuffer->GetRect(), color, depth_value);
    Vulkan::StateTracker::GetInstance()->EndRenderPass();
    const std::vector<u8> out = ReadBack(*depth);
    ASSERT_EQ(out.size(), 8u * 4u * row.bytes);
    u32 texel = 0;
    std::memcpy(&texel, out.data() + row.bytes * 5, row.bytes);
    EXPECT_NEAR(static_cast<double>(texel), static_cast<double>(row.expected), 1.0);
    Vulkan::StateTracker::GetInstance()->SetFramebuffer(nullptr);
  }
}

// The copy extent and the upload size follow the level and the block rows.
TEST(VKTexture, LoadSizesFollowTheLevelAndTheBlockRows)
{
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();

  // Mip 3 of 100x60 is 12x7; the rows of the source are 100 texels long.
  auto mipped = VKTexture::Create(Config2D(100, 60, AbstractTextureFormat::RGBA8, 4), "");
  ASSERT_TRUE(mipped);
  const std::vector<u8> source = Pattern(100 * 4 * 7, 3);
  mipped->Load(3, 100, 60, 100, source.data(), source.size(), 0);
  const std::vector<u8> level3 = ReadBack(*mipped, 3);
  ASSERT_EQ(level3.size(), 12u * 7u * 4u);
  for (u32 y = 0; y < 7; ++y)
  {
    EXPECT_EQ(0, std::memcmp(level3.data() + y * 12 * 4, source.data() + y * 100 * 4, 12 * 4))
        << "row " << y;
  }

  // DXT1 of height 6 covers two block rows: one byte less is refused, not read past its end.
  if (g_backend_info.bSupportsS3TCTextures)
  {
    auto dxt1 = VKTexture::Create(Config2D(8, 6, AbstractTextureFormat::DXT1), "");
    ASSERT_TRUE(dxt1);
    const std::vector<u8> blocks = Pattern(2 * 8 * 2, 4);
    dxt1->Load(0, 8, 6, 8, blocks.data(), blocks.size() - 1, 0);
    EXPECT_NE(device.device.TakeLog().find("refused"), std::string::npos);
    EXPECT_EQ(dxt1->GetLayout(), VK_IMAGE_LAYOUT_UNDEFINED);
    dxt1->Load(0, 8, 6, 8, blocks.data(), blocks.size(), 0);
    EXPECT_EQ(ReadBack(*dxt1), blocks);
  }
}

// 0x400000 bytes go through the upload ring; more go through a staging buffer of their own.
TEST(VKTexture, LargeUploadsTakeATemporaryStagingBuffer)
{
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  Vulkan::StreamBuffer* ring = Vulkan::g_object_cache->GetTextureUploadBuffer();

  struct Row
  {
    u32 row_length;
    bool by_ring;
  };
  // One texel of RGBA8 whose source rows are long enough to make the sizes.
  const Row rows[] = {{0x400000 / 4, true}, {0x400000 / 4 + 1, false}};
  u32 seed = 10;
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.row_length);
    auto texture = VKTexture::Create(Config2D(1, 1, AbstractTextureFormat::RGBA8), "");
    ASSERT_TRUE(texture);
    const std::vector<u8> data = Pattern(std::size_t{row.row_length} * 4, seed++);
    device.device.SubmitAndWait();
    const u32 before = ring->GetCurrentOffset();
    texture->Load(0, 1, 1, row.row_length, data.data(), data.size(), 0);
    const u32 after = ring->GetCurrentOffset();
    if (row.by_ring)
      EXPECT_TRUE(after == 0x400000u || after - before >= 0x400000u) << before << " " << after;
    else
      EXPECT_EQ(after, before);
    const std::vector<u8> out = ReadBack(*texture);
    EXPECT_EQ(out, std::vector<u8>(data.begin(), data.begin() + 4));
  }
}

// Devices that report a granularity of 1 still get copy offsets that are multiples of 4 and of
// the texel block size: an odd-sized upload before each would misplace the next otherwise, and
// the validation layer reports the offset.
TEST(VKTexture, UploadOffsetsSuitTheTexelSizeWhenTheGranularityIsOne)
{
  VulkanShim shim("");
  ASSERT_TRUE(shim.Loaded());
  setenv("VELMORA_VK_SHIM_GRANULARITY", "1", 1);
  TextureDevice device;
  unsetenv("VELMORA_VK_SHIM_GRANULARITY");
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  ASSERT_EQ(Vulkan::g_vulkan_context->GetDeviceInfo().bufferImageGranularity, 1u);
  Vulkan::StreamBuffer* ring = Vulkan::g_object_cache->GetTextureUploadBuffer();

  std::vector<AbstractTextureFormat> formats = {
      AbstractTextureFormat::RGBA16F, AbstractTextureFormat::RGBA8, AbstractTextureFormat::R32F};
  if (g_backend_info.bSupportsS3TCTextures)
    formats.insert(formats.end(), {AbstractTextureFormat::DXT1, AbstractTextureFormat::DXT5});
  u32 seed = 20;
  for (const AbstractTextureFormat format : formats)
  {
    SCOPED_TRACE(static_cast<int>(format));
    // Two bytes first, so the ring's offset is not a multiple of 4.
    auto odd = VKTexture::Create(Config2D(1, 1, AbstractTextureFormat::R16), "");
    const std::vector<u8> two = Pattern(2, seed++);
    odd->Load(0, 1, 1, 1, two.data(), two.size(), 0);
    ASSERT_EQ(ring->GetCurrentOffset() % 4, 2u);

    auto texture = VKTexture::Create(Config2D(4, 4, format), "");
    ASSERT_TRUE(texture);
    const u32 size = texture->GetConfig().GetStride() * BlockRows(4, format);
    const std::vector<u8> data = Pattern(size, seed++);
    texture->Load(0, 4, 4, 4, data.data(), data.size(), 0);
    const u32 offset = ring->GetCurrentOffset() - size;
    const u32 texel = AbstractTexture::GetTexelSizeForFormat(format);
    EXPECT_EQ(offset % 4, 0u) << offset;
    EXPECT_EQ(offset % texel, 0u) << offset;
    EXPECT_EQ(ReadBack(*texture), data);
    EXPECT_EQ(ReadBack(*odd), two);
  }
}

// Block-compressed files from ImageMagick, uploaded and sampled into RGBA8, decode as Pillow
// decodes them.
TEST(VKTexture, CompressedFilesSampleAsPillowDecodesThem)
{
  if (!TestPeer::ProgramOnPath("convert") || !TestPeer::ProgramOnPath("python3"))
    GTEST_SKIP() << "ImageMagick or python3 is not installed";
  TextureDevice device(true);
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  if (!g_backend_info.bSupportsS3TCTextures)
    GTEST_SKIP() << "the device has no BC formats";
  // The Python on PATH when it has PIL, else the system's.
  bool ok = false;
  TestPeer::Run("python3 -c 'import PIL' 2>/dev/null", &ok);
  const std::string python = ok ? "python3" : "/usr/bin/python3";
  TestPeer::ScratchDir scratch;
  const std::string source = scratch.File("source.png");
  TestPeer::Run("convert -size 32x24 -seed 5 plasma:red-blue \\( -size 32x24 gradient:white-black "
                "\\) -compose copy_opacity -composite " +
                    TestPeer::ShellQuote(source),
                &ok);
  ASSERT_TRUE(ok);

  struct Row
  {
    const char* compression;
    AbstractTextureFormat format;
  };
  const Row rows[] = {{"dxt1", AbstractTextureFormat::DXT1}, {"dxt5", AbstractTextureFormat::DXT5}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.compression);
    const std::string dds = scratch.File(std::string(row.compression) + ".dds");
    TestPeer::Run("convert " + TestPeer::ShellQuote(source) + " -define dds:compression=" +
                      row.compression + " -define dds:mipmaps=0 " + TestPeer::ShellQuote(dds),
                  &ok);
    ASSERT_TRUE(ok);
    std::ifstream file(dds, std::ios::binary);
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
    // The header is 128 bytes: the magic, then the height and width at 12 and 16.
    ASSERT_GT(bytes.size(), 128u);
    u32 height = 0;
    u32 width = 0;
    std::memcpy(&height, bytes.data() + 12, 4);
    std::memcpy(&width, bytes.data() + 16, 4);
    ASSERT_EQ(width, 32u);
    ASSERT_EQ(height, 24u);
    const std::string pillow = TestPeer::Run(
        python +
            " -c \"import sys; from PIL import Image; "
            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
            TestPeer::ShellQuote(dds),
        &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(pillow.size(), width * height * 4u);

    const TextureConfig config = Config2D(width, height, row.format);
    auto texture = VKTexture::Create(config, row.compression);
    ASSERT_TRUE(texture);
    const std::size_t size = config.GetStride() * BlockRows(height, row.format);
    ASSERT_GE(bytes.size(), 128 + size);
    texture->Load(0, width, height, width, bytes.data() + 128, size, 0);
    auto sampled = SampleIntoRGBA8(*texture);
    ASSERT_TRUE(sampled);
    const std::vector<u8> ours = ReadBack(*sampled);
    ASSERT_EQ(ours.size(), pillow.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(int{ours[i]} - int{static_cast<u8>(pillow[i])}));
    EXPECT_LE(worst, 1);
  }
}

// Copies, resolves and render passes in a row, checked by the synchronisation validation: every
// barrier they need is recorded.
TEST(VKTexture, CopiesResolvesAndPassesAreSynchronised)
{
  TextureDevice device(true);
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  Vulkan::StateTracker* tracker = Vulkan::StateTracker::GetInstance();
  const u32 rt = AbstractTextureFlag_RenderTarget;

  // A multisampled colour and depth target cleared twice in a row, then resolved.
  auto msaa_color = VKTexture::Create(Config2D(16, 8, AbstractTextureFormat::RGBA8, 1, rt, 4), "");
  auto msaa_depth = VKTexture::Create(Config2D(16, 8, AbstractTextureFormat::D32F, 1, rt, 4), "");
  ASSERT_TRUE(msaa_color && msaa_depth);
  auto msaa_fb = VKFramebuffer::Create(msaa_color.get(), msaa_depth.get(), {});
  ASSERT_TRUE(msaa_fb);
  msaa_fb->TransitionForRender();
  tracker->SetFramebuffer(msaa_fb.get());
  VkClearValue color{};
  color.color.float32[0] = 1.0f;
  color.color.float32[3] = 1.0f;
  VkClearValue depth{};
  for (int pass = 0; pass < 2; ++pass)
  {
    msaa_fb->SetAndClear(msaa_fb->GetRect(), color, depth);
    tracker->EndRenderPass();
    color.color.float32[1] = 0.5f;
  }
  tracker->SetFramebuffer(nullptr);

  auto resolved = VKTexture::Create(Config2D(16, 8, AbstractTextureFormat::RGBA8, 1, rt), "");
  ASSERT_TRUE(resolved);
  resolved->ResolveFromTexture(msaa_color.get(), {0, 0, 16, 8}, 0, 0);
  EXPECT_EQ(msaa_color->GetLayout(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  resolved->FinishedRendering();

  // A copy of part of it into a second texture, which is then sampled.
  auto copy = VKTexture::Create(Config2D(8, 8, AbstractTextureFormat::RGBA8), "");
  ASSERT_TRUE(copy);
  const std::vector<u8> background = Pattern(8 * 8 * 4, 30);
  copy->Load(0, 8, 8, 8, background.data(), background.size(), 0);
  copy->CopyRectangleFromTexture(resolved.get(), {4, 2, 8, 6}, 0, 0, {1, 1, 5, 5}, 0, 0);
  copy->FinishedRendering();
  EXPECT_EQ(resolved->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  auto sampled = SampleIntoRGBA8(*copy);
  ASSERT_TRUE(sampled);

  const std::vector<u8> out = ReadBack(*sampled);
  for (u32 y = 0; y < 8; ++y)
  {
    for (u32 x = 0; x < 8; ++x)
    {
      const u8* texel = out.data() + (y * 8 + x) * 4;
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
      if (inside)
      {
        EXPECT_EQ(texel[0], 255) << x << "," << y;
        EXPECT_NEAR(texel[1], 128, 1) << x << "," << y;
        EXPECT_EQ(texel[2], 0) << x << "," << y;
      }
      else
      {
        EXPECT_EQ(0, std::memcmp(texel, background.data() + (y * 8 + x) * 4, 4)) << x << "," << y;
      }
    }
  }

  // Rectangles that leave either texture at their place are refused, not recorded.
  device.device.TakeLog();
  copy->CopyRectangleFromTexture(resolved.get(), {10, 4, 18, 8}, 0, 0, {0, 0, 8, 4}, 0, 0);
  copy->CopyRectangleFromTexture(resolved.get(), {0, 0, 4, 4}, 0, 0, {6, 6, 10, 10}, 0, 0);
  copy->CopyRectangleFromTexture(resolved.get(), {0, 0, 4, 4}, 0, 1, {0, 0, 4, 4}, 0, 0);
  const std::string refused = LinesWith(device.device.TakeLog(), "refused");
  EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 3) << refused;
  EXPECT_EQ(copy->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// The second render pass on an attachment without a layout change in between waits for the
// first one's writes through exactly one barrier; the first needs none.
TEST(VKTexture, BackToBackRenderPassesRecordOneBarrier)
{
  VulkanShim shim("");
  ASSERT_TRUE(shim.Loaded());
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  Vulkan::StateTracker* tracker = Vulkan::StateTracker::GetInstance();
  auto target = VKTexture::Create(
      Config2D(8, 8, AbstractTextureFormat::RGBA8, 1, AbstractTextureFlag_RenderTarget), "");
  ASSERT_TRUE(target);
  auto framebuffer = VKFramebuffer::Create(target.get(), nullptr, {});
  ASSERT_TRUE(framebuffer);
  framebuffer->TransitionForRender();
  Vulkan::g_command_buffer_mgr->FlushImageBarriers();
  tracker->SetFramebuffer(framebuffer.get());

  const VkClearValue clear{};
  const unsigned before = shim.Calls("vkCmdPipelineBarrier");
  framebuffer->SetAndClear(framebuffer->GetRect(), clear, clear);
  tracker->EndRenderPass();
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), before);
  tracker->BeginRenderPass();
  tracker->EndRenderPass();
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), before + 1);
  tracker->SetFramebuffer(nullptr);

  // A layout change starts over: the next pass records the waiting change back and no barrier
  // of its own.
  target->FinishedRendering();
  Vulkan::g_command_buffer_mgr->FlushImageBarriers();
  const unsigned transitioned = shim.Calls("vkCmdPipelineBarrier");
  EXPECT_EQ(transitioned, before + 2);
  framebuffer->TransitionForRender();
  tracker->SetFramebuffer(framebuffer.get());
  tracker->BeginRenderPass();
  tracker->EndRenderPass();
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), transitioned + 1);
  tracker->SetFramebuffer(nullptr);
  device.device.SubmitAndWait();
}

// The colour of the bound framebuffer leaving its pass for a copy takes the depth plane along in
// the same barrier, so that a copy of the depth after those of the colour needs no pass end or
// barrier of its own; binding the framebuffer again brings both back in one barrier. The colour
// of a framebuffer not bound leaves the depth alone.
TEST(VKTexture, TheBoundColourLeavingItsPassTakesTheDepthAlong)
{
  VulkanShim shim("");
  ASSERT_TRUE(shim.Loaded());
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  Vulkan::StateTracker* tracker = Vulkan::StateTracker::GetInstance();
  const u32 rt = AbstractTextureFlag_RenderTarget;
  auto color = VKTexture::Create(Config2D(8, 8, AbstractTextureFormat::RGBA8, 1, rt), "");
  auto depth = VKTexture::Create(Config2D(8, 8, AbstractTextureFormat::D32F, 1, rt), "");
  auto copy = VKTexture::Create(Config2D(8, 8, AbstractTextureFormat::RGBA8, 1, rt), "");
  ASSERT_TRUE(color && depth && copy);
  auto framebuffer = VKFramebuffer::Create(color.get(), depth.get(), {});
  auto copy_fb = VKFramebuffer::Create(copy.get(), nullptr, {});
  ASSERT_TRUE(framebuffer && copy_fb);
  framebuffer->TransitionForRender();
  copy_fb->TransitionForRender();
  Vulkan::g_command_buffer_mgr->FlushImageBarriers();
  tracker->SetFramebuffer(framebuffer.get());
  tracker->BeginRenderPass();

  copy->FinishedRendering();
  EXPECT_EQ(depth->GetLayout(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  copy_fb->TransitionForRender();
  Vulkan::g_command_buffer_mgr->FlushImageBarriers();
  tracker->BeginRenderPass();

  const unsigned barriers = shim.Calls("vkCmdPipelineBarrier");
  color->FinishedRendering();
  EXPECT_FALSE(tracker->InRenderPass());
  EXPECT_EQ(depth->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // The copies' pass: the depth copy after the colour's keeps it.
  tracker->SetFramebuffer(copy_fb.get());
  tracker->BeginRenderPass();
  depth->FinishedRendering();
  EXPECT_TRUE(tracker->InRenderPass());
  tracker->EndRenderPass();
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), barriers + 1);

  framebuffer->TransitionForRender();
  EXPECT_EQ(depth->GetLayout(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  tracker->SetFramebuffer(framebuffer.get());
  tracker->BeginRenderPass();
  tracker->EndRenderPass();
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), barriers + 2);
  tracker->SetFramebuffer(nullptr);
  device.device.SubmitAndWait();
}

// A run of copies out of a render target, as the texture cache makes them: the source leaves
// its attachment layout for each copy and is bound as the framebuffer again after it. The
// source stays readable through the run, each copy's target takes one barrier together with the
// previous target's return to sampling, and the next pass on the source takes one for the last
// target and the source. The targets hold the source's texels, the pass after the run reads the
// copies, a second pass on the source waits for the first one's writes, and the
// synchronisation checks (threaded submission) stay silent.
TEST(VKTexture, ARunOfCopiesSharesItsBarriers)
{
  VulkanShim shim("");
  ASSERT_TRUE(shim.Loaded());
  TextureDevice device(true);
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  const FetchPipeline fetch;
  ASSERT_TRUE(fetch.Ok());
  const u32 rt = AbstractTextureFlag_RenderTarget;
  const TextureConfig config = Config2D(8, 8, AbstractTextureFormat::RGBA8, 1, rt);
  auto source = VKTexture::Create(config, "source");
  ASSERT_TRUE(source);
  auto source_fb = VKFramebuffer::Create(source.get(), nullptr, {});
  ASSERT_TRUE(source_fb);
  const std::vector<u8> texels = Pattern(8 * 8 * 4, 77);
  source->Load(0, 8, 8, 8, texels.data(), texels.size(), 0);
  source_fb->TransitionForRender();
  Vulkan::g_command_buffer_mgr->FlushImageBarriers();

  constexpr int kCopies = 3;
  std::vector<std::unique_ptr<VKTexture>> targets;
  std::vector<std::unique_ptr<VKFramebuffer>> target_fbs;
  for (int i = 0; i < kCopies; ++i)
  {
    targets.push_back(VKTexture::Create(config, "copy"));
    ASSERT_TRUE(targets.back());
    target_fbs.push_back(VKFramebuffer::Create(targets.back().get(), nullptr, {}));
    ASSERT_TRUE(target_fbs.back());
  }

  std::vector<FetchResources> resources;
  const unsigned before = shim.Calls("vkCmdPipelineBarrier");
  for (int i = 0; i < kCopies; ++i)
  {
    source->FinishedRendering();
    resources.push_back(RecordFetch(fetch, *source, *target_fbs[i]));
    source_fb->TransitionForRender();
  }
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), before + kCopies);
  // The pass after the run draws the last copy back into the source.
  resources.push_back(RecordFetch(fetch, *targets.back(), *source_fb));
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), before + kCopies + 1);
  for (const auto& target : targets)
    EXPECT_EQ(target->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Out of the attachment layout and back with nothing between, after the source was written:
  // both changes are recorded, so the next pass waits for the last one's writes.
  source->FinishedRendering();
  source_fb->TransitionForRender();
  EXPECT_EQ(source->GetLayout(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  resources.push_back(RecordFetch(fetch, *targets[1], *source_fb));
  EXPECT_EQ(shim.Calls("vkCmdPipelineBarrier"), before + kCopies + 3);
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(false, true);

  for (int i = 0; i < kCopies; ++i)
    EXPECT_EQ(ReadBack(*targets[i]), texels) << "copy " << i;
  EXPECT_EQ(ReadBack(*source), texels);
}

// A read-back in the frame of its copy submits and waits; one whose frame went already only
// waits for that frame's fence.
TEST(VKStagingTexture, FlushSubmitsOnlyForTheCurrentFrame)
{
  VulkanShim shim("");
  ASSERT_TRUE(shim.Loaded());
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  const TextureConfig config = Config2D(4, 4, AbstractTextureFormat::RGBA8);
  auto texture = VKTexture::Create(config, "");
  ASSERT_TRUE(texture);
  const std::vector<u8> data = Pattern(4 * 4 * 4, 40);
  texture->Load(0, 4, 4, 4, data.data(), data.size(), 0);
  auto staging = VKStagingTexture::Create(StagingTextureType::Readback, config);
  ASSERT_TRUE(staging);
  EXPECT_TRUE(staging->Map());
  EXPECT_NE(staging->GetMappedPointer(), nullptr);
  EXPECT_EQ(staging->GetMappedStride(), 16u);

  staging->CopyFromTexture(texture.get(), 0, 0);
  EXPECT_TRUE(staging->NeedsFlush());
  unsigned submits = shim.Calls("vkQueueSubmit");
  staging->Flush();
  EXPECT_EQ(shim.Calls("vkQueueSubmit"), submits + 1);
  EXPECT_FALSE(staging->NeedsFlush());
  EXPECT_EQ(0, std::memcmp(staging->GetMappedPointer(), data.data(), data.size()));

  std::memset(staging->GetMappedPointer(), 0, data.size());
  staging->CopyFromTexture(texture.get(), {1, 1, 3, 3}, 0, 0, {0, 0, 2, 2});
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(false, false);
  submits = shim.Calls("vkQueueSubmit");
  staging->Flush();
  EXPECT_EQ(shim.Calls("vkQueueSubmit"), submits);
  for (u32 y = 0; y < 2; ++y)
  {
    EXPECT_EQ(0, std::memcmp(staging->GetMappedPointer() + y * 16,
                             data.data() + ((y + 1) * 4 + 1) * 4, 8))
        << y;
  }
  // A second Flush has nothing to wait for.
  staging->Flush();
  EXPECT_EQ(shim.Calls("vkQueueSubmit"), submits);

  // Rectangles of different sizes or outside the textures are reported and copy nothing.
  AlertRecorder alerts;
  staging->CopyFromTexture(texture.get(), {0, 0, 2, 2}, 0, 0, {0, 0, 3, 3});
  staging->CopyFromTexture(texture.get(), {2, 2, 6, 6}, 0, 0, {0, 0, 4, 4});
  EXPECT_EQ(alerts.texts().size(), 2u);
  EXPECT_FALSE(staging->NeedsFlush());
}

// Uploads through an upload staging texture land where the rectangles say.
TEST(VKStagingTexture, CopyToTexturePlacesTheRectangle)
{
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  const TextureConfig config = Config2D(8, 4, AbstractTextureFormat::RGBA8);
  auto texture = VKTexture::Create(config, "");
  ASSERT_TRUE(texture);
  const std::vector<u8> background = Pattern(8 * 4 * 4, 50);
  texture->Load(0, 8, 4, 8, background.data(), background.size(), 0);
  auto upload = VKStagingTexture::Create(StagingTextureType::Upload, config);
  ASSERT_TRUE(upload);
  const std::vector<u8> source = Pattern(8 * 4 * 4, 51);
  std::memcpy(upload->GetMappedPointer(), source.data(), source.size());
  upload->CopyToTexture({2, 1, 5, 3}, texture.get(), {4, 2, 7, 4}, 0, 0);
  upload->Flush();
  EXPECT_EQ(texture->GetLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const std::vector<u8> out = ReadBack(*texture);
  for (u32 y = 0; y < 4; ++y)
  {
    for (u32 x = 0; x < 8; ++x)
    {
      const bool inside = x >= 4 && x < 7 && y >= 2 && y < 4;
      const u8* want = inside ? source.data() + ((y - 1) * 8 + (x - 2)) * 4
                              : background.data() + (y * 8 + x) * 4;
      EXPECT_EQ(0, std::memcmp(out.data() + (y * 8 + x) * 4, want, 4)) << x << "," << y;
    }
  }
}

TEST(VKTexture, UsageAspectsAndAdoption)
{
  TextureDevice device;
  ASSERT_TRUE(device.Ok()) << device.device.Error();
  const u32 rt = AbstractTextureFlag_RenderTarget;
  // The combined formats take both aspects in barriers but only depth in views.
  for (const AbstractTextureFormat format :
       {AbstractTextureFormat::D24_S8, AbstractTextureFormat::D32F_S8})
  {
    VkFormatProperties properties;
    Vulkan::vkGetPhysicalDeviceFormatProperties(Vulkan::g_vulkan_context->GetPhysicalDevice(),
                                                Vulkan::GetVkFormatForHostTextureFormat(format),
                                                &properties);
    if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
      continue;
    auto depth = VKTexture::Create(Config2D(4, 4, format, 1, rt), "");
    ASSERT_TRUE(depth);
    EXPECT_EQ(
        depth->GetImageAspectFlags(),
        static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(depth->GetImageViewAspectFlags(),
              static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
    auto framebuffer = VKFramebuffer::Create(nullptr, depth.get(), {});
    ASSERT_TRUE(framebuffer);
    framebuffer->TransitionForRender();
    EXPECT_EQ(depth->GetLayout(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  }

  // A cube map and a colour target with two extra attachments.
  auto cube = VKTexture::Create(TextureConfig(4, 4, 1, 6, 1, AbstractTextureFormat::RGBA8, 0,
                                              AbstractTextureType::Texture_CubeMap),
                                "cube");
  EXPECT_TRUE(cube);
  auto color = VKTexture::Create(Config2D(4, 4, AbstractTextureFormat::RGBA8, 1, rt), "");
  auto extra1 = VKTexture::Create(Config2D(4, 4, AbstractTextureFormat::RGBA8, 1, rt), "");
  auto extra2 = VKTexture::Create(Config2D(4, 4, AbstractTextureFormat::RGBA8, 1, rt), "");
  auto multi = VKFramebuffer::Create(color.get(), nullptr, {extra1.get(), extra2.get()});
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->GetLoadRenderPass(),
            Vulkan::g_object_cache->GetRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, 1,
                                                  VK_ATTACHMENT_LOAD_OP_LOAD, 2));
  multi->TransitionForRender();
  EXPECT_EQ(extra2->GetLayout(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // Attachments that cannot form one framebuffer give none.
  auto small = VKTexture::Create(Config2D(2, 2, AbstractTextureFormat::D32F, 1, rt), "");
  EXPECT_FALSE(VKFramebuffer::Create(color.get(), small.get(), {}));
  EXPECT_FALSE(VKFramebuffer::Create(cube.get(), nullptr, {}));

  // A texture bound for sampling is unbound when it goes.
  Vulkan::StateTracker* tracker = Vulkan::StateTracker::GetInstance();
  tracker->SetTexture(3, color->GetView());
  multi->Unbind();
  EXPECT_NE(tracker->GetTextureView(3), color->GetView());
  tracker->SetTexture(4, cube->GetView());
  const VkImageView cube_view = cube->GetView();
  cube.reset();
  EXPECT_NE(tracker->GetTextureView(4), cube_view);
  EXPECT_NE(tracker->GetTextureView(4), VkImageView{VK_NULL_HANDLE});

  // An adopted image is wrapped, not owned: the wrapper goes, the image stays.
  auto owner = VKTexture::Create(Config2D(4, 4, AbstractTextureFormat::BGRA8, 1, rt), "");
  ASSERT_TRUE(owner);
  auto adopted = VKTexture::CreateAdopted(owner->GetConfig(), owner->GetImage(),
                                          VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_LAYOUT_UNDEFINED);
  ASSERT_TRUE(adopted);
  EXPECT_TRUE(adopted->IsAdopted());
  EXPECT_FALSE(owner->IsAdopted());
  EXPECT_EQ(adopted->GetImage(), owner->GetImage());
  adopted.reset();
  device.device.SubmitAndWait();

  AlertRecorder alerts;
  EXPECT_FALSE(VKTexture::Create(TextureConfig(4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                               static_cast<AbstractTextureType>(3)),
                                 ""));
  EXPECT_TRUE(alerts.Saw("Unhandled texture type."));
}
