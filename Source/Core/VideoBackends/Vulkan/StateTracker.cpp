/*
 * Caches the graphics and compute state that callers set and records it into the current command
 * buffer only when a draw or dispatch needs it. Setters compare with the cached value and raise
 * dirty flags; Bind and BindCompute turn those flags into new descriptor sets, bind commands and
 * dynamic state, then lower them. The tracker also owns the current render pass: it begins one
 * lazily, and can hold a clear back so that it merges into the framebuffer's next pass. Transfers
 * that read from a pass in progress are queued and recorded when the pass ends. Whoever switches
 * command buffers has to call InvalidateCachedState, since bindings do not carry over.
 */
#include "VideoBackends/Vulkan/StateTracker.h"

#include <algorithm>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/SaturatingCast.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKPipeline.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace Vulkan
{
namespace
{
// The single instance, null before CreateInstance and after DestroyInstance.
std::unique_ptr<StateTracker> s_state_tracker;

// The layout every written sampler and storage image is in.
constexpr VkImageLayout SAMPLED_LAYOUT = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
// Vulkan accepts storage images in the general layout, not in the read-only one that the samplers
// use.
constexpr VkImageLayout STORAGE_LAYOUT = VK_IMAGE_LAYOUT_GENERAL;

// Four uniform buffers, one write of the sixteen samplers, two storage buffers.
constexpr u32 MAX_GX_WRITES = 7;
// The compute set: the uniform buffer, 8 samplers, 2 texel buffers, 8 storage images.
constexpr u32 MAX_COMPUTE_WRITES = 19;

// Fills what all descriptor kinds share. The callers add the one pointer that matches the type;
// the rest stay null from the zero initialisation.
VkWriteDescriptorSet Write(VkDescriptorSet set, u32 binding, u32 element, VkDescriptorType type,
                           u32 count)
{
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.dstBinding = binding;
  write.dstArrayElement = element;
  write.descriptorCount = count;
  write.descriptorType = type;
  return write;
}

// Only the address of info is stored, so it has to stay alive and unchanged until
// vkUpdateDescriptorSets runs. The callers pass addresses of the tracker's own members for that
// reason.
VkWriteDescriptorSet BufferWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type,
                                 const VkDescriptorBufferInfo* info)
{
  VkWriteDescriptorSet write = Write(set, binding, 0, type, 1);
  write.pBufferInfo = info;
  return write;
}

// A count above 1 makes info the first element of an array, and Vulkan carries the write on into
// the following bindings once the first one is full.
VkWriteDescriptorSet ImageWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type,
                                const VkDescriptorImageInfo* info, u32 count = 1)
{
  VkWriteDescriptorSet write = Write(set, binding, 0, type, count);
  write.pImageInfo = info;
  return write;
}

VkWriteDescriptorSet TexelWrite(VkDescriptorSet set, u32 binding, const VkBufferView* view)
{
  VkWriteDescriptorSet write = Write(set, binding, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1);
  write.pTexelBufferView = view;
  return write;
}

// Returns a set whose contents are undefined until written, or VK_NULL_HANDLE after logging. The
// update methods pass that failure up as false, so Bind or BindCompute reports that nothing can be
// drawn or dispatched.
VkDescriptorSet Allocate(DESCRIPTOR_SET_LAYOUT layout)
{
  const VkDescriptorSet set =
      g_command_buffer_mgr->AllocateDescriptorSet(g_object_cache->GetDescriptorSetLayout(layout));
  if (set == VK_NULL_HANDLE)
    ERROR_LOG_FMT(VIDEO, "No descriptor set of layout {} could be allocated: draw skipped",
                  static_cast<int>(layout));
  return set;
}
} // namespace

StateTracker::StateTracker() = default;

StateTracker::~StateTracker() = default;

StateTracker* StateTracker::GetInstance()
{
  return s_state_tracker.get();
}

bool StateTracker::CreateInstance()
{
  ASSERT(!s_state_tracker);
  // The instance is stored before Initialize runs, so GetInstance already answers while the dummy
  // textures are being made.
  s_state_tracker = std::make_unique<StateTracker>();
  if (!s_state_tracker->Initialize())
  {
    s_state_tracker.reset();
    return false;
  }
  return true;
}

void StateTracker::DestroyInstance()
{
  if (!s_state_tracker)
    return;
  // The dummies' destructors unbind their views from the tracker, so they go while it lives.
  for (VkDescriptorImageInfo& binding : s_state_tracker->m_bindings_samplers)
    binding.imageView = VK_NULL_HANDLE;
  // With both arrays nulled, UnbindTexture finds no slot holding a dummy's view and so does not
  // ask a dying dummy for its view again.
  for (VkDescriptorImageInfo& binding : s_state_tracker->m_bindings_images)
    binding.imageView = VK_NULL_HANDLE;
  s_state_tracker->m_dummy_texture.reset();
  s_state_tracker->m_dummy_compute_texture.reset();
  s_state_tracker.reset();
}

bool StateTracker::Initialize()
{
  m_dummy_texture = VKTexture::Create(TextureConfig(1, 1, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                                    AbstractTextureType::Texture_2DArray),
                                      "Dummy texture");
  if (!m_dummy_texture)
    return false;
  // Recorded in the init command buffer, so the dummy is in its layout before the first draw that
  // samples it.
  m_dummy_texture->TransitionToLayout(g_command_buffer_mgr->GetCurrentInitCommandBuffer(),
                                      SAMPLED_LAYOUT);
  m_dummy_compute_texture = VKTexture::Create(
      TextureConfig(1, 1, 1, 1, 1, AbstractTextureFormat::RGBA8, AbstractTextureFlag_ComputeImage,
                    AbstractTextureType::Texture_2DArray),
      "Dummy compute texture");
  if (!m_dummy_compute_texture)
    return false;
  m_dummy_compute_texture->TransitionToLayout(g_command_buffer_mgr->GetCurrentInitCommandBuffer(),
                                              STORAGE_LAYOUT);

  const VkSampler point_sampler = g_object_cache->GetPointSampler();
  for (VkDescriptorImageInfo& binding : m_bindings_samplers)
    binding = {point_sampler, m_dummy_texture->GetView(), SAMPLED_LAYOUT};
  for (VkDescriptorImageInfo& binding : m_bindings_images)
    binding = {point_sampler, m_dummy_compute_texture->GetView(), STORAGE_LAYOUT};

  // Raises the flags for the state just filled in, so the first Bind records everything.
  InvalidateCachedState();
  return true;
}

// The same buffer is tracked twice: as a classic vertex buffer and as storage buffer 1, from which
// shaders can fetch vertices themselves. The size matters only to the second, so a change of size
// alone raises just the storage flag.
void StateTracker::SetVertexBuffer(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size)
{
  if (m_vertex_buffer != buffer || m_vertex_buffer_offset != offset)
  {
    m_vertex_buffer = buffer;
    m_vertex_buffer_offset = offset;
    m_dirty_flags |= DIRTY_FLAG_VERTEX_BUFFER;
  }
  VkDescriptorBufferInfo& binding = m_ssbo_bindings[1];
  if (binding.buffer != buffer || binding.offset != offset || binding.range != size)
  {
    binding = {buffer, offset, size};
    m_dirty_flags |= DIRTY_FLAG_GX_SSBO;
  }
}

void StateTracker::SetIndexBuffer(VkBuffer buffer, VkDeviceSize offset, VkIndexType type)
{
  if (m_index_buffer == buffer && m_index_buffer_offset == offset && m_index_type == type)
    return;
  m_index_buffer = buffer;
  m_index_buffer_offset = offset;
  m_index_type = type;
  m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
}

void StateTracker::SetFramebuffer(VKFramebuffer* framebuffer)
{
  // Changing framebuffers within a render pass would leave the pass on the old one.
  ASSERT(!InRenderPass());
  // Takes effect when the next pass begins. A clear held for the previous framebuffer stays held
  // until it is flushed, forgotten or that framebuffer is drawn to again.
  m_framebuffer = framebuffer;
}

void StateTracker::SetPipeline(const VKPipeline* pipeline)
{
  if (m_pipeline == pipeline)
    return;
  // A pipeline of another usage is made against other set layouts, so its sets are rebound.
  const bool new_usage =
      pipeline && (!m_pipeline || m_pipeline->GetUsage() != pipeline->GetUsage());
  m_pipeline = pipeline;
  m_dirty_flags |= DIRTY_FLAG_PIPELINE;
  if (new_usage)
    m_dirty_flags |= DIRTY_FLAG_DESCRIPTOR_SETS;
}

void StateTracker::SetComputeShader(const VKShader* shader)
{
  if (m_compute_shader == shader)
    return;
  m_compute_shader = shader;
  m_dirty_flags |= DIRTY_FLAG_COMPUTE_SHADER;
}

// The descriptor always holds offset 0 and the real offset goes in as a dynamic offset at bind
// time. Moving through one buffer, say from offset 0 to 256 with the same size, therefore needs
// only a rebind; a new buffer or size needs a new descriptor set.
void StateTracker::SetGXUniformBuffer(u32 index, VkBuffer buffer, u32 offset, u32 size)
{
  if (!(index < NUM_GX_UNIFORM_BUFFERS))
    return;
  VkDescriptorBufferInfo& binding = m_gx_ubo_bindings[index];
  if (binding.buffer != buffer || binding.range != size)
  {
    binding = {buffer, 0, size};
    m_dirty_flags |= DIRTY_FLAG_GX_UBOS;
  }
  if (m_gx_ubo_offsets[index] != offset)
  {
    m_gx_ubo_offsets[index] = offset;
    m_dirty_flags |= DIRTY_FLAG_GX_UBO_OFFSETS;
  }
}

void StateTracker::SetUtilityUniformBuffer(VkBuffer buffer, u32 offset, u32 size)
{
  if (m_utility_ubo_binding.buffer != buffer || m_utility_ubo_binding.range != size)
  {
    m_utility_ubo_binding = {buffer, 0, size};
    m_dirty_flags |= DIRTY_FLAG_UTILITY_UBO;
  }
  if (m_utility_ubo_offset != offset)
  {
    m_utility_ubo_offset = offset;
    // Graphics and compute share this offset, and the compute set takes it when it is bound, so
    // the compute set has to be bound again too.
    m_dirty_flags |= DIRTY_FLAG_UTILITY_UBO_OFFSET | DIRTY_FLAG_COMPUTE_DESCRIPTOR_SET;
  }
}

void StateTracker::SetTexture(u32 index, VkImageView view)
{
  if (!(index < NUM_PIXEL_SHADER_SAMPLERS))
    return;
  // Null means unbound. The dummy takes its place because the whole sampler array is written to
  // the descriptor set at once.
  if (view == VK_NULL_HANDLE && m_dummy_texture)
    view = m_dummy_texture->GetView();
  VkDescriptorImageInfo& binding = m_bindings_samplers[index];
  if (binding.imageView == view)
    return;
  binding.imageView = view;
  binding.imageLayout = SAMPLED_LAYOUT;
  // GX, utility and compute sets all draw on this one array, so each kind must be rebuilt when
  // next used.
  m_dirty_flags |=
      DIRTY_FLAG_GX_SAMPLERS | DIRTY_FLAG_UTILITY_BINDINGS | DIRTY_FLAG_COMPUTE_BINDINGS;
}

void StateTracker::SetSampler(u32 index, VkSampler sampler)
{
  if (!(index < NUM_PIXEL_SHADER_SAMPLERS))
    return;
  VkDescriptorImageInfo& binding = m_bindings_samplers[index];
  if (binding.sampler == sampler)
    return;
  binding.sampler = sampler;
  m_dirty_flags |=
      DIRTY_FLAG_GX_SAMPLERS | DIRTY_FLAG_UTILITY_BINDINGS | DIRTY_FLAG_COMPUTE_BINDINGS;
}

// Storage images appear in the compute set alone, so only its flag is raised. A null view is
// replaced by the compute dummy.
void StateTracker::SetImageTexture(u32 index, VkImageView view)
{
  if (!(index < NUM_COMPUTE_SHADER_SAMPLERS))
    return;
  if (view == VK_NULL_HANDLE && m_dummy_compute_texture)
    view = m_dummy_compute_texture->GetView();
  VkDescriptorImageInfo& binding = m_bindings_images[index];
  if (binding.imageView == view)
    return;
  binding.imageView = view;
  binding.imageLayout = STORAGE_LAYOUT;
  m_dirty_flags |= DIRTY_FLAG_COMPUTE_BINDINGS;
}

// Unlike textures, a null view is stored as it is, and the update methods leave its binding
// unwritten. The utility set reads index 0 only, yet its flag is raised for any index.
void StateTracker::SetTexelBuffer(u32 index, VkBufferView view)
{
  if (!(index < NUM_COMPUTE_TEXEL_BUFFERS))
    return;
  if (m_bindings_texel_buffers[index] == view)
    return;
  m_bindings_texel_buffers[index] = view;
  m_dirty_flags |= DIRTY_FLAG_UTILITY_BINDINGS | DIRTY_FLAG_COMPUTE_BINDINGS;
}

// Fills storage slot 0. Slot 1 belongs to SetVertexBuffer.
void StateTracker::SetSSBO(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range)
{
  VkDescriptorBufferInfo& binding = m_ssbo_bindings[0];
  if (binding.buffer == buffer && binding.offset == offset && binding.range == range)
    return;
  binding = {buffer, offset, range};
  m_dirty_flags |= DIRTY_FLAG_GX_SSBO;
}

void StateTracker::SetViewport(const VkViewport& viewport)
{
  // Compared by value, so a NaN field never matches and the viewport is flagged again each time,
  // at the cost of one repeated command.
  if (m_viewport.x == viewport.x && m_viewport.y == viewport.y &&
      m_viewport.width == viewport.width && m_viewport.height == viewport.height &&
      m_viewport.minDepth == viewport.minDepth && m_viewport.maxDepth == viewport.maxDepth)
  {
    return;
  }
  m_viewport = viewport;
  m_dirty_flags |= DIRTY_FLAG_VIEWPORT;
}

void StateTracker::SetScissor(const VkRect2D& scissor)
{
  if (m_scissor.offset.x == scissor.offset.x && m_scissor.offset.y == scissor.offset.y &&
      m_scissor.extent.width == scissor.extent.width &&
      m_scissor.extent.height == scissor.extent.height)
  {
    return;
  }
  // Also read by ScissorOverlapsDeferredTransfer, so a draw's scissor has to be set before its
  // Bind.
  m_scissor = scissor;
  m_dirty_flags |= DIRTY_FLAG_SCISSOR;
}

void StateTracker::UnbindTexture(VkImageView view)
{
  if (view == VK_NULL_HANDLE)
    return;
  for (VkDescriptorImageInfo& binding : m_bindings_samplers)
  {
    if (binding.imageView == view)
    {
      binding.imageView = m_dummy_texture ? m_dummy_texture->GetView() : VK_NULL_HANDLE;
      binding.imageLayout = SAMPLED_LAYOUT;
    }
  }
  for (VkDescriptorImageInfo& binding : m_bindings_images)
  {
    if (binding.imageView == view)
    {
      binding.imageView =
          m_dummy_compute_texture ? m_dummy_compute_texture->GetView() : VK_NULL_HANDLE;
      binding.imageLayout = STORAGE_LAYOUT;
    }
  }
}

// Forgets every descriptor set and flags all state for recording again. Nothing bound in one
// command buffer holds in the next, and old sets may go back to their pool. The cached values
// themselves are kept, so callers need not set them again.
void StateTracker::InvalidateCachedState()
{
  m_descriptor_sets.fill(VK_NULL_HANDLE);
  m_dirty_flags |= DIRTY_FLAG_ALL_DESCRIPTORS | DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR |
                   DIRTY_FLAG_PIPELINE | DIRTY_FLAG_COMPUTE_SHADER | DIRTY_FLAG_DESCRIPTOR_SETS |
                   DIRTY_FLAG_COMPUTE_DESCRIPTOR_SET | DIRTY_FLAG_GX_UBO_OFFSETS |
                   DIRTY_FLAG_UTILITY_UBO_OFFSET;
  // Flagged only when there is a buffer to bind; setting one later raises the flag by itself.
  if (m_vertex_buffer != VK_NULL_HANDLE)
    m_dirty_flags |= DIRTY_FLAG_VERTEX_BUFFER;
  if (m_index_buffer != VK_NULL_HANDLE)
    m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
}

// The common path for load, discard and clear passes. It needs a framebuffer and no open pass. The
// pass handle doubles as the marker that a pass is open, and the area is kept for
// IsWithinRenderArea. All image barriers must be flushed before the begin command, since layout
// changes of this kind cannot be recorded within the pass.
void StateTracker::BeginPass(VkRenderPass render_pass, const VkRect2D& area,
                             const VkClearValue* clear_values, u32 num_clear_values, bool prepare)
{
  m_current_render_pass = render_pass;
  m_framebuffer_render_area = area;

  VkRenderPassBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  info.renderPass = m_current_render_pass;
  info.framebuffer = m_framebuffer->GetFB();
  info.renderArea = m_framebuffer_render_area;
  info.clearValueCount = num_clear_values;
  info.pClearValues = clear_values;
  // An attachment left in another layout by the transfers out of an earlier pass (see
  // RecordDeferredTransfers) moves back in the barrier below.
  m_framebuffer->TransitionForRender();
  // A discarding pass does not read what earlier passes wrote, so it needs no ordering.
  if (prepare)
    m_framebuffer->PrepareForRenderPass();
  // The layout changes of the attachments and of the textures the pass samples.
  g_command_buffer_mgr->FlushImageBarriers();
  vkCmdBeginRenderPass(g_command_buffer_mgr->GetCurrentCommandBuffer(), &info,
                       VK_SUBPASS_CONTENTS_INLINE);
}

// Does nothing if a pass is already open, so it can be called before each draw. A clear held for
// this framebuffer is folded into the pass; one held for another framebuffer is left alone.
void StateTracker::BeginRenderPass()
{
  if (InRenderPass() || !m_framebuffer)
    return;
  if (m_held_clear.framebuffer == m_framebuffer)
  {
    const HeldClear held = m_held_clear;
    // Emptied before the pass begins, so the clear cannot be applied a second time.
    m_held_clear = {};
    BeginPassWithHeldClear(held);
    return;
  }
  BeginPass(m_framebuffer->GetLoadRenderPass(), m_framebuffer->GetRect(), nullptr, 0, true);
}

void StateTracker::BeginDiscardRenderPass()
{
  if (InRenderPass() || !m_framebuffer)
    return;
  // Left in place, the held clear would run at the next ordinary pass and wipe what this pass
  // draws.
  if (m_held_clear.framebuffer == m_framebuffer)
    FlushHeldClear();
  BeginPass(m_framebuffer->GetDiscardRenderPass(), m_framebuffer->GetRect(), nullptr, 0, false);
}

// Picks the cheaper way when the clear covers the whole framebuffer: the pass itself clears on
// load. A partial clear cannot do so, because the pass would then be confined to the cleared area
// and could not take draws outside it. For a 640x528 framebuffer, a held 320x528 area gives a load
// pass over all 640x528 with a clear of the left or right part inside it.
void StateTracker::BeginPassWithHeldClear(const HeldClear& held)
{
  VKFramebuffer* const framebuffer = held.framebuffer;
  const u32 extra = static_cast<u32>(framebuffer->GetAdditionalColorAttachments().size());
  const VkRect2D whole = framebuffer->GetRect();
  if (held.area.offset.x == whole.offset.x && held.area.offset.y == whole.offset.y &&
      held.area.extent.width == whole.extent.width &&
      held.area.extent.height == whole.extent.height)
  {
    BeginHeldClearPass(held);
    return;
  }
  BeginPass(framebuffer->GetLoadRenderPass(), whole, nullptr, 0, true);
  // One entry for each attachment that exists. Additional colour attachments are numbered from 1,
  // after the main one at 0, and all get the same colour.
  std::vector<VkClearAttachment> attachments;
  if (framebuffer->GetColorAttachment())
    attachments.push_back({VK_IMAGE_ASPECT_COLOR_BIT, 0, held.color});
  if (framebuffer->GetDepthAttachment())
    attachments.push_back({VK_IMAGE_ASPECT_DEPTH_BIT, 0, held.depth});
  for (u32 i = 1; i <= extra; ++i)
    attachments.push_back({VK_IMAGE_ASPECT_COLOR_BIT, i, held.color});
  // Clears from layer 0 through all layers of the framebuffer.
  const VkClearRect rect = {held.area, 0, framebuffer->GetLayers()};
  vkCmdClearAttachments(g_command_buffer_mgr->GetCurrentCommandBuffer(),
                        static_cast<u32>(attachments.size()), attachments.data(), 1, &rect);
}

// Vulkan matches clear values to attachments by position, so the order here is colour, depth, then
// the additional colours, and a missing attachment must leave no gap. With no depth and two
// additional colours, the list holds three values. The render area is the held area, so nothing
// outside it is cleared.
void StateTracker::BeginHeldClearPass(const HeldClear& held)
{
  VKFramebuffer* const framebuffer = held.framebuffer;
  std::vector<VkClearValue> values;
  if (framebuffer->GetColorAttachment())
    values.push_back(held.color);
  if (framebuffer->GetDepthAttachment())
    values.push_back(held.depth);
  for (std::size_t i = 0; i < framebuffer->GetAdditionalColorAttachments().size(); ++i)
    values.push_back(held.color);
  BeginPass(framebuffer->GetClearRenderPass(), held.area, values.data(),
            static_cast<u32>(values.size()), true);
}

// Stores a clear instead of recording it, so that the next pass on the framebuffer can do it while
// loading. Only one clear is held at a time. The framebuffer is kept as a plain pointer, so
// ForgetHeldClear or FlushHeldClear has to come before it is destroyed.
void StateTracker::HoldClear(VKFramebuffer* framebuffer, const VkRect2D& area,
                             const VkClearValue& color, const VkClearValue& depth)
{
  ASSERT(!InRenderPass());
  // A later clear of the same framebuffer that covers the held one replaces it.
  if (m_held_clear.framebuffer)
  {
    const VkRect2D& held = m_held_clear.area;
    // Sums are widened to 64 bits so that large extents cannot wrap. A held area of 640x480 at the
    // origin is covered by a new one of 640x528 there, as 640 >= 640 and 528 >= 480, and is
    // dropped unrecorded; the reverse order flushes the first clear.
    const bool covers =
        m_held_clear.framebuffer == framebuffer && area.offset.x <= held.offset.x &&
        area.offset.y <= held.offset.y &&
        s64{area.offset.x} + area.extent.width >= s64{held.offset.x} + held.extent.width &&
        s64{area.offset.y} + area.extent.height >= s64{held.offset.y} + held.extent.height;
    if (!covers)
      FlushHeldClear();
  }
  m_held_clear = {framebuffer, area, color, depth};
  // Only attachments ready to be drawn into are known to stay so until the next pass; any other
  // takes its clear now.
  const auto ready = [](const AbstractTexture* texture, VkImageLayout layout)
  { return !texture || static_cast<const VKTexture*>(texture)->GetLayout() == layout; };
  // A missing attachment counts as ready.
  bool all_ready =
      ready(framebuffer->GetColorAttachment(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) &&
      ready(framebuffer->GetDepthAttachment(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  for (const AbstractTexture* texture : framebuffer->GetAdditionalColorAttachments())
    all_ready = all_ready && ready(texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (!all_ready)
    FlushHeldClear();
}

// Records the held clear as a pass of its own and leaves no pass open, even if one was open
// before; the next Bind begins a new one.
void StateTracker::FlushHeldClear()
{
  if (!m_held_clear.framebuffer)
    return;
  const HeldClear held = m_held_clear;
  m_held_clear = {};
  // Comes before the framebuffer is swapped, because transfers waiting on the open pass take their
  // source from m_framebuffer.
  EndRenderPass();
  VKFramebuffer* const bound = m_framebuffer;
  // BeginPass works on m_framebuffer, so the held one is put there for the length of the clear and
  // the bound one is restored afterwards.
  m_framebuffer = held.framebuffer;
  BeginHeldClearPass(held);
  EndRenderPass();
  m_framebuffer = bound;
}

// Requires a held clear: the framebuffer pointer is used without a null check, which
// ForgetHeldClear makes first.
bool StateTracker::IsAttachmentOfHeldClear(const VKTexture* texture) const
{
  const VKFramebuffer* const framebuffer = m_held_clear.framebuffer;
  if (texture == framebuffer->GetColorAttachment() || texture == framebuffer->GetDepthAttachment())
    return true;
  const std::vector<AbstractTexture*>& extra = framebuffer->GetAdditionalColorAttachments();
  return std::find(extra.begin(), extra.end(), texture) != extra.end();
}

// Drops the clear without recording it, so the attachments keep their old contents. Use it when
// those contents no longer matter.
void StateTracker::ForgetHeldClear(const VKFramebuffer* framebuffer)
{
  if (m_held_clear.framebuffer == framebuffer)
    m_held_clear = {};
}

void StateTracker::ForgetHeldClear(const VKTexture* attachment)
{
  if (m_held_clear.framebuffer && IsAttachmentOfHeldClear(attachment))
    m_held_clear = {};
}

// Begins a pass that clears area on load. Here the caller supplies the values, in attachment
// order.
void StateTracker::BeginClearRenderPass(const VkRect2D& area, const VkClearValue* clear_values,
                                        u32 num_clear_values)
{
  ASSERT(!InRenderPass());
  if (!m_framebuffer)
    return;
  EndRenderPass();
  // The new area may be smaller than the held one, so the held clear is recorded first rather than
  // dropped. Kept any longer, it would run after this clear and undo it.
  if (m_held_clear.framebuffer == m_framebuffer)
    FlushHeldClear();
  BeginPass(m_framebuffer->GetClearRenderPass(), area, clear_values, num_clear_values, true);
}

// Closes the pass and then records the transfers that were waiting for it. Harmless when no pass
// is open.
void StateTracker::EndRenderPass()
{
  if (!InRenderPass())
    return;
  vkCmdEndRenderPass(g_command_buffer_mgr->GetCurrentCommandBuffer());
  // Must be reset before the transfers run, as that is what makes their own calls to EndRenderPass
  // return at once.
  m_current_render_pass = VK_NULL_HANDLE;
  // Taken first: each transfer ends the pass again, which is by then a no-op.
  const std::vector<DeferredTransfer> transfers = std::move(m_deferred_transfers);
  m_deferred_transfers.clear();
  RecordDeferredTransfers(transfers);
}

// Runs after the pass has ended, in the order the transfers were queued. The source is the colour
// attachment of m_framebuffer, which therefore must still be the framebuffer of the pass that
// ended.
void StateTracker::RecordDeferredTransfers(const std::vector<DeferredTransfer>& transfers)
{
  if (transfers.empty())
    return;
  // Each destination is readable by shaders after its transfer, as FinishedRendering would leave
  // it. Where no destination repeats, the layout changes of the source and of every destination
  // share one barrier before the transfers and one after them, rather than one between each two
  // transfers; a repeated destination needs its barrier between its two writes.
  std::vector<const VKTexture*> destinations;
  destinations.reserve(transfers.size());
  for (const DeferredTransfer& transfer : transfers)
    destinations.push_back(transfer.destination);
  // Sorting brings repeats side by side for adjacent_find. It reorders only this pointer list; the
  // transfers keep their order.
  std::sort(destinations.begin(), destinations.end());
  const bool distinct =
      std::adjacent_find(destinations.begin(), destinations.end()) == destinations.end();
  const VKTexture* const source =
      m_framebuffer ? static_cast<const VKTexture*>(m_framebuffer->GetColorAttachment()) : nullptr;
  if (!distinct || !source)
  {
    // Going one by one, each destination is queued for the shader-readable layout straight after
    // its own write, so a later write to the same texture gets a transition between the two.
    for (const DeferredTransfer& transfer : transfers)
    {
      transfer.record();
      transfer.destination->QueueTransitionToLayout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    return;
  }
  // The transitions are only queued here and go out together in the flush below, which must come
  // before the first transfer is recorded.
  source->QueueTransitionToLayout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  for (const VKTexture* destination : destinations)
    destination->QueueTransitionToLayout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  g_command_buffer_mgr->FlushImageBarriers();
  for (const DeferredTransfer& transfer : transfers)
    transfer.record();
  // The source and the destinations stay as the transfers left them: each moves when it is next
  // used (the source when its framebuffer's next pass begins, a destination when it is bound or
  // copied), in the barrier that use needs anyway, rather than in one of their own here.
}

bool StateTracker::IsColorAttachmentOfPass(const VKTexture* texture) const
{
  return InRenderPass() && m_framebuffer && texture &&
         m_framebuffer->GetColorAttachment() == texture;
}

// Queues a copy out of the open pass's colour attachment, so that the pass need not be split for
// it. The source area lets Bind notice a draw that could change those pixels. The callback runs
// later, so whatever it captures has to live until the pass ends.
void StateTracker::DeferTransferFromPass(const VKTexture* destination, const VkRect2D& source_area,
                                         std::function<void()> record)
{
  ASSERT(InRenderPass());
  m_deferred_transfers.push_back({destination, source_area, std::move(record)});
}

// Tells whether a texture takes part in a waiting transfer, as its destination or as the source
// they share. Transfers wait only while a pass is open, which is why the framebuffer is not
// checked for null.
bool StateTracker::HasDeferredTransfer(const VKTexture* texture) const
{
  if (m_deferred_transfers.empty())
    return false;
  return texture == m_framebuffer->GetColorAttachment() ||
         std::any_of(m_deferred_transfers.begin(), m_deferred_transfers.end(),
                     [texture](const DeferredTransfer& t) { return t.destination == texture; });
}

bool StateTracker::ScissorOverlapsDeferredTransfer() const
{
  // Wide sums, as the scissor's offset may be negative.
  const auto overlaps = [this](const DeferredTransfer& transfer)
  {
    const VkRect2D& a = m_scissor;
    const VkRect2D& b = transfer.source_area;
    // Edges that merely touch do not overlap: a scissor from x 0 to 320 and a source area starting
    // at 320 fail the second test, as 320 < 320 is false.
    return s64{a.offset.x} < s64{b.offset.x} + b.extent.width &&
           s64{b.offset.x} < s64{a.offset.x} + a.extent.width &&
           s64{a.offset.y} < s64{b.offset.y} + b.extent.height &&
           s64{b.offset.y} < s64{a.offset.y} + a.extent.height;
  };
  return std::any_of(m_deferred_transfers.begin(), m_deferred_transfers.end(), overlaps);
}

// Ends the pass only if it is a clear pass, so that the next draw begins a load pass over the
// whole framebuffer. Other passes stay open.
void StateTracker::EndClearRenderPass()
{
  if (m_framebuffer && m_current_render_pass == m_framebuffer->GetClearRenderPass())
    EndRenderPass();
}

bool StateTracker::IsWithinRenderArea(s32 x, s32 y, u32 width, u32 height) const
{
  // Wide sums: a rectangle near the limits of the types must not wrap into the area.
  const s64 left = m_framebuffer_render_area.offset.x;
  const s64 top = m_framebuffer_render_area.offset.y;
  const s64 right = left + m_framebuffer_render_area.extent.width;
  const s64 bottom = top + m_framebuffer_render_area.extent.height;
  // Both edges are inclusive: with an area 640 wide at 0, x 0 with width 640 fits, and x 1 with
  // width 640 does not, as 641 > 640.
  return x >= left && s64{x} + width <= right && y >= top && s64{y} + height <= bottom;
}

// Gets everything ready for a draw and returns false if the draw must be skipped. Open passes that
// cannot take the draw are ended first, then the descriptor sets are updated, and only then is a
// pass begun, so a failed allocation does not open one. Dynamic state and buffers come last, each
// only if flagged.
bool StateTracker::Bind()
{
  if (!m_pipeline)
    return false;
  if (!m_framebuffer)
  {
    ERROR_LOG_FMT(VIDEO, "Draw without a framebuffer skipped");
    return false;
  }

  // A clear pass begun over part of the framebuffer cannot take a draw outside it. The guest's
  // viewport may hold any float, so the truncation saturates.
  if (InRenderPass() && m_current_render_pass == m_framebuffer->GetClearRenderPass() &&
      !IsWithinRenderArea(Common::SaturatingCast<s32>(m_viewport.x),
                          Common::SaturatingCast<s32>(m_viewport.y),
                          Common::SaturatingCast<u32>(m_viewport.width),
                          Common::SaturatingCast<u32>(m_viewport.height)))
  {
    // BeginRenderPass further down then opens a new pass over the whole framebuffer.
    EndRenderPass();
  }

  // The transfers waiting for the pass's end read what this draw would overwrite.
  if (InRenderPass() && ScissorOverlapsDeferredTransfer())
    EndRenderPass();

  if (!UpdateDescriptorSet())
    return false;

  if (!InRenderPass())
    BeginRenderPass();

  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  // Uber pipelines that fetch their own vertices read them through the storage-buffer set.
  const bool binds_vertex_buffer = !(m_pipeline->GetUsage() == AbstractPipelineUsage::GXUber &&
                                     g_backend_info.bSupportsDynamicVertexLoader);
  if ((m_dirty_flags & DIRTY_FLAG_VERTEX_BUFFER) && binds_vertex_buffer &&
      m_vertex_buffer != VK_NULL_HANDLE)
  {
    vkCmdBindVertexBuffers(command_buffer, 0, 1, &m_vertex_buffer, &m_vertex_buffer_offset);
    // Lowered only when the bind was recorded. If a pipeline that fetches its own vertices skipped
    // it, the flag waits for the next pipeline that needs the buffer.
    m_dirty_flags &= ~DIRTY_FLAG_VERTEX_BUFFER;
  }
  if ((m_dirty_flags & DIRTY_FLAG_INDEX_BUFFER) && m_index_buffer != VK_NULL_HANDLE)
    vkCmdBindIndexBuffer(command_buffer, m_index_buffer, m_index_buffer_offset, m_index_type);
  if (m_dirty_flags & DIRTY_FLAG_PIPELINE)
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline->GetVkPipeline());
  if (m_dirty_flags & DIRTY_FLAG_VIEWPORT)
    vkCmdSetViewport(command_buffer, 0, 1, &m_viewport);
  if (m_dirty_flags & DIRTY_FLAG_SCISSOR)
    vkCmdSetScissor(command_buffer, 0, 1, &m_scissor);
  m_dirty_flags &=
      ~(DIRTY_FLAG_INDEX_BUFFER | DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR | DIRTY_FLAG_PIPELINE);
  return true;
}

// Readies a dispatch. Vulkan does not allow one inside a render pass, so an open pass is ended,
// which also records its waiting transfers.
bool StateTracker::BindCompute()
{
  if (!m_compute_shader)
    return false;
  if (InRenderPass())
    EndRenderPass();

  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  if (m_dirty_flags & DIRTY_FLAG_COMPUTE_SHADER)
  {
    vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE,
                      m_compute_shader->GetComputePipeline());
  }
  if (!UpdateComputeDescriptorSet())
    return false;
  // Lowered only on success; after a failed set allocation the pipeline is simply bound again next
  // time.
  m_dirty_flags &= ~DIRTY_FLAG_COMPUTE_SHADER;
  return true;
}

// Needs a pipeline, which Bind has checked. GX and utility pipelines keep separate sets in the
// cache, so switching between them costs a rebind rather than new sets.
bool StateTracker::UpdateDescriptorSet()
{
  if (m_pipeline->GetUsage() == AbstractPipelineUsage::Utility)
    return UpdateUtilityDescriptorSet();
  return UpdateGXDescriptorSet();
}

// Storage buffers are needed for the bounding box, for uber pipelines that load vertices
// dynamically, and for lines and points expanded in the vertex shader. Otherwise the third set is
// neither allocated nor bound.
bool StateTracker::UsesGXStorageBuffers() const
{
  return g_backend_info.bSupportsBBox ||
         (m_pipeline->GetUsage() == AbstractPipelineUsage::GXUber &&
          g_backend_info.bSupportsDynamicVertexLoader) ||
         g_active_config.UseVSForLinePointExpand();
}

// Makes a new set for each group whose contents changed, writes them all in one call and binds
// them. Sets are replaced, not rewritten, because draws already recorded still refer to the old
// ones.
bool StateTracker::UpdateGXDescriptorSet()
{
  // The fourth uniform buffer is used only where geometry shaders or vertex-shader expansion are
  // supported. The same count sets the number of dynamic offsets below.
  const u32 num_ubos =
      (g_backend_info.bSupportsGeometryShaders || g_backend_info.bSupportsVSLinePointExpand) ? 4
                                                                                             : 3;
  std::array<VkWriteDescriptorSet, MAX_GX_WRITES> writes;
  u32 num_writes = 0;

  if ((m_dirty_flags & DIRTY_FLAG_GX_UBOS) || m_descriptor_sets[GX_UBOS] == VK_NULL_HANDLE)
  {
    const VkDescriptorSet set = Allocate(DESCRIPTOR_SET_LAYOUT_STANDARD_UNIFORM_BUFFERS);
    if (set == VK_NULL_HANDLE)
      return false;
    for (u32 i = 0; i < num_ubos; ++i)
    {
      // Binding 2 carries the custom pixel constants, which not every draw has; and no
      // descriptor may name a null buffer.
      if (m_gx_ubo_bindings[i].buffer == VK_NULL_HANDLE)
        continue;
      writes[num_writes++] =
          BufferWrite(set, i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, &m_gx_ubo_bindings[i]);
    }
    m_descriptor_sets[GX_UBOS] = set;
    // A new set has to be bound, so lowering the contents flag goes together with raising the bind
    // flag.
    m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_GX_UBOS) | DIRTY_FLAG_DESCRIPTOR_SETS;
  }

  if ((m_dirty_flags & DIRTY_FLAG_GX_SAMPLERS) || m_descriptor_sets[GX_SAMPLERS] == VK_NULL_HANDLE)
  {
    const VkDescriptorSet set = Allocate(DESCRIPTOR_SET_LAYOUT_STANDARD_SAMPLERS);
    if (set == VK_NULL_HANDLE)
      return false;
    // One write fills the eight elements of binding 0 and runs on into bindings 8 to 15.
    writes[num_writes++] = ImageWrite(set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                      m_bindings_samplers.data(), NUM_PIXEL_SHADER_SAMPLERS);
    m_descriptor_sets[GX_SAMPLERS] = set;
    m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_GX_SAMPLERS) | DIRTY_FLAG_DESCRIPTOR_SETS;
  }

  const bool uses_ssbos = UsesGXStorageBuffers();
  if (uses_ssbos &&
      ((m_dirty_flags & DIRTY_FLAG_GX_SSBO) || m_descriptor_sets[GX_SSBOS] == VK_NULL_HANDLE))
  {
    const VkDescriptorSet set = Allocate(DESCRIPTOR_SET_LAYOUT_STANDARD_SHADER_STORAGE_BUFFERS);
    if (set == VK_NULL_HANDLE)
      return false;
    // A buffer not made yet is left unwritten: a descriptor may not name a null buffer.
    if (m_ssbo_bindings[0].buffer != VK_NULL_HANDLE)
    {
      writes[num_writes++] =
          BufferWrite(set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &m_ssbo_bindings[0]);
    }
    if ((g_backend_info.bSupportsDynamicVertexLoader ||
         g_active_config.UseVSForLinePointExpand()) &&
        m_ssbo_bindings[1].buffer != VK_NULL_HANDLE)
    {
      writes[num_writes++] =
          BufferWrite(set, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &m_ssbo_bindings[1]);
    }
    m_descriptor_sets[GX_SSBOS] = set;
    m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_GX_SSBO) | DIRTY_FLAG_DESCRIPTOR_SETS;
  }

  if (num_writes > 0)
    vkUpdateDescriptorSets(g_vulkan_context->GetDevice(), num_writes, writes.data(), 0, nullptr);

  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  if (m_dirty_flags & DIRTY_FLAG_DESCRIPTOR_SETS)
  {
    // The sets are taken from the front of the array, so the uniform, sampler and storage sets
    // must keep the first three places in that order. Vulkan expects one dynamic offset for each
    // dynamic descriptor in the layout, including bindings left unwritten.
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            m_pipeline->GetVkPipelineLayout(), 0, uses_ssbos ? 3 : 2,
                            m_descriptor_sets.data(), num_ubos, m_gx_ubo_offsets.data());
    m_dirty_flags &= ~(DIRTY_FLAG_DESCRIPTOR_SETS | DIRTY_FLAG_GX_UBO_OFFSETS);
  }
  else if (m_dirty_flags & DIRTY_FLAG_GX_UBO_OFFSETS)
  {
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            m_pipeline->GetVkPipelineLayout(), 0, 1, m_descriptor_sets.data(),
                            num_ubos, m_gx_ubo_offsets.data());
    m_dirty_flags &= ~DIRTY_FLAG_GX_UBO_OFFSETS;
  }
  return true;
}

// The utility counterpart of UpdateGXDescriptorSet, with two sets: one uniform buffer, and the
// samplers together with one texel buffer. That makes at most three writes.
bool StateTracker::UpdateUtilityDescriptorSet()
{
  std::array<VkWriteDescriptorSet, 3> writes;
  u32 num_writes = 0;

  if ((m_dirty_flags & DIRTY_FLAG_UTILITY_UBO) || m_descriptor_sets[UTILITY_UBO] == VK_NULL_HANDLE)
  {
    const VkDescriptorSet set = Allocate(DESCRIPTOR_SET_LAYOUT_UTILITY_UNIFORM_BUFFER);
    if (set == VK_NULL_HANDLE)
      return false;
    if (m_utility_ubo_binding.buffer != VK_NULL_HANDLE)
    {
      writes[num_writes++] =
          BufferWrite(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, &m_utility_ubo_binding);
    }
    m_descriptor_sets[UTILITY_UBO] = set;
    m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_UTILITY_UBO) | DIRTY_FLAG_DESCRIPTOR_SETS;
  }

  if ((m_dirty_flags & DIRTY_FLAG_UTILITY_BINDINGS) ||
      m_descriptor_sets[UTILITY_SAMPLERS] == VK_NULL_HANDLE)
  {
    const VkDescriptorSet set = Allocate(DESCRIPTOR_SET_LAYOUT_UTILITY_SAMPLERS);
    if (set == VK_NULL_HANDLE)
      return false;
    // Bindings 0-7 hold one sampler each, so one write of eight runs through them.
    writes[num_writes++] = ImageWrite(set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                      m_bindings_samplers.data(), NUM_UTILITY_PIXEL_SAMPLERS);
    if (m_bindings_texel_buffers[0] != VK_NULL_HANDLE)
      writes[num_writes++] = TexelWrite(set, 8, &m_bindings_texel_buffers[0]);
    m_descriptor_sets[UTILITY_SAMPLERS] = set;
    m_dirty_flags = (m_dirty_flags & ~DIRTY_FLAG_UTILITY_BINDINGS) | DIRTY_FLAG_DESCRIPTOR_SETS;
  }

  if (num_writes > 0)
    vkUpdateDescriptorSets(g_vulkan_context->GetDevice(), num_writes, writes.data(), 0, nullptr);

  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  if (m_dirty_flags & DIRTY_FLAG_DESCRIPTOR_SETS)
  {
    // Two sets are read starting at UTILITY_UBO, so UTILITY_SAMPLERS must directly follow it in
    // the array.
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            m_pipeline->GetVkPipelineLayout(), 0, 2,
                            &m_descriptor_sets[UTILITY_UBO], 1, &m_utility_ubo_offset);
  }
  else if (m_dirty_flags & DIRTY_FLAG_UTILITY_UBO_OFFSET)
  {
    vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            m_pipeline->GetVkPipelineLayout(), 0, 1,
                            &m_descriptor_sets[UTILITY_UBO], 1, &m_utility_ubo_offset);
  }
  m_dirty_flags &= ~(DIRTY_FLAG_DESCRIPTOR_SETS | DIRTY_FLAG_UTILITY_UBO_OFFSET);
  return true;
}

// Compute keeps all its resources in a single set, so a change of any sampler, texel buffer or
// storage image makes a whole new one. If the allocation fails, the flags are untouched and the
// next dispatch tries again.
bool StateTracker::UpdateComputeDescriptorSet()
{
  if ((m_dirty_flags & DIRTY_FLAG_COMPUTE_BINDINGS) || m_descriptor_sets[COMPUTE] == VK_NULL_HANDLE)
  {
    const VkDescriptorSet set = Allocate(DESCRIPTOR_SET_LAYOUT_COMPUTE);
    if (set == VK_NULL_HANDLE)
      return false;
    std::array<VkWriteDescriptorSet, MAX_COMPUTE_WRITES> writes;
    u32 num_writes = 0;
    if (m_utility_ubo_binding.buffer != VK_NULL_HANDLE)
    {
      writes[num_writes++] =
          BufferWrite(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, &m_utility_ubo_binding);
    }
    // Bindings 1-8 and 11-18 hold one descriptor each: one write of eight runs through each run.
    writes[num_writes++] = ImageWrite(set, 1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                      m_bindings_samplers.data(), NUM_COMPUTE_SHADER_SAMPLERS);
    for (u32 i = 0; i < NUM_COMPUTE_TEXEL_BUFFERS; ++i)
    {
      // Texel buffers take bindings 9 and up, between the samplers and the storage images that
      // start at 11. An unbound one is skipped, since it has no dummy.
      if (m_bindings_texel_buffers[i] != VK_NULL_HANDLE)
        writes[num_writes++] = TexelWrite(set, 9 + i, &m_bindings_texel_buffers[i]);
    }
    writes[num_writes++] = ImageWrite(set, 11, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                      m_bindings_images.data(), NUM_COMPUTE_SHADER_SAMPLERS);
    vkUpdateDescriptorSets(g_vulkan_context->GetDevice(), num_writes, writes.data(), 0, nullptr);
    m_descriptor_sets[COMPUTE] = set;
    m_dirty_flags =
        (m_dirty_flags & ~DIRTY_FLAG_COMPUTE_BINDINGS) | DIRTY_FLAG_COMPUTE_DESCRIPTOR_SET;
  }

  if (m_dirty_flags & DIRTY_FLAG_COMPUTE_DESCRIPTOR_SET)
  {
    // Uses the shared compute layout and the compute bind point, so graphics bindings are not
    // disturbed. A change of uniform offset alone also ends up here, reusing the existing set.
    vkCmdBindDescriptorSets(g_command_buffer_mgr->GetCurrentCommandBuffer(),
                            VK_PIPELINE_BIND_POINT_COMPUTE,
                            g_object_cache->GetPipelineLayout(PIPELINE_LAYOUT_COMPUTE), 0, 1,
                            &m_descriptor_sets[COMPUTE], 1, &m_utility_ubo_offset);
    m_dirty_flags &= ~DIRTY_FLAG_COMPUTE_DESCRIPTOR_SET;
  }
  return true;
}
} // namespace Vulkan
