/*
 * Supplies the parts of the graphics device that backends share: utility drawing such as clears
 * and scaled copies, tracking of the current framebuffer, and reaction to settings changes.
 * Utility drawing is bracketed by BeginUtilityDrawing, which flushes pending vertices, and
 * EndUtilityDrawing, which restores the GX state. That state comes from
 * SetCurrentScissorAndViewport. The global managers may be null, so each use of them is guarded.
 */
#include "VideoCommon/Backend/AbstractGfx.h"

#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

std::unique_ptr<AbstractGfx> g_gfx;

namespace
{
// The quad-buffered stereo mode.
constexpr int kStereoModeQuadBuffer = 4;
} // namespace

// The callback captures this, so the hook is kept as a member and lives no longer than the device.
AbstractGfx::AbstractGfx()
    : m_config_changed(g_config_changed_event.Register([this](u32 bits) { OnConfigChanged(bits); }))
{
}

AbstractGfx::~AbstractGfx() = default;

void AbstractGfx::BeginUtilityDrawing()
{
  // Pending vertices belong to the state bound now, so they must be drawn before a utility draw
  // changes it.
  if (g_vertex_manager)
    g_vertex_manager->Flush();
}

void AbstractGfx::EndUtilityDrawing()
{
  // The pipeline is not restored: the next draw sets its own.
  if (g_framebuffer_manager)
    g_framebuffer_manager->BindEFBFramebuffer();
  // These are the stored GPU values; the utility draw's own viewport and scissor were never
  // written to them.
  const Viewport& vp = m_current_viewport;
  SetViewport(vp[0], vp[1], vp[2], vp[3], vp[4], vp[5]);
  SetScissorRect(m_current_scissor);
}

void AbstractGfx::SetFramebuffer(AbstractFramebuffer* framebuffer)
{
  // The base class only records the framebuffer.
  m_current_framebuffer = framebuffer;
}

void AbstractGfx::SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer)
{
  m_current_framebuffer = framebuffer;
}

// The clear values are ignored here; clearing is left to an override.
void AbstractGfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor&, float)
{
  m_current_framebuffer = framebuffer;
}

void AbstractGfx::ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable,
                              bool z_enable, u32 color, u32 z)
{
  BeginUtilityDrawing();

  // The clear shaders read colour and depth from a utility uniform block.
  struct ClearUniforms
  {
    float clear_color[4];
    float clear_depth;
    float padding[3];
  };
  // The block is kept at a multiple of 16 bytes, which the padding fills up.
  static_assert(sizeof(ClearUniforms) == 32);
  ClearUniforms uniforms{};
  // Unpacks ARGB8 into RGBA order: 0x80FF0000 gives red 1.0, green and blue 0, and alpha 128/255,
  // about 0.5.
  uniforms.clear_color[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  uniforms.clear_color[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  uniforms.clear_color[2] = static_cast<float>(color & 0xFF) / 255.0f;
  uniforms.clear_color[3] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
  // Dividing by 2^24 keeps the largest depth, 0xFFFFFF, just below 1.0.
  const float depth = static_cast<float>(z & 0xFFFFFF) / 16777216.0f;
  // Without a reversed depth range the value is mirrored, so a z of 0 is written as 1.0.
  uniforms.clear_depth = g_backend_info.bSupportsReversedDepthRange ? depth : 1.0f - depth;
  if (g_vertex_manager)
    g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));

  // The three flags select a pipeline instead of going into the uniforms.
  if (g_framebuffer_manager)
    SetPipeline(g_framebuffer_manager->GetClearPipeline(color_enable, alpha_enable, z_enable));
  SetViewportAndScissor(target_rc, 0.0f, 1.0f);
  // One triangle that covers the viewport, generated from the vertex index.
  Draw(0, 3);
  EndUtilityDrawing();
}

void AbstractGfx::ScaleTexture(AbstractFramebuffer* dst_framebuffer, const Rectangle& dst_rect,
                               const AbstractTexture* src_texture, const Rectangle& src_rect)
{
  const AbstractPipeline* pipeline =
      g_shader_cache ? g_shader_cache->GetRGBA8CopyPipeline() : nullptr;
  // Checked before BeginUtilityDrawing, so an early return leaves the device state untouched.
  if (!pipeline || !dst_framebuffer || !src_texture)
    return;

  BeginUtilityDrawing();
  // The viewport does the scaling; the copy shader reads the source part of the texture.
  SetAndDiscardFramebuffer(dst_framebuffer);
  // Only the destination is flipped for a lower-left origin; the source part is passed on as
  // given.
  SetViewportAndScissor(ConvertFramebufferRectangle(dst_rect, dst_framebuffer));
  SetPipeline(pipeline);
  SetTexture(0, src_texture);
  SetSamplerState(0, RenderState::GetLinearSamplerState());

  const float width = static_cast<float>(src_texture->GetWidth());
  const float height = static_cast<float>(src_texture->GetHeight());
  // The source part as fractions of the texture: left 16 and width 32 in a texture 64 wide give
  // offset 0.25 and size 0.5.
  const struct
  {
    float src_offset[2];
    float src_size[2];
  } uniforms = {
      {static_cast<float>(src_rect.left) / width, static_cast<float>(src_rect.top) / height},
      {static_cast<float>(src_rect.GetWidth()) / width,
       static_cast<float>(src_rect.GetHeight()) / height}};
  if (g_vertex_manager)
    g_vertex_manager->UploadUtilityUniforms(&uniforms, sizeof(uniforms));
  Draw(0, 3);
  // Also binds the EFB again, so the destination does not stay bound.
  EndUtilityDrawing();
}

std::unique_ptr<AsyncShaderCompiler> AbstractGfx::CreateAsyncShaderCompiler()
{
  // Virtual, so a backend can supply a compiler of its own.
  return std::make_unique<AsyncShaderCompiler>();
}

void AbstractGfx::OnConfigChanged(u32 changed_bits)
{
  // New shaders or a new sample count make every bound pipeline stale.
  if (changed_bits & (CONFIG_CHANGE_BIT_HOST_CONFIG | CONFIG_CHANGE_BIT_MULTISAMPLES))
  {
    // The GPU may still be using the bound pipeline, so it has to finish before the pipeline is
    // unbound.
    WaitForGPUIdle();
    SetPipeline(nullptr);
  }
}

void AbstractGfx::SetViewportAndScissor(const Rectangle& rect, float min_depth, float max_depth)
{
  SetViewport(static_cast<float>(rect.left), static_cast<float>(rect.top),
              static_cast<float>(rect.GetWidth()), static_cast<float>(rect.GetHeight()), min_depth,
              max_depth);
  // The scissor is set to the same rectangle, so a scissor left from earlier drawing cannot clip
  // it.
  SetScissorRect(rect);
}

Rectangle AbstractGfx::ConvertFramebufferRectangle(const Rectangle& rect,
                                                   const AbstractFramebuffer* framebuffer) const
{
  // A null framebuffer counts as height 0, which has no effect when the origin is at the upper
  // left.
  return ConvertFramebufferRectangle(rect, framebuffer ? framebuffer->GetHeight() : 0u);
}

Rectangle AbstractGfx::ConvertFramebufferRectangle(const Rectangle& rect, u32 fb_height) const
{
  if (!g_backend_info.bUsesLowerLeftOrigin)
    return rect;
  const int height = static_cast<int>(fb_height);
  // Top and bottom swap roles so that top stays the smaller: with height 480, top 10 and bottom
  // 110 become 370 and 470.
  return {rect.left, height - rect.bottom, rect.right, height - rect.top};
}

bool AbstractGfx::NeedsGeometryShaderForUI() const
{
  // A backend with explicit quad buffering needs no geometry shader for this, and neither do the
  // other stereo modes.
  return g_active_config.stereo_mode == kStereoModeQuadBuffer &&
         !g_backend_info.bUsesExplicitQuadBuffering;
}
