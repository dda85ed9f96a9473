/*
 * Carries out the video layer's drawing interface on one OpenGL context and keeps a record of the
 * state it has set, so that calls which would change nothing are skipped. Pipelines, textures and
 * images take effect when set, but SetFramebuffer only notes its target, and ApplyFramebuffer
 * binds it once a draw or clear needs it. Copies out of the current render target are queued by
 * DeferCopyFromRenderTarget and carried out by FlushPendingCopies, for instance before a draw that
 * covers their source or samples their result. Code that changes GL state past these records must
 * restore the state or drop the record.
 */
#include "VideoBackends/OGL/OGLGfx.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/GL/GLUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Logging/LogManager.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLNativeVertexFormat.h"
#include "VideoBackends/OGL/OGLPipeline.h"
#include "VideoBackends/OGL/OGLShader.h"
#include "VideoBackends/OGL/OGLTexture.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoBackends/OGL/SamplerCache.h"
#include "VideoBackends/OGL/SharedContextAsyncShaderCompiler.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"

namespace OGL
{
namespace
{
// Put into the three recorded states at construction, so that the first pipeline compares unequal
// and its state is really sent to GL.
constexpr u32 kInvalidState = 0xFFFFFFFF;

// Gives the double-precision call the float signature, so the rest of the code can call
// glClearDepthf on each kind of context. APIENTRY is needed because the function is stored in a GL
// entry-point pointer.
void APIENTRY ClearDepthf(GLfloat depth)
{
  glClearDepth(depth);
}

void APIENTRY DepthRangef(GLfloat near_depth, GLfloat far_depth)
{
  glDepthRange(near_depth, far_depth);
}

const char* DebugSourceName(GLenum source)
{
  switch (source)
  {
  case GL_DEBUG_SOURCE_API:
    return "API";
  case GL_DEBUG_SOURCE_WINDOW_SYSTEM:
    return "Window System";
  case GL_DEBUG_SOURCE_SHADER_COMPILER:
    return "Shader Compiler";
  case GL_DEBUG_SOURCE_THIRD_PARTY:
    return "Third Party";
  case GL_DEBUG_SOURCE_APPLICATION:
    return "Application";
  case GL_DEBUG_SOURCE_OTHER:
    return "Other";
  default:
    return "Unknown";
  }
}

const char* DebugTypeName(GLenum type)
{
  switch (type)
  {
  case GL_DEBUG_TYPE_ERROR:
    return "Error";
  case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
    return "Deprecated";
  case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
    return "Undefined";
  case GL_DEBUG_TYPE_PORTABILITY:
    return "Portability";
  case GL_DEBUG_TYPE_PERFORMANCE:
    return "Performance";
  case GL_DEBUG_TYPE_OTHER:
    return "Other";
  default:
    return "Unknown";
  }
}

// The driver may call this from another thread and later than the call at fault, since synchronous
// output is not requested here. It therefore uses only its arguments and the log.
void APIENTRY ErrorCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                            const char* message, const void*)
{
  // A driver note that a buffer will live in video memory.
  if (id == 0x200B0)
    return;
  if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW)
    return;
  // The view is built from the given length; strlen steps in when the driver passes none.
  const std::string_view text(message,
                              length > 0 ? static_cast<std::size_t>(length) : std::strlen(message));
  if (severity == GL_DEBUG_SEVERITY_MEDIUM)
  {
    WARN_LOG_FMT(HOST_GPU, "id: {:x}, source: {}, type: {} - {}", id, DebugSourceName(source),
                 DebugTypeName(type), text);
  }
  else
  {
    // Reached by high severity and by any value not handled above, so an unfamiliar severity is
    // logged as an error rather than lost.
    ERROR_LOG_FMT(HOST_GPU, "id: {:x}, source: {}, type: {} - {}", id, DebugSourceName(source),
                  DebugTypeName(type), text);
  }
}

bool HostGpuLogEnabled()
{
  const Common::Log::LogManager* manager = Common::Log::LogManager::GetInstance();
  // Without a log manager the answer is no, which leaves the driver's debug output switched off.
  return manager &&
         manager->IsEnabled(Common::Log::LogType::HOST_GPU, Common::Log::LogLevel::LERROR);
}

// GL ties a texture to the target it was first bound to, so the answer must agree with how the
// texture was made: a Texture_2D with 4 samples needs GL_TEXTURE_2D_MULTISAMPLE, with 1 sample
// GL_TEXTURE_2D. Null maps to the array target, the same one UnbindTexture clears.
GLenum TextureTarget(const OGLTexture* texture)
{
  if (!texture)
    return GL_TEXTURE_2D_ARRAY;
  const bool multisampled = texture->GetSamples() > 1;
  switch (texture->GetConfig().type)
  {
  case AbstractTextureType::Texture_2D:
    return multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
  case AbstractTextureType::Texture_CubeMap:
    return GL_TEXTURE_CUBE_MAP;
  default:
    return multisampled ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_ARRAY;
  }
}

void BindNullImage(u32 index)
{
  // Texture 0 breaks the binding of the image unit; the format is still passed as a legal one.
  glBindImageTexture(index, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
}

void ClearColorFromArgb(u32 color)
{
  // Alpha sits in the top byte of the packed colour but comes last in the GL call. 0x80FF0000
  // becomes red 1.0, green 0, blue 0 and alpha 128/255, about 0.502.
  glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f,
               static_cast<float>((color >> 8) & 0xFF) / 255.0f,
               static_cast<float>(color & 0xFF) / 255.0f,
               static_cast<float>((color >> 24) & 0xFF) / 255.0f);
}
} // namespace

// These settings belong to a single context and are not shared between contexts, so each one that
// is to draw needs its own call.
void ApplyDrawingDefaults(const GLContext& context)
{
  // Makes clip-space depth run from 0 to 1 instead of GL's usual -1 to 1.
  if (g_backend_info.bSupportsClipControl)
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

  if (g_backend_info.bSupportsDepthClamp)
  {
    // Depth clamp turns off clipping at the near and far planes, and the two clip distances let
    // the shader clip instead. ApplyClipDistances later switches the distances but leaves the
    // clamp on.
    glEnable(GL_CLIP_DISTANCE0);
    glEnable(GL_CLIP_DISTANCE1);
    glEnable(GL_DEPTH_CLAMP);
  }

  if (g_backend_info.bSupportsPrimitiveRestart)
    GLSupport::EnablePrimitiveRestart(context);
}

// Gives null when there is no graphics object or when it belongs to another backend, so the result
// has to be checked.
OGLGfx* GetOGLGfx()
{
  return dynamic_cast<OGLGfx*>(g_gfx.get());
}

// Expects the context to be current and PopulateConfig to have run, because the capability flags
// and driver strings are used below.
OGLGfx::OGLGfx(std::unique_ptr<GLContext> main_gl_context, float backbuffer_scale)
    : m_main_gl_context(std::move(main_gl_context)), m_backbuffer_scale(backbuffer_scale)
{
  m_current_rasterization_state.hex = kInvalidState;
  m_current_depth_state.hex = kInvalidState;
  m_current_blend_state.hex = kInvalidState;

  if (!m_main_gl_context->IsHeadless())
  {
    // Describes the window's own framebuffer, which has no attachment textures. A window reporting
    // size 0 is given 1, so neither dimension is ever 0. A headless context leaves the pointer
    // null, and BindBackbuffer and PresentBackbuffer test for that.
    m_system_framebuffer = std::make_unique<OGLFramebuffer>(
        nullptr, nullptr, std::vector<AbstractTexture*>{}, AbstractTextureFormat::RGBA8,
        AbstractTextureFormat::Undefined, std::max(m_main_gl_context->GetBackBufferWidth(), 1u),
        std::max(m_main_gl_context->GetBackBufferHeight(), 1u), 1, 1, 0);
    m_current_framebuffer = m_system_framebuffer.get();
  }

  if (!m_main_gl_context->IsGLES() && !GLExtensions::Supports("GL_ARB_ES2_compatibility"))
  {
    // Desktop GL before 4.1 has only the double-precision forms.
    glClearDepthf = ClearDepthf;
    glDepthRangef = DepthRangef;
  }

  // Has to come before the swap-interval question below, which is answered from the table this
  // call fills.
  InitDriverDetails();

  if (g_ogl_config.bSupportsDebugOutput)
  {
    if (GLExtensions::Supports("GL_KHR_debug"))
    {
      // Lets each message through at the driver; ErrorCallback does the filtering.
      glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
      glDebugMessageCallback(ErrorCallback, nullptr);
    }
    else
    {
      glDebugMessageControlARB(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
      glDebugMessageCallbackARB(ErrorCallback, nullptr);
    }
    UpdateDebugOutput();
  }

  if (!DriverDetails::HasBug(DriverDetails::BUG_SWAP_INTERVAL))
    m_main_gl_context->SwapInterval(g_active_config.bVSyncActive);

  ApplyDrawingDefaults(*m_main_gl_context);

  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Two scratch framebuffers, so that one can be bound for reading while the other is bound for
  // drawing.
  glGenFramebuffers(1, &m_shared_read_framebuffer);
  glGenFramebuffers(1, &m_shared_draw_framebuffer);

  UpdateActiveConfig();
}

OGLGfx::~OGLGfx()
{
  // Every pipeline and vertex format is gone by now; their caches go while the context is
  // current.
  ProgramShaderCache::Shutdown();
  g_sampler_cache.reset();
  glDeleteFramebuffers(1, &m_shared_draw_framebuffer);
  glDeleteFramebuffers(1, &m_shared_read_framebuffer);
  // Cleared first because it may point at the system framebuffer destroyed on the next line.
  m_current_framebuffer = nullptr;
  m_system_framebuffer.reset();
  // The context goes last: the GL deletions above need it.
  m_main_gl_context.reset();
}

bool OGLGfx::IsHeadless() const
{
  return m_main_gl_context->IsHeadless();
}

bool OGLGfx::IsGLES() const
{
  return m_main_gl_context->IsGLES();
}

// The callback stays installed either way. PresentBackbuffer repeats this call, so a changed log
// setting takes effect by the next frame.
void OGLGfx::UpdateDebugOutput()
{
  if (HostGpuLogEnabled())
    glEnable(GL_DEBUG_OUTPUT);
  else
    glDisable(GL_DEBUG_OUTPUT);
}

void OGLGfx::ApplyRasterizationState(const RasterizationState state)
{
  if (m_current_rasterization_state == state)
    return;
  if (state.cullmode == 0)
  {
    glDisable(GL_CULL_FACE);
  }
  else
  {
    glEnable(GL_CULL_FACE);
    // The culled side is not named here. With GL's default of culling back faces, the choice is
    // made by declaring which winding is the front: mode 2 makes counter-clockwise the front, so
    // clockwise triangles are dropped.
    glFrontFace(state.cullmode == 2 ? GL_CCW : GL_CW);
  }
  m_current_rasterization_state = state;
}

void OGLGfx::ApplyDepthState(const DepthState state)
{
  if (m_current_depth_state == state)
    return;
  if (state.testenable)
  {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(state.updateenable ? GL_TRUE : GL_FALSE);
    // GL numbers its eight comparisons in a row from GL_NEVER, so func must be 0 to 7: 0 is
    // GL_NEVER, 3 is GL_LEQUAL and 7 is GL_ALWAYS.
    glDepthFunc(GL_NEVER + state.func);
  }
  else
  {
    glDisable(GL_DEPTH_TEST);
    // GL writes no depth while the test is off, but a clear still obeys the mask. This is why the
    // clears below set the mask themselves.
    glDepthMask(GL_FALSE);
  }
  m_current_depth_state = state;
}

void OGLGfx::ApplyBlendingState(const BlendingState state)
{
  if (m_current_blend_state == state)
    return;

  if (state.blend_enable)
    glEnable(GL_BLEND);
  else
    glDisable(GL_BLEND);

  // The reversed form takes the source away from the destination, not the other way round.
  glBlendEquationSeparate(state.subtract ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD,
                          state.subtract_alpha ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);

  // With dual-source blending the factors use the alpha of the shader's second output, so the
  // alpha that is written can differ from the one that blends.
  const GLenum src_alpha = state.use_dual_src ? GL_SRC1_ALPHA : GL_SRC_ALPHA;
  const GLenum inv_src_alpha =
      state.use_dual_src ? GL_ONE_MINUS_SRC1_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
  // The tables differ at entries 2 and 3, where each side names the other's colour: the
  // destination's for the source factor, the source's for the destination factor. The state's
  // factors are direct indices and must stay within 0 to 7. Source 4 with destination 5 is
  // ordinary alpha blending.
  const std::array<GLenum, 8> src_factors{
      GL_ZERO,   GL_ONE,        GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
      src_alpha, inv_src_alpha, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  const std::array<GLenum, 8> dst_factors{
      GL_ZERO,   GL_ONE,        GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
      src_alpha, inv_src_alpha, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  glBlendFuncSeparate(src_factors[state.src_factor], dst_factors[state.dst_factor],
                      src_factors[state.src_factor_alpha], dst_factors[state.dst_factor_alpha]);

  // ES has no colour logic operations, so the enum must not reach it.
  if (!IsGLES())
  {
    if (state.logic_op_enable)
    {
      glEnable(GL_COLOR_LOGIC_OP);
      // The sixteen operations are numbered in a row from GL_CLEAR, so mode 3 is GL_COPY.
      glLogicOp(GL_CLEAR + state.logic_mode);
    }
    else
    {
      glDisable(GL_COLOR_LOGIC_OP);
    }
  }

  glColorMask(state.color_update, state.color_update, state.color_update, state.alpha_update);
  m_current_blend_state = state;
}

void OGLGfx::SetPipeline(const AbstractPipeline* pipeline)
{
  if (m_current_pipeline == pipeline)
    return;

  if (!pipeline)
  {
    // glUseProgram(0) goes past the program cache's own record. Dropping the record makes the next
    // Bind issue its call instead of taking the old program for still bound.
    ProgramShaderCache::InvalidateLastProgram();
    glUseProgram(0);
    m_current_pipeline = nullptr;
    return;
  }

  const OGLPipeline* gl_pipeline = static_cast<const OGLPipeline*>(pipeline);
  // Each of these compares with its own record, so changing between pipelines that share, say, a
  // depth state sends no depth calls.
  ApplyRasterizationState(gl_pipeline->GetRasterizationState());
  ApplyDepthState(gl_pipeline->GetDepthState());
  ApplyBlendingState(gl_pipeline->GetBlendingState());
  ProgramShaderCache::BindVertexFormat(gl_pipeline->GetVertexFormat());
  gl_pipeline->GetProgram()->shader.Bind();
  m_current_pipeline = pipeline;
}

void OGLGfx::SetScissorRect(const Rectangle& rc)
{
  // The box as GL takes it: from the left and top corner, the sizes made positive.
  m_scissor = {rc.left, rc.top, rc.left + std::abs(rc.right - rc.left),
               rc.top + std::abs(rc.bottom - rc.top)};
  // The box is kept in m_scissor besides being sent to GL, because FlushCopiesDrawnOver and
  // ClearRegion test against it. With left 100 and right 40, both hold a box from 100 to 160.
  glScissor(rc.left, rc.top, std::abs(rc.right - rc.left), std::abs(rc.bottom - rc.top));
}

void OGLGfx::SetTexture(u32 index, const AbstractTexture* texture)
{
  const OGLTexture* gl_texture = static_cast<const OGLTexture*>(texture);
  // An index past the last unit is ignored, and a texture already recorded for the unit costs no
  // GL call.
  if (index >= kTextureUnits || m_bound_textures[index] == gl_texture)
    return;
  glActiveTexture(GL_TEXTURE0 + index);
  glBindTexture(TextureTarget(gl_texture), gl_texture ? gl_texture->GetGLTextureId() : 0);
  m_bound_textures[index] = gl_texture;
}

void OGLGfx::SetSamplerState(u32 index, const SamplerState& state)
{
  g_sampler_cache->SetSamplerState(index, state);
}

void OGLGfx::SetComputeImageTexture(u32 index, AbstractTexture* texture, bool read, bool write)
{
  const OGLTexture* gl_texture = static_cast<const OGLTexture*>(texture);
  if (index >= kImageUnits || m_bound_image_textures[index] == gl_texture)
    return;
  if (gl_texture)
  {
    const GLenum access = read ? (write ? GL_READ_WRITE : GL_READ_ONLY) : GL_WRITE_ONLY;
    // Binds level 0 with all its layers, so a shader can address any layer through one image unit.
    glBindImageTexture(index, gl_texture->GetGLTextureId(), 0, GL_TRUE, 0, access,
                       gl_texture->GetGLFormatForImageTexture());
  }
  else
  {
    BindNullImage(index);
  }
  m_bound_image_textures[index] = gl_texture;
}

// Clears the records along with the GL bindings. If a destroyed texture's address stayed recorded,
// a new texture at that address would be taken as already bound. The loops run to the end because
// one texture may sit in several units.
void OGLGfx::UnbindTexture(const AbstractTexture* texture)
{
  for (u32 i = 0; i < kTextureUnits; ++i)
  {
    if (m_bound_textures[i] != texture)
      continue;
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    m_bound_textures[i] = nullptr;
  }
  for (u32 i = 0; i < kImageUnits; ++i)
  {
    if (m_bound_image_textures[i] != texture)
      continue;
    BindNullImage(i);
    m_bound_image_textures[i] = nullptr;
  }
}

// Forgets the record and leaves GL alone, for a unit that was bound past SetTexture. The next
// texture set there is then bound again, even if it is the one recorded before.
void OGLGfx::InvalidateTextureBinding(u32 index)
{
  if (index < kTextureUnits)
    m_bound_textures[index] = nullptr;
}

void OGLGfx::SetViewport(float x, float y, float width, float height, float near_depth,
                         float far_depth)
{
  if (g_ogl_config.bSupportsViewportArray)
  {
    glViewportIndexedf(0, x, y, width, height);
  }
  else
  {
    // This call takes whole numbers only, so position and size are rounded up: x 10.2 becomes 11
    // and width 640.5 becomes 641. The indexed call above keeps the fractions.
    glViewport(static_cast<GLint>(std::ceil(x)), static_cast<GLint>(std::ceil(y)),
               static_cast<GLsizei>(std::ceil(width)), static_cast<GLsizei>(std::ceil(height)));
  }
  glDepthRangef(near_depth, far_depth);
}

void OGLGfx::BeginUtilityDrawing()
{
  AbstractGfx::BeginUtilityDrawing();
  // Only noted here; ApplyClipDistances acts on it at the next draw.
  m_utility_drawing = true;
}

void OGLGfx::EndUtilityDrawing()
{
  AbstractGfx::EndUtilityDrawing();
  m_utility_drawing = false;
}

// Utility draws run with the clip distances off, since an enabled distance that the shader does
// not write is undefined. Switching at the draw, not in BeginUtilityDrawing, means a utility pass
// without a draw changes nothing in GL.
void OGLGfx::ApplyClipDistances()
{
  const bool on = !m_utility_drawing;
  if (!g_backend_info.bSupportsDepthClamp || m_clip_distances_on == on)
    return;
  if (on)
  {
    glEnable(GL_CLIP_DISTANCE0);
    glEnable(GL_CLIP_DISTANCE1);
  }
  else
  {
    glDisable(GL_CLIP_DISTANCE0);
    glDisable(GL_CLIP_DISTANCE1);
  }
  m_clip_distances_on = on;
}

std::unique_ptr<AbstractTexture> OGLGfx::CreateTexture(const TextureConfig& config,
                                                       std::string_view name)
{
  return std::make_unique<OGLTexture>(config, name);
}

std::unique_ptr<AbstractStagingTexture> OGLGfx::CreateStagingTexture(StagingTextureType type,
                                                                     const TextureConfig& config)
{
  return OGLStagingTexture::Create(type, config);
}

std::unique_ptr<AbstractFramebuffer>
OGLGfx::CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                          std::vector<AbstractTexture*> additional_color_attachments)
{
  return OGLFramebuffer::Create(static_cast<OGLTexture*>(color_attachment),
                                static_cast<OGLTexture*>(depth_attachment),
                                std::move(additional_color_attachments));
}

// The binding waits for ApplyFramebuffer, so several changes between two draws cost one bind, or
// none if the first target returns.
void OGLGfx::SetFramebuffer(AbstractFramebuffer* framebuffer)
{
  m_current_framebuffer = framebuffer;
}

void OGLGfx::ApplyFramebuffer()
{
  // No framebuffer means name 0, the window's.
  const u32 fbo =
      m_current_framebuffer ? static_cast<OGLFramebuffer*>(m_current_framebuffer)->GetFBO() : 0;
  if (fbo == m_bound_fbo)
    return;
  // Copies queued out of another framebuffer stay queued: the driver then ends that
  // framebuffer's scene without waiting for it, and the copies wait only once, when something
  // needs them. Drawing over a copy's source is caught by the draw.
  if (m_current_framebuffer &&
      AttachesPendingCopy(static_cast<const OGLFramebuffer&>(*m_current_framebuffer), false))
  {
    // Flushes when the new target attaches a copy's destination, or its source as depth or extra
    // colour. A source that is the main colour attachment is left to FlushCopiesDrawnOver, which
    // is what the false above asks for.
    FlushPendingCopies();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  m_bound_fbo = fbo;
}

// Must run while GetFBO still returns the name. GL falls back to binding 0 when a bound
// framebuffer is deleted, and m_bound_fbo is set to match.
void OGLGfx::ForgetFramebuffer(const OGLFramebuffer* framebuffer)
{
  if (m_current_framebuffer == framebuffer)
    m_current_framebuffer = nullptr;
  if (m_bound_fbo == framebuffer->GetFBO())
    m_bound_fbo = 0;
}

// True means the copy is queued and will be carried out later; false means nothing was queued and
// the copy is still the caller's to do.
bool OGLGfx::DeferCopyFromRenderTarget(OGLTexture* dst, const OGLTexture* src,
                                       const Rectangle& src_rect, u32 src_layer, u32 src_level,
                                       const Rectangle& dst_rect, u32 dst_layer, u32 dst_level)
{
  const auto* framebuffer = static_cast<const OGLFramebuffer*>(m_current_framebuffer);
  // The source must be the colour attachment of the current framebuffer, and that framebuffer must
  // really be bound. One that SetFramebuffer noted but ApplyFramebuffer has not bound yet does not
  // qualify.
  if (!g_backend_info.bDefersCopiesFromRenderTarget || !framebuffer || src == dst ||
      framebuffer->GetColorAttachment() != src || framebuffer->GetFBO() != m_bound_fbo)
  {
    return false;
  }
  // A copy into a texture that an earlier queued copy reads would overtake that read.
  for (const PendingCopy& copy : m_pending_copies)
  {
    if (copy.src == dst)
      return false;
  }
  // The queue holds plain pointers, so both textures must live until the next flush.
  m_pending_copies.push_back(
      {dst, src, src_rect, src_layer, src_level, dst_rect, dst_layer, dst_level});
  return true;
}

void OGLGfx::FlushPendingCopies()
{
  if (m_pending_copies.empty())
    return;
  // Taken first: the copies below must not queue themselves again.
  std::vector<PendingCopy> copies;
  copies.swap(m_pending_copies);
  // The order of queueing is kept, because a later copy may overwrite part of an earlier one's
  // destination.
  for (const PendingCopy& copy : copies)
  {
    copy.dst->CopyRectangleNow(copy.src, copy.src_rect, copy.src_layer, copy.src_level,
                               copy.dst_rect, copy.dst_layer, copy.dst_level);
  }
  copies.clear();
  // The storage is kept for the next run.
  if (m_pending_copies.empty())
    m_pending_copies.swap(copies);
}

// Tells whether rendering to the framebuffer could disturb a queued copy. A copy's destination
// counts at any attachment point, and so does a source used as depth or extra colour; a source
// that is the main colour attachment counts only with whole set. Missing attachments are null and
// match no copy.
bool OGLGfx::AttachesPendingCopy(const OGLFramebuffer& framebuffer, bool whole) const
{
  const AbstractTexture* color = framebuffer.GetColorAttachment();
  const AbstractTexture* depth = framebuffer.GetDepthAttachment();
  const auto& additional = framebuffer.GetAdditionalColorAttachments();
  for (const PendingCopy& copy : m_pending_copies)
  {
    for (const AbstractTexture* written : {static_cast<const AbstractTexture*>(copy.dst),
                                           static_cast<const AbstractTexture*>(copy.src)})
    {
      // Drawing into the source's own colour attachment is checked draw by draw, against the
      // rectangle copied; a clear of the whole attachment is not.
      if ((written == color && (whole || written == copy.dst)) || written == depth ||
          std::find(additional.begin(), additional.end(), written) != additional.end())
      {
        return true;
      }
    }
  }
  return false;
}

void OGLGfx::FlushCopiesDrawnOver()
{
  if (m_pending_copies.empty())
    return;
  const AbstractTexture* drawn =
      m_current_framebuffer ? m_current_framebuffer->GetColorAttachment() : nullptr;
  for (const PendingCopy& copy : m_pending_copies)
  {
    // The scissor box stands for the area a draw can touch, which may flush too early but not too
    // late. Edges that only meet do not overlap: a copy spanning 0 to 64 stays queued when the box
    // starts at 64.
    const bool drawn_over = drawn == copy.src && copy.src_rect.left < m_scissor.right &&
                            m_scissor.left < copy.src_rect.right &&
                            copy.src_rect.top < m_scissor.bottom &&
                            m_scissor.top < copy.src_rect.bottom;
    bool sampled = false;
    for (const OGLTexture* texture : m_bound_textures)
      sampled |= texture == copy.dst;
    // Images can be written as well as read, so here a copy's source counts along with its
    // destination.
    for (const OGLTexture* texture : m_bound_image_textures)
      sampled |= texture == copy.dst || texture == copy.src;
    if (drawn_over || sampled)
    {
      // One hit empties the whole queue, which preserves the order of the copies. The return is
      // required, because the flush changes the list this loop is walking.
      FlushPendingCopies();
      return;
    }
  }
}

void OGLGfx::SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer)
{
  // The old contents are not actually discarded; the target is only noted, as with SetFramebuffer.
  SetFramebuffer(framebuffer);
}

// Clears set the masks directly, past the recorded states. This puts back what the records claim,
// so that the comparisons in ApplyBlendingState and ApplyDepthState remain true. Before the first
// pipeline the records have all bits set, so the masks come back fully on.
void OGLGfx::RestoreMasks(bool color, bool depth)
{
  if (color)
  {
    glColorMask(m_current_blend_state.color_update, m_current_blend_state.color_update,
                m_current_blend_state.color_update, m_current_blend_state.alpha_update);
  }
  if (depth)
    glDepthMask(m_current_depth_state.updateenable);
}

void OGLGfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                                    float depth_value)
{
  SetFramebuffer(framebuffer);
  if (!framebuffer)
    return;
  // glClear acts on what is bound, so the binding cannot wait for a draw here.
  ApplyFramebuffer();
  // The whole attachment is cleared, a queued copy's source with it.
  if (AttachesPendingCopy(static_cast<const OGLFramebuffer&>(*framebuffer), true))
    FlushPendingCopies();

  // A clear obeys the scissor box, so the test is off until the whole attachment is done and is
  // then switched on again for the draws that follow.
  glDisable(GL_SCISSOR_TEST);
  GLbitfield clear_mask = 0;
  // The window's framebuffer has a colour buffer but no attachment texture.
  const bool has_color = framebuffer->GetColorFormat() != AbstractTextureFormat::Undefined;
  const bool has_depth = framebuffer->GetDepthFormat() != AbstractTextureFormat::Undefined;
  if (has_color)
  {
    // Clears obey the write masks too, and the last pipeline may have left them closed.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(color_value[0], color_value[1], color_value[2], color_value[3]);
    clear_mask |= GL_COLOR_BUFFER_BIT;
  }
  if (has_depth)
  {
    glDepthMask(GL_TRUE);
    glClearDepthf(depth_value);
    clear_mask |= GL_DEPTH_BUFFER_BIT;
  }
  glClear(clear_mask);
  glEnable(GL_SCISSOR_TEST);
  RestoreMasks(has_color, has_depth);
}

void OGLGfx::ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable,
                         bool z_enable, u32 color, u32 z)
{
  GLbitfield clear_mask = 0;
  if (color_enable || alpha_enable)
  {
    glColorMask(color_enable, color_enable, color_enable, alpha_enable);
    ClearColorFromArgb(color);
    clear_mask |= GL_COLOR_BUFFER_BIT;
  }
  if (z_enable)
  {
    glDepthMask(GL_TRUE);
    // The low 24 bits are scaled by 2 to the 24th: 0x800000 gives 0.5 and 0xFFFFFF gives a value
    // just under 1.0.
    glClearDepthf(static_cast<float>(z & 0xFFFFFF) / 16777216.0f);
    clear_mask |= GL_DEPTH_BUFFER_BIT;
  }

  // Set before the two calls below because FlushCopiesDrawnOver and the whole-framebuffer test
  // both read m_scissor. The box stays in place after the clear.
  SetScissorRect(target_rc);
  ApplyFramebuffer();
  FlushCopiesDrawnOver();
  // A clear of the whole framebuffer goes without the scissor test, which drivers may otherwise
  // draw as a rectangle instead of clearing the buffers at once.
  const bool whole = m_current_framebuffer && m_scissor.left <= 0 && m_scissor.top <= 0 &&
                     m_scissor.right >= static_cast<int>(m_current_framebuffer->GetWidth()) &&
                     m_scissor.bottom >= static_cast<int>(m_current_framebuffer->GetHeight());
  // For a framebuffer of 640 by 528, a box from 0, 0 to 640, 528 or larger qualifies.
  if (whole)
    glDisable(GL_SCISSOR_TEST);
  glClear(clear_mask);
  if (whole)
    glEnable(GL_SCISSOR_TEST);
  RestoreMasks(color_enable || alpha_enable, z_enable);
}

void OGLGfx::Draw(u32 base_vertex, u32 num_vertices)
{
  // Nothing says what to draw without a pipeline.
  if (!m_current_pipeline)
    return;
  // The target is settled first, because FlushCopiesDrawnOver compares the copies that are still
  // queued with it. Both come before the draw, so the copies see the picture as it was.
  ApplyFramebuffer();
  FlushCopiesDrawnOver();
  ApplyClipDistances();
  glDrawArrays(static_cast<const OGLPipeline*>(m_current_pipeline)->GetGLPrimitive(),
               static_cast<GLint>(base_vertex), static_cast<GLsizei>(num_vertices));
}

void OGLGfx::DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex)
{
  if (!m_current_pipeline)
    return;
  ApplyFramebuffer();
  FlushCopiesDrawnOver();
  ApplyClipDistances();
  const GLenum primitive = static_cast<const OGLPipeline*>(m_current_pipeline)->GetGLPrimitive();
  // Indices are 16 bits wide, so index 300 starts at byte 600. GL takes this offset into the bound
  // index buffer in the form of a pointer.
  const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(base_index) * 2);
  if (g_ogl_config.bSupportsBaseVertex)
  {
    glDrawElementsBaseVertex(primitive, static_cast<GLsizei>(num_indices), GL_UNSIGNED_SHORT,
                             offset, static_cast<GLint>(base_vertex));
  }
  else
  {
    // The indices are used as they are; base_vertex has no effect on this path.
    glDrawElements(primitive, static_cast<GLsizei>(num_indices), GL_UNSIGNED_SHORT, offset);
  }
}

void OGLGfx::DispatchComputeShader(const AbstractShader* shader, u32, u32, u32, u32 groups_x,
                                   u32 groups_y, u32 groups_z)
{
  // The whole queue goes, without the per-texture test that draws make.
  FlushPendingCopies();
  glUseProgram(static_cast<const OGLShader*>(shader)->GetGLComputeProgramID());
  glDispatchCompute(groups_x, groups_y, groups_z);

  // The program bound above is not the tracked one.
  ProgramShaderCache::InvalidateLastProgram();
  // Puts the pipeline's program back, since SetPipeline would skip a pipeline it already has
  // recorded. Without one, the dropped record is enough to make the next Bind take effect.
  if (m_current_pipeline)
    static_cast<const OGLPipeline*>(m_current_pipeline)->GetProgram()->shader.Bind();

  for (const OGLTexture* image : m_bound_image_textures)
  {
    if (image)
    {
      // The barrier is not tied to one texture, so a single bound image is reason enough and the
      // loop stops there. With none bound it is left out.
      glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
      break;
    }
  }
}

bool OGLGfx::BindBackbuffer(const ClearColor& clear_color)
{
  // Headless: nothing to draw into or present.
  if (!m_system_framebuffer)
    return false;

  // The presenter is told the real size, while the framebuffer gets at least 1 by 1, as when a
  // window reports 0 by 0.
  const auto pass_size_on = [this]
  {
    const u32 width = m_main_gl_context->GetBackBufferWidth();
    const u32 height = m_main_gl_context->GetBackBufferHeight();
    if (g_presenter)
      g_presenter->SetBackbuffer(static_cast<int>(width), static_cast<int>(height));
    m_system_framebuffer->UpdateDimensions(std::max(width, 1u), std::max(height, 1u));
  };
  // Testing also clears the flag, so each change is handled once. A new surface is dealt with
  // before a resize, and the size is read only after the context has been updated.
  if (g_presenter && g_presenter->SurfaceChangedTestAndClear())
  {
    m_main_gl_context->UpdateSurface(g_presenter->GetNewSurfaceHandle());
    pass_size_on();
  }
  if (g_presenter && g_presenter->SurfaceResizedTestAndClear())
  {
    m_main_gl_context->Update();
    pass_size_on();
  }

  // The depth value goes unused, because the window's framebuffer has no depth format.
  SetAndClearFramebuffer(m_system_framebuffer.get(), clear_color, 0.0f);
  return true;
}

void OGLGfx::PresentBackbuffer()
{
  // Empties the queue at the end of the frame, so that no copy is carried into the next one.
  FlushPendingCopies();
  if (g_ogl_config.bSupportsDebugOutput)
    UpdateDebugOutput();
  if (m_system_framebuffer)
    m_main_gl_context->Swap();
}

std::unique_ptr<AbstractShader>
OGLGfx::CreateShaderFromSource(ShaderStage stage, std::string_view source, std::string_view name)
{
  return OGLShader::CreateFromSource(stage, source, nullptr, name);
}

std::unique_ptr<AbstractShader> OGLGfx::CreateShaderFromBinary(ShaderStage, const void*,
                                                               std::size_t, std::string_view)
{
  // Null in all cases: shaders are made from source here, and cached data enters through
  // CreatePipeline instead.
  return nullptr;
}

std::unique_ptr<NativeVertexFormat>
OGLGfx::CreateNativeVertexFormat(const VertexDeclaration& vtx_decl)
{
  return std::make_unique<GLVertexFormat>(vtx_decl);
}

std::unique_ptr<AbstractPipeline> OGLGfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                         const void* cache_data,
                                                         std::size_t cache_data_length)
{
  return OGLPipeline::Create(config, cache_data, cache_data_length);
}

void OGLGfx::Flush()
{
  // Issued first so that the queued copies are among the commands handed over. glFlush does not
  // wait for them to finish.
  FlushPendingCopies();
  glFlush();
}

void OGLGfx::WaitForGPUIdle()
{
  // Copies still in the queue are unknown to GL, so glFinish alone would return without them being
  // done.
  FlushPendingCopies();
  glFinish();
}

// Acts on the framebuffer bound at the time, as do the two functions below, so the window's must
// be bound already; noting it with SetFramebuffer is not enough. The left and right buffers exist
// only on a stereo context.
void OGLGfx::SelectLeftBuffer()
{
  glDrawBuffer(GL_BACK_LEFT);
}

void OGLGfx::SelectRightBuffer()
{
  glDrawBuffer(GL_BACK_RIGHT);
}

void OGLGfx::SelectMainBuffer()
{
  // On a stereo context this selects both back buffers again.
  glDrawBuffer(GL_BACK);
}

std::unique_ptr<AsyncShaderCompiler> OGLGfx::CreateAsyncShaderCompiler()
{
  return std::make_unique<SharedContextAsyncShaderCompiler>();
}

void OGLGfx::OnConfigChanged(u32 changed_bits)
{
  AbstractGfx::OnConfigChanged(changed_bits);
  if ((changed_bits & CONFIG_CHANGE_BIT_VSYNC) &&
      !DriverDetails::HasBug(DriverDetails::BUG_SWAP_INTERVAL))
    m_main_gl_context->SwapInterval(g_active_config.bVSyncActive);
  // Clearing the cache makes the samplers be built anew with the changed setting. The pointer is
  // tested because the cache may not exist at that moment.
  if ((changed_bits & CONFIG_CHANGE_BIT_ANISOTROPY) && g_sampler_cache)
    g_sampler_cache->Clear();
}

AbstractGfx::SurfaceInfo OGLGfx::GetSurfaceInfo() const
{
  return {std::max(m_main_gl_context->GetBackBufferWidth(), 1u),
          std::max(m_main_gl_context->GetBackBufferHeight(), 1u), m_backbuffer_scale,
          AbstractTextureFormat::RGBA8};
}

// Like its drawing counterpart, this goes past m_bound_fbo, so RestoreFramebufferBinding has to
// follow before the next draw.
void OGLGfx::BindScratchReadFramebuffer() const
{
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_shared_read_framebuffer);
}

void OGLGfx::BindScratchDrawFramebuffer() const
{
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_shared_draw_framebuffer);
}

void OGLGfx::RestoreFramebufferBinding()
{
  // Returns to what was last bound, not to m_current_framebuffer, so a target that is only noted
  // still waits for ApplyFramebuffer. GL_FRAMEBUFFER resets the read and the draw binding
  // together.
  glBindFramebuffer(GL_FRAMEBUFFER, m_bound_fbo);
}
} // namespace OGL
