// The vertex manager's rings in a started headless Vulkan backend.
#include "VideoBackends/Vulkan/VKVertexManager.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "VideoBackends/Vulkan/VKStreamBuffer.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"
#include "VulkanTestBackend.h"

namespace
{
class VKVertexManagerTest : public VulkanTestBackend
{
protected:
  void SetUp() override
  {
    VulkanTestBackend::SetUp();
    ASSERT_TRUE(Start());
  }

  static Vulkan::VKVertexManager& Manager()
  {
    return static_cast<Vulkan::VKVertexManager&>(*g_vertex_manager);
  }
  static Vulkan::StreamBuffer& Texels() { return *Manager().GetTexelStreamBuffer(); }
};

// Data and palette go in one reservation, each offset counted in its own elements. The palette
// starts at the next multiple of its element size after the data, and the reservation starts at
// a multiple of both sizes, so that neither offset rounds down into the other's bytes.
TEST_F(VKVertexManagerTest, TexelUploadsLandWhereTheirOffsetsSay)
{
  // An odd byte count first, so that the ring's offset is odd.
  const std::array<u8, 3> odd = {1, 2, 3};
  u32 odd_offset = 0;
  ASSERT_TRUE(
      Manager().UploadTexelBuffer(odd.data(), odd.size(), TexelBufferFormat::R8, &odd_offset));
  EXPECT_EQ(std::memcmp(Texels().GetHostPointer() + odd_offset, odd.data(), odd.size()), 0);

  struct Case
  {
    TexelBufferFormat data_format;
    u32 data_size;
    TexelBufferFormat palette_format;
    u32 palette_size;
  };
  for (const Case& c : {Case{TexelBufferFormat::R8, 5, TexelBufferFormat::R16, 32},
                        Case{TexelBufferFormat::R16, 6, TexelBufferFormat::R16, 512},
                        Case{TexelBufferFormat::R8, 7, TexelBufferFormat::R32G32, 16},
                        Case{TexelBufferFormat::RGBA8, 12, TexelBufferFormat::R8, 3}})
  {
    SCOPED_TRACE(c.data_size);
    std::vector<u8> data(c.data_size);
    std::vector<u8> palette(c.palette_size);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<u8>(0x40 + i);
    for (size_t i = 0; i < palette.size(); ++i)
      palette[i] = static_cast<u8>(0x80 + i);
    u32 data_offset = 0;
    u32 palette_offset = 0;
    ASSERT_TRUE(Manager().UploadTexelBuffer(data.data(), c.data_size, c.data_format, &data_offset,
                                            palette.data(), c.palette_size, c.palette_format,
                                            &palette_offset));
    const u32 data_element = TextureConversionShader::GetTexelBufferElementSize(c.data_format);
    const u32 palette_element =
        TextureConversionShader::GetTexelBufferElementSize(c.palette_format);
    const u8* data_at = Texels().GetHostPointer() + u64{data_offset} * data_element;
    const u8* palette_at = Texels().GetHostPointer() + u64{palette_offset} * palette_element;
    EXPECT_EQ(std::memcmp(data_at, data.data(), data.size()), 0);
    EXPECT_EQ(std::memcmp(palette_at, palette.data(), palette.size()), 0);
    // The next multiple of the palette's element size after the data.
    EXPECT_EQ(palette_at - data_at,
              (c.data_size + palette_element - 1) / palette_element * palette_element);
  }
}

TEST_F(VKVertexManagerTest, AnUploadLargerThanTheTexelBufferSubmitsNothing)
{
  const u32 size = Texels().GetSize();
  std::vector<u8> data(size + 1);
  u32 offset = 0;
  u32 palette_offset = 0;
  const unsigned submits = Submits();
  EXPECT_FALSE(Manager().UploadTexelBuffer(data.data(), size + 1, TexelBufferFormat::R8, &offset));
  EXPECT_FALSE(Manager().UploadTexelBuffer(data.data(), size - 8, TexelBufferFormat::R8, &offset,
                                           data.data(), 16, TexelBufferFormat::R16,
                                           &palette_offset));
  EXPECT_EQ(Submits(), submits);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(VKVertexManagerTest, UtilityVerticesAndIndicesReportWhereTheyBegin)
{
  const std::array<float, 6> vertices = {0, 1, 2, 3, 4, 5};
  const std::array<u16, 3> indices = {0, 1, 2};
  u32 base_vertex = 1;
  u32 base_index = 1;
  g_vertex_manager->UploadUtilityVertices(vertices.data(), 8, 3, indices.data(), 3, &base_vertex,
                                          &base_index);
  Vulkan::StreamBuffer& vertex_ring = *Manager().GetVertexStreamBuffer();
  EXPECT_EQ(std::memcmp(vertex_ring.GetHostPointer() + u64{base_vertex} * 8, vertices.data(),
                        sizeof(vertices)),
            0);
  const u8* index_at = Manager().GetIndexStreamBuffer()->GetHostPointer() + base_index * 2;
  EXPECT_EQ(std::memcmp(index_at, indices.data(), sizeof(indices)), 0);

  // Without a stride the base vertex is 0.
  g_vertex_manager->UploadUtilityVertices(nullptr, 0, 0, indices.data(), 3, &base_vertex,
                                          &base_index);
  EXPECT_EQ(base_vertex, 0u);
}

// When a reservation fails again after the submission the rings cannot serve the request:
// nothing is handed out past a mapping, nothing written, and the alert says so.
TEST_F(VKVertexManagerTest, RingsHeldFullSkipTheBatchAndTheUniforms)
{
  // A stride this large leaves no room for a batch's 16 MiB at any aligned offset.
  Vulkan::StreamBuffer& vertex_ring = *Manager().GetVertexStreamBuffer();
  const u32 vertex_offset = vertex_ring.GetCurrentOffset();
  const unsigned submits = Submits();
  u32 base_vertex = 0;
  u32 base_index = 0;
  g_vertex_manager->UploadUtilityVertices(nullptr, 0x2000001, 0, nullptr, 0, &base_vertex,
                                          &base_index);
  EXPECT_TRUE(m_alerts.Saw("Failed to allocate space in streaming buffers for pending draw"));
  EXPECT_EQ(vertex_ring.GetCurrentOffset(), vertex_offset);
  EXPECT_GT(Submits(), submits);
  EXPECT_LE(g_vertex_manager->GetRemainingSize(), VertexManagerBase::MAXVBUFFERSIZE);

  // Utility uniforms larger than the ring: alerted and skipped, the ring untouched.
  m_alerts.clear();
  Vulkan::StreamBuffer& uniform_ring = *Manager().GetUniformStreamBuffer();
  const u32 uniform_offset = uniform_ring.GetCurrentOffset();
  std::vector<u8> uniforms(Vulkan::VKVertexManager::UNIFORM_STREAM_BUFFER_SIZE + 256);
  g_vertex_manager->UploadUtilityUniforms(uniforms.data(), static_cast<u32>(uniforms.size()));
  EXPECT_TRUE(m_alerts.Saw("bytes for utility uniforms in streaming buffer"));
  EXPECT_EQ(uniform_ring.GetCurrentOffset(), uniform_offset);
}
} // namespace
