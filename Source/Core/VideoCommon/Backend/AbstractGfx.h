#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VideoCommon/Textures/TextureConfig.h"

class AbstractFramebuffer;
class AbstractPipeline;
class AbstractShader;
class AbstractStagingTexture;
class AbstractTexture;
class AsyncShaderCompiler;
class NativeVertexFormat;
struct VertexDeclaration;

using ClearColor = std::array<float, 4>;

// The device every video object binds state, creates resources and draws through. Exactly one
// exists while a backend runs (g_gfx). The virtual functions are in the order backends fill
// them; "= 0" marks what every backend supplies.
class AbstractGfx
{
public:
  // Viewport as x, y, width, height, minimum depth, maximum depth.
  using Viewport = std::array<float, 6>;

  struct SurfaceInfo
  {
    u32 width = 0;
    u32 height = 0;
    float scale = 0.0f;
    AbstractTextureFormat format = AbstractTextureFormat::RGBA8;
  };

  AbstractGfx();
  virtual ~AbstractGfx();

  AbstractGfx(const AbstractGfx&) = delete;
  AbstractGfx& operator=(const AbstractGfx&) = delete;

  virtual bool IsHeadless() const = 0;
  virtual bool SupportsUtilityDrawing() const { return true; }

  virtual void SetPipeline(const AbstractPipeline*) {}
  virtual void SetScissorRect(const Rectangle&) {}
  virtual void SetTexture(u32 /*index*/, const AbstractTexture*) {}
  virtual void SetSamplerState(u32 /*index*/, const SamplerState&) {}
  virtual void SetComputeImageTexture(u32 /*index*/, AbstractTexture*, bool /*read*/,
                                      bool /*write*/)
  {
  }
  // Unbinds the texture from every unit it is bound to.
  virtual void UnbindTexture(const AbstractTexture*) {}
  virtual void SetViewport(float /*x*/, float /*y*/, float /*width*/, float /*height*/,
                           float /*near_depth*/, float /*far_depth*/)
  {
  }
  virtual void SetFullscreen(bool) {}
  virtual bool IsFullscreen() const { return false; }
  // Draws the pending batch so that utility drawing may take over the device.
  virtual void BeginUtilityDrawing();
  // Gives the device back to GX drawing: the EFB, its viewport and scissor.
  virtual void EndUtilityDrawing();

  virtual std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                         std::string_view name = "") = 0;
  virtual std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) = 0;
  virtual std::unique_ptr<AbstractFramebuffer>
  CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                    std::vector<AbstractTexture*> additional_color_attachments = {}) = 0;

  virtual void SetFramebuffer(AbstractFramebuffer* framebuffer);
  // The previous contents may be discarded.
  virtual void SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer);
  virtual void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer,
                                      const ClearColor& color_value = {}, float depth_value = 0.0f);

  // Colour is ARGB8, depth 24 bits.
  virtual void ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable,
                           bool z_enable, u32 color, u32 z);

  virtual void Draw(u32 /*base_vertex*/, u32 /*num_vertices*/) {}
  virtual void DrawIndexed(u32 /*base_index*/, u32 /*num_indices*/, u32 /*base_vertex*/) {}
  virtual void DispatchComputeShader(const AbstractShader*, u32 /*groupsize_x*/,
                                     u32 /*groupsize_y*/, u32 /*groupsize_z*/, u32 /*groups_x*/,
                                     u32 /*groups_y*/, u32 /*groups_z*/)
  {
  }

  // True when a backbuffer is bound and may be drawn into and presented.
  virtual bool BindBackbuffer(const ClearColor& = {}) { return true; }
  virtual void PresentBackbuffer() {}

  virtual std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage,
                                                                 std::string_view source,
                                                                 std::string_view name = "") = 0;
  virtual std::unique_ptr<AbstractShader> CreateShaderFromBinary(ShaderStage stage,
                                                                 const void* data,
                                                                 std::size_t length,
                                                                 std::string_view name = "") = 0;
  virtual std::unique_ptr<NativeVertexFormat>
  CreateNativeVertexFormat(const VertexDeclaration& vtx_decl) = 0;
  virtual std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                           const void* cache_data = nullptr,
                                                           std::size_t cache_data_length = 0) = 0;

  virtual void Flush() {}
  virtual void WaitForGPUIdle() {}

  // The draw buffer of quad-buffered stereo; only a backend that presents it natively chooses.
  virtual void SelectLeftBuffer() {}
  virtual void SelectRightBuffer() {}
  virtual void SelectMainBuffer() {}

  // Draws the source rectangle into the destination rectangle of an RGBA8 framebuffer, filtered
  // linearly, through the shader cache's copy pipeline.
  virtual void ScaleTexture(AbstractFramebuffer* dst_framebuffer, const Rectangle& dst_rect,
                            const AbstractTexture* src_texture, const Rectangle& src_rect);

  // Shows a software-rendered image.
  virtual void ShowImage(const AbstractTexture* /*source_texture*/, const Rectangle& /*source_rc*/)
  {
  }

  virtual std::unique_ptr<AsyncShaderCompiler> CreateAsyncShaderCompiler();

  // Called with the change bits of every settings change.
  virtual void OnConfigChanged(u32 changed_bits);

  virtual SurfaceInfo GetSurfaceInfo() const = 0;

  void SetViewportAndScissor(const Rectangle& rect, float min_depth = 0.0f, float max_depth = 1.0f);

  // Flips a rectangle for backends whose framebuffer origin is the lower left corner.
  Rectangle ConvertFramebufferRectangle(const Rectangle& rect,
                                        const AbstractFramebuffer* framebuffer) const;
  Rectangle ConvertFramebufferRectangle(const Rectangle& rect, u32 fb_height) const;

  // The scissor and viewport of the GPU state, which EndUtilityDrawing restores.
  void SetCurrentScissorAndViewport(const Rectangle& scissor, const Viewport& viewport)
  {
    m_current_scissor = scissor;
    m_current_viewport = viewport;
  }
  const Rectangle& GetCurrentScissor() const { return m_current_scissor; }
  const Viewport& GetCurrentViewport() const { return m_current_viewport; }
  AbstractFramebuffer* GetCurrentFramebuffer() const { return m_current_framebuffer; }

  // The on-screen UI draws into both layers through a geometry shader.
  bool NeedsGeometryShaderForUI() const;

protected:
  AbstractFramebuffer* m_current_framebuffer = nullptr;

private:
  Common::EventHook m_config_changed;
  Rectangle m_current_scissor;
  Viewport m_current_viewport{};
};

extern std::unique_ptr<AbstractGfx> g_gfx;
