/*
 * Gives the CPU access to the texels of a staging texture, while the backend's subclass does the
 * mapping and the GPU copies. A read or write first asks PrepareTexel or PrepareRect for an
 * address; these check the bounds and call PrepareForAccess, which flushes and maps on demand. A
 * null address means that nothing is copied. The mapping is left open afterwards, so that later
 * calls can reuse it.
 */
#include "VideoCommon/Backend/AbstractStagingTexture.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "VideoCommon/Backend/AbstractTexture.h"

AbstractStagingTexture::AbstractStagingTexture(StagingTextureType type, const TextureConfig& config)
    : m_type(type), m_config(config),
      m_texel_size(AbstractTexture::GetTexelSizeForFormat(config.format))
{
}

void AbstractStagingTexture::CopyFromTexture(const AbstractTexture* src, u32 src_layer,
                                             u32 src_level)
{
  CopyFromTexture(src, src->GetConfig().GetMipRect(src_level), src_layer, src_level,
                  m_config.GetRect());
}

bool AbstractStagingTexture::PrepareForAccess()
{
  // An existing mapping is dropped before the flush, so the access below goes through a mapping
  // made after the queued copies have finished.
  if (m_needs_flush)
  {
    if (IsMapped())
      Unmap();
    Flush();
  }
  return IsMapped() || Map();
}

char* AbstractStagingTexture::PrepareTexel(u32 x, u32 y)
{
  ASSERT(x < m_config.width && y < m_config.height);
  if (x >= m_config.width || y >= m_config.height || !PrepareForAccess())
    return nullptr;
  // With 4-byte texels and a stride of 256, texel (3, 2) lies at 2 * 256 + 3 * 4 = 524 bytes.
  return m_map_pointer + y * m_map_stride + x * m_texel_size;
}

void AbstractStagingTexture::ReadTexel(u32 x, u32 y, void* out_ptr)
{
  ASSERT(m_type != StagingTextureType::Upload);
  // On failure the caller's buffer keeps its old contents.
  if (const char* src = PrepareTexel(x, y))
    std::memcpy(out_ptr, src, m_texel_size);
}

void AbstractStagingTexture::WriteTexel(u32 x, u32 y, const void* in_ptr)
{
  ASSERT(m_type != StagingTextureType::Readback);
  if (char* dst = PrepareTexel(x, y))
    std::memcpy(dst, in_ptr, m_texel_size);
}

namespace
{
// One copy when the rows are whole and both sides have the same stride, else row by row.
void CopyRows(char* dst, std::size_t dst_stride, const char* src, std::size_t src_stride,
              std::size_t rows, std::size_t row_bytes, bool whole_rows)
{
  if (whole_rows && dst_stride == src_stride)
  {
    // Copies the padding between rows too, so both buffers must span stride * rows bytes.
    std::memcpy(dst, src, src_stride * rows);
    return;
  }
  for (std::size_t row = 0; row < rows; ++row)
  {
    std::memcpy(dst, src, row_bytes);
    dst += dst_stride;
    src += src_stride;
  }
}
} // namespace

char* AbstractStagingTexture::PrepareRect(const Rectangle& rect)
{
  ASSERT(rect.left >= 0 && static_cast<u32>(rect.right) <= m_config.width && rect.top >= 0 &&
         static_cast<u32>(rect.bottom) <= m_config.height);
  // The right and bottom edges are exclusive, so they may equal the size. Reversed edges are
  // refused because a negative width or height would turn huge when cast to size_t.
  const bool inside = rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right &&
                      rect.top <= rect.bottom && static_cast<u32>(rect.right) <= m_config.width &&
                      static_cast<u32>(rect.bottom) <= m_config.height;
  if (!inside || !PrepareForAccess())
    return nullptr;
  return m_map_pointer + rect.top * m_map_stride + rect.left * m_texel_size;
}

void AbstractStagingTexture::ReadTexels(const Rectangle& rect, void* out_ptr, u32 out_stride)
{
  ASSERT(m_type != StagingTextureType::Upload);
  const char* src = PrepareRect(rect);
  if (!src)
    return;
  CopyRows(static_cast<char*>(out_ptr), out_stride, src, m_map_stride,
           static_cast<std::size_t>(rect.GetHeight()), RowBytes(rect), CoversRows(rect));
}

void AbstractStagingTexture::WriteTexels(const Rectangle& rect, const void* in_ptr, u32 in_stride)
{
  ASSERT(m_type != StagingTextureType::Readback);
  char* dst = PrepareRect(rect);
  if (!dst)
    return;
  CopyRows(dst, m_map_stride, static_cast<const char*>(in_ptr), in_stride,
           static_cast<std::size_t>(rect.GetHeight()), RowBytes(rect), CoversRows(rect));
}

std::size_t AbstractStagingTexture::RowBytes(const Rectangle& rect) const
{
  // Capped at the mapped stride so that one row cannot run into the next.
  return std::min<std::size_t>(static_cast<std::size_t>(rect.GetWidth()) * m_texel_size,
                               m_map_stride);
}

bool AbstractStagingTexture::CoversRows(const Rectangle& rect) const
{
  return rect.left == 0 && static_cast<u32>(rect.right) == m_config.width;
}
