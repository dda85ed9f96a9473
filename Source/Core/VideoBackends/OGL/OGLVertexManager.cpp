/*
 * Feeds batches of vertices and 16-bit indices to GL through two stream buffers, and texel data
 * for conversion shaders through a third. ResetBuffer opens a batch: it maps room in both streams
 * and points the base class's write pointers and index generator there. CommitBuffer closes it,
 * turning the remembered byte offsets into a base vertex and base index and unmapping with the
 * sizes really written. The texel buffer is made in Initialize when palette conversion is
 * supported; without it the texel uploads return false.
 */
#include "VideoBackends/OGL/OGLVertexManager.h"

#include <algorithm>
#include <cstring>

#include "Common/Align.h"
#include "Common/GL/GLUtil.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoBackends/OGL/OGLNativeVertexFormat.h"
#include "VideoBackends/OGL/OGLStreamBuffer.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace OGL
{
namespace
{
constexpr u32 kVertexStreamSize = 0x3000000;
constexpr u32 kIndexStreamSize = 0x800000;
constexpr u32 kTexelStreamSize = 0x1000000;
// Room mapped for one batch. The vertex stream holds three such batches (0x3000000 / 0x1000000)
// and the index stream sixteen; 0x80000 bytes are 262144 indices of two bytes.
constexpr u32 kVertexBatchSize = 0x1000000;
constexpr u32 kIndexBatchSize = 0x80000;

struct TexelFormatInfo
{
  GLenum internal_format;
  u32 element_size;
};
// Indexed by TexelBufferFormat.
constexpr std::array<TexelFormatInfo, 4> kTexelFormats{{
    {GL_R8UI, 1},
    {GL_R16UI, 2},
    {GL_RGBA8UI, 4},
    {GL_RG32UI, 8},
}};
// A format added to the enum without a row above stops the build instead of reading past the
// table.
static_assert(kTexelFormats.size() == static_cast<std::size_t>(TexelBufferFormat::Count));

const TexelFormatInfo& FormatInfo(TexelBufferFormat format)
{
  return kTexelFormats[static_cast<std::size_t>(format)];
}

// Binds with raw GL calls that OGLGfx does not see, so it has to be told that its record of this
// unit is out of date.
void BindTexelView(u32 unit, u32 view)
{
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_BUFFER, view);
  if (auto* gfx = dynamic_cast<OGLGfx*>(g_gfx.get()))
    gfx->InvalidateTextureBinding(unit);
}
} // namespace

// The two stream buffers exist from construction on: the vertex formats that the shared start
// makes before this manager is initialised build their vertex arrays on them.
OGLVertexManager::OGLVertexManager()
    : m_vertex_buffer(StreamBuffer::Create(GL_ARRAY_BUFFER, kVertexStreamSize)),
      m_index_buffer(StreamBuffer::Create(GL_ELEMENT_ARRAY_BUFFER, kIndexStreamSize))
{
}

OGLVertexManager::~OGLVertexManager()
{
  if (g_backend_info.bSupportsPaletteConversion && m_texel_buffer)
    glDeleteTextures(static_cast<GLsizei>(m_texel_buffer_views.size()),
                     m_texel_buffer_views.data());
  // GL keeps the index buffer binding inside the vertex array object, so one has to be bound while
  // the index stream is torn down.
  BindCurrentVertexFormat();
  m_texel_buffer.reset();
  m_index_buffer.reset();
  m_vertex_buffer.reset();
}

bool OGLVertexManager::Initialize(VideoCommon::ConsoleServices& console)
{
  if (!VertexManagerBase::Initialize(console))
    return false;
  // UploadUniforms dereferences this pointer unchecked, so it must not run before Initialize has
  // got this far.
  m_console = &console;

  // Vertex shaders read the vertex stream themselves to expand lines and points or to load
  // vertices of any format.
  if ((g_backend_info.bSupportsVSLinePointExpand &&
       (!g_backend_info.bSupportsGeometryShaders ||
        g_active_config.bPreferVSForLinePointExpansion)) ||
      g_backend_info.bSupportsDynamicVertexLoader)
  {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_vertex_buffer->m_buffer);
  }

  if (!g_backend_info.bSupportsPaletteConversion)
    return true;

  GLint max_texel_buffer_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &max_texel_buffer_size);
  // GL gives the limit in texels. Taken as bytes it is exact for the one-byte format and stricter
  // than needed for the wider ones. The clamp to 0 keeps a negative value from becoming a huge
  // unsigned size.
  m_texel_buffer_size =
      std::min(static_cast<u32>(std::max(max_texel_buffer_size, 0)), kTexelStreamSize);
  m_texel_buffer = StreamBuffer::Create(GL_TEXTURE_BUFFER, m_texel_buffer_size);

  glGenTextures(static_cast<GLsizei>(m_texel_buffer_views.size()), m_texel_buffer_views.data());
  glActiveTexture(GL_TEXTURE10);
  for (std::size_t i = 0; i < kTexelFormats.size(); ++i)
  {
    glBindTexture(GL_TEXTURE_BUFFER, m_texel_buffer_views[i]);
    glTexBuffer(GL_TEXTURE_BUFFER, kTexelFormats[i].internal_format, m_texel_buffer->m_buffer);
  }
  return true;
}

u32 OGLVertexManager::GetVertexBufferName() const
{
  return m_vertex_buffer ? m_vertex_buffer->m_buffer : 0;
}

u32 OGLVertexManager::GetIndexBufferName() const
{
  return m_index_buffer ? m_index_buffer->m_buffer : 0;
}

void OGLVertexManager::UploadUtilityUniforms(const void* uniforms, u32 uniforms_size)
{
  // The upload points the constant blocks' binding points at this data, and the regular constant
  // upload skips itself while nothing is dirty. The invalidation belongs with it so that the next
  // batch gets its own constants back.
  InvalidateConstants();
  ProgramShaderCache::UploadConstants(uniforms, uniforms_size);
}

bool OGLVertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                         u32* out_offset)
{
  if (!m_texel_buffer || data_size > m_texel_buffer_size)
    return false;

  const u32 elem_size = FormatInfo(format).element_size;
  const auto [buffer, offset] = m_texel_buffer->Map(data_size, elem_size);
  std::memcpy(buffer, data, data_size);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
  *out_offset = offset / elem_size;
  m_texel_buffer->Unmap(data_size);

  BindTexelView(0, m_texel_buffer_views[static_cast<std::size_t>(format)]);
  return true;
}

bool OGLVertexManager::UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                         u32* out_offset, const void* palette_data,
                                         u32 palette_size, TexelBufferFormat palette_format,
                                         u32* out_palette_offset)
{
  const u32 elem_size = FormatInfo(format).element_size;
  const u32 palette_elem_size = FormatInfo(palette_format).element_size;
  // The palette may start up to one element past the data.
  const u64 reserve_size = u64{data_size} + palette_size + palette_elem_size;
  // The sum is 64 bits wide, so sizes near the u32 limit cannot wrap and slip under this check.
  if (!m_texel_buffer || reserve_size > m_texel_buffer_size)
    return false;

  const auto [buffer, offset] = m_texel_buffer->Map(static_cast<u32>(reserve_size), elem_size);
  // The palette starts at the next multiple of its element size after the data: 5 data bytes and a
  // 2-byte palette format put it at byte 6. With 32 palette bytes, 39 are reserved and 38 used.
  const u32 palette_byte_offset = Common::AlignUp(data_size, palette_elem_size);
  std::memcpy(buffer, data, data_size);
  std::memcpy(buffer + palette_byte_offset, palette_data, palette_size);
  g_stats.this_frame.bytes_uniform_streamed += palette_byte_offset + palette_size;
  *out_offset = offset / elem_size;
  *out_palette_offset = (offset + palette_byte_offset) / palette_elem_size;
  m_texel_buffer->Unmap(palette_byte_offset + palette_size);

  BindTexelView(0, m_texel_buffer_views[static_cast<std::size_t>(format)]);
  BindTexelView(1, m_texel_buffer_views[static_cast<std::size_t>(palette_format)]);
  return true;
}

// Makes sure a real vertex array is bound, though not necessarily the current format's: one that
// is already bound stays. The streams rely on this because the index buffer binding is part of the
// vertex array.
void OGLVertexManager::BindCurrentVertexFormat()
{
  if (!ProgramShaderCache::IsValidVertexFormatBound())
  {
    ProgramShaderCache::BindVertexFormat(
        static_cast<const GLVertexFormat*>(VertexLoaderManager::GetCurrentVertexFormat()));
  }
}

void OGLVertexManager::ResetBuffer(u32 vertex_stride)
{
  BindCurrentVertexFormat();

  const auto [vertex_pointer, vertex_offset] =
      m_vertex_buffer->Map(kVertexBatchSize, vertex_stride);
  m_vertex_offset = vertex_offset;
  m_base_buffer_pointer = vertex_pointer;
  m_cur_buffer_pointer = vertex_pointer;
  m_end_buffer_pointer = vertex_pointer + kVertexBatchSize;

  const auto [index_pointer, index_offset] = m_index_buffer->Map(kIndexBatchSize);
  m_index_offset = index_offset;
  m_index_generator.Start(reinterpret_cast<u16*>(index_pointer));
}

// Must follow a ResetBuffer with the same stride. That map was aligned to the stride, so the
// division is exact: byte offset 4800 with stride 24 gives base vertex 200, and index offset 600
// gives base index 300. A stride of 0 yields base vertex 0 instead of a division by zero.
void OGLVertexManager::CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                                    u32* out_base_vertex, u32* out_base_index)
{
  *out_base_vertex = vertex_stride > 0 ? m_vertex_offset / vertex_stride : 0;
  *out_base_index = m_index_offset / sizeof(u16);

  BindCurrentVertexFormat();
  const u32 vertex_bytes = num_vertices * vertex_stride;
  const u32 index_bytes = num_indices * static_cast<u32>(sizeof(u16));
  m_vertex_buffer->Unmap(vertex_bytes);
  m_index_buffer->Unmap(index_bytes);
  g_stats.this_frame.bytes_vertex_streamed += vertex_bytes;
  g_stats.this_frame.bytes_index_streamed += index_bytes;
}

void OGLVertexManager::UploadUniforms()
{
  ProgramShaderCache::UploadConstants(*m_console);
}
} // namespace OGL
