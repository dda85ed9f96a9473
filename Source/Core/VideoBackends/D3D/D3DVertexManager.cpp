/*
 * Streams vertices, indices, shader constants and texel data to Direct3D 11 through dynamic
 * buffers. Vertices and indices share a pair of stream buffers, filled front to back; texel data
 * has one buffer with its own offset. Appends map with NO_OVERWRITE, a promise not to touch bytes
 * the GPU may still read, and a full buffer gives way to a DISCARD map, which supplies fresh
 * storage. Constant buffers are rewritten by DISCARD on each update. Initialize has to succeed
 * before the uploads, which bind what they wrote through stateman.
 */
#include "VideoBackends/D3D/D3DVertexManager.h"

#include <cstring>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/ConstantManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

namespace D3D
{
namespace
{
// Indexed by the numeric value of TexelBufferFormat, so the order has to follow that enum. The
// entries are 1, 2, 4 and 8 bytes wide.
constexpr std::array<DXGI_FORMAT, 4> kTexelBufferViewFormats = {
    DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R32G32_UINT};

// Rounds by division rather than bit masks, so the alignment may be a vertex stride that is not a
// power of two: 100 aligned to 12 gives 111 / 12 = 9, times 12 = 108. Zero alignment returns the
// value unchanged instead of dividing by zero.
u32 AlignUp(u32 value, u32 alignment)
{
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}
} // namespace

D3DVertexManager::D3DVertexManager() = default;
D3DVertexManager::~D3DVertexManager() = default;

D3DVertexManager::ComPtr<ID3D11Buffer> D3DVertexManager::AllocateConstantBuffer(u32 size)
{
  // Direct3D 11 requires the width of a constant buffer to be a multiple of 16 bytes; a size of 20
  // becomes 32.
  const u32 rounded = AlignUp(size, 16);
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = rounded;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ComPtr<ID3D11Buffer> buffer;
  const HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create shader constant buffer (size={}): {}",
                   rounded, DX11HRWrap(hr));
  if (FAILED(hr))
    return nullptr;
  D3DCommon::SetDebugObjectName(buffer.Get(), "constant buffer");
  return buffer;
}

// DISCARD drops the old contents, so data has to hold everything the shader will read. The caller
// must keep data_size within the width the buffer was allocated with.
void D3DVertexManager::UpdateConstantBuffer(ID3D11Buffer* buffer, const void* data, u32 data_size)
{
  D3D11_MAPPED_SUBRESOURCE map;
  if (FAILED(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &map)))
    return;
  std::memcpy(map.pData, data, data_size);
  context->Unmap(buffer, 0);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
}

bool D3DVertexManager::Initialize(VideoCommon::ConsoleServices& console)
{
  if (!VertexManagerBase::Initialize(console))
    return false;

  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = BUFFER_SIZE;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  // With both bind flags, a batch needs only one map for its vertices and indices.
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  for (ComPtr<ID3D11Buffer>& buffer : m_buffers)
  {
    const HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.ReleaseAndGetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create buffer: {}", DX11HRWrap(hr));
    if (FAILED(hr))
      return false;
    D3DCommon::SetDebugObjectName(buffer.Get(), "Buffer of VertexManager");
  }

  m_vertex_constant_buffer = AllocateConstantBuffer(sizeof(VertexShaderConstants));
  m_geometry_constant_buffer = AllocateConstantBuffer(sizeof(GeometryShaderConstants));
  m_pixel_constant_buffer = AllocateConstantBuffer(sizeof(PixelShaderConstants));
  if (!m_vertex_constant_buffer || !m_geometry_constant_buffer || !m_pixel_constant_buffer)
    return false;

  D3D11_BUFFER_DESC texel_desc = {};
  texel_desc.ByteWidth = TEXEL_BUFFER_SIZE;
  texel_desc.Usage = D3D11_USAGE_DYNAMIC;
  texel_desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  texel_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  HRESULT hr = device->CreateBuffer(&texel_desc, nullptr, m_texel_buffer.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating texel buffer failed: {}", DX11HRWrap(hr));
  if (FAILED(hr))
    return false;

  for (u32 i = 0; i < kTexelBufferViewFormats.size(); i++)
  {
    // The four views read the same buffer, each in its own format. NumElements counts elements and
    // not bytes: an 8-byte element gives 0x1000000 / 8 = 0x200000.
    const u32 element_size =
        TextureConversionShader::GetTexelBufferElementSize(static_cast<TexelBufferFormat>(i));
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = kTexelBufferViewFormats[i];
    view.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
    view.BufferEx.FirstElement = 0;
    view.BufferEx.NumElements = TEXEL_BUFFER_SIZE / element_size;
    view.BufferEx.Flags = 0;
    hr = device->CreateShaderResourceView(m_texel_buffer.Get(), &view,
                                          m_texel_buffer_views[i].GetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create SRV for texel buffer: {}",
                     DX11HRWrap(hr));
    if (FAILED(hr))
      return false;
  }
  return true;
}

// Computes a position without changing any state; CommitBuffer applies the result. Vertices come
// first and the u16 indices follow. With cursor 100, stride 12, 10 vertices and 15 indices, the
// cursor becomes 108, the vertices take 120 bytes and the indices 30, so base_vertex is 108 / 12 =
// 9 and base_index is (108 + 120) / 2 = 114.
D3DVertexManager::BatchPlacement D3DVertexManager::PlaceBatch(u32 cursor, u32 num_vertices,
                                                              u32 vertex_stride, u32 num_indices)
{
  BatchPlacement placement;
  // The vertex buffer is bound at offset 0, so the start has to be a whole number of strides for
  // base_vertex to address it.
  cursor = AlignUp(cursor, vertex_stride);
  placement.vertex_bytes = num_vertices * vertex_stride;
  // An odd vertex size gets one byte of padding; from an even start, that puts the indices on a
  // u16 boundary.
  placement.vertex_bytes += placement.vertex_bytes & 1;
  placement.index_bytes = num_indices * sizeof(u16);
  // Ending the batch at the very end already takes the other buffer.
  if (cursor + placement.vertex_bytes + placement.index_bytes >= BUFFER_SIZE)
  {
    placement.switch_buffer = true;
    cursor = 0;
  }
  placement.offset = cursor;
  placement.base_vertex = vertex_stride > 0 ? cursor / vertex_stride : 0;
  placement.base_index = (cursor + placement.vertex_bytes) / sizeof(u16);
  return placement;
}

void D3DVertexManager::CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                                    u32* out_base_vertex, u32* out_base_index)
{
  const BatchPlacement placement =
      PlaceBatch(m_buffer_cursor, num_vertices, vertex_stride, num_indices);
  const u32 vertex_data_size = placement.vertex_bytes;
  const u32 index_data_size = placement.index_bytes;
  D3D11_MAP map_type = D3D11_MAP_WRITE_NO_OVERWRITE;
  // Only a switch may discard: earlier batches in the current buffer may still be waiting for the
  // GPU, and an append must leave them intact.
  if (placement.switch_buffer)
  {
    m_current_buffer = (m_current_buffer + 1) % m_buffers.size();
    map_type = D3D11_MAP_WRITE_DISCARD;
  }
  m_buffer_cursor = placement.offset;
  *out_base_vertex = placement.base_vertex;
  *out_base_index = placement.base_index;

  ID3D11Buffer* const buffer = m_buffers[m_current_buffer].Get();
  D3D11_MAPPED_SUBRESOURCE map;
  const HRESULT hr = context->Map(buffer, 0, map_type, 0, &map);
  if (FAILED(hr))
    ERROR_LOG_FMT(VIDEO, "Failed to map the vertex stream buffer: {}", DX11HRWrap(hr));
  else
  {
    u8* const dst = static_cast<u8*>(map.pData) + m_buffer_cursor;
    std::memcpy(dst, m_cpu_vertex_buffer.get(), num_vertices * vertex_stride);
    std::memcpy(dst + vertex_data_size, m_cpu_index_buffer.get(), index_data_size);
    context->Unmap(buffer, 0);
  }
  // Until here the cursor held the aligned start of this batch; now it moves to the first free
  // byte, where the next PlaceBatch begins.
  m_buffer_cursor += vertex_data_size + index_data_size;
  g_stats.this_frame.bytes_vertex_streamed += vertex_data_size;
  g_stats.this_frame.bytes_index_streamed += index_data_size;

  // The offset stays 0 because the position is carried by the base vertex and base index handed
  // back, which the draw has to apply.
  stateman->SetVertexBuffer(buffer, vertex_stride, 0);
  stateman->SetIndexBuffer(buffer);
}

// Copies only the blocks flagged dirty, but binds the buffers on every call, as
// UploadUtilityUniforms may have bound others in between.
void D3DVertexManager::UploadUniforms()
{
  VideoCommon::ConsoleServices& console = GetConsole();
  VertexShaderManager& vertex = console.GetVertexShaderManager();
  GeometryShaderManager& geometry = console.GetGeometryShaderManager();
  PixelShaderManager& pixel = console.GetPixelShaderManager();
  if (vertex.dirty)
  {
    UpdateConstantBuffer(m_vertex_constant_buffer.Get(), &vertex.constants,
                         sizeof(vertex.constants));
    vertex.dirty = false;
  }
  if (geometry.dirty)
  {
    UpdateConstantBuffer(m_geometry_constant_buffer.Get(), &geometry.constants,
                         sizeof(geometry.constants));
    geometry.dirty = false;
  }
  if (pixel.dirty)
  {
    UpdateConstantBuffer(m_pixel_constant_buffer.Get(), &pixel.constants, sizeof(pixel.constants));
    pixel.dirty = false;
  }
  if (pixel.custom_constants_dirty)
  {
    const u32 size = static_cast<u32>(pixel.custom_constants.size());
    // This buffer grows on demand and never shrinks. A failed allocation records size 0, so the
    // next dirty block tries again.
    if (size > m_custom_pixel_constant_buffer_size)
    {
      m_custom_pixel_constant_buffer = AllocateConstantBuffer(size);
      m_custom_pixel_constant_buffer_size = m_custom_pixel_constant_buffer ? size : 0;
    }
    if (m_custom_pixel_constant_buffer && size > 0)
      UpdateConstantBuffer(m_custom_pixel_constant_buffer.Get(), pixel.custom_constants.data(),
                           size);
    pixel.custom_constants_dirty = false;
  }

  // With per-pixel lighting enabled, the pixel stage also gets the vertex constants as a second
  // buffer.
  stateman->SetPixelConstants(m_pixel_constant_buffer.Get(), g_active_config.bEnablePixelLighting
                                                                 ? m_vertex_constant_buffer.Get()
                                                                 : nullptr);
  stateman->SetVertexConstants(m_vertex_constant_buffer.Get());
  stateman->SetGeometryConstants(m_geometry_constant_buffer.Get());
  stateman->SetExtraConstants(m_custom_pixel_constant_buffer.Get());
}

// Borrows the vertex constant buffer for all three stages, so uniforms_size must fit in
// VertexShaderConstants rounded up to 16 bytes. The constants UploadUniforms last wrote there are
// lost, which is why they are invalidated.
void D3DVertexManager::UploadUtilityUniforms(const void* uniforms, u32 uniforms_size)
{
  InvalidateConstants();
  UpdateConstantBuffer(m_vertex_constant_buffer.Get(), uniforms, uniforms_size);
  stateman->SetPixelConstants(m_vertex_constant_buffer.Get(), nullptr);
  stateman->SetVertexConstants(m_vertex_constant_buffer.Get());
  stateman->SetGeometryConstants(m_vertex_constant_buffer.Get());
}

// Makes room for required_size bytes and maps the buffer. With offset 0xFFFF00 and 0x200 bytes,
// the end would be 0x1000100, past 0x1000000, so the offset restarts at 0. Callers must therefore
// compute positions only after this returns. sr.pData points at the buffer's start and not at the
// offset, and after success the caller has to unmap.
bool D3DVertexManager::MapTexelBuffer(u32 required_size, D3D11_MAPPED_SUBRESOURCE& sr)
{
  D3D11_MAP map_type = D3D11_MAP_WRITE_NO_OVERWRITE;
  if (m_texel_buffer_offset + required_size > TEXEL_BUFFER_SIZE)
  {
    map_type = D3D11_MAP_WRITE_DISCARD;
    m_texel_buffer_offset = 0;
  }
  const HRESULT hr = context->Map(m_texel_buffer.Get(), 0, map_type, 0, &sr);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to map texel buffer: {}", DX11HRWrap(hr));
  return SUCCEEDED(hr);
}

bool D3DVertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                         u32* out_offset)
{
  if (data_size > TEXEL_BUFFER_SIZE)
    return false;
  const u32 element_size = TextureConversionShader::GetTexelBufferElementSize(format);
  // Shaders address the view in elements, so the data has to start on an element boundary. With
  // 4-byte elements, offset 10 becomes 12 and out_offset is 3.
  m_texel_buffer_offset = AlignUp(m_texel_buffer_offset, element_size);
  D3D11_MAPPED_SUBRESOURCE sr;
  if (!MapTexelBuffer(data_size, sr))
    return false;
  *out_offset = m_texel_buffer_offset / element_size;
  std::memcpy(static_cast<u8*>(sr.pData) + m_texel_buffer_offset, data, data_size);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
  m_texel_buffer_offset += data_size;
  context->Unmap(m_texel_buffer.Get(), 0);
  stateman->SetTexture(0, m_texel_buffer_views[static_cast<u32>(format)].Get());
  return true;
}

bool D3DVertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                         u32* out_offset, const void* palette_data,
                                         u32 palette_size, TexelBufferFormat palette_format,
                                         u32* out_palette_offset)
{
  const u32 element_size = TextureConversionShader::GetTexelBufferElementSize(format);
  const u32 palette_element_size =
      TextureConversionShader::GetTexelBufferElementSize(palette_format);
  // The extra palette element covers the padding between data and palette, which is at most one
  // byte less than an element: 5 data bytes and 2-byte palette entries put the palette at byte 6.
  // Reserving both parts together keeps a restart from separating them.
  const u32 reserve_size = data_size + palette_size + palette_element_size;
  if (reserve_size > TEXEL_BUFFER_SIZE)
    return false;
  m_texel_buffer_offset = AlignUp(m_texel_buffer_offset, element_size);
  D3D11_MAPPED_SUBRESOURCE sr;
  if (!MapTexelBuffer(reserve_size, sr))
    return false;

  u8* const base = static_cast<u8*>(sr.pData) + m_texel_buffer_offset;
  std::memcpy(base, data, data_size);
  const u32 padded_data_size = AlignUp(data_size, palette_element_size);
  std::memcpy(base + padded_data_size, palette_data, palette_size);
  *out_offset = m_texel_buffer_offset / element_size;
  *out_palette_offset = (m_texel_buffer_offset + padded_data_size) / palette_element_size;
  m_texel_buffer_offset += padded_data_size + palette_size;
  g_stats.this_frame.bytes_uniform_streamed += padded_data_size + palette_size;
  context->Unmap(m_texel_buffer.Get(), 0);
  stateman->SetTexture(0, m_texel_buffer_views[static_cast<u32>(format)].Get());
  stateman->SetTexture(1, m_texel_buffer_views[static_cast<u32>(palette_format)].Get());
  return true;
}
} // namespace D3D
