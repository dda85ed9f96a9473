#pragma once

#include <array>

#include <d3d11.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace D3D
{
// Streams each batch, the shader constants and the texel data of GPU texture decoding into
// dynamic buffers, and binds them through the state manager.
class D3DVertexManager final : public VertexManagerBase
{
public:
  static constexpr u32 BUFFER_SIZE = 0x1C00000;
  static constexpr u32 TEXEL_BUFFER_SIZE = 0x1000000;

  D3DVertexManager();
  ~D3DVertexManager() override;

  bool Initialize(VideoCommon::ConsoleServices& console) override;

  void UploadUtilityUniforms(const void* uniforms, u32 uniforms_size) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                         u32* out_offset) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format, u32* out_offset,
                         const void* palette_data, u32 palette_size,
                         TexelBufferFormat palette_format, u32* out_palette_offset) override;

  // Where a batch goes in the stream buffer whose first free byte is `cursor`.
  struct BatchPlacement
  {
    u32 offset = 0;
    u32 vertex_bytes = 0;
    u32 index_bytes = 0;
    u32 base_vertex = 0;
    u32 base_index = 0;
    bool switch_buffer = false;
  };
  static BatchPlacement PlaceBatch(u32 cursor, u32 num_vertices, u32 vertex_stride,
                                   u32 num_indices);

  u32 GetBufferCursor() const { return m_buffer_cursor; }
  u32 GetCurrentBuffer() const { return m_current_buffer; }
  ID3D11Buffer* GetVertexConstantBuffer() const { return m_vertex_constant_buffer.Get(); }

  // Writes the staged vertices and indices into the stream buffer.
  void CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices, u32* out_base_vertex,
                    u32* out_base_index) override;

protected:
  void UploadUniforms() override;

private:
  template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

  static ComPtr<ID3D11Buffer> AllocateConstantBuffer(u32 size);
  static void UpdateConstantBuffer(ID3D11Buffer* buffer, const void* data, u32 data_size);
  bool MapTexelBuffer(u32 required_size, D3D11_MAPPED_SUBRESOURCE& sr);

  std::array<ComPtr<ID3D11Buffer>, 2> m_buffers;
  u32 m_current_buffer = 0;
  u32 m_buffer_cursor = 0;

  ComPtr<ID3D11Buffer> m_vertex_constant_buffer;
  ComPtr<ID3D11Buffer> m_geometry_constant_buffer;
  ComPtr<ID3D11Buffer> m_pixel_constant_buffer;
  ComPtr<ID3D11Buffer> m_custom_pixel_constant_buffer;
  u64 m_custom_pixel_constant_buffer_size = 0;

  ComPtr<ID3D11Buffer> m_texel_buffer;
  std::array<ComPtr<ID3D11ShaderResourceView>, 4> m_texel_buffer_views;
  u32 m_texel_buffer_offset = 0;
};
} // namespace D3D
