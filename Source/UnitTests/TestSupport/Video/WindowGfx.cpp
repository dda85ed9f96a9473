/*
 * Implements a graphics device whose textures are plain byte arrays, four bytes a texel, so copies
 * and scaling are finished when the call returns. Textures passed in are cast to HostTexture
 * unchecked and must therefore come from this device. The XFB cache creates its textures through
 * g_gfx, which has to be set before the first fetch.
 */
#include "TestSupport/Video/WindowGfx.h"

#include <algorithm>
#include <cstring>

#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/NullGfx.h"

// The braces widen the width before multiplying, so the size is not computed in 32 bits. The
// texels start as zeros.
HostTexture::HostTexture(const TextureConfig& config)
    : AbstractTexture(config), texels(std::size_t{config.width} * config.height * 4)
{
}

u32 HostTexture::Texel(u32 x, u32 y) const
{
  // In a texture 640 wide, texel (2, 1) starts at byte (640 + 2) * 4 = 2568. Coordinates are not
  // checked, and the value has the host's byte order: red is the low byte on a little-endian host.
  u32 value;
  std::memcpy(&value, &texels[(std::size_t{y} * GetWidth() + x) * 4], 4);
  return value;
}

void HostTexture::SetTexel(u32 x, u32 y, u32 rgba)
{
  std::memcpy(&texels[(std::size_t{y} * GetWidth() + x) * 4], &rgba, 4);
}

void HostTexture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                           u32, u32, const Rectangle& dst_rect, u32, u32)
{
  const auto* source = static_cast<const HostTexture*>(src);
  // Copies without scaling, clipped to the smaller of the two rectangles: 10x10 into 4x4 takes the
  // top left 4x4.
  for (int y = 0; y < dst_rect.GetHeight() && y < src_rect.GetHeight(); ++y)
  {
    for (int x = 0; x < dst_rect.GetWidth() && x < src_rect.GetWidth(); ++x)
      SetTexel(dst_rect.left + x, dst_rect.top + y,
               source->Texel(src_rect.left + x, src_rect.top + y));
  }
}

void HostTexture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                       std::size_t buffer_size, u32 layer)
{
  // A load that does not fit is ignored silently and leaves the old texels. With a row length of 8
  // and a height of 4 the buffer needs 128 bytes.
  if (level != 0 || layer != 0 || width > GetWidth() || height > GetHeight() ||
      buffer_size < std::size_t{row_length} * height * 4)
  {
    return;
  }
  // Goes row by row because source rows are row_length texels apart and destination rows
  // GetWidth() apart; the source's padding is skipped.
  for (u32 y = 0; y < height; ++y)
    std::memcpy(&texels[std::size_t{y} * GetWidth() * 4], buffer + std::size_t{y} * row_length * 4,
                std::size_t{width} * 4);
}

HostStagingTexture::HostStagingTexture(StagingTextureType type, const TextureConfig& config)
    : AbstractStagingTexture(type, config), m_buffer(std::size_t{config.width} * config.height * 4)
{
}

void HostStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32,
                                         u32, const Rectangle& dst_rect)
{
  const auto* source = static_cast<const HostTexture*>(src);
  for (int y = 0; y < dst_rect.GetHeight() && y < src_rect.GetHeight(); ++y)
  {
    for (int x = 0; x < dst_rect.GetWidth() && x < src_rect.GetWidth(); ++x)
    {
      const u32 texel = source->Texel(src_rect.left + x, src_rect.top + y);
      std::memcpy(
          &m_buffer[(std::size_t(dst_rect.top + y) * m_config.width + dst_rect.left + x) * 4],
          &texel, 4);
    }
  }
  // The texels are already in the buffer; the flag only keeps the base class's state in step until
  // Flush clears it.
  m_needs_flush = true;
}

bool HostStagingTexture::Map()
{
  m_map_pointer = m_buffer.data();
  // Rows have no padding: a width of 640 gives a stride of 2560 bytes.
  m_map_stride = std::size_t{m_config.width} * 4;
  return true;
}

void HostStagingTexture::Unmap()
{
  m_map_pointer = nullptr;
}

bool WindowGfx::BindBackbuffer(const ClearColor&)
{
  // Counted even when the bind is then refused.
  ++binds;
  return backbuffer_bindable;
}

void WindowGfx::ShowImage(const AbstractTexture*, const Rectangle& rect)
{
  shown_images.push_back(rect);
}

std::unique_ptr<AbstractTexture> WindowGfx::CreateTexture(const TextureConfig& config,
                                                          std::string_view name)
{
  texture_names.emplace_back(name);
  return std::make_unique<HostTexture>(config);
}

std::unique_ptr<AbstractStagingTexture> WindowGfx::CreateStagingTexture(StagingTextureType type,
                                                                        const TextureConfig& config)
{
  return std::make_unique<HostStagingTexture>(type, config);
}

void WindowGfx::ScaleTexture(AbstractFramebuffer* dst_framebuffer, const Rectangle& dst_rect,
                             const AbstractTexture* src_texture, const Rectangle& src_rect)
{
  ++scales;
  auto* dst = static_cast<HostTexture*>(dst_framebuffer->GetColorAttachment());
  const auto* src = static_cast<const HostTexture*>(src_texture);
  for (int y = 0; y < dst_rect.GetHeight(); ++y)
  {
    for (int x = 0; x < dst_rect.GetWidth(); ++x)
    {
      // Multiplies before dividing, or the fraction would be lost too early: from 4 texels to 8, x
      // = 5 reads 5 * 4 / 8 = 2. An empty destination never gets here, so there is no division by
      // zero.
      const int sx = src_rect.left + x * src_rect.GetWidth() / dst_rect.GetWidth();
      const int sy = src_rect.top + y * src_rect.GetHeight() / dst_rect.GetHeight();
      dst->SetTexel(dst_rect.left + x, dst_rect.top + y, src->Texel(sx, sy));
    }
  }
}

std::unique_ptr<AbstractShader>
WindowGfx::CreateShaderFromSource(ShaderStage stage, std::string_view source, std::string_view name)
{
  // Recorded before the compile check, so both lists also hold refused shaders and share their
  // indices.
  shader_names.emplace_back(name);
  shader_sources.emplace_back(source);
  if (compile_shaders && !ShaderCompileCheck::Compile(stage, source).ok)
  {
    refused_shader_names.emplace_back(name);
    return nullptr;
  }
  return std::make_unique<Null::NullShader>(stage);
}

std::shared_ptr<TCacheEntry> XfbCache::FetchXfbTexture(u32 address, u32 width, u32 height, u32,
                                                       Rectangle* display_rect)
{
  // The reference is to the map's own slot, so filling it stores the entry. Later fetches ignore
  // the size asked for: after 640x480, a request for 640x528 still returns the first entry and a
  // 640x480 rectangle.
  std::shared_ptr<TCacheEntry>& entry = entries[address];
  if (!entry)
  {
    entry = std::make_shared<TCacheEntry>();
    entry->texture = g_gfx->CreateTexture(
        TextureConfig(width, height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                      AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray),
        "XFB");
    // Only a new entry takes a serial, so a repeated fetch shows the same one.
    entry->serial = next_serial++;
  }
  *display_rect = entry->texture->GetConfig().GetRect();
  return entry;
}
