/*
 * Emulates in CPU memory as much of a graphics device as EFB tests need: textures that keep their
 * texels, copies between them and staging buffers, clears, and point draws. TexelGfx passes draws,
 * pipeline creation and framebuffer clears to RecordingGfx first and then applies their effect to
 * the attachments of the framebuffer. Attachments are recognised by a dynamic cast, and those of
 * another type are left alone. Draw reads its vertices straight from the batch of the vertex
 * manager, so that batch must still be in place when a draw arrives.
 */
#include "TestSupport/Video/TexelGfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "TestSupport/Video/RecordingVertexManager.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

namespace
{
// Gives null for a null pointer or a texture of another class; the copy functions then do nothing.
const TexelTexture* AsTexel(const AbstractTexture* texture)
{
  return dynamic_cast<const TexelTexture*>(texture);
}

// Every texel of the rectangle, clipped to the texture.
template <typename T, typename F> void ForEachTexel(const T& target, const Rectangle& rect, F f)
{
  // Works for anything with a width and a height, textures and framebuffers alike. With a width of
  // 4, a rectangle from -2 to 3 visits columns 0, 1 and 2; an empty or inverted rectangle visits
  // none.
  const int width = static_cast<int>(target.GetWidth());
  const int height = static_cast<int>(target.GetHeight());
  for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, height); ++y)
    for (int x = std::max(rect.left, 0); x < std::min(rect.right, width); ++x)
      f(static_cast<u32>(x), static_cast<u32>(y));
}

// Expects texels of four bytes with red in the lowest byte of rgba on a little-endian host. The
// two flags act as write masks: with only alpha set, the three colour bytes keep their old values.
void WriteColor(TexelTexture* texture, u32 x, u32 y, u32 layer, u32 rgba, bool rgb, bool alpha)
{
  u8* texel = texture->Texel(x, y, layer);
  if (!texel)
    return;
  u8 bytes[4];
  std::memcpy(bytes, &rgba, sizeof(bytes));
  if (rgb)
    std::memcpy(texel, bytes, 3);
  if (alpha)
    texel[3] = bytes[3];
}

// Depth texels are stored as a raw 32-bit float, the form in which ReadDepth takes them back.
void WriteDepth(TexelTexture* texture, u32 x, u32 y, u32 layer, float depth)
{
  if (u8* texel = texture->Texel(x, y, layer))
    std::memcpy(texel, &depth, sizeof(depth));
}

TexelTexture* Attachment(AbstractTexture* texture)
{
  return dynamic_cast<TexelTexture*>(texture);
}
} // namespace

// Holds one mip level and one sample per texel, whatever the configuration asks for, and starts
// out zeroed. The product is widened to size_t before multiplying so that large sizes do not wrap
// at 32 bits.
TexelTexture::TexelTexture(const TextureConfig& config)
    : AbstractTexture(config), m_texel_size(GetTexelSizeForFormat(config.format)),
      m_texels(std::size_t{config.width} * config.height * config.layers * m_texel_size)
{
}

// Layers follow one another, each stored row by row. For a 4 by 2 texture with 4-byte texels,
// texel (3, 1) of layer 1 lies at ((1 * 2 + 1) * 4 + 3) * 4 = 60, the last of 64 bytes.
// Coordinates outside give null, which callers must check unless they have clipped already.
u8* TexelTexture::Texel(u32 x, u32 y, u32 layer)
{
  if (x >= m_config.width || y >= m_config.height || layer >= m_config.layers)
    return nullptr;
  return &m_texels[((std::size_t{layer} * m_config.height + y) * m_config.width + x) *
                   m_texel_size];
}

const u8* TexelTexture::Texel(u32 x, u32 y, u32 layer) const
{
  // Casting const away is harmless here, as the other overload only computes an address and the
  // result becomes const again.
  return const_cast<TexelTexture*>(this)->Texel(x, y, layer);
}

u32 TexelTexture::ReadColor(u32 x, u32 y, u32 layer) const
{
  // Outside the texture the result is 0, which looks the same as a texel holding 0. Four bytes are
  // read whatever the format, so texels must be at least that large.
  u32 value = 0;
  if (const u8* texel = Texel(x, y, layer))
    std::memcpy(&value, texel, sizeof(value));
  return value;
}

float TexelTexture::ReadDepth(u32 x, u32 y, u32 layer) const
{
  float value = 0.0f;
  if (const u8* texel = Texel(x, y, layer))
    std::memcpy(&value, texel, sizeof(value));
  return value;
}

// Walks the destination rectangle and finds each source texel at the same offset from the source
// corner, without scaling; only the left and top of src_rect are used. Source texels out of range
// leave the destination unchanged. Both textures need the same texel size, dst_layer must exist
// because the clipping covers only x and y, and the mip levels are ignored.
void TexelTexture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                            u32 src_layer, u32, const Rectangle& dst_rect,
                                            u32 dst_layer, u32)
{
  const TexelTexture* source = AsTexel(src);
  if (!source)
    return;
  ForEachTexel(*this, dst_rect,
               [&](u32 x, u32 y)
               {
                 // The subtraction is unsigned and stays correct for a negative left edge: with
                 // dst_rect.left at -2, column 0 gives 0 - (-2) = 2 after wrapping, so the clipped
                 // columns are skipped in the source as well.
                 const u32 sx =
                     static_cast<u32>(src_rect.left) + (x - static_cast<u32>(dst_rect.left));
                 const u32 sy =
                     static_cast<u32>(src_rect.top) + (y - static_cast<u32>(dst_rect.top));
                 if (const u8* from = source->Texel(sx, sy, src_layer))
                   std::memcpy(Texel(x, y, dst_layer), from, m_texel_size);
               });
}

void TexelTexture::ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                                      u32 level)
{
  // One sample is kept per texel, so a resolve is a copy.
  CopyRectangleFromTexture(src, rect, layer, level, rect, layer, level);
}

void TexelTexture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                        std::size_t buffer_size, u32 layer)
{
  // Only level 0 has storage, so uploads of smaller mips are dropped without an error.
  if (level != 0)
    return;
  for (u32 y = 0; y < std::min(height, m_config.height); ++y)
  {
    for (u32 x = 0; x < std::min(width, m_config.width); ++x)
    {
      // row_length counts texels and may exceed width. With 4-byte texels and a row length of 4,
      // texel (1, 2) starts at (2 * 4 + 1) * 4 = 36. Texels that the buffer does not fully contain
      // are skipped and keep their old contents.
      const std::size_t offset = (std::size_t{y} * row_length + x) * m_texel_size;
      if (offset + m_texel_size <= buffer_size)
        std::memcpy(Texel(x, y, layer), buffer + offset, m_texel_size);
    }
  }
}

TexelStagingTexture::TexelStagingTexture(StagingTextureType type, const TextureConfig& config)
    : AbstractStagingTexture(type, config),
      m_buffer(std::size_t{config.width} * config.height * m_texel_size)
{
  // The texture counts as mapped from the start, because the map pointer leads directly into its
  // own buffer. That buffer must therefore keep its size for the life of the object.
  m_map_pointer = m_buffer.data();
  m_map_stride = std::size_t{config.width} * m_texel_size;
}

void TexelStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                          u32 src_layer, u32, const Rectangle& dst_rect)
{
  // Counted before the source is examined, so the number is that of copies requested, including
  // those that move nothing.
  ++copies_in;
  m_needs_flush = true;
  const TexelTexture* source = AsTexel(src);
  if (!source)
    return;
  for (int y = 0; y < dst_rect.GetHeight(); ++y)
  {
    for (int x = 0; x < dst_rect.GetWidth(); ++x)
    {
      // Negative coordinates become huge when cast to u32 and then fail the bounds checks, here in
      // Texel and below for the destination, so no separate test for them is needed.
      const u8* from = source->Texel(static_cast<u32>(src_rect.left + x),
                                     static_cast<u32>(src_rect.top + y), src_layer);
      const u32 dx = static_cast<u32>(dst_rect.left + x);
      const u32 dy = static_cast<u32>(dst_rect.top + y);
      if (from && dx < m_config.width && dy < m_config.height)
        std::memcpy(m_map_pointer + dy * m_map_stride + dx * m_texel_size, from, m_texel_size);
    }
  }
}

void TexelStagingTexture::CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                                        const Rectangle& dst_rect, u32 dst_layer, u32)
{
  m_needs_flush = true;
  auto* target = dynamic_cast<TexelTexture*>(dst);
  if (!target)
    return;
  // ForEachTexel clips against the target, while the check inside guards the staging buffer.
  // Texels without a source keep their old value.
  ForEachTexel(*target, dst_rect,
               [&](u32 x, u32 y)
               {
                 const u32 sx =
                     static_cast<u32>(src_rect.left) + (x - static_cast<u32>(dst_rect.left));
                 const u32 sy =
                     static_cast<u32>(src_rect.top) + (y - static_cast<u32>(dst_rect.top));
                 if (sx < m_config.width && sy < m_config.height)
                   std::memcpy(target->Texel(x, y, dst_layer),
                               m_map_pointer + sy * m_map_stride + sx * m_texel_size, m_texel_size);
               });
}

std::unique_ptr<AbstractTexture> TexelGfx::CreateTexture(const TextureConfig& config,
                                                         std::string_view name)
{
  // The name is noted before the failure switch is consulted, so tests also see the textures that
  // were refused.
  texture_names.emplace_back(name);
  if (fail_textures)
    return nullptr;
  return std::make_unique<TexelTexture>(config);
}

std::unique_ptr<AbstractStagingTexture> TexelGfx::CreateStagingTexture(StagingTextureType type,
                                                                       const TextureConfig& config)
{
  return std::make_unique<TexelStagingTexture>(type, config);
}

std::unique_ptr<AbstractPipeline> TexelGfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                           const void* cache_data,
                                                           std::size_t cache_data_length)
{
  // The base records the request and its own result is dropped. The TexelPipeline returned below
  // keeps the configuration, which Draw later needs.
  RecordingGfx::CreatePipeline(config, cache_data, cache_data_length);
  if (fail_pipelines)
    return nullptr;
  return std::make_unique<TexelPipeline>(config);
}

void TexelGfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer,
                                      const ClearColor& color_value, float depth_value)
{
  RecordingGfx::SetAndClearFramebuffer(framebuffer, color_value, depth_value);
  if (!framebuffer)
    return;
  // Red goes into the lowest byte and alpha into the highest: (1, 0.5, 0, 1) rounds to 255, 128,
  // 0, 255 and packs to 0xFF0080FF. Components must lie between 0 and 1, as a larger one would
  // spill into the next byte.
  u32 rgba = 0;
  for (int i = 0; i < 4; ++i)
    rgba |= static_cast<u32>(std::lround(color_value[i] * 255.0f)) << (8 * i);
  for (u32 layer = 0; layer < framebuffer->GetLayers(); ++layer)
  {
    ForEachTexel(*framebuffer, framebuffer->GetRect(),
                 [&](u32 x, u32 y)
                 {
                   if (TexelTexture* color = Attachment(framebuffer->GetColorAttachment()))
                     WriteColor(color, x, y, layer, rgba, true, true);
                   if (TexelTexture* depth = Attachment(framebuffer->GetDepthAttachment()))
                     WriteDepth(depth, x, y, layer, depth_value);
                 });
  }
}

void TexelGfx::ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable,
                           bool z_enable, u32 color, u32 z)
{
  // Recorded even when no framebuffer is bound and nothing can be cleared.
  region_clears.push_back({target_rc, color_enable, alpha_enable, z_enable, color, z});
  AbstractFramebuffer* framebuffer = GetCurrentFramebuffer();
  if (!framebuffer)
    return;
  // ARGB in, RGBA8 texels out.
  const u32 rgba = (color & 0xFF00FF00) | ((color >> 16) & 0xFF) | ((color & 0xFF) << 16);
  // The low 24 bits divided by 2^24 fit a float exactly and stay below 1. Without a reversed depth
  // range the value is flipped, so 0x400000 gives 0.25 and is stored as 0.75.
  float depth = static_cast<float>(z & 0xFFFFFF) / 16777216.0f;
  if (!g_backend_info.bSupportsReversedDepthRange)
    depth = 1.0f - depth;
  TexelTexture* color_texture = Attachment(framebuffer->GetColorAttachment());
  TexelTexture* depth_texture = Attachment(framebuffer->GetDepthAttachment());
  for (u32 layer = 0; layer < framebuffer->GetLayers(); ++layer)
  {
    ForEachTexel(*framebuffer, target_rc,
                 [&](u32 x, u32 y)
                 {
                   if (color_texture)
                     WriteColor(color_texture, x, y, layer, rgba, color_enable, alpha_enable);
                   if (depth_texture && z_enable)
                     WriteDepth(depth_texture, x, y, layer, depth);
                 });
  }
}

void TexelGfx::Draw(u32 base_vertex, u32 num_vertices)
{
  RecordingGfx::Draw(base_vertex, num_vertices);
  const auto* pipeline = dynamic_cast<const TexelPipeline*>(current_pipeline);
  AbstractFramebuffer* framebuffer = GetCurrentFramebuffer();
  // Only point draws with a vertex format change texels; every other draw ends here, having been
  // recorded above.
  if (!pipeline || !framebuffer || !vertices || !pipeline->config.vertex_format ||
      pipeline->config.rasterization_state.primitive != static_cast<u32>(PrimitiveType::Points))
  {
    return;
  }

  // The layout of FramebufferManager::EFBPokeVertex.
  using Vertex = FramebufferManager::EFBPokeVertex;
  const AbstractPipelineConfig& config = pipeline->config;
  TexelTexture* color_texture = Attachment(framebuffer->GetColorAttachment());
  TexelTexture* depth_texture = Attachment(framebuffer->GetDepthAttachment());
  const float width = static_cast<float>(framebuffer->GetWidth());
  const float height = static_cast<float>(framebuffer->GetHeight());
  for (u32 i = 0; i < num_vertices; ++i)
  {
    Vertex v;
    // base_vertex counts vertices from the start of the batch, in units of this vertex type.
    // Copying into a local avoids any demand on the alignment of the byte buffer.
    std::memcpy(&v, vertices->BatchStart() + std::size_t{base_vertex + i} * sizeof(Vertex),
                sizeof(v));
    // The fourth component is the point size in pixels, not a divisor. The position runs from -1
    // to 1 with y pointing up, hence the flip for top. On a 4 by 4 framebuffer, (0.25, 0.25) with
    // size 1 has its centre at (2.5, 1.5) and so covers column 2, row 1.
    const float size = v.position[3];
    const int left =
        static_cast<int>(std::lround((v.position[0] + 1.0f) * 0.5f * width - size / 2));
    const int top =
        static_cast<int>(std::lround((1.0f - v.position[1]) * 0.5f * height - size / 2));
    // Truncated to whole pixels, so a size below 1 covers nothing.
    const int edge = static_cast<int>(size);
    ForEachTexel(*framebuffer, {left, top, left + edge, top + edge},
                 [&](u32 x, u32 y)
                 {
                   if (color_texture)
                   {
                     // Pokes go to layer 0 only, with the pipeline's colour and alpha update bits
                     // as write masks.
                     WriteColor(color_texture, x, y, 0, v.color, config.blending_state.color_update,
                                config.blending_state.alpha_update);
                   }
                   // Depth is written whenever updates are enabled; no comparison with the stored
                   // value takes place.
                   if (depth_texture && config.depth_state.updateenable)
                     WriteDepth(depth_texture, x, y, 0, v.position[2]);
                 });
    // Counts every point processed, including those clipped away entirely.
    ++points_drawn;
  }
}
