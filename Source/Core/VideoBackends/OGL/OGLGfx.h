#pragma once

#include <array>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/RenderState.h"

class GLContext;

namespace OGL
{
class OGLFramebuffer;
class OGLTexture;

// The OpenGL device. It owns the main context and shadows the GL state it changes, so that a
// request for the state already in force makes no GL call. GPU-loop thread only.
class OGLGfx final : public AbstractGfx
{
public:
  static constexpr u32 kTextureUnits = 16;
  static constexpr u32 kImageUnits = 8;

  OGLGfx(std::unique_ptr<GLContext> main_gl_context, float backbuffer_scale);
  ~OGLGfx() override;

  bool IsHeadless() const override;
  bool SupportsUtilityDrawing() const override { return true; }

  void SetPipeline(const AbstractPipeline* pipeline) override;
  void SetScissorRect(const Rectangle& rc) override;
  void SetTexture(u32 index, const AbstractTexture* texture) override;
  void SetSamplerState(u32 index, const SamplerState& state) override;
  void SetComputeImageTexture(u32 index, AbstractTexture* texture, bool read, bool write) override;
  void UnbindTexture(const AbstractTexture* texture) override;
  void SetViewport(float x, float y, float width, float height, float near_depth,
                   float far_depth) override;
  void BeginUtilityDrawing() override;
  void EndUtilityDrawing() override;

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  std::unique_ptr<AbstractFramebuffer>
  CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                    std::vector<AbstractTexture*> additional_color_attachments) override;

  void SetFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                              float depth_value) override;
  void ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable, bool z_enable,
                   u32 color, u32 z) override;

  void Draw(u32 base_vertex, u32 num_vertices) override;
  void DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex) override;
  void DispatchComputeShader(const AbstractShader* shader, u32 groupsize_x, u32 groupsize_y,
                             u32 groupsize_z, u32 groups_x, u32 groups_y, u32 groups_z) override;

  bool BindBackbuffer(const ClearColor& clear_color) override;
  void PresentBackbuffer() override;

  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name) override;
  std::unique_ptr<AbstractShader> CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                         std::size_t length,
                                                         std::string_view name) override;
  std::unique_ptr<NativeVertexFormat>
  CreateNativeVertexFormat(const VertexDeclaration& vtx_decl) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_length) override;

  void Flush() override;
  void WaitForGPUIdle() override;

  void SelectLeftBuffer() override;
  void SelectRightBuffer() override;
  void SelectMainBuffer() override;

  std::unique_ptr<AsyncShaderCompiler> CreateAsyncShaderCompiler() override;
  void OnConfigChanged(u32 changed_bits) override;
  SurfaceInfo GetSurfaceInfo() const override;

  bool IsGLES() const;
  GLContext* GetMainGLContext() const { return m_main_gl_context.get(); }

  void BindScratchReadFramebuffer() const;
  void BindScratchDrawFramebuffer() const;
  void RestoreFramebufferBinding();
  // A framebuffer object about to be deleted: GL falls back to the default framebuffer where it
  // was bound, and the device does the same.
  void ForgetFramebuffer(const OGLFramebuffer* framebuffer);

  // Copies out of the colour attachment of the framebuffer being drawn wait until something
  // touches their textures (draws into or samples the destination, draws over the source, reads
  // or replaces either) or the frame is presented, so a run of small copies drawn into one
  // shared target ends one scene of the driver's rather than one a copy, and the copies wait
  // for that scene once it has long been drawn. True when the copy was queued.
  bool DeferCopyFromRenderTarget(OGLTexture* dst, const OGLTexture* src, const Rectangle& src_rect,
                                 u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                 u32 dst_layer, u32 dst_level);
  // Carries out the queued copies, in order; to be called before anything that reads or writes
  // their textures outside a draw.
  void FlushPendingCopies();
  void ApplyBlendingState(const BlendingState state);

  // For code that changed a unit's binding behind the device.
  void InvalidateTextureBinding(u32 index);

private:
  struct PendingCopy
  {
    OGLTexture* dst;
    const OGLTexture* src;
    Rectangle src_rect;
    u32 src_layer;
    u32 src_level;
    Rectangle dst_rect;
    u32 dst_layer;
    u32 dst_level;
  };

  // Binds the framebuffer last set, when GL has another bound: a framebuffer is bound only for
  // what draws into it.
  void ApplyFramebuffer();
  // Before a draw: the queued copies, where the draw could write their source or read their
  // destination.
  void FlushCopiesDrawnOver();
  // Before a draw: the clip distances on for the console's draws, off for utility drawing.
  void ApplyClipDistances();
  // Whether drawing into the framebuffer could write a queued copy's destination, or its source
  // outside the colour attachment; with `whole`, anywhere in the colour attachment too.
  bool AttachesPendingCopy(const OGLFramebuffer& framebuffer, bool whole) const;
  void ApplyRasterizationState(const RasterizationState state);
  void ApplyDepthState(const DepthState state);
  void RestoreMasks(bool color, bool depth);
  // Re-enables GL debug output by the log's "Host GPU" state.
  void UpdateDebugOutput();

  std::unique_ptr<GLContext> m_main_gl_context;
  std::unique_ptr<OGLFramebuffer> m_system_framebuffer;
  const AbstractPipeline* m_current_pipeline = nullptr;
  std::array<const OGLTexture*, kTextureUnits> m_bound_textures{};
  std::array<const OGLTexture*, kImageUnits> m_bound_image_textures{};
  RasterizationState m_current_rasterization_state{};
  DepthState m_current_depth_state{};
  BlendingState m_current_blend_state{};
  // The framebuffer object GL has bound (0: the default one).
  u32 m_bound_fbo = 0;
  // The clip distances GL has on (the drawing defaults turn them on), and those the next draw
  // needs; utility drawing in a row so leaves them off.
  bool m_clip_distances_on = true;
  bool m_utility_drawing = false;
  // The scissor box last set, left and top inclusive; until one is set, everything.
  Rectangle m_scissor{0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  std::vector<PendingCopy> m_pending_copies;
  u32 m_shared_read_framebuffer = 0;
  u32 m_shared_draw_framebuffer = 0;
  float m_backbuffer_scale;
};

// The active device; null when another backend's is.
OGLGfx* GetOGLGfx();
// The clip-space convention, depth clamping and primitive restart every context that draws or
// links for the backend is set to.
void ApplyDrawingDefaults(const GLContext& context);
} // namespace OGL
