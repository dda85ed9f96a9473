#pragma once

// A device with a window, for tests of presenting: a backbuffer of a chosen size and format,
// textures whose RGBA8 texels live in host memory, staging copies and nearest-neighbour scaling
// between them, and (when asked) shaders compiled by glslangValidator behind the Vulkan header,
// so that a shader the compiler refuses fails to be created. It records what it was asked on
// top of what RecordingGfx records.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Textures/TextureCacheBase.h"

// Level 0, layer 0 of an RGBA8 texture, row after row.
class HostTexture final : public AbstractTexture
{
public:
  explicit HostTexture(const TextureConfig& config);

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32, u32,
                                const Rectangle& dst_rect, u32, u32) override;
  void ResolveFromTexture(const AbstractTexture*, const Rectangle&, u32, u32) override {}
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;

  u32 Texel(u32 x, u32 y) const;
  void SetTexel(u32 x, u32 y, u32 rgba);

  std::vector<u8> texels;
};

class HostStagingTexture final : public AbstractStagingTexture
{
public:
  HostStagingTexture(StagingTextureType type, const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;
  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32, u32,
                       const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle&, AbstractTexture*, const Rectangle&, u32, u32) override {}
  bool Map() override;
  void Unmap() override;
  void Flush() override { m_needs_flush = false; }

private:
  std::vector<char> m_buffer;
};

class WindowGfx final : public RecordingGfx
{
public:
  bool IsHeadless() const override { return false; }
  bool SupportsUtilityDrawing() const override { return utility_drawing; }
  SurfaceInfo GetSurfaceInfo() const override { return surface; }
  bool BindBackbuffer(const ClearColor& color) override;
  void PresentBackbuffer() override { ++presents; }
  void ShowImage(const AbstractTexture* texture, const Rectangle& rect) override;
  void SelectLeftBuffer() override { buffer_selections.push_back("left"); }
  void SelectRightBuffer() override { buffer_selections.push_back("right"); }
  void SelectMainBuffer() override { buffer_selections.push_back("main"); }
  void WaitForGPUIdle() override { ++gpu_idle_waits; }

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  void ScaleTexture(AbstractFramebuffer* dst_framebuffer, const Rectangle& dst_rect,
                    const AbstractTexture* src_texture, const Rectangle& src_rect) override;
  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name) override;

  SurfaceInfo surface{1920, 1080, 1.0f, AbstractTextureFormat::RGBA8};
  bool utility_drawing = true;
  bool backbuffer_bindable = true;
  // Shaders go through glslangValidator; otherwise every shader is created.
  bool compile_shaders = false;

  int binds = 0;
  int presents = 0;
  int gpu_idle_waits = 0;
  std::vector<Rectangle> shown_images;
  std::vector<std::string> buffer_selections;
  std::vector<std::string> texture_names;
  // Names of the shaders created, and of those the compiler refused.
  std::vector<std::string> shader_names;
  std::vector<std::string> refused_shader_names;
  std::vector<std::string> shader_sources;
  int scales = 0;
};

// A texture cache that holds XFBs only: each address is one entry, made through g_gfx on the
// first fetch with the size asked for, so a second fetch of an address is a duplicate.
class XfbCache final : public TextureCacheBase
{
public:
  using TextureCacheBase::TextureCacheBase;
  // The entries were made outside the cache: their textures go with them, not to a pool.
  ~XfbCache() override
  {
    for (auto& [address, entry] : entries)
      entry->texture.reset();
  }
  void CopyRenderTargetToTexture(const CopyRequest&) override {}
  void FlushEFBCopies() override {}
  void ResetUncachedBindings() override {}
  std::shared_ptr<TCacheEntry> FetchXfbTexture(u32 address, u32 width, u32 height, u32 stride,
                                               Rectangle* display_rect) override;

  std::map<u32, std::shared_ptr<TCacheEntry>> entries;
  u64 next_serial = 1;
};
