/*
 * Declares how a batch's vertices, indices, constants and texels are handed to Direct3D 12. The
 * public overrides implement hooks of VertexManagerBase, and where a caller needs the place of its
 * data, that place comes back through an out parameter. The const getters lend the four stream
 * buffers for reading, while ownership stays with the class.
 */
#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoBackends/D3D12/D3D12StreamBuffer.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace DX12
{
// Vertices, indices, the constant blocks and texel data stream through four upload rings; the
// vertex loaders write straight into mapped memory.
class VertexManager final : public VertexManagerBase
{
public:
  // Read as byte counts, the four sizes are 48, 8, 64 and 16 MiB, so the vertex reserve further
  // down is a third of the vertex ring.
  static constexpr u32 VERTEX_STREAM_BUFFER_SIZE = 0x3000000;
  static constexpr u32 INDEX_STREAM_BUFFER_SIZE = 0x800000;
  static constexpr u32 UNIFORM_STREAM_BUFFER_SIZE = 0x4000000;
  static constexpr u32 TEXEL_STREAM_BUFFER_SIZE = 0x1000000;
  static constexpr u32 VERTEX_BATCH_RESERVE = 0x1000000;
  static constexpr u32 INDEX_BATCH_RESERVE = 0x80000;
  // Direct3D 12 requires a constant buffer view to start on a 256-byte boundary, so each block
  // offset must stay a multiple of this: 1792 is 7 * 256, 6144 is 24 * 256 and 6400 is 25 * 256.
  static constexpr u32 CONSTANT_ALIGNMENT = 256;
  // The packed layout of all four blocks at once.
  static constexpr u32 PIXEL_CONSTANTS_OFFSET = 0;
  static constexpr u32 VERTEX_CONSTANTS_OFFSET = 1792;
  // A block may fill the gap up to the next offset: 1792 for pixel, 6144 - 1792 = 4352 for vertex
  // and 6400 - 6144 = 256 for geometry. A larger block would overlap its neighbour.
  static constexpr u32 GEOMETRY_CONSTANTS_OFFSET = 6144;
  static constexpr u32 CUSTOM_CONSTANTS_OFFSET = 6400;

  VertexManager();
  ~VertexManager() override;

  bool Initialize(VideoCommon::ConsoleServices& console) override;

  void UploadUtilityUniforms(const void* uniforms, u32 uniforms_size) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                         u32* out_offset) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format, u32* out_offset,
                         const void* palette_data, u32 palette_size,
                         TexelBufferFormat palette_format, u32* out_palette_offset) override;

  // Where a palette starts after `data_size` bytes of data, in bytes from the data.
  static u32 GetPaletteByteOffset(u32 data_size, u32 palette_element_size);

  const StreamBuffer& GetVertexStreamBuffer() const { return m_vertex_stream_buffer; }
  const StreamBuffer& GetIndexStreamBuffer() const { return m_index_stream_buffer; }
  const StreamBuffer& GetUniformStreamBuffer() const { return m_uniform_stream_buffer; }
  const StreamBuffer& GetTexelStreamBuffer() const { return m_texel_stream_buffer; }

  void ResetBuffer(u32 vertex_stride) override;
  void CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices, u32* out_base_vertex,
                    u32* out_base_index) override;
  void UploadUniforms() override;

private:
  void UpdateVertexShaderConstants();
  void UpdateGeometryShaderConstants();
  void UpdatePixelShaderConstants();
  bool ReserveConstantStorage();
  void UploadAllConstants();
  bool ReserveTexelSpace(u32 size, u32 alignment);

  StreamBuffer m_vertex_stream_buffer;
  StreamBuffer m_index_stream_buffer;
  StreamBuffer m_uniform_stream_buffer;
  StreamBuffer m_texel_stream_buffer;
  std::array<DescriptorHandle, 4> m_texel_buffer_views = {};
  DescriptorHandle m_vertex_srv = {};
};
} // namespace DX12
