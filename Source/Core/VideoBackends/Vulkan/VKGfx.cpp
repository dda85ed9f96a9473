/*
 * Carries out the video layer's graphics calls on Vulkan: it creates objects, sets state, clears,
 * draws, dispatches and drives the swap chain. State setters mostly pass their values to
 * StateTracker, and a draw or dispatch has the tracker bind them just before its command is
 * recorded. A framebuffer change can stay pending while a render pass is open, so code that draws
 * or clears applies it first. After a submission the tracker's cached state is invalidated,
 * because a new command buffer starts with nothing bound. A frame runs from BindBackbuffer, which
 * recovers the swap chain and acquires an image, to PresentBackbuffer, which submits it.
 */
#include "VideoBackends/Vulkan/VKGfx.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "Common/Logging/Log.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKPipeline.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VKSwapChain.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VKVertexFormat.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Present.h"

namespace Vulkan
{
namespace
{
StateTracker* Tracker()
{
  return StateTracker::GetInstance();
}

VkCommandBuffer CurrentCommandBuffer()
{
  return g_command_buffer_mgr->GetCurrentCommandBuffer();
}

// A rectangle as offset and extent; the corners may come in either order.
VkRect2D ToVkRect(const Rectangle& rc)
{
  return {{rc.left, rc.top},
          {static_cast<u32>(std::abs(rc.right - rc.left)),
           static_cast<u32>(std::abs(rc.bottom - rc.top))}};
}

// Whether an attachment of the framebuffer is the source or a destination of a transfer waiting
// for the end of the pass in progress.
bool SharesDeferredTransfer(const StateTracker& tracker, const VKFramebuffer& framebuffer)
{
  // Null attachments, such as a missing depth buffer, count as not shared.
  const auto shares = [&tracker](const AbstractTexture* texture)
  { return texture && tracker.HasDeferredTransfer(static_cast<const VKTexture*>(texture)); };
  const std::vector<AbstractTexture*>& extra = framebuffer.GetAdditionalColorAttachments();
  return shares(framebuffer.GetColorAttachment()) || shares(framebuffer.GetDepthAttachment()) ||
         std::any_of(extra.begin(), extra.end(), shares);
}
} // namespace

VKGfx::VKGfx(std::unique_ptr<VKSwapChain> swap_chain, float backbuffer_scale)
    : m_swap_chain(std::move(swap_chain)), m_backbuffer_scale(backbuffer_scale)
{
  UpdateActiveConfig();
  // SetSamplerState skips a state equal to the one stored here, so this array has to agree with
  // the samplers the tracker holds.
  m_sampler_states.fill(RenderState::GetPointSamplerState());
  // The set-up work recorded by the earlier start-up steps runs now.
  Tracker()->EndRenderPass();
  g_command_buffer_mgr->SubmitCommandBuffer(true, false);
  Tracker()->InvalidateCachedState();
}

VKGfx::~VKGfx()
{
  m_swap_chain.reset();
}

VKGfx* VKGfx::GetInstance()
{
  // The cast is unchecked: g_gfx must hold a VKGfx. While g_gfx is still empty the result is null.
  return static_cast<VKGfx*>(g_gfx.get());
}

bool VKGfx::IsHeadless() const
{
  // Running without a swap chain is what headless means here: BindBackbuffer then returns false
  // and GetSurfaceInfo reports a 1x1 surface.
  return !m_swap_chain;
}

std::unique_ptr<AbstractTexture> VKGfx::CreateTexture(const TextureConfig& config,
                                                      std::string_view name)
{
  return VKTexture::Create(config, name);
}

std::unique_ptr<AbstractStagingTexture> VKGfx::CreateStagingTexture(StagingTextureType type,
                                                                    const TextureConfig& config)
{
  return VKStagingTexture::Create(type, config);
}

std::unique_ptr<AbstractFramebuffer>
VKGfx::CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                         std::vector<AbstractTexture*> additional_color_attachments)
{
  return VKFramebuffer::Create(static_cast<VKTexture*>(color_attachment),
                               static_cast<VKTexture*>(depth_attachment),
                               std::move(additional_color_attachments));
}

std::unique_ptr<AbstractShader>
VKGfx::CreateShaderFromSource(ShaderStage stage, std::string_view source, std::string_view name)
{
  return VKShader::CreateFromSource(stage, source, nullptr, name);
}

std::unique_ptr<AbstractShader> VKGfx::CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                              std::size_t length,
                                                              std::string_view name)
{
  return VKShader::CreateFromBinary(stage, data, length, name);
}

std::unique_ptr<NativeVertexFormat>
VKGfx::CreateNativeVertexFormat(const VertexDeclaration& vtx_decl)
{
  return std::make_unique<VKVertexFormat>(vtx_decl);
}

// The two unnamed parameters, cache data and its length, are ignored; the pipeline is built from
// the config alone.
std::unique_ptr<AbstractPipeline> VKGfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                        const void*, std::size_t)
{
  return VKPipeline::Create(config);
}

void VKGfx::SetPipeline(const AbstractPipeline* pipeline)
{
  Tracker()->SetPipeline(static_cast<const VKPipeline*>(pipeline));
}

// Ends the pass, submits, then invalidates the tracker, in that order: a command buffer cannot be
// finished inside a render pass, and ending the pass also records the transfers waiting for it.
void VKGfx::ExecuteCommandBuffer(bool submit_off_thread, bool wait_for_completion)
{
  // Textures submit through here too, also before the state tracker exists.
  StateTracker* tracker = Tracker();
  if (tracker)
    tracker->EndRenderPass();
  g_command_buffer_mgr->SubmitCommandBuffer(submit_off_thread, wait_for_completion);
  // The next command buffer starts with nothing bound.
  if (tracker)
    tracker->InvalidateCachedState();
}

// Submits on the calling thread and blocks until the GPU is done. Callers use it before they
// replace the swap chain or clear the sampler cache, whose objects submitted work may still be
// using.
void VKGfx::SubmitAndInvalidate()
{
  ExecuteCommandBuffer(false, true);
}

void VKGfx::ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable,
                        bool z_enable, u32 color, u32 z)
{
  // A bind still pending has to take effect first, or the clear would hit the previous
  // framebuffer.
  ApplyFramebuffer();
  const VkRect2D target_vk_rc = ToVkRect(target_rc);

  VkClearValue clear_color_value{};
  // The colour is packed as ARGB with alpha in the top byte: 0x80FF0000 gives red 255/255 = 1.0,
  // green and blue 0, and alpha 128/255, about 0.5.
  clear_color_value.color.float32[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  clear_color_value.color.float32[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  clear_color_value.color.float32[2] = static_cast<float>(color & 0xFF) / 255.0f;
  clear_color_value.color.float32[3] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
  VkClearValue clear_depth_value{};
  // Depth is a 24-bit value divided by 2^24, so 0x800000 becomes 0.5 and the largest, 0xFFFFFF,
  // stays just below 1.0. Without a reversed depth range the value is mirrored, and z = 0 clears
  // to 1.0.
  clear_depth_value.depthStencil.depth = static_cast<float>(z & 0xFFFFFF) / 16777216.0f;
  if (!g_backend_info.bSupportsReversedDepthRange)
    clear_depth_value.depthStencil.depth = 1.0f - clear_depth_value.depthStencil.depth;

  VKFramebuffer* const framebuffer = Tracker()->GetFramebuffer();
  // With no pass open, a clear of every channel waits for the framebuffer's next pass, which
  // records it first: the clear that ends a frame then shares the next frame's first pass. Held is
  // the part of the clear inside the framebuffer.
  VkRect2D held_area{};
  if (framebuffer)
  {
    // The edges are computed in 64 bits because a signed offset plus an unsigned extent may not
    // fit in 32. For example, offset -10 and width 100 on a framebuffer 64 wide give left 0 and
    // right min(90, 64) = 64.
    const s64 left = std::max<s64>(target_vk_rc.offset.x, 0);
    const s64 top = std::max<s64>(target_vk_rc.offset.y, 0);
    const s64 right = std::min<s64>(s64{target_vk_rc.offset.x} + target_vk_rc.extent.width,
                                    framebuffer->GetWidth());
    const s64 bottom = std::min<s64>(s64{target_vk_rc.offset.y} + target_vk_rc.extent.height,
                                     framebuffer->GetHeight());
    // A rectangle wholly outside the framebuffer leaves held_area at zero size, which rules out
    // holding the clear below.
    if (right > left && bottom > top)
    {
      held_area = {{static_cast<s32>(left), static_cast<s32>(top)},
                   {static_cast<u32>(right - left), static_cast<u32>(bottom - top)}};
    }
  }
  // vkCmdClearAttachments has no channel mask, so colour can go this way only when colour and
  // alpha are both cleared. Depth qualifies on its own.
  bool use_clear_attachment = (color_enable && alpha_enable) || z_enable;
  // A held clear covers every attachment, so all three enables must be set. The width test also
  // proves that there is a framebuffer, as held_area stays zero without one.
  bool use_clear_render_pass = !Tracker()->InRenderPass() && color_enable && alpha_enable &&
                               z_enable && held_area.extent.width > 0;
  // Multisampled clears by these paths are broken on some drivers: they draw instead.
  if (g_active_config.iMultisamples > 1 && DriverDetails::HasBug(DriverDetails::BUG_VULKAN_MSAA_1))
  {
    use_clear_attachment = false;
    use_clear_render_pass = false;
  }

  if (use_clear_render_pass && !DriverDetails::HasBug(DriverDetails::BUG_VULKAN_MSAA_2))
  {
    // Nothing is recorded yet; the tracker now owns the clear and records it later.
    Tracker()->HoldClear(framebuffer, held_area, clear_color_value, clear_depth_value);
    return;
  }

  if (use_clear_attachment && framebuffer)
  {
    std::vector<VkClearAttachment> clear_attachments;
    bool has_color = false;
    if (color_enable && alpha_enable)
    {
      // Dropping the flags of what is cleared here keeps the drawn fallback at the end from doing
      // it again.
      clear_attachments.push_back({VK_IMAGE_ASPECT_COLOR_BIT, 0, clear_color_value});
      color_enable = false;
      alpha_enable = false;
      has_color = true;
    }
    if (z_enable)
    {
      VkClearValue depth = clear_depth_value;
      depth.depthStencil.stencil = 0;
      clear_attachments.push_back({VK_IMAGE_ASPECT_DEPTH_BIT, 0, depth});
      z_enable = false;
    }
    if (has_color)
    {
      // Additional colour attachments take the indices after the first: two of them are cleared as
      // 1 and 2. has_color is needed because color_enable is already false by now.
      const u32 extra = static_cast<u32>(framebuffer->GetAdditionalColorAttachments().size());
      for (u32 i = 1; i <= extra; ++i)
        clear_attachments.push_back({VK_IMAGE_ASPECT_COLOR_BIT, i, clear_color_value});
    }
    if (!clear_attachments.empty())
    {
      // The clear reaches every EFB layer. Before the framebuffer manager exists, one layer is
      // assumed.
      const u32 layers = g_framebuffer_manager ? g_framebuffer_manager->GetEFBLayers() : 1;
      const VkClearRect vk_rect = {target_vk_rc, 0, layers};
      // vkCmdClearAttachments must stay inside the render area of the pass. An open clear pass may
      // cover less than this rectangle, so it ends here and the call below opens a pass again.
      if (!Tracker()->IsWithinRenderArea(target_vk_rc.offset.x, target_vk_rc.offset.y,
                                         target_vk_rc.extent.width, target_vk_rc.extent.height))
      {
        Tracker()->EndClearRenderPass();
      }
      Tracker()->BeginRenderPass();
      vkCmdClearAttachments(CurrentCommandBuffer(), static_cast<u32>(clear_attachments.size()),
                            clear_attachments.data(), 1, &vk_rect);
    }
  }

  // What the clear paths above did not take is drawn.
  if (!color_enable && !alpha_enable && !z_enable)
    return;
  // With colour and depth enabled but alpha not, for example, depth may already be cleared above,
  // and this call then draws the colour alone with z_enable false.
  AbstractGfx::ClearRegion(target_rc, color_enable, alpha_enable, z_enable, color, z);
}

// Hands the work to the submission thread and returns without waiting for the GPU.
void VKGfx::Flush()
{
  ExecuteCommandBuffer(true, false);
}

void VKGfx::WaitForGPUIdle()
{
  ExecuteCommandBuffer(false, true);
}

bool VKGfx::BindBackbuffer(const ClearColor&)
{
  // The frame drawn so far goes to the submission thread before this waits for it, so the device
  // starts on it as soon as the previous frame is presented, instead of after the next image is
  // acquired and the output drawn.
  ExecuteCommandBuffer(true, false);
  g_command_buffer_mgr->WaitForWorkerThreadIdle();

  // The presenter's flag is tested and cleared before the swap chain is looked at, so a surface
  // change reported while headless is consumed too.
  const bool surface_changed = g_presenter && g_presenter->SurfaceChangedTestAndClear();
  if (surface_changed && m_swap_chain)
  {
    // The GPU must be finished with the old swap chain's images before the surface is replaced.
    // The result of the present check is dropped on purpose here, since the swap chain it concerns
    // is about to go.
    SubmitAndInvalidate();
    g_command_buffer_mgr->CheckLastPresentFail();
    if (!m_swap_chain->RecreateSurface(g_presenter->GetNewSurfaceHandle()))
    {
      ERROR_LOG_FMT(VIDEO, "Failed to recreate Vulkan surface");
    }
    else
    {
      g_presenter->SetBackbuffer(static_cast<int>(m_swap_chain->GetWidth()),
                                 static_cast<int>(m_swap_chain->GetHeight()));
    }
  }

  if (g_presenter && g_presenter->SurfaceResizedTestAndClear())
  {
    if (!m_swap_chain)
    {
      WARN_LOG_FMT(VIDEO, "Surface resize event received without active surface, ignoring");
    }
    else
    {
      // A resize keeps the surface and rebuilds just the swap chain, with the same wait for the
      // GPU beforehand.
      SubmitAndInvalidate();
      g_command_buffer_mgr->CheckLastPresentFail();
      if (!m_swap_chain->RecreateSwapChain())
      {
        WARN_LOG_FMT(VIDEO, "Failed to recreate swap chain after surface resize");
      }
      else
      {
        g_presenter->SetBackbuffer(static_cast<int>(m_swap_chain->GetWidth()),
                                   static_cast<int>(m_swap_chain->GetHeight()));
      }
    }
  }

  // The swap chain object can exist without a Vulkan handle, so both are tested before the frame
  // goes on.
  if (!m_swap_chain || m_swap_chain->GetSwapChain() == VK_NULL_HANDLE)
    return false;

  // A request stored by SetFullscreen is carried out here, between frames. If the switch fails,
  // the request is reset to the current state so that it is not tried again on every frame.
  if (m_swap_chain->GetNextFullscreenState() != m_swap_chain->GetCurrentFullscreenState() &&
      !m_swap_chain->SetFullscreenState(m_swap_chain->GetNextFullscreenState()))
  {
    m_swap_chain->SetNextFullscreenState(m_swap_chain->GetCurrentFullscreenState());
  }

  // A present that failed on the submission thread is handled now, before anything else.
  const bool from_present = g_command_buffer_mgr->CheckLastPresentFail();
  // After a failed present no image is acquired yet: res then holds the present's error, and the
  // recovery below deals with it first.
  VkResult res = from_present ? g_command_buffer_mgr->GetLastPresentResult()
                              : m_swap_chain->AcquireNextImage();
  // VK_SUBOPTIMAL_KHR does not count as handled, so the swap chain is resized although the surface
  // could still be used.
  bool handled = res == VK_SUCCESS;
  if (res == VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT &&
      !m_swap_chain->GetCurrentFullscreenState())
  {
    // Losing exclusive fullscreen that was not held needs no new swap chain.
    if (from_present)
      res = m_swap_chain->AcquireNextImage();
    // After a present error, only a successful acquire skips the recovery below; any other result
    // goes on into it with the new value of res.
    handled = !from_present || res == VK_SUCCESS;
  }

  if (!handled)
  {
    // Recovery destroys swap chain objects, so all submitted work has to complete first.
    SubmitAndInvalidate();
    if (res == VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT)
    {
      INFO_LOG_FMT(VIDEO, "Lost exclusive fullscreen.");
      m_swap_chain->RecreateSwapChain();
    }
    else if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR)
    {
      INFO_LOG_FMT(VIDEO, "Resizing swap chain due to suboptimal/out-of-date");
      m_swap_chain->ResizeSwapChain();
    }
    else
    {
      ERROR_LOG_FMT(VIDEO, "Unknown present error {:#010X} {}, please report.",
                    static_cast<u32>(res), VkResultToString(res));
      m_swap_chain->RecreateSwapChain();
    }

    // One more attempt is made per frame. Its failures are only logged, and the validity test
    // below then ends the frame; a suboptimal image is accepted this time.
    res = m_swap_chain->AcquireNextImage();
    if (res == VK_ERROR_OUT_OF_DATE_KHR)
    {
      INFO_LOG_FMT(VIDEO, "Swapchain still out of date, will try again next frame...");
    }
    else if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR)
    {
      ERROR_LOG_FMT(VIDEO, "Failed to grab image from swap chain: {:#010X} {}",
                    static_cast<u32>(res), VkResultToString(res));
    }
  }

  if (!m_swap_chain->IsCurrentImageValid())
    return false;

  // The image's previous contents are not needed: it is cleared below.
  VKTexture* const texture = m_swap_chain->GetCurrentTexture();
  texture->OverrideImageLayout(VK_IMAGE_LAYOUT_UNDEFINED);
  texture->TransitionToLayout(CurrentCommandBuffer(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

  VKFramebuffer* const framebuffer = m_swap_chain->GetCurrentFramebuffer();
  // BindFramebuffer is called directly, not SetFramebuffer, which could leave the bind pending
  // while the clear below needs it in effect.
  BindFramebuffer(framebuffer);
  VkClearValue clear_value{};
  // The caller's clear colour is ignored: the backbuffer is cleared to opaque black.
  clear_value.color.float32[3] = 1.0f;
  VkClearValue depth_value{};
  framebuffer->SetAndClear(framebuffer->GetRect(), clear_value, depth_value);
  return true;
}

void VKGfx::PresentBackbuffer()
{
  // The layout change below cannot be recorded this way inside the pass, and all drawing to the
  // image must come before it.
  Tracker()->EndRenderPass();
  if (m_swap_chain && m_swap_chain->IsCurrentImageValid())
  {
    // An image must be in this layout when it is presented. The transition goes into the same
    // command buffer as the output drawing, so it runs after that drawing.
    m_swap_chain->GetCurrentTexture()->TransitionToLayout(CurrentCommandBuffer(),
                                                          VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    g_command_buffer_mgr->SubmitCommandBuffer(true, false, true, m_swap_chain->GetSwapChain(),
                                              m_swap_chain->GetCurrentImageIndex());
  }
  else
  {
    // Without an image to present, the commands of the frame are still submitted.
    g_command_buffer_mgr->SubmitCommandBuffer(true, false, true);
  }
  Tracker()->InvalidateCachedState();
}

// Stores the wish only; the next BindBackbuffer performs the switch. Ignored when headless or when
// exclusive fullscreen is not allowed.
void VKGfx::SetFullscreen(bool enable_fullscreen)
{
  if (!m_swap_chain || !m_swap_chain->IsExclusiveFullscreenAllowed())
    return;
  m_swap_chain->SetNextFullscreenState(enable_fullscreen);
}

// Reports the state actually held, so a request made by SetFullscreen does not show until
// BindBackbuffer has applied it.
bool VKGfx::IsFullscreen() const
{
  return m_swap_chain && m_swap_chain->GetCurrentFullscreenState();
}

AbstractGfx::SurfaceInfo VKGfx::GetSurfaceInfo() const
{
  if (!m_swap_chain)
    return {1, 1, m_backbuffer_scale, AbstractTextureFormat::Undefined};
  return {m_swap_chain->GetWidth(), m_swap_chain->GetHeight(), m_backbuffer_scale,
          m_swap_chain->GetTextureFormat()};
}

// Points every tracker slot at the point sampler before the cache is cleared, so that no slot
// keeps a sampler from it. The GPU must be idle by then, which OnConfigChanged ensures.
void VKGfx::ResetSamplerStates()
{
  m_sampler_states.fill(RenderState::GetPointSamplerState());
  for (u32 i = 0; i < m_sampler_states.size(); ++i)
    Tracker()->SetSampler(i, g_object_cache->GetPointSampler());
  g_object_cache->ClearSamplerCache();
}

void VKGfx::OnConfigChanged(u32 bits)
{
  AbstractGfx::OnConfigChanged(bits);

  // Pipelines depend on the host configuration, so their cache is reloaded when it changes.
  if (bits & CONFIG_CHANGE_BIT_HOST_CONFIG)
    g_object_cache->ReloadPipelineCache();

  if (m_swap_chain && (bits & CONFIG_CHANGE_BIT_VSYNC))
  {
    SubmitAndInvalidate();
    m_swap_chain->SetVSync(g_active_config.bVSyncActive);
  }

  // Stereo mode and HDR are handled by building a new swap chain, after waiting for the GPU as
  // above.
  if (m_swap_chain && (bits & (CONFIG_CHANGE_BIT_STEREO_MODE | CONFIG_CHANGE_BIT_HDR)))
  {
    SubmitAndInvalidate();
    m_swap_chain->RecreateSwapChain();
  }

  if (bits & (CONFIG_CHANGE_BIT_ANISOTROPY | CONFIG_CHANGE_BIT_FORCE_TEXTURE_FILTERING))
  {
    // The cached samplers were made under the old filtering settings. The wait comes first because
    // submitted draws may still use them.
    SubmitAndInvalidate();
    ResetSamplerStates();
  }
}

// Makes the framebuffer current at once, ending any pass in progress; null unbinds. Unlike
// SetFramebuffer it does not skip a framebuffer that is already bound.
void VKGfx::BindFramebuffer(VKFramebuffer* framebuffer)
{
  // The transfers waiting for the end of the pass in progress are recorded after one barrier; the
  // attachments of the framebuffer bound next change their layouts in it too, so that its pass
  // needs none of its own, unless they are the transfers' source or destinations.
  const bool joins_transfers = framebuffer && Tracker()->HasDeferredTransfers() &&
                               !SharesDeferredTransfer(*Tracker(), *framebuffer);
  if (joins_transfers)
  {
    framebuffer->Unbind();
    framebuffer->TransitionForRender();
  }
  // Ending the pass records the waiting transfers. They expect their source and destinations in
  // transfer layouts, so a framebuffer that shares one of those textures is moved to its
  // attachment layout only after this call.
  Tracker()->EndRenderPass();
  if (framebuffer && !joins_transfers)
  {
    framebuffer->Unbind();
    framebuffer->TransitionForRender();
  }
  Tracker()->SetFramebuffer(framebuffer);
  m_current_framebuffer = framebuffer;
  m_framebuffer_bind_pending = false;
}

// Updates m_current_framebuffer immediately, while the tracker may keep the old framebuffer until
// ApplyFramebuffer. The two differ only while a bind is pending.
void VKGfx::SetFramebuffer(AbstractFramebuffer* framebuffer)
{
  VKFramebuffer* const vk_framebuffer = static_cast<VKFramebuffer*>(framebuffer);
  m_current_framebuffer = framebuffer;
  m_framebuffer_bind_pending = false;
  // Going back to the tracker's framebuffer cancels a pending bind. With a pass open on A, setting
  // B and then A again without a draw between them leaves the pass on A running.
  if (vk_framebuffer == Tracker()->GetFramebuffer())
    return;
  // While a pass is in progress, binding another framebuffer waits for the next draw: copies
  // drawn one after another into one target, each followed by binding the EFB back, so keep
  // sharing the pass.
  if (Tracker()->HasDeferredTransfers() || Tracker()->InRenderPass())
  {
    m_framebuffer_bind_pending = true;
    return;
  }
  BindFramebuffer(vk_framebuffer);
}

// Carries out a pending bind. It has to run before whatever draws into, clears or opens a pass on
// the current framebuffer.
void VKGfx::ApplyFramebuffer()
{
  if (m_framebuffer_bind_pending)
    BindFramebuffer(static_cast<VKFramebuffer*>(m_current_framebuffer));
}

// Drops a pending bind to a framebuffer that goes away, since ApplyFramebuffer would otherwise use
// a dangling pointer. A bind pending for another framebuffer is kept.
void VKGfx::ForgetFramebuffer(const VKFramebuffer* framebuffer)
{
  if (!m_framebuffer_bind_pending || m_current_framebuffer != framebuffer)
    return;
  m_framebuffer_bind_pending = false;
  m_current_framebuffer = nullptr;
}

void VKGfx::SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer)
{
  SetFramebuffer(framebuffer);
  // The bind cannot stay pending here, because the discard pass begins on the tracker's
  // framebuffer.
  ApplyFramebuffer();
  if (framebuffer)
    Tracker()->BeginDiscardRenderPass();
}

void VKGfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                                   float depth_value)
{
  VKFramebuffer* const vk_framebuffer = static_cast<VKFramebuffer*>(framebuffer);
  // The bind happens at once because the clear follows directly. A null framebuffer is only
  // unbound, with nothing to clear.
  BindFramebuffer(vk_framebuffer);
  if (!vk_framebuffer)
    return;

  VkClearValue clear_color{};
  for (std::size_t i = 0; i < color_value.size(); ++i)
    clear_color.color.float32[i] = color_value[i];
  VkClearValue clear_depth{};
  clear_depth.depthStencil.depth = depth_value;
  vk_framebuffer->SetAndClear(vk_framebuffer->GetRect(), clear_color, clear_depth);
}

void VKGfx::SetTexture(u32 index, const AbstractTexture* texture)
{
  if (!texture)
  {
    Tracker()->SetTexture(index, VK_NULL_HANDLE);
    return;
  }
  const VKTexture* const vk_texture = static_cast<const VKTexture*>(texture);
  // A copy into it that waits for the pass's end must land before it is sampled, and a pass
  // drawing into it (kept while another framebuffer's bind waits) must end.
  if (Tracker()->HasDeferredTransfer(vk_texture) || Tracker()->IsColorAttachmentOfPass(vk_texture))
    Tracker()->EndRenderPass();
  // A texture already in this layout needs no transition, so setting it leaves an open pass
  // undisturbed.
  if (vk_texture->GetLayout() != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
  {
    if (Tracker()->InRenderPass())
    {
      WARN_LOG_FMT(VIDEO, "Transitioning image in render pass in VKGfx::SetTexture()");
      Tracker()->EndRenderPass();
    }
    // Recorded with the barrier of the next pass or dispatch, which precedes any read.
    vk_texture->QueueTransitionToLayout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  }
  Tracker()->SetTexture(index, vk_texture->GetView());
}

void VKGfx::SetSamplerState(u32 index, const SamplerState& state)
{
  // An index out of range is ignored, and an unchanged state costs neither a cache lookup nor a
  // tracker update.
  if (index >= m_sampler_states.size() || m_sampler_states[index] == state)
    return;
  VkSampler sampler = g_object_cache->GetSampler(state);
  if (sampler == VK_NULL_HANDLE)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to create sampler");
    sampler = g_object_cache->GetPointSampler();
  }
  Tracker()->SetSampler(index, sampler);
  // The requested state is stored even when the point sampler stood in for it, so a failed
  // creation is not retried on each call, only after the slot's state has changed or been reset.
  m_sampler_states[index] = state;
}

void VKGfx::SetComputeImageTexture(u32 index, AbstractTexture* texture, bool read, bool write)
{
  if (!texture)
  {
    Tracker()->SetImageTexture(index, VK_NULL_HANDLE);
    return;
  }
  VKTexture* const vk_texture = static_cast<VKTexture*>(texture);
  // The transition below goes straight into the command buffer instead of being queued as in
  // SetTexture, so the pass must end first.
  Tracker()->EndRenderPass();
  Tracker()->SetImageTexture(index, vk_texture->GetView());
  // With neither read nor write set, the access falls through to WriteOnly.
  const VKTexture::ComputeImageLayout access = read && write
                                                   ? VKTexture::ComputeImageLayout::ReadWrite
                                               : read ? VKTexture::ComputeImageLayout::ReadOnly
                                                      : VKTexture::ComputeImageLayout::WriteOnly;
  vk_texture->TransitionToLayout(CurrentCommandBuffer(), access);
}

void VKGfx::UnbindTexture(const AbstractTexture* texture)
{
  if (texture)
    Tracker()->UnbindTexture(static_cast<const VKTexture*>(texture)->GetView());
}

void VKGfx::SetScissorRect(const Rectangle& rc)
{
  VkRect2D scissor = ToVkRect(rc);
  // A negative corner moves to 0 and the rectangle shrinks by as much.
  if (scissor.offset.x < 0)
  {
    // Widening to 64 bits lets even the lowest s32 be negated. With x = -20, a width of 100
    // becomes 80; a width of 15 becomes 0 instead of wrapping. Vulkan does not accept negative
    // scissor offsets.
    const u32 cut = static_cast<u32>(-static_cast<s64>(scissor.offset.x));
    scissor.extent.width = scissor.extent.width > cut ? scissor.extent.width - cut : 0;
    scissor.offset.x = 0;
  }
  if (scissor.offset.y < 0)
  {
    const u32 cut = static_cast<u32>(-static_cast<s64>(scissor.offset.y));
    scissor.extent.height = scissor.extent.height > cut ? scissor.extent.height - cut : 0;
    scissor.offset.y = 0;
  }
  Tracker()->SetScissor(scissor);
}

void VKGfx::SetViewport(float x, float y, float width, float height, float near_depth,
                        float far_depth)
{
  Tracker()->SetViewport({x, y, width, height, near_depth, far_depth});
}

void VKGfx::Draw(u32 base_vertex, u32 num_vertices)
{
  // The pending framebuffer comes before Bind, which opens the render pass on the framebuffer the
  // tracker holds.
  ApplyFramebuffer();
  if (!Tracker()->Bind())
    return;
  vkCmdDraw(CurrentCommandBuffer(), num_vertices, 1, base_vertex, 0);
}

void VKGfx::DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex)
{
  ApplyFramebuffer();
  if (!Tracker()->Bind())
    return;
  // base_vertex is added to each index before the vertex is fetched; Vulkan takes it as signed,
  // hence the cast. One instance is drawn.
  vkCmdDrawIndexed(CurrentCommandBuffer(), num_indices, 1, base_index,
                   static_cast<s32>(base_vertex), 0);
}

// The three unnamed group-size parameters are unused, as a Vulkan compute shader carries its own
// local size.
void VKGfx::DispatchComputeShader(const AbstractShader* shader, u32, u32, u32, u32 groups_x,
                                  u32 groups_y, u32 groups_z)
{
  Tracker()->SetComputeShader(static_cast<const VKShader*>(shader));
  if (Tracker()->BindCompute())
  {
    // Layout changes queued by SetTexture must be recorded before the dispatch, whose shader may
    // sample those textures.
    g_command_buffer_mgr->FlushImageBarriers();
    vkCmdDispatch(CurrentCommandBuffer(), groups_x, groups_y, groups_z);
  }
}
} // namespace Vulkan
