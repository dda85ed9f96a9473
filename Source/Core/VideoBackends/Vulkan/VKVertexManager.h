#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace Vulkan
{
class StreamBuffer;

// Streams the batches' vertices and indices, the shader constants and the texel
// data of the conversion shaders through four rings; a full ring submits the
// recording to free space.
class VKVertexManager final : public VertexManagerBase
{
public:
  static constexpr u32 VERTEX_STREAM_BUFFER_SIZE = 48 * 1024 * 1024;
  static constexpr u32 INDEX_STREAM_BUFFER_SIZE = 8 * 1024 * 1024;
  static constexpr u32 UNIFORM_STREAM_BUFFER_SIZE = 64 * 1024 * 1024;
  static constexpr u32 TEXEL_STREAM_BUFFER_SIZE = 16 * 1024 * 1024;
  // One batch's reservations: a whole batch fits without checks while the
  // loaders write.
  static constexpr u32 VERTEX_BATCH_RESERVE = MAXVBUFFERSIZE;
  static constexpr u32 INDEX_BATCH_RESERVE = 512 * 1024;

  VKVertexManager();
  ~VKVertexManager() override;

  bool Initialize(VideoCommon::ConsoleServices& console) override;

  void UploadUtilityUniforms(const void* data, u32 data_size) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                         u32* out_offset) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format, u32* out_offset,
                         const void* palette_data, u32 palette_size,
                         TexelBufferFormat palette_format, u32* out_palette_offset) override;

  StreamBuffer* GetVertexStreamBuffer() const { return m_vertex_stream_buffer.get(); }
  StreamBuffer* GetIndexStreamBuffer() const { return m_index_stream_buffer.get(); }
  StreamBuffer* GetUniformStreamBuffer() const { return m_uniform_stream_buffer.get(); }
  StreamBuffer* GetTexelStreamBuffer() const { return m_texel_stream_buffer.get(); }

protected:
  void ResetBuffer(u32 vertex_stride) override;
  void CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices, u32* out_base_vertex,
                    u32* out_base_index) override;
  void UploadUniforms() override;
  // A batch whose reservation failed is dropped here.
  void DrawCurrentBatch(u32 base_index, u32 num_indices, u32 base_vertex) override;

private:
  // Offsets of the constant blocks inside one reservation, each aligned for
  // dynamic offsets.
  struct ConstantLayout
  {
    u32 vertex;
    u32 geometry;
    u32 custom;
  };
  ConstantLayout GetConstantLayout() const;
  u32 AlignUniform(u32 value) const;

  // False when the ring was full: then every block was uploaded anew after a
  // submission.
  bool ReserveConstantStorage();
  void UploadAllConstants();
  // Reserves texel-buffer room, submitting once when the ring is full; false
  // with an alert.
  bool ReserveTexelStorage(u32 size, u32 alignment);
  bool CreateTexelBufferViews();

  std::unique_ptr<StreamBuffer> m_vertex_stream_buffer;
  std::unique_ptr<StreamBuffer> m_index_stream_buffer;
  std::unique_ptr<StreamBuffer> m_uniform_stream_buffer;
  std::unique_ptr<StreamBuffer> m_texel_stream_buffer;
  std::array<VkBufferView, 4> m_texel_buffer_views = {};
  u32 m_uniform_buffer_reserve_size = 0;
  // The batch's reservation failed: it is loaded into CPU memory and neither
  // committed nor drawn.
  bool m_batch_skipped = false;
};
} // namespace Vulkan
