#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace Software
{
// A texture in host memory: one buffer per layer and level, four bytes a texel whatever the
// format. Copies move whole rows; no format is converted.
class SWTexture final : public AbstractTexture
{
public:
  explicit SWTexture(const TextureConfig& config);

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                u32 dst_layer, u32 dst_level) override;
  void ResolveFromTexture(const AbstractTexture*, const Rectangle&, u32, u32) override {}
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;

  // Null for a layer or level the texture does not have.
  u8* GetData(u32 layer, u32 level);
  const u8* GetData(u32 layer, u32 level) const;
  std::span<u8> GetLevel(u32 layer, u32 level);
  std::span<const u8> GetLevel(u32 layer, u32 level) const;

private:
  // [layer][level]
  std::vector<std::vector<std::vector<u8>>> m_data;
};

// A staging texture whose buffer is mapped for its whole life.
class SWStagingTexture final : public AbstractStagingTexture
{
public:
  SWStagingTexture(StagingTextureType type, const TextureConfig& config);
  ~SWStagingTexture() override;

  using AbstractStagingTexture::CopyFromTexture;

  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst, const Rectangle& dst_rect,
                     u32 dst_layer, u32 dst_level) override;
  bool Map() override { return true; }
  void Unmap() override {}
  void Flush() override { m_needs_flush = false; }

  // An EFB copy lays its rows out at the guest's stride.
  void SetMapStride(std::size_t stride) { m_map_stride = stride; }
  // The whole buffer, whatever the map stride.
  std::span<u8> GetBuffer() { return m_buffer; }

private:
  std::vector<u8> m_buffer;
};
} // namespace Software
