/*
 * Keeps texels in plain vectors and moves them with row-wise memcpy. Texture-to-texture copies and
 * both staging directions meet in CopyTextureData, which checks the rectangle against both buffers
 * before it writes; Load does its own check. GetLevel ties this together: a layer or level that
 * does not exist comes back as an empty span, which then fails the size check of any copy that is
 * not empty. Storage is four bytes a texel, while copies step by the stride and texel size that
 * the configs give.
 */
#include "VideoBackends/Software/SWTexture.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"

namespace Software
{
namespace
{

// Copies width x height texels of the source's texel size, row by row. The rectangles come from
// the shared texture code; one that does not lie inside both buffers is reported and skipped.
void CopyTextureData(const TextureConfig& src_config, std::span<const u8> src, int src_x, int src_y,
                     int width, int height, u32 src_level, const TextureConfig& dst_config,
                     std::span<u8> dst, int dst_x, int dst_y, u32 dst_level)
{
  // The source's texel size measures the rows on both sides, so the two formats have to agree in
  // size.
  const std::size_t texel_size = AbstractTexture::GetTexelSizeForFormat(src_config.format);
  const std::size_t src_stride = src_config.GetMipStride(src_level);
  const std::size_t dst_stride = dst_config.GetMipStride(dst_level);
  // An empty rectangle is no error. It has to leave here, because the unsigned height - 1 below
  // could wrap for a height of 0.
  if (width <= 0 || height <= 0)
    return;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * texel_size;
  // The row test stops a copy from running on into the next row even where the buffer is long
  // enough: with 4-byte texels and a stride of 256, x = 60 and width = 8 need 240 + 32 = 272 bytes
  // and are refused.
  auto fits = [&](std::size_t size, int x, int y, std::size_t stride)
  {
    if (x < 0 || y < 0 || static_cast<std::size_t>(x) * texel_size + row_bytes > stride)
      return false;
    // The end of the last row's texels, not of its stride: y = 2, height = 3, x = 0, stride 256
    // and 32 bytes a row end at 4 * 256 + 32 = 1056.
    const std::size_t end = (static_cast<std::size_t>(y) + height - 1) * stride +
                            static_cast<std::size_t>(x) * texel_size + row_bytes;
    return end <= size;
  };
  const bool inside =
      fits(src.size(), src_x, src_y, src_stride) && fits(dst.size(), dst_x, dst_y, dst_stride);
  ASSERT(inside);
  // Keeps the copy from running whenever execution goes on after the assertion.
  if (!inside)
    return;
  const u8* from = src.data() + src_y * src_stride + src_x * texel_size;
  u8* to = dst.data() + dst_y * dst_stride + dst_x * texel_size;
  for (int row = 0; row < height; ++row)
  {
    std::memcpy(to, from, row_bytes);
    from += src_stride;
    to += dst_stride;
  }
}
} // namespace

SWTexture::SWTexture(const TextureConfig& config) : AbstractTexture(config)
{
  m_data.resize(config.layers);
  for (auto& layer : m_data)
  {
    layer.resize(config.levels);
    for (u32 level = 0; level < config.levels; ++level)
    {
      // Each level halves both sides, but not below 1: level 3 of a 16 x 4 texture is 2 x 1, which
      // takes 8 bytes.
      const std::size_t width = std::max(config.width >> level, 1u);
      const std::size_t height = std::max(config.height >> level, 1u);
      layer[level].resize(width * height * 4);
    }
  }
}

std::span<u8> SWTexture::GetLevel(u32 layer, u32 level)
{
  // The layer is tested first, since m_data[layer] may only be indexed once it is known to exist.
  if (layer >= m_data.size() || level >= m_data[layer].size())
    return {};
  return m_data[layer][level];
}

std::span<const u8> SWTexture::GetLevel(u32 layer, u32 level) const
{
  if (layer >= m_data.size() || level >= m_data[layer].size())
    return {};
  return m_data[layer][level];
}

u8* SWTexture::GetData(u32 layer, u32 level)
{
  return GetLevel(layer, level).data();
}

const u8* SWTexture::GetData(u32 layer, u32 level) const
{
  return GetLevel(layer, level).data();
}

void SWTexture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                         u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                         u32 dst_layer, u32 dst_level)
{
  const auto* source = static_cast<const SWTexture*>(src);
  // The size comes from the source rectangle alone; the destination rectangle gives just its left
  // and top, so nothing is scaled.
  CopyTextureData(source->GetConfig(), source->GetLevel(src_layer, src_level), src_rect.left,
                  src_rect.top, src_rect.GetWidth(), src_rect.GetHeight(), src_level, m_config,
                  GetLevel(dst_layer, dst_level), dst_rect.left, dst_rect.top, dst_level);
}

void SWTexture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                     std::size_t buffer_size, u32 layer)
{
  const std::span<u8> dst = GetLevel(layer, level);
  // Rows are written packed at this size, not at the level's own stride, so width has to be the
  // level's width for them to line up.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // The buffer's last row needs only its texels: width 5, row_length 8 and height 3 need 2 * 32 +
  // 20 = 84 bytes. A height of 0 is accepted first, which keeps height - 1 from wrapping.
  const std::size_t src_stride = static_cast<std::size_t>(row_length) * 4;
  // The callers' sizes are trusted by the hardware backends; here a level or buffer too small
  // for them is reported instead of overrun.
  const bool fits = height == 0 || (row_bytes * height <= dst.size() && row_length >= width &&
                                    src_stride * (height - 1) + row_bytes <= buffer_size);
  ASSERT(fits);
  if (!fits)
    return;
  for (u32 row = 0; row < height; ++row)
    std::memcpy(dst.data() + row * row_bytes, buffer + row * src_stride, row_bytes);
}

SWStagingTexture::SWStagingTexture(StagingTextureType type, const TextureConfig& config)
    : AbstractStagingTexture(type, config),
      m_buffer(static_cast<std::size_t>(config.height) * m_texel_size * config.width)
{
  // Stays valid because m_buffer is not resized after construction.
  m_map_pointer = reinterpret_cast<char*>(m_buffer.data());
  // SetMapStride may change this later; the copies below do not follow it, as they take their
  // stride from the config.
  m_map_stride = static_cast<std::size_t>(config.width) * m_texel_size;
}

SWStagingTexture::~SWStagingTexture() = default;

void SWStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                       u32 src_layer, u32 src_level, const Rectangle& dst_rect)
{
  const auto* source = static_cast<const SWTexture*>(src);
  CopyTextureData(source->GetConfig(), source->GetLevel(src_layer, src_level), src_rect.left,
                  src_rect.top, src_rect.GetWidth(), src_rect.GetHeight(), src_level, m_config,
                  m_buffer, dst_rect.left, dst_rect.top, 0);
  // The bytes are already in place; Flush only clears this flag.
  m_needs_flush = true;
}

void SWStagingTexture::CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                                     const Rectangle& dst_rect, u32 dst_layer, u32 dst_level)
{
  auto* destination = static_cast<SWTexture*>(dst);
  CopyTextureData(m_config, m_buffer, src_rect.left, src_rect.top, src_rect.GetWidth(),
                  src_rect.GetHeight(), 0, destination->GetConfig(),
                  destination->GetLevel(dst_layer, dst_level), dst_rect.left, dst_rect.top,
                  dst_level);
  m_needs_flush = true;
}
} // namespace Software
