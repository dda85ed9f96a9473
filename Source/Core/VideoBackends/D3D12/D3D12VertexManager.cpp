/*
 * Streams draw data into four upload rings, for vertices, indices, shader constants and texels,
 * and binds it through Gfx. ResetBuffer points the batch's write pointers into the rings, and
 * CommitBuffer turns the ring offsets into a base vertex and base index before it commits the
 * bytes. Constants go up block by block as their dirty flags ask, or all together through
 * UploadAllConstants. When a ring is full, the code submits the command list and reserves again,
 * because space comes back only once submitted work has completed.
 */
#include "VideoBackends/D3D12/D3D12VertexManager.h"

#include <algorithm>
#include <cstring>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D12/D3D12Gfx.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/ConstantManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

namespace DX12
{
namespace
{
// Indexed by TexelBufferFormat, so the order must match that enum: Initialize casts the index back
// to it to get the element size.
constexpr std::array<DXGI_FORMAT, 4> kTexelBufferViewFormats = {
    DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R32G32_UINT};

constexpr u32 kPixelConstantsSize = sizeof(PixelShaderConstants);
constexpr u32 kVertexConstantsSize = sizeof(VertexShaderConstants);
constexpr u32 kGeometryConstantsSize = sizeof(GeometryShaderConstants);
// The blocks must not overlap in the combined layout that UploadAllConstants writes. The custom
// block comes last because its size is known only at run time.
static_assert(VertexManager::PIXEL_CONSTANTS_OFFSET + kPixelConstantsSize <=
                  VertexManager::VERTEX_CONSTANTS_OFFSET &&
              VertexManager::VERTEX_CONSTANTS_OFFSET + kVertexConstantsSize <=
                  VertexManager::GEOMETRY_CONSTANTS_OFFSET &&
              VertexManager::GEOMETRY_CONSTANTS_OFFSET + kGeometryConstantsSize <=
                  VertexManager::CUSTOM_CONSTANTS_OFFSET);

Gfx* GetGfx()
{
  return Gfx::GetInstance();
}
} // namespace

VertexManager::VertexManager() = default;

VertexManager::~VertexManager()
{
  // Without the context there is no descriptor heap to give the handles back to. The rings are
  // still released, by their own destructors.
  if (!g_dx_context)
    return;
  for (const DescriptorHandle& handle : m_texel_buffer_views)
  {
    // Initialize may have stopped part way, so a handle can be empty.
    if (handle)
      g_dx_context->DeferDescriptorRelease(&g_dx_context->GetDescriptorHeapManager(), handle.index);
  }
  if (m_vertex_srv)
    g_dx_context->DeferDescriptorRelease(&g_dx_context->GetDescriptorHeapManager(),
                                         m_vertex_srv.index);
  // The rings go in reverse order of their creation.
  m_texel_stream_buffer.Destroy();
  m_uniform_stream_buffer.Destroy();
  m_index_stream_buffer.Destroy();
  m_vertex_stream_buffer.Destroy();
}

bool VertexManager::Initialize(VideoCommon::ConsoleServices& console)
{
  if (!VertexManagerBase::Initialize(console))
    return false;

  if (!m_vertex_stream_buffer.AllocateBuffer(VERTEX_STREAM_BUFFER_SIZE) ||
      !m_index_stream_buffer.AllocateBuffer(INDEX_STREAM_BUFFER_SIZE) ||
      !m_uniform_stream_buffer.AllocateBuffer(UNIFORM_STREAM_BUFFER_SIZE) ||
      !m_texel_stream_buffer.AllocateBuffer(TEXEL_STREAM_BUFFER_SIZE))
  {
    PanicAlertFmt("Failed to allocate streaming buffers");
    return false;
  }

  for (u32 i = 0; i < kTexelBufferViewFormats.size(); i++)
  {
    if (!g_dx_context->GetDescriptorHeapManager().Allocate(&m_texel_buffer_views[i]))
    {
      PanicAlertFmt("Failed to allocate descriptor for texel buffer");
      return false;
    }
    const u32 element_size =
        TextureConversionShader::GetTexelBufferElementSize(static_cast<TexelBufferFormat>(i));
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = kTexelBufferViewFormats[i];
    desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // Each view covers the whole ring in elements of its format, so an upload needs no new view,
    // just an element offset into this one.
    desc.Buffer.NumElements = TEXEL_STREAM_BUFFER_SIZE / element_size;
    g_dx_context->GetDevice()->CreateShaderResourceView(m_texel_stream_buffer.GetBuffer(), &desc,
                                                        m_texel_buffer_views[i].cpu_handle);
  }

  if (!g_dx_context->GetDescriptorHeapManager().Allocate(&m_vertex_srv))
  {
    PanicAlertFmt("Failed to allocate descriptor for vertex srv");
    return false;
  }
  D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
  desc.Format = DXGI_FORMAT_R32_UINT;
  desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // One view of the whole vertex ring as 32-bit words serves every batch; CommitBuffer hands it to
  // Gfx along with the stride.
  desc.Buffer.NumElements = VERTEX_STREAM_BUFFER_SIZE / sizeof(u32);
  g_dx_context->GetDevice()->CreateShaderResourceView(m_vertex_stream_buffer.GetBuffer(), &desc,
                                                      m_vertex_srv.cpu_handle);

  UploadAllConstants();
  return true;
}

void VertexManager::ResetBuffer(u32 vertex_stride)
{
  // Aligning to the stride makes the ring offset a whole number of vertices, which CommitBuffer
  // relies on for the base vertex. With a stride of 24, offset 100 moves up to 120, which is
  // vertex 5.
  bool has_vbuffer = m_vertex_stream_buffer.ReserveMemory(VERTEX_BATCH_RESERVE, vertex_stride);
  bool has_ibuffer = m_index_stream_buffer.ReserveMemory(INDEX_BATCH_RESERVE, sizeof(u16));
  if (!has_vbuffer || !has_ibuffer)
  {
    WARN_LOG_FMT(VIDEO, "Executing command list while waiting for space in vertex/index buffer");
    // WaitForClearSpace refuses to wait for the list still being recorded, so that list has to go
    // out before the retry. Only the ring that failed is asked again, since a reservation holds
    // until its CommitMemory.
    ExecuteCommandList(false);
    if (!has_vbuffer)
      has_vbuffer = m_vertex_stream_buffer.ReserveMemory(VERTEX_BATCH_RESERVE, vertex_stride);
    if (!has_ibuffer)
      has_ibuffer = m_index_stream_buffer.ReserveMemory(INDEX_BATCH_RESERVE, sizeof(u16));
    if (!has_vbuffer || !has_ibuffer)
    {
      PanicAlertFmt("Failed to allocate space in streaming buffers for pending draw");
      // The batch goes to the CPU buffers, which no draw reads: nothing is written out of bounds.
      ResetCPUBuffer();
      return;
    }
  }

  m_base_buffer_pointer = m_vertex_stream_buffer.GetHostPointer();
  m_cur_buffer_pointer = m_vertex_stream_buffer.GetCurrentHostPointer();
  // The end is counted from the start of this batch, not from the ring's base, so it marks the
  // limit of the reserved space.
  m_end_buffer_pointer = m_cur_buffer_pointer + VERTEX_BATCH_RESERVE;
  m_index_generator.Start(reinterpret_cast<u16*>(m_index_stream_buffer.GetCurrentHostPointer()));
}

void VertexManager::CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                                 u32* out_base_vertex, u32* out_base_index)
{
  // Both offsets are read before CommitMemory moves them past this batch. A stride of zero gives
  // base vertex 0 instead of a division by zero.
  const u32 vertex_data_size = num_vertices * vertex_stride;
  const u32 index_data_size = num_indices * sizeof(u16);
  *out_base_vertex =
      vertex_stride > 0 ? (m_vertex_stream_buffer.GetCurrentOffset() / vertex_stride) : 0;
  *out_base_index = m_index_stream_buffer.GetCurrentOffset() / sizeof(u16);
  m_vertex_stream_buffer.CommitMemory(vertex_data_size);
  m_index_stream_buffer.CommitMemory(index_data_size);
  g_stats.this_frame.bytes_vertex_streamed += vertex_data_size;
  g_stats.this_frame.bytes_index_streamed += index_data_size;

  if (Gfx* const gfx = GetGfx())
  {
    // The rings are bound from their start, and the base vertex and base index lead to this batch.
    // The addresses therefore stay the same from one batch to the next.
    gfx->SetVertexBuffer(m_vertex_stream_buffer.GetGPUPointer(), m_vertex_srv.cpu_handle,
                         vertex_stride, m_vertex_stream_buffer.GetSize());
    gfx->SetIndexBuffer(m_index_stream_buffer.GetGPUPointer(), m_index_stream_buffer.GetSize(),
                        DXGI_FORMAT_R16_UINT);
  }
}

void VertexManager::UploadUniforms()
{
  // The three updates below use GetGfx without a check of their own, so this test covers them all.
  if (!GetGfx())
    return;
  UpdateVertexShaderConstants();
  UpdateGeometryShaderConstants();
  UpdatePixelShaderConstants();
}

void VertexManager::UpdateVertexShaderConstants()
{
  VertexShaderManager& vertex = GetConsole().GetVertexShaderManager();
  // The flag is tested first, so a clean block reserves nothing. If the reservation returns false,
  // UploadAllConstants has already run: this block went up with the others, or is still dirty if
  // that failed too.
  if (!vertex.dirty || !ReserveConstantStorage())
    return;
  // The address is taken before CommitMemory moves the offset, so the binding and the copy refer
  // to the same bytes. Binding before copying is fine, as the GPU reads them only after
  // submission.
  GetGfx()->SetConstantBuffer(1, m_uniform_stream_buffer.GetCurrentGPUPointer());
  std::memcpy(m_uniform_stream_buffer.GetCurrentHostPointer(), &vertex.constants,
              kVertexConstantsSize);
  m_uniform_stream_buffer.CommitMemory(kVertexConstantsSize);
  g_stats.this_frame.bytes_uniform_streamed += kVertexConstantsSize;
  vertex.dirty = false;
}

void VertexManager::UpdateGeometryShaderConstants()
{
  GeometryShaderManager& geometry = GetConsole().GetGeometryShaderManager();
  if (!geometry.dirty || !ReserveConstantStorage())
    return;
  GetGfx()->SetConstantBuffer(3, m_uniform_stream_buffer.GetCurrentGPUPointer());
  std::memcpy(m_uniform_stream_buffer.GetCurrentHostPointer(), &geometry.constants,
              kGeometryConstantsSize);
  m_uniform_stream_buffer.CommitMemory(kGeometryConstantsSize);
  g_stats.this_frame.bytes_uniform_streamed += kGeometryConstantsSize;
  geometry.dirty = false;
}

void VertexManager::UpdatePixelShaderConstants()
{
  PixelShaderManager& pixel = GetConsole().GetPixelShaderManager();
  // Space is reserved before either flag is read. If nothing is dirty, nothing is committed, and
  // no more than alignment padding is used up.
  if (!ReserveConstantStorage())
    return;
  if (pixel.dirty)
  {
    GetGfx()->SetConstantBuffer(0, m_uniform_stream_buffer.GetCurrentGPUPointer());
    std::memcpy(m_uniform_stream_buffer.GetCurrentHostPointer(), &pixel.constants,
                kPixelConstantsSize);
    m_uniform_stream_buffer.CommitMemory(kPixelConstantsSize);
    g_stats.this_frame.bytes_uniform_streamed += kPixelConstantsSize;
    pixel.dirty = false;
  }
  if (pixel.custom_constants_dirty)
  {
    const u32 size = static_cast<u32>(pixel.custom_constants.size());
    // The pixel block may have moved the offset, so the custom block needs a reservation of its
    // own. If that one submits the list instead, UploadAllConstants takes care of the custom data.
    // An empty block uploads nothing and just clears the flag.
    if (size > 0 && ReserveConstantStorage())
    {
      GetGfx()->SetConstantBuffer(2, m_uniform_stream_buffer.GetCurrentGPUPointer());
      std::memcpy(m_uniform_stream_buffer.GetCurrentHostPointer(), pixel.custom_constants.data(),
                  size);
      m_uniform_stream_buffer.CommitMemory(size);
      g_stats.this_frame.bytes_uniform_streamed += size;
    }
    pixel.custom_constants_dirty = false;
  }
}

// True means that space is reserved at the current offset for the caller to fill. False means the
// caller must write nothing, because the command list was submitted and UploadAllConstants has run
// in its place.
bool VertexManager::ReserveConstantStorage()
{
  const u32 custom_size =
      static_cast<u32>(GetConsole().GetPixelShaderManager().custom_constants.size());
  const u32 size = custom_size + kVertexConstantsSize;
  if (m_uniform_stream_buffer.ReserveMemory(size, CONSTANT_ALIGNMENT))
    return true;

  // Submitting leaves every block to be uploaded again: all of them go in at once.
  WARN_LOG_FMT(VIDEO, "Executing command list while waiting for space in uniform buffer");
  ExecuteCommandList(false);
  UploadAllConstants();
  return false;
}

void VertexManager::UploadAllConstants()
{
  VideoCommon::ConsoleServices& console = GetConsole();
  VertexShaderManager& vertex = console.GetVertexShaderManager();
  GeometryShaderManager& geometry = console.GetGeometryShaderManager();
  PixelShaderManager& pixel = console.GetPixelShaderManager();
  const u32 custom_size = static_cast<u32>(pixel.custom_constants.size());
  // The custom block's offset plus its size is the end of the layout. With no custom data the
  // block has no length, yet its slot is still bound.
  const u32 total = custom_size + CUSTOM_CONSTANTS_OFFSET;
  if (!m_uniform_stream_buffer.ReserveMemory(total, CONSTANT_ALIGNMENT))
  {
    PanicAlertFmt("Failed to allocate space for constants in streaming buffer");
    // The dirty flags stay set, so a later update tries again.
    return;
  }

  const D3D12_GPU_VIRTUAL_ADDRESS base = m_uniform_stream_buffer.GetCurrentGPUPointer();
  if (Gfx* const gfx = GetGfx())
  {
    // The slot numbers must agree with the single-block updates: pixel 0, vertex 1, custom 2 and
    // geometry 3.
    gfx->SetConstantBuffer(0, base + PIXEL_CONSTANTS_OFFSET);
    gfx->SetConstantBuffer(1, base + VERTEX_CONSTANTS_OFFSET);
    gfx->SetConstantBuffer(2, base + CUSTOM_CONSTANTS_OFFSET);
    gfx->SetConstantBuffer(3, base + GEOMETRY_CONSTANTS_OFFSET);
  }
  u8* const host = m_uniform_stream_buffer.GetCurrentHostPointer();
  std::memcpy(host + PIXEL_CONSTANTS_OFFSET, &pixel.constants, kPixelConstantsSize);
  std::memcpy(host + VERTEX_CONSTANTS_OFFSET, &vertex.constants, kVertexConstantsSize);
  std::memcpy(host + GEOMETRY_CONSTANTS_OFFSET, &geometry.constants, kGeometryConstantsSize);
  if (custom_size > 0)
    std::memcpy(host + CUSTOM_CONSTANTS_OFFSET, pixel.custom_constants.data(), custom_size);
  m_uniform_stream_buffer.CommitMemory(total);
  g_stats.this_frame.bytes_uniform_streamed += total;
  vertex.dirty = false;
  geometry.dirty = false;
  pixel.dirty = false;
}

void VertexManager::UploadUtilityUniforms(const void* uniforms, u32 uniforms_size)
{
  // The regular blocks lose their slots to the utility data below, so their bindings cannot be
  // kept.
  InvalidateConstants();
  if (!m_uniform_stream_buffer.ReserveMemory(uniforms_size, CONSTANT_ALIGNMENT))
  {
    WARN_LOG_FMT(VIDEO, "Executing command buffer while waiting for ext space in uniform buffer");
    ExecuteCommandList(false);
    // Without reserved space the data is not written anywhere.
    if (!m_uniform_stream_buffer.ReserveMemory(uniforms_size, CONSTANT_ALIGNMENT))
      return;
  }

  if (Gfx* const gfx = GetGfx())
  {
    // Slots 0 to 2 all get the same block, so a shader finds it in whichever of them it reads.
    // Slot 3 is left as it was.
    for (u32 i = 0; i < 3; i++)
      gfx->SetConstantBuffer(i, m_uniform_stream_buffer.GetCurrentGPUPointer());
  }
  std::memcpy(m_uniform_stream_buffer.GetCurrentHostPointer(), uniforms, uniforms_size);
  m_uniform_stream_buffer.CommitMemory(uniforms_size);
  g_stats.this_frame.bytes_uniform_streamed += uniforms_size;
}

// May submit the command list, so both uploads call it before they copy or bind anything. A false
// result comes after the retry and the alert, and the callers just pass it on.
bool VertexManager::ReserveTexelSpace(u32 size, u32 alignment)
{
  if (m_texel_stream_buffer.ReserveMemory(size, alignment))
    return true;
  WARN_LOG_FMT(VIDEO, "Submitting command buffer while waiting for space in texel buffer");
  ExecuteCommandList(false);
  if (m_texel_stream_buffer.ReserveMemory(size, alignment))
    return true;
  PanicAlertFmt("Failed to allocate {} bytes from texel buffer", size);
  return false;
}

u32 VertexManager::GetPaletteByteOffset(u32 data_size, u32 palette_element_size)
{
  // Rounds up to a whole palette element: 101 bytes of texels with 2-byte palette elements put the
  // palette at byte 102. The element size must not be zero.
  return (data_size + palette_element_size - 1) / palette_element_size * palette_element_size;
}

bool VertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                      u32* out_offset)
{
  if (data_size > TEXEL_STREAM_BUFFER_SIZE)
    return false;
  const u32 elem_size = TextureConversionShader::GetTexelBufferElementSize(format);
  if (!ReserveTexelSpace(data_size, elem_size))
    return false;

  // The reservation is aligned to the element size, so the division below is exact: byte 4096 with
  // 4-byte elements is element 1024. The offset must be read before the commit moves it.
  std::memcpy(m_texel_stream_buffer.GetCurrentHostPointer(), data, data_size);
  *out_offset = m_texel_stream_buffer.GetCurrentOffset() / elem_size;
  m_texel_stream_buffer.CommitMemory(data_size);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
  if (Gfx* const gfx = GetGfx())
    gfx->SetTextureDescriptor(0, m_texel_buffer_views[static_cast<u32>(format)].cpu_handle);
  return true;
}

// Texels and palette share one reservation, so no submission can fall between them and both are
// placed from the same offset.
bool VertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                      u32* out_offset, const void* palette_data, u32 palette_size,
                                      TexelBufferFormat palette_format, u32* out_palette_offset)
{
  const u32 elem_size = TextureConversionShader::GetTexelBufferElementSize(format);
  const u32 palette_elem_size = TextureConversionShader::GetTexelBufferElementSize(palette_format);
  const u32 palette_byte_offset = GetPaletteByteOffset(data_size, palette_elem_size);
  // The extra palette element covers the padding that GetPaletteByteOffset may add, which is at
  // most one byte less. For 101 texel bytes, 2-byte elements and a 512-byte palette, 615 bytes are
  // reserved and 614 committed. The sum is 64-bit so that large sizes cannot wrap past the check.
  const u64 reserve_size = static_cast<u64>(data_size) + palette_elem_size + palette_size;
  if (reserve_size > TEXEL_STREAM_BUFFER_SIZE)
    return false;
  // Aligned for both element sizes, so that the palette's element offset is exact too.
  if (!ReserveTexelSpace(static_cast<u32>(reserve_size), std::max(elem_size, palette_elem_size)))
    return false;

  const u32 offset = m_texel_stream_buffer.GetCurrentOffset();
  std::memcpy(m_texel_stream_buffer.GetCurrentHostPointer(), data, data_size);
  std::memcpy(m_texel_stream_buffer.GetCurrentHostPointer() + palette_byte_offset, palette_data,
              palette_size);
  *out_offset = offset / elem_size;
  *out_palette_offset = (offset + palette_byte_offset) / palette_elem_size;
  m_texel_stream_buffer.CommitMemory(palette_byte_offset + palette_size);
  g_stats.this_frame.bytes_uniform_streamed += palette_byte_offset + palette_size;
  if (Gfx* const gfx = GetGfx())
  {
    // Slot 0 takes the texels and slot 1 the palette. Both views look at the same ring, each in
    // its own format, which is why the two offsets are in different units.
    gfx->SetTextureDescriptor(0, m_texel_buffer_views[static_cast<u32>(format)].cpu_handle);
    gfx->SetTextureDescriptor(1, m_texel_buffer_views[static_cast<u32>(palette_format)].cpu_handle);
  }
  return true;
}
} // namespace DX12
