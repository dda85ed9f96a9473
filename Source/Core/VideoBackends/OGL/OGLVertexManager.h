#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace OGL
{
class StreamBuffer;

// Streams each batch's vertices and indices, the shader constants and the texel data of the
// conversion shaders through GL stream buffers.
class OGLVertexManager final : public VertexManagerBase
{
public:
  OGLVertexManager();
  ~OGLVertexManager() override;

  bool Initialize(VideoCommon::ConsoleServices& console) override;

  void UploadUtilityUniforms(const void* uniforms, u32 uniforms_size) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                         u32* out_offset) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format, u32* out_offset,
                         const void* palette_data, u32 palette_size,
                         TexelBufferFormat palette_format, u32* out_palette_offset) override;

  // The GL buffers vertex formats build their vertex arrays on.
  u32 GetVertexBufferName() const;
  u32 GetIndexBufferName() const;

protected:
  void ResetBuffer(u32 vertex_stride) override;
  void CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices, u32* out_base_vertex,
                    u32* out_base_index) override;
  void UploadUniforms() override;

private:
  static constexpr u32 kTexelFormatCount = 4;

  void BindCurrentVertexFormat();

  VideoCommon::ConsoleServices* m_console = nullptr;
  std::unique_ptr<StreamBuffer> m_vertex_buffer;
  std::unique_ptr<StreamBuffer> m_index_buffer;
  std::unique_ptr<StreamBuffer> m_texel_buffer;
  u32 m_texel_buffer_size = 0;
  // Where the open batch's vertices and indices begin in their buffers.
  u32 m_vertex_offset = 0;
  u32 m_index_offset = 0;
  std::array<u32, kTexelFormatCount> m_texel_buffer_views{};
};
} // namespace OGL
