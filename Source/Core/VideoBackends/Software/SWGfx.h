#pragma once

#include <memory>
#include <string_view>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/NullGfx.h"

namespace Software
{
class SWOGLWindow;

// The shared video code's device for the software renderer: it makes host-memory textures,
// draws nothing itself (the rasterizer does) and shows finished frames through its window. Its
// shaders, pipelines, vertex formats and framebuffers are the null backend's, which hold only
// their description.
class SWGfx final : public Null::NullGfx
{
public:
  explicit SWGfx(std::unique_ptr<SWOGLWindow> window);
  ~SWGfx() override;

  bool IsHeadless() const override;

  // The rectangle is not used: the scissor comes from the registers.
  void SetScissorRect(const Rectangle& rc) override;
  bool IsFullscreen() const override { return false; }

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;

  // Clears the copy-source rectangle with the registers' colour and depth, whatever is asked.
  void ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable, bool z_enable,
                   u32 color, u32 z) override;

  bool BindBackbuffer(const ClearColor& clear_color) override;

  // Nearest-neighbour copy between level 0 of layer 0 of two SWTextures.
  void ScaleTexture(AbstractFramebuffer* dst_framebuffer, const Rectangle& dst_rect,
                    const AbstractTexture* src_texture, const Rectangle& src_rect) override;

  void ShowImage(const AbstractTexture* source_texture, const Rectangle& source_rc) override;

  SurfaceInfo GetSurfaceInfo() const override;

private:
  std::unique_ptr<SWOGLWindow> m_window;
};
} // namespace Software
