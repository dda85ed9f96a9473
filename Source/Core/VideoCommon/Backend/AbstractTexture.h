#pragma once

#include <cstddef>
#include <string>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Textures/TextureConfig.h"

// A backend's texture. It keeps its description; the backend keeps the texels.
class AbstractTexture
{
public:
  explicit AbstractTexture(const TextureConfig& config) : m_config(config) {}
  virtual ~AbstractTexture() = default;

  AbstractTexture(const AbstractTexture&) = delete;
  AbstractTexture& operator=(const AbstractTexture&) = delete;

  virtual void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                        u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                        u32 dst_layer, u32 dst_level) = 0;
  virtual void ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                                  u32 level) = 0;
  virtual void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                    std::size_t buffer_size, u32 layer) = 0;
  // After a render pass that drew into the texture.
  virtual void FinishedRendering() {}

  // Writes one level as an RGBA PNG through a readback staging texture.
  bool Save(const std::string& filename, unsigned int level, int compression);

  u32 GetWidth() const { return m_config.width; }
  u32 GetHeight() const { return m_config.height; }
  u32 GetLevels() const { return m_config.levels; }
  u32 GetLayers() const { return m_config.layers; }
  u32 GetSamples() const { return m_config.samples; }
  AbstractTextureFormat GetFormat() const { return m_config.format; }
  const TextureConfig& GetConfig() const { return m_config; }

  static bool IsCompressedFormat(AbstractTextureFormat format);
  static bool IsDepthFormat(AbstractTextureFormat format);
  static bool IsStencilFormat(AbstractTextureFormat format);
  static bool IsCompatibleDepthAndColorFormats(AbstractTextureFormat depth_format,
                                               AbstractTextureFormat color_format);
  // Bytes per texel, or per 4x4 block of the block formats; 0 (with an alert) for no format.
  static u32 GetTexelSizeForFormat(AbstractTextureFormat format);
  static u32 GetBlockSizeForFormat(AbstractTextureFormat format);
  static u32 CalculateStrideForFormat(AbstractTextureFormat format, u32 row_length);

protected:
  const TextureConfig m_config;
};
