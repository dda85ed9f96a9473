#pragma once

// A recording device whose textures keep their texels, for tests of code that reads back what it
// drew: texture copies, resolves, staging copies, framebuffer clears, region clears and point
// draws (one texel each, as EFB pokes draw them) change the texels; nothing else is rendered.
// Depth textures hold one float per texel whatever their format.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/RenderState.h"

class RecordingVertexManager;

class TexelTexture final : public AbstractTexture
{
public:
  explicit TexelTexture(const TextureConfig& config);

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                u32 dst_layer, u32 dst_level) override;
  void ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                          u32 level) override;
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;
  void FinishedRendering() override { ++finished_rendering; }

  // Level 0 only; null outside the texture.
  u8* Texel(u32 x, u32 y, u32 layer = 0);
  const u8* Texel(u32 x, u32 y, u32 layer = 0) const;
  u32 ReadColor(u32 x, u32 y, u32 layer = 0) const;
  float ReadDepth(u32 x, u32 y, u32 layer = 0) const;

  int finished_rendering = 0;

private:
  u32 m_texel_size;
  std::vector<u8> m_texels;
};

class TexelStagingTexture final : public AbstractStagingTexture
{
public:
  TexelStagingTexture(StagingTextureType type, const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;
  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst, const Rectangle& dst_rect,
                     u32 dst_layer, u32 dst_level) override;
  bool Map() override { return true; }
  void Unmap() override {}
  void Flush() override
  {
    m_needs_flush = false;
    ++flushes;
  }

  int copies_in = 0;
  int flushes = 0;

private:
  std::vector<char> m_buffer;
};

class TexelPipeline final : public AbstractPipeline
{
public:
  explicit TexelPipeline(const AbstractPipelineConfig& config_) : config(config_) {}
  const AbstractPipelineConfig config;
};

class TexelGfx final : public RecordingGfx
{
public:
  struct RegionClear
  {
    Rectangle rect;
    bool color_enable;
    bool alpha_enable;
    bool z_enable;
    u32 color;
    u32 z;
    bool operator==(const RegionClear&) const = default;
  };

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_length) override;
  void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                              float depth_value) override;
  void ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable, bool z_enable,
                   u32 color, u32 z) override;
  void Draw(u32 base_vertex, u32 num_vertices) override;

  // Device failures on request: creation returns null.
  bool fail_textures = false;
  bool fail_pipelines = false;
  // Where point draws find their vertices: the batch of this vertex manager.
  const RecordingVertexManager* vertices = nullptr;
  std::vector<RegionClear> region_clears;
  std::vector<std::string> texture_names;
  int points_drawn = 0;
};
