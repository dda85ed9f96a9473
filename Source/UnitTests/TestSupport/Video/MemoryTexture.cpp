/*
 * Stores texels in plain vectors, one per mip level of layer 0, and copies rectangles of them into
 * a staging buffer for reading back. MemoryGfx creates both kinds of texture, so code driving that
 * device writes through Load and reads through CopyFromTexture. Both ignore, without reporting it,
 * a layer other than 0 or a level that does not exist.
 */
#include "TestSupport/Video/MemoryTexture.h"

#include <algorithm>
#include <cstring>

MemoryTexture::MemoryTexture(const TextureConfig& config) : AbstractTexture(config)
{
  for (u32 level = 0; level < config.levels; ++level)
  {
    const Rectangle rect = config.GetMipRect(level);
    // Sized at four bytes a texel whatever the format, and zero-filled, so a level that was never
    // loaded reads back as zeros.
    m_levels.emplace_back(static_cast<std::size_t>(rect.GetWidth()) * rect.GetHeight() * 4);
  }
}

void MemoryTexture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                         std::size_t buffer_size, u32 layer)
{
  if (layer != 0 || level >= m_levels.size() || m_config.format != AbstractTextureFormat::RGBA8)
    return;
  const Rectangle rect = m_config.GetMipRect(level);
  const u32 level_width = static_cast<u32>(rect.GetWidth());
  width = std::min(width, level_width);
  height = std::min(height, static_cast<u32>(rect.GetHeight()));
  for (u32 y = 0; y < height; ++y)
  {
    const std::size_t from = static_cast<std::size_t>(y) * row_length * 4;
    // Only the texels used have to fit, not the whole row pitch. With width 4, row length 8 and
    // 112 bytes, row 3 spans bytes 96 to 112 and is copied. The first row that does not fit ends
    // the load, and the rows before it stay.
    if (from + width * 4 > buffer_size)
      return;
    std::memcpy(m_levels[level].data() + static_cast<std::size_t>(y) * level_width * 4,
                buffer + from, width * 4);
  }
}

MemoryStagingTexture::MemoryStagingTexture(StagingTextureType type, const TextureConfig& config)
    : AbstractStagingTexture(type, config),
      m_buffer(static_cast<std::size_t>(config.width) * config.height * m_texel_size)
{
  // The buffer is not resized after this, so the pointer holds for the object's life and Map has
  // nothing to do.
  m_map_pointer = m_buffer.data();
  m_map_stride = static_cast<std::size_t>(config.width) * m_texel_size;
}

void MemoryStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                           u32 src_layer, u32 src_level, const Rectangle& dst_rect)
{
  // Set ahead of the checks, so even a copy that is refused leaves a flush pending.
  m_needs_flush = true;
  const auto* memory = dynamic_cast<const MemoryTexture*>(src);
  if (!memory || src_layer != 0 || src_level >= memory->GetLevels() || m_texel_size != 4)
    return;
  const std::vector<u8>& level = memory->Level(src_level);
  const u32 level_width = static_cast<u32>(memory->GetConfig().GetMipRect(src_level).GetWidth());
  // Nothing is scaled; the smaller of the two sizes is copied. The rectangles are not clamped to
  // the level or the buffer, so the caller must keep them inside both.
  const int width = std::min(src_rect.GetWidth(), dst_rect.GetWidth());
  const int height = std::min(src_rect.GetHeight(), dst_rect.GetHeight());
  for (int y = 0; y < height; ++y)
  {
    std::memcpy(m_buffer.data() + (dst_rect.top + y) * m_map_stride + dst_rect.left * 4,
                level.data() + ((src_rect.top + y) * level_width + src_rect.left) * 4,
                static_cast<std::size_t>(width) * 4);
  }
}

std::unique_ptr<AbstractTexture> MemoryGfx::CreateTexture(const TextureConfig& config,
                                                          std::string_view)
{
  return std::make_unique<MemoryTexture>(config);
}

std::unique_ptr<AbstractStagingTexture> MemoryGfx::CreateStagingTexture(StagingTextureType type,
                                                                        const TextureConfig& config)
{
  return std::make_unique<MemoryStagingTexture>(type, config);
}
