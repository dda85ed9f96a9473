#pragma once

// A device whose textures keep their RGBA8 texels in host memory, so that what a test loads into
// a texture comes back through a readback staging texture (a texture's Save, for one).

#include <memory>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/NullGfx.h"

class MemoryTexture final : public AbstractTexture
{
public:
  explicit MemoryTexture(const TextureConfig& config);

  void CopyRectangleFromTexture(const AbstractTexture*, const Rectangle&, u32, u32,
                                const Rectangle&, u32, u32) override
  {
  }
  void ResolveFromTexture(const AbstractTexture*, const Rectangle&, u32, u32) override {}
  // RGBA8 only; rows `row_length` texels apart.
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;

  // Level `level` of layer 0, tightly packed.
  const std::vector<u8>& Level(u32 level) const { return m_levels[level]; }

private:
  std::vector<std::vector<u8>> m_levels;
};

class MemoryStagingTexture final : public AbstractStagingTexture
{
public:
  MemoryStagingTexture(StagingTextureType type, const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;
  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle&, AbstractTexture*, const Rectangle&, u32, u32) override {}
  bool Map() override { return true; }
  void Unmap() override {}
  void Flush() override { m_needs_flush = false; }

private:
  std::vector<char> m_buffer;
};

class MemoryGfx final : public Null::NullGfx
{
public:
  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
};
