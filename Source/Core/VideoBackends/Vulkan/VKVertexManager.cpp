/*
 * Streams vertices, indices, shader constants and texel data into four ring buffers and tells the
 * StateTracker which ranges and views to bind. An upload reserves aligned space, takes the ring's
 * offset and pointer, writes, and then commits what it used. When a ring has no room for a draw's
 * data, the current command buffer is submitted and the reservation is tried once more. For a
 * batch, ResetBuffer hands out the write pointers, CommitBuffer turns ring offsets into a base
 * vertex and base index, and DrawCurrentBatch draws, unless m_batch_skipped marks a batch that got
 * no space.
 */
#include "VideoBackends/Vulkan/VKVertexManager.h"

#include <algorithm>
#include <cstring>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKGfx.h"
#include "VideoBackends/Vulkan/VKStreamBuffer.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/ConstantManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

namespace Vulkan
{
namespace
{
constexpr u32 PIXEL_CONSTANTS_SIZE = sizeof(PixelShaderConstants);
constexpr u32 VERTEX_CONSTANTS_SIZE = sizeof(VertexShaderConstants);
constexpr u32 GEOMETRY_CONSTANTS_SIZE = sizeof(GeometryShaderConstants);

// The GX uniform bindings of the constant blocks.
constexpr u32 PIXEL_BINDING = 0;
constexpr u32 VERTEX_BINDING = 1;
constexpr u32 CUSTOM_PIXEL_BINDING = 2;
constexpr u32 GEOMETRY_BINDING = 3;

// Views of the texel buffer, by TexelBufferFormat.
constexpr std::array<VkFormat, 4> TEXEL_VIEW_FORMATS = {
    VK_FORMAT_R8_UINT, VK_FORMAT_R16_UINT, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R32G32_UINT};
// Checks only the number of entries. Their order has to follow the enumerators as well, because a
// TexelBufferFormat cast to size_t indexes the views made from this table.
static_assert(TEXEL_VIEW_FORMATS.size() == static_cast<size_t>(TexelBufferFormat::Count));

VkBufferView CreateTexelBufferView(VkBuffer buffer, VkFormat format)
{
  // Offset 0 with VK_WHOLE_SIZE spans the whole ring, so an upload is found by its element index
  // and needs no view of its own.
  const VkBufferViewCreateInfo info = {
      VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer, format, 0, VK_WHOLE_SIZE};
  VkBufferView view = VK_NULL_HANDLE;
  if (const VkResult res = vkCreateBufferView(g_vulkan_context->GetDevice(), &info, nullptr, &view);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateBufferView failed: ");
    return VK_NULL_HANDLE;
  }
  return view;
}

// Submits the commands recorded so far to make room in a full ring. It reserves nothing itself, so
// the caller has to try its reservation again afterwards.
void SubmitWithoutWaiting()
{
  VKGfx::GetInstance()->ExecuteCommandBuffer(false, false);
}
} // namespace

VKVertexManager::VKVertexManager() = default;

VKVertexManager::~VKVertexManager()
{
  // The views were created over the texel buffer, so they are destroyed before it. Null entries,
  // such as a failed creation leaves, are skipped.
  for (VkBufferView view : m_texel_buffer_views)
  {
    if (view != VK_NULL_HANDLE)
      vkDestroyBufferView(g_vulkan_context->GetDevice(), view, nullptr);
  }
  m_texel_stream_buffer.reset();
  m_uniform_stream_buffer.reset();
  m_index_stream_buffer.reset();
  m_vertex_stream_buffer.reset();
}

u32 VKVertexManager::AlignUniform(u32 value) const
{
  // Rounds up to a multiple of the device's uniform offset alignment; the lower bound of 1 keeps
  // the division valid. With an alignment of 256, 300 becomes 555 / 256 * 256 = 512.
  // AlignUniform(1) therefore yields the alignment itself, which is how the reservations below use
  // it.
  const u32 alignment = static_cast<u32>(
      std::max<VkDeviceSize>(g_vulkan_context->GetDeviceInfo().minUniformBufferOffsetAlignment, 1));
  return (value + alignment - 1) / alignment * alignment;
}

// Places the blocks for one combined upload: pixel at 0, then vertex, geometry and custom, each at
// an aligned offset so that it can be bound by itself. The custom block comes last because only
// its size varies at run time, which leaves the other offsets fixed. This memory order differs
// from the order of the binding numbers.
VKVertexManager::ConstantLayout VKVertexManager::GetConstantLayout() const
{
  ConstantLayout layout;
  layout.vertex = AlignUniform(PIXEL_CONSTANTS_SIZE);
  layout.geometry = AlignUniform(layout.vertex + VERTEX_CONSTANTS_SIZE);
  layout.custom = AlignUniform(layout.geometry + GEOMETRY_CONSTANTS_SIZE);
  return layout;
}

bool VKVertexManager::Initialize(VideoCommon::ConsoleServices& console)
{
  if (!VertexManagerBase::Initialize(console))
    return false;

  m_vertex_stream_buffer =
      StreamBuffer::Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                           VERTEX_STREAM_BUFFER_SIZE);
  m_index_stream_buffer =
      StreamBuffer::Create(VK_BUFFER_USAGE_INDEX_BUFFER_BIT, INDEX_STREAM_BUFFER_SIZE);
  m_uniform_stream_buffer =
      StreamBuffer::Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, UNIFORM_STREAM_BUFFER_SIZE);
  if (!m_vertex_stream_buffer || !m_index_stream_buffer || !m_uniform_stream_buffer)
  {
    PanicAlertFmt("Failed to allocate streaming buffers");
    return false;
  }

  // Leaves out the custom constants, whose size can change; ReserveConstantStorage adds their
  // current size on each call.
  m_uniform_buffer_reserve_size = GetConstantLayout().geometry + GEOMETRY_CONSTANTS_SIZE;

  // The device limit counts elements while the ring is sized in bytes. The smallest view format
  // has one byte per element, so capping the bytes at the limit keeps the views of all four
  // formats within it.
  const u32 texel_buffer_size =
      std::min(g_vulkan_context->GetDeviceInfo().maxTexelBufferElements, TEXEL_STREAM_BUFFER_SIZE);
  m_texel_stream_buffer =
      StreamBuffer::Create(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT, texel_buffer_size);
  if (!m_texel_stream_buffer)
  {
    PanicAlertFmt("Failed to allocate streaming texel buffer");
    return false;
  }

  for (size_t i = 0; i < m_texel_buffer_views.size(); ++i)
  {
    m_texel_buffer_views[i] =
        CreateTexelBufferView(m_texel_stream_buffer->GetBuffer(), TEXEL_VIEW_FORMATS[i]);
    if (m_texel_buffer_views[i] == VK_NULL_HANDLE)
    {
      PanicAlertFmt("Failed to create texel buffer view");
      return false;
    }
  }

  UploadAllConstants();
  StateTracker* tracker = StateTracker::GetInstance();
  // Gives the utility and texel slots valid bindings until the first real upload replaces them:
  // the start of the uniform ring, and the first view for both texel slots.
  tracker->SetUtilityUniformBuffer(m_uniform_stream_buffer->GetBuffer(), 0, VERTEX_CONSTANTS_SIZE);
  tracker->SetTexelBuffer(0, m_texel_buffer_views[0]);
  tracker->SetTexelBuffer(1, m_texel_buffer_views[0]);
  return true;
}

void VKVertexManager::ResetBuffer(u32 vertex_stride)
{
  // Aligning to the stride makes the batch start at a whole number of vertices, which CommitBuffer
  // relies on when it divides the offset by the stride. A stride of 0 is raised to 1 to give a
  // usable alignment.
  const u32 alignment = std::max(vertex_stride, 1u);
  m_batch_skipped = false;
  bool has_vertex_room = m_vertex_stream_buffer->ReserveMemory(VERTEX_BATCH_RESERVE, alignment);
  bool has_index_room = m_index_stream_buffer->ReserveMemory(INDEX_BATCH_RESERVE, sizeof(u16));
  if (!has_vertex_room || !has_index_room)
  {
    WARN_LOG_FMT(VIDEO, "Executing command list while waiting for space in "
                        "vertex/index buffer");
    SubmitWithoutWaiting();
    // Only the ring that failed is reserved again; a reservation that succeeded has not been
    // committed and still stands.
    if (!has_vertex_room)
      has_vertex_room = m_vertex_stream_buffer->ReserveMemory(VERTEX_BATCH_RESERVE, alignment);
    if (!has_index_room)
      has_index_room = m_index_stream_buffer->ReserveMemory(INDEX_BATCH_RESERVE, sizeof(u16));
    if (!has_vertex_room || !has_index_room)
    {
      // Handing out the ring's pointers now would let the loaders write past
      // the mapping: the batch goes to CPU memory and is dropped.
      PanicAlertFmt("Failed to allocate space in streaming buffers for pending draw");
      m_batch_skipped = true;
      ResetCPUBuffer();
      return;
    }
  }

  m_base_buffer_pointer = m_vertex_stream_buffer->GetCurrentHostPointer();
  m_cur_buffer_pointer = m_base_buffer_pointer;
  // The end matches the reserved size, so it has to change together with VERTEX_BATCH_RESERVE. The
  // index generator writes its 16-bit indices straight into the index ring.
  m_end_buffer_pointer = m_base_buffer_pointer + VERTEX_BATCH_RESERVE;
  m_index_generator.Start(reinterpret_cast<u16*>(m_index_stream_buffer->GetCurrentHostPointer()));
}

void VKVertexManager::CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                                   u32* out_base_vertex, u32* out_base_index)
{
  // A dropped batch was written to CPU memory, so there is nothing to commit. The zero bases go
  // unused, because DrawCurrentBatch returns early as well.
  if (m_batch_skipped)
  {
    *out_base_vertex = 0;
    *out_base_index = 0;
    return;
  }
  // Only the bytes used are committed, not the full batch reservation. The bases have to be read
  // before the commits, while the offsets still mark the start of this batch: with a stride of 20,
  // offset 4000 gives base vertex 200.
  const u32 vertex_data_size = num_vertices * vertex_stride;
  const u32 index_data_size = num_indices * sizeof(u16);
  *out_base_vertex =
      vertex_stride > 0 ? m_vertex_stream_buffer->GetCurrentOffset() / vertex_stride : 0;
  *out_base_index = m_index_stream_buffer->GetCurrentOffset() / sizeof(u16);
  m_vertex_stream_buffer->CommitMemory(vertex_data_size);
  m_index_stream_buffer->CommitMemory(index_data_size);
  g_stats.this_frame.bytes_vertex_streamed += vertex_data_size;
  g_stats.this_frame.bytes_index_streamed += index_data_size;

  StateTracker* tracker = StateTracker::GetInstance();
  // Both rings are bound from offset 0 for every batch; the base vertex and base index select the
  // data within them.
  tracker->SetVertexBuffer(m_vertex_stream_buffer->GetBuffer(), 0, VERTEX_STREAM_BUFFER_SIZE);
  tracker->SetIndexBuffer(m_index_stream_buffer->GetBuffer(), 0, VK_INDEX_TYPE_UINT16);
}

void VKVertexManager::DrawCurrentBatch(u32 base_index, u32 num_indices, u32 base_vertex)
{
  if (m_batch_skipped)
    return;
  VertexManagerBase::DrawCurrentBatch(base_index, num_indices, base_vertex);
}

// Reserves room for all the constant blocks, even if the caller writes just one. True means the
// caller may write at the ring's current offset. False means that the command buffer was submitted
// and UploadAllConstants has run, so the caller must not write its block under the old
// reservation.
bool VKVertexManager::ReserveConstantStorage()
{
  const u32 custom_size =
      static_cast<u32>(GetConsole().GetPixelShaderManager().custom_constants.size());
  if (m_uniform_stream_buffer->ReserveMemory(m_uniform_buffer_reserve_size + custom_size,
                                             AlignUniform(1)))
  {
    return true;
  }
  WARN_LOG_FMT(VIDEO, "Executing command buffer while waiting for space in uniform buffer");
  SubmitWithoutWaiting();
  UploadAllConstants();
  return false;
}

// Writes all the blocks under a single reservation and binds each at its place in the layout. It
// doesn't submit when the ring is full, since ReserveConstantStorage has already done so before
// calling it.
void VKVertexManager::UploadAllConstants()
{
  VideoCommon::ConsoleServices& console = GetConsole();
  PixelShaderManager& pixel = console.GetPixelShaderManager();
  VertexShaderManager& vertex = console.GetVertexShaderManager();
  GeometryShaderManager& geometry = console.GetGeometryShaderManager();

  const ConstantLayout layout = GetConstantLayout();
  const u32 custom_size = static_cast<u32>(pixel.custom_constants.size());
  const u32 total_size = layout.custom + custom_size;
  if (!m_uniform_stream_buffer->ReserveMemory(total_size, AlignUniform(1)))
  {
    // Returning here leaves the dirty flags set, so the next UploadUniforms tries these blocks
    // again.
    PanicAlertFmt("Failed to allocate space for constants in streaming buffer");
    return;
  }

  StateTracker* tracker = StateTracker::GetInstance();
  const VkBuffer buffer = m_uniform_stream_buffer->GetBuffer();
  const u32 base = m_uniform_stream_buffer->GetCurrentOffset();
  tracker->SetGXUniformBuffer(PIXEL_BINDING, buffer, base, PIXEL_CONSTANTS_SIZE);
  tracker->SetGXUniformBuffer(VERTEX_BINDING, buffer, base + layout.vertex, VERTEX_CONSTANTS_SIZE);
  // An empty custom block is neither bound nor copied, as Vulkan doesn't accept a uniform range of
  // size 0.
  if (custom_size != 0)
  {
    tracker->SetGXUniformBuffer(CUSTOM_PIXEL_BINDING, buffer, base + layout.custom, custom_size);
  }
  tracker->SetGXUniformBuffer(GEOMETRY_BINDING, buffer, base + layout.geometry,
                              GEOMETRY_CONSTANTS_SIZE);

  u8* const host = m_uniform_stream_buffer->GetCurrentHostPointer();
  std::memcpy(host, &pixel.constants, PIXEL_CONSTANTS_SIZE);
  std::memcpy(host + layout.vertex, &vertex.constants, VERTEX_CONSTANTS_SIZE);
  if (custom_size != 0)
    std::memcpy(host + layout.custom, pixel.custom_constants.data(), custom_size);
  std::memcpy(host + layout.geometry, &geometry.constants, GEOMETRY_CONSTANTS_SIZE);
  // One commit covers the padding between blocks too, so the statistics count it as well.
  m_uniform_stream_buffer->CommitMemory(total_size);
  g_stats.this_frame.bytes_uniform_streamed += total_size;

  vertex.dirty = false;
  geometry.dirty = false;
  pixel.dirty = false;
}

void VKVertexManager::UploadUniforms()
{
  VideoCommon::ConsoleServices& console = GetConsole();
  PixelShaderManager& pixel = console.GetPixelShaderManager();
  VertexShaderManager& vertex = console.GetVertexShaderManager();
  GeometryShaderManager& geometry = console.GetGeometryShaderManager();
  StateTracker* tracker = StateTracker::GetInstance();
  const VkBuffer buffer = m_uniform_stream_buffer->GetBuffer();

  // One block at the ring's current offset, committed on its own.
  const auto upload = [&](u32 binding, const void* data, u32 size, bool counted)
  {
    // The binding takes the current offset, so it has to be set before CommitMemory moves on. A
    // successful ReserveConstantStorage must come first, because nothing here checks for room.
    tracker->SetGXUniformBuffer(binding, buffer, m_uniform_stream_buffer->GetCurrentOffset(), size);
    std::memcpy(m_uniform_stream_buffer->GetCurrentHostPointer(), data, size);
    m_uniform_stream_buffer->CommitMemory(size);
    if (counted)
      g_stats.this_frame.bytes_uniform_streamed += size;
  };

  // A failed reservation has uploaded every block anew and cleared their flags.
  if (vertex.dirty && ReserveConstantStorage())
  {
    upload(VERTEX_BINDING, &vertex.constants, VERTEX_CONSTANTS_SIZE, true);
    vertex.dirty = false;
  }
  if (geometry.dirty && ReserveConstantStorage())
  {
    upload(GEOMETRY_BINDING, &geometry.constants, GEOMETRY_CONSTANTS_SIZE, true);
    geometry.dirty = false;
  }
  // Runs even when no pixel constants are dirty. If it returns false, the pixel block has just
  // been written by UploadAllConstants and there is nothing left to do here.
  if (!ReserveConstantStorage())
    return;
  if (pixel.dirty)
  {
    upload(PIXEL_BINDING, &pixel.constants, PIXEL_CONSTANTS_SIZE, true);
    pixel.dirty = false;
  }
  if (pixel.custom_constants_dirty)
  {
    // With no custom constants there is nothing to bind, but the flag is still cleared so that
    // later calls skip this step.
    if (!pixel.custom_constants.empty())
    {
      upload(CUSTOM_PIXEL_BINDING, pixel.custom_constants.data(),
             static_cast<u32>(pixel.custom_constants.size()), false);
    }
    pixel.custom_constants_dirty = false;
  }
}

void VKVertexManager::UploadUtilityUniforms(const void* data, u32 data_size)
{
  // Called ahead of the reservation, so it takes effect even when the upload fails and returns
  // early.
  InvalidateConstants();
  const u32 alignment = AlignUniform(1);
  if (!m_uniform_stream_buffer->ReserveMemory(data_size, alignment))
  {
    WARN_LOG_FMT(VIDEO, "Executing command buffer while waiting for ext space "
                        "in uniform buffer");
    SubmitWithoutWaiting();
    if (!m_uniform_stream_buffer->ReserveMemory(data_size, alignment))
    {
      // The draw that follows keeps the uniforms it had; writing now would
      // overrun the ring.
      PanicAlertFmt("Failed to allocate {} bytes for utility uniforms in "
                    "streaming buffer",
                    data_size);
      return;
    }
  }

  // The bound range is exactly data_size bytes, starting at the offset that the reservation
  // aligned.
  StateTracker::GetInstance()->SetUtilityUniformBuffer(
      m_uniform_stream_buffer->GetBuffer(), m_uniform_stream_buffer->GetCurrentOffset(), data_size);
  std::memcpy(m_uniform_stream_buffer->GetCurrentHostPointer(), data, data_size);
  m_uniform_stream_buffer->CommitMemory(data_size);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
}

// Makes at most two attempts, with a submission between them. On false the caller must not write
// to the ring; on true the current offset is a multiple of the given alignment.
bool VKVertexManager::ReserveTexelStorage(u32 size, u32 alignment)
{
  if (m_texel_stream_buffer->ReserveMemory(size, alignment))
    return true;
  WARN_LOG_FMT(VIDEO, "Submitting command buffer while waiting for space in texel buffer");
  SubmitWithoutWaiting();
  if (m_texel_stream_buffer->ReserveMemory(size, alignment))
    return true;
  PanicAlertFmt("Failed to allocate {} bytes from texel buffer", size);
  return false;
}

bool VKVertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                        u32* out_offset)
{
  const auto view = static_cast<size_t>(format);
  // Data larger than the whole ring could not fit even after a submission, so it is refused before
  // one is made. When false is returned, out_offset is left untouched.
  if (view >= m_texel_buffer_views.size() || data_size > m_texel_stream_buffer->GetSize())
    return false;

  const u32 element_size = TextureConversionShader::GetTexelBufferElementSize(format);
  // Aligning to the element size makes the division below exact: byte offset 4096 with 2-byte
  // elements becomes element 2048.
  if (!ReserveTexelStorage(data_size, element_size))
    return false;

  std::memcpy(m_texel_stream_buffer->GetCurrentHostPointer(), data, data_size);
  *out_offset = m_texel_stream_buffer->GetCurrentOffset() / element_size;
  m_texel_stream_buffer->CommitMemory(data_size);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
  // Only slot 0 is changed; slot 1, which the palette overload also sets, keeps its view.
  StateTracker::GetInstance()->SetTexelBuffer(0, m_texel_buffer_views[view]);
  return true;
}

// Puts the data and its palette into one reservation, since a submission between two separate ones
// could part them. The palette follows the data at the next multiple of its own element size, and
// each gets an offset in its own elements.
bool VKVertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                        u32* out_offset, const void* palette_data, u32 palette_size,
                                        TexelBufferFormat palette_format, u32* out_palette_offset)
{
  const auto view = static_cast<size_t>(format);
  const auto palette_view = static_cast<size_t>(palette_format);
  if (view >= m_texel_buffer_views.size() || palette_view >= m_texel_buffer_views.size())
    return false;

  const u32 element_size = TextureConversionShader::GetTexelBufferElementSize(format);
  const u32 palette_element_size =
      TextureConversionShader::GetTexelBufferElementSize(palette_format);
  // For 5 bytes of data and 2-byte palette elements this is (5 + 1) / 2 * 2 = 6. The sum is taken
  // in 64 bits so that a data_size near the 32-bit limit cannot wrap.
  const u64 palette_offset =
      (u64{data_size} + palette_element_size - 1) / palette_element_size * palette_element_size;
  // An upper bound, because the padding is always less than one palette element. With a 512-byte
  // palette the example reserves 5 + 2 + 512 = 519 bytes and commits 6 + 512 = 518. The size check
  // also comes before the value is narrowed to 32 bits.
  const u64 reserve_size = u64{data_size} + palette_element_size + palette_size;
  if (reserve_size > m_texel_stream_buffer->GetSize())
    return false;

  // Both offsets are counted in elements of their own format, so the start must
  // be a multiple of both sizes (powers of two: the larger one); at the data's
  // alignment alone the palette's element index would round down into the data.
  const u32 alignment = std::max(element_size, palette_element_size);
  if (!ReserveTexelStorage(static_cast<u32>(reserve_size), alignment))
    return false;

  // Both results derive from this one start. At offset 4096, with 1-byte data elements, the
  // example gives data element 4096 and palette element (4096 + 6) / 2 = 2051.
  const u32 offset = m_texel_stream_buffer->GetCurrentOffset();
  u8* const host = m_texel_stream_buffer->GetCurrentHostPointer();
  std::memcpy(host, data, data_size);
  std::memcpy(host + palette_offset, palette_data, palette_size);
  *out_offset = offset / element_size;
  *out_palette_offset = static_cast<u32>((offset + palette_offset) / palette_element_size);
  const u32 committed = static_cast<u32>(palette_offset + palette_size);
  m_texel_stream_buffer->CommitMemory(committed);
  g_stats.this_frame.bytes_uniform_streamed += committed;

  StateTracker* tracker = StateTracker::GetInstance();
  // Slot 0 takes the data and slot 1 the palette, each through the view of its own format over the
  // same buffer.
  tracker->SetTexelBuffer(0, m_texel_buffer_views[view]);
  tracker->SetTexelBuffer(1, m_texel_buffer_views[palette_view]);
  return true;
}
} // namespace Vulkan
