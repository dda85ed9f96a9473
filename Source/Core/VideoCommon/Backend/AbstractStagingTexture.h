#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Textures/TextureConfig.h"

class AbstractTexture;

// CPU-visible texels that move between host memory and a GPU texture.
class AbstractStagingTexture
{
public:
  AbstractStagingTexture(StagingTextureType type, const TextureConfig& config);
  virtual ~AbstractStagingTexture() = default;

  AbstractStagingTexture(const AbstractStagingTexture&) = delete;
  AbstractStagingTexture& operator=(const AbstractStagingTexture&) = delete;

  virtual void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                               u32 src_level, const Rectangle& dst_rect) = 0;
  virtual void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                             const Rectangle& dst_rect, u32 dst_layer, u32 dst_level) = 0;
  virtual bool Map() = 0;
  virtual void Unmap() = 0;
  // Waits for the queued copies.
  virtual void Flush() = 0;

  // The whole mip level into the whole staging texture.
  void CopyFromTexture(const AbstractTexture* src, u32 src_layer = 0, u32 src_level = 0);

  void ReadTexel(u32 x, u32 y, void* out_ptr);
  void ReadTexels(const Rectangle& rect, void* out_ptr, u32 out_stride);
  void WriteTexel(u32 x, u32 y, const void* in_ptr);
  void WriteTexels(const Rectangle& rect, const void* in_ptr, u32 in_stride);

  StagingTextureType GetType() const { return m_type; }
  const TextureConfig& GetConfig() const { return m_config; }
  u32 GetTexelSize() const { return m_texel_size; }
  bool IsMapped() const { return m_map_pointer != nullptr; }
  char* GetMappedPointer() const { return m_map_pointer; }
  std::size_t GetMappedStride() const { return m_map_stride; }
  bool NeedsFlush() const { return m_needs_flush; }

protected:
  // Makes the memory readable and writable by the CPU; false when it cannot be mapped.
  bool PrepareForAccess();
  // The mapped address of a texel inside the texture, or null.
  char* PrepareTexel(u32 x, u32 y);
  // The mapped start of a rectangle inside the texture, or null (nothing is to be touched).
  char* PrepareRect(const Rectangle& rect);
  std::size_t RowBytes(const Rectangle& rect) const;
  bool CoversRows(const Rectangle& rect) const;

  const StagingTextureType m_type;
  const TextureConfig m_config;
  const u32 m_texel_size;
  char* m_map_pointer = nullptr;
  std::size_t m_map_stride = 0;
  bool m_needs_flush = false;
};
