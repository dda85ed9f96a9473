/*
 * Sets up a Vulkan device with the state tracker, framebuffer, shaders, pipelines and uniform
 * buffer that a draw needs, and counts the commands that then go to the driver. Once construction
 * succeeds, the global Vulkan function pointers lead to wrappers that add to one static record and
 * pass the call on to the saved driver function. Take() hands out the record and starts a new one.
 * The pointers and the record are process-wide, so two such devices must not be alive at once. The
 * destructor puts the pointers back before it submits and releases anything.
 */
#include "VulkanDrawDevice.h"

#include <mutex>

#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKPipeline.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VKStreamBuffer.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace
{
using namespace Vulkan;

// Width and height of both attachments, which must agree to share a framebuffer.
constexpr u32 SIZE = 64;
constexpr u32 UNIFORM_BUFFER_SIZE = 64 * 1024;
// Length of the range bound for each uniform block. The blocks may overlap, as the shaders here
// read no uniforms.
constexpr u32 UNIFORM_BLOCK_SIZE = 256;

// A quad from the vertex index, in one colour: no descriptor is read, so the pipelines suit any
// set layout.
constexpr const char* VERTEX_SHADER = R"(
void main()
{
  gl_Position = float4(float(gl_VertexIndex & 1) * 2.0 - 1.0,
                       float(gl_VertexIndex >> 1) * 2.0 - 1.0, 0.0, 1.0);
}
)";
constexpr const char* PIXEL_SHADER = R"(
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main()
{
  ocol0 = float4(0.25, 0.5, 0.75, 1.0);
}
)";

// The driver's commands behind the counting ones, and the counts.
struct Interposed
{
  // These pointers are null until InterposeAll() fills them, so no wrapper may run before that.
  PFN_vkCmdBindDescriptorSets bind_descriptor_sets;
  PFN_vkUpdateDescriptorSets update_descriptor_sets;
  PFN_vkAllocateDescriptorSets allocate_descriptor_sets;
  PFN_vkCmdBindPipeline bind_pipeline;
  PFN_vkCmdBindVertexBuffers bind_vertex_buffers;
  PFN_vkCmdBindIndexBuffer bind_index_buffer;
  PFN_vkCmdSetViewport set_viewport;
  PFN_vkCmdSetScissor set_scissor;
  PFN_vkCmdBeginRenderPass begin_render_pass;
  PFN_vkCmdEndRenderPass end_render_pass;
  PFN_vkCmdClearAttachments clear_attachments;
  PFN_vkCmdDraw draw;
  PFN_vkCmdDrawIndexed draw_indexed;
  PFN_vkCmdDispatch dispatch;
  PFN_vkCmdPipelineBarrier pipeline_barrier;
  // While set, descriptor set allocations fail without reaching the driver.
  bool fail_allocations = false;
  RecordedCommands counts;
};
// Static because the wrappers have Vulkan's own signatures, which leave no room for a context
// argument. The counters are plain fields, so the wrappers expect to be entered by one thread at a
// time.
Interposed s_real;

VKAPI_ATTR void VKAPI_CALL BindDescriptorSets(VkCommandBuffer cb, VkPipelineBindPoint point,
                                              VkPipelineLayout layout, u32 first, u32 count,
                                              const VkDescriptorSet* sets, u32 offset_count,
                                              const u32* offsets)
{
  ++s_real.counts.bind_descriptor_sets;
  // Keeps the number of sets of each call, so that a bind of several sets can be told from several
  // binds of one.
  s_real.counts.bound_set_counts.push_back(count);
  s_real.bind_descriptor_sets(cb, point, layout, first, count, sets, offset_count, offsets);
}

VKAPI_ATTR void VKAPI_CALL UpdateDescriptorSets(VkDevice device, u32 write_count,
                                                const VkWriteDescriptorSet* writes, u32 copy_count,
                                                const VkCopyDescriptorSet* copies)
{
  ++s_real.counts.update_descriptor_sets;
  // One call can carry many writes, so calls and writes are counted apart: a single update of
  // three descriptors adds 1 and 3.
  s_real.counts.descriptor_writes += write_count;
  s_real.update_descriptor_sets(device, write_count, writes, copy_count, copies);
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateDescriptorSets(VkDevice device,
                                                      const VkDescriptorSetAllocateInfo* info,
                                                      VkDescriptorSet* sets)
{
  // Returns the result Vulkan gives for an exhausted pool, and leaves the caller's sets unwritten.
  if (s_real.fail_allocations)
    return VK_ERROR_OUT_OF_POOL_MEMORY;
  return s_real.allocate_descriptor_sets(device, info, sets);
}

VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer cb, VkPipelineBindPoint point,
                                        VkPipeline pipeline)
{
  ++s_real.counts.bind_pipeline;
  s_real.bind_pipeline(cb, point, pipeline);
}

VKAPI_ATTR void VKAPI_CALL BindVertexBuffers(VkCommandBuffer cb, u32 first, u32 count,
                                             const VkBuffer* buffers, const VkDeviceSize* offsets)
{
  ++s_real.counts.bind_vertex_buffers;
  s_real.bind_vertex_buffers(cb, first, count, buffers, offsets);
}

VKAPI_ATTR void VKAPI_CALL BindIndexBuffer(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                           VkIndexType type)
{
  ++s_real.counts.bind_index_buffer;
  s_real.bind_index_buffer(cb, buffer, offset, type);
}

VKAPI_ATTR void VKAPI_CALL SetViewport(VkCommandBuffer cb, u32 first, u32 count,
                                       const VkViewport* viewports)
{
  ++s_real.counts.set_viewport;
  s_real.set_viewport(cb, first, count, viewports);
}

VKAPI_ATTR void VKAPI_CALL SetScissor(VkCommandBuffer cb, u32 first, u32 count,
                                      const VkRect2D* scissors)
{
  ++s_real.counts.set_scissor;
  s_real.set_scissor(cb, first, count, scissors);
}

VKAPI_ATTR void VKAPI_CALL BeginRenderPass(VkCommandBuffer cb, const VkRenderPassBeginInfo* info,
                                           VkSubpassContents contents)
{
  ++s_real.counts.begin_render_pass;
  // Copied out, because info need not outlive the call. Each pass overwrites these three fields,
  // so they describe the latest one.
  s_real.counts.last_render_pass = info->renderPass;
  s_real.counts.last_render_area = info->renderArea;
  s_real.counts.clear_value_count = info->clearValueCount;
  s_real.begin_render_pass(cb, info, contents);
}

VKAPI_ATTR void VKAPI_CALL EndRenderPass(VkCommandBuffer cb)
{
  ++s_real.counts.end_render_pass;
  s_real.end_render_pass(cb);
}

VKAPI_ATTR void VKAPI_CALL ClearAttachments(VkCommandBuffer cb, u32 count,
                                            const VkClearAttachment* attachments, u32 rect_count,
                                            const VkClearRect* rects)
{
  ++s_real.counts.clear_attachments;
  // Replaces the earlier list, so it holds the attachments of the latest clear, copied while the
  // caller's array is still valid.
  s_real.counts.last_clears.assign(attachments, attachments + count);
  s_real.clear_attachments(cb, count, attachments, rect_count, rects);
}

VKAPI_ATTR void VKAPI_CALL Draw(VkCommandBuffer cb, u32 vertices, u32 instances, u32 first,
                                u32 first_instance)
{
  ++s_real.counts.draw;
  s_real.draw(cb, vertices, instances, first, first_instance);
}

VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer cb, u32 indices, u32 instances, u32 first,
                                       s32 vertex_offset, u32 first_instance)
{
  ++s_real.counts.draw_indexed;
  s_real.draw_indexed(cb, indices, instances, first, vertex_offset, first_instance);
}

VKAPI_ATTR void VKAPI_CALL Dispatch(VkCommandBuffer cb, u32 x, u32 y, u32 z)
{
  ++s_real.counts.dispatch;
  s_real.dispatch(cb, x, y, z);
}

VKAPI_ATTR void VKAPI_CALL PipelineBarrier(VkCommandBuffer cb, VkPipelineStageFlags src,
                                           VkPipelineStageFlags dst, VkDependencyFlags flags,
                                           u32 memory_count, const VkMemoryBarrier* memory,
                                           u32 buffer_count, const VkBufferMemoryBarrier* buffers,
                                           u32 image_count, const VkImageMemoryBarrier* images)
{
  ++s_real.counts.pipeline_barrier;
  s_real.pipeline_barrier(cb, src, dst, flags, memory_count, memory, buffer_count, buffers,
                          image_count, images);
}

// The one template parameter has to be deduced alike from all three arguments, so a wrapper whose
// signature differs from the Vulkan function's does not compile.
template <typename Pointer> void Interpose(Pointer& slot, Pointer& saved, Pointer replacement)
{
  // Saved before the slot is overwritten, or the wrapper would end up calling itself.
  saved = slot;
  slot = replacement;
}

void InterposeAll()
{
  // Comes first, since it also clears the saved pointers; it resets the counts and the failure
  // switch as well. A second run without RestoreAll() between would save the wrappers as the
  // driver's functions, and each call would then recurse without end.
  s_real = Interposed{};
  Interpose(vkCmdBindDescriptorSets, s_real.bind_descriptor_sets, BindDescriptorSets);
  Interpose(vkUpdateDescriptorSets, s_real.update_descriptor_sets, UpdateDescriptorSets);
  Interpose(vkAllocateDescriptorSets, s_real.allocate_descriptor_sets, AllocateDescriptorSets);
  Interpose(vkCmdBindPipeline, s_real.bind_pipeline, BindPipeline);
  Interpose(vkCmdBindVertexBuffers, s_real.bind_vertex_buffers, BindVertexBuffers);
  Interpose(vkCmdBindIndexBuffer, s_real.bind_index_buffer, BindIndexBuffer);
  Interpose(vkCmdSetViewport, s_real.set_viewport, SetViewport);
  Interpose(vkCmdSetScissor, s_real.set_scissor, SetScissor);
  Interpose(vkCmdBeginRenderPass, s_real.begin_render_pass, BeginRenderPass);
  Interpose(vkCmdEndRenderPass, s_real.end_render_pass, EndRenderPass);
  Interpose(vkCmdClearAttachments, s_real.clear_attachments, ClearAttachments);
  Interpose(vkCmdDraw, s_real.draw, Draw);
  Interpose(vkCmdDrawIndexed, s_real.draw_indexed, DrawIndexed);
  Interpose(vkCmdDispatch, s_real.dispatch, Dispatch);
  Interpose(vkCmdPipelineBarrier, s_real.pipeline_barrier, PipelineBarrier);
}

// The unloading of the library clears every pointer, so only the counting ones need undoing
// when the device lives on.
void RestoreAll()
{
  // Mirrors InterposeAll() line by line: a command added there needs its line here too.
  vkCmdBindDescriptorSets = s_real.bind_descriptor_sets;
  vkUpdateDescriptorSets = s_real.update_descriptor_sets;
  vkAllocateDescriptorSets = s_real.allocate_descriptor_sets;
  vkCmdBindPipeline = s_real.bind_pipeline;
  vkCmdBindVertexBuffers = s_real.bind_vertex_buffers;
  vkCmdBindIndexBuffer = s_real.bind_index_buffer;
  vkCmdSetViewport = s_real.set_viewport;
  vkCmdSetScissor = s_real.set_scissor;
  vkCmdBeginRenderPass = s_real.begin_render_pass;
  vkCmdEndRenderPass = s_real.end_render_pass;
  vkCmdClearAttachments = s_real.clear_attachments;
  vkCmdDraw = s_real.draw;
  vkCmdDrawIndexed = s_real.draw_indexed;
  vkCmdDispatch = s_real.dispatch;
  vkCmdPipelineBarrier = s_real.pipeline_barrier;
}

// The callers choose just the usage and the blending; the rest of the state is shared, so the two
// GX pipelines differ in blend_enable alone.
std::unique_ptr<VKPipeline> MakePipeline(const AbstractShader* vs, const AbstractShader* ps,
                                         AbstractPipelineUsage usage, bool blend)
{
  AbstractPipelineConfig config;
  config.vertex_shader = vs;
  config.pixel_shader = ps;
  // The strip suits the vertex shader: indices 0 to 3 give (-1, -1), (1, -1), (-1, 1) and (1, 1),
  // two triangles that cover the target. Without culling their winding does not matter.
  config.rasterization_state =
      RenderState::GetNoCullRasterizationState(PrimitiveType::TriangleStrip);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.blending_state.blend_enable = blend;
  config.framebuffer_state = RenderState::GetRGBA8FramebufferState();
  // Must match the formats of m_color and m_depth, since Vulkan requires a pipeline to be
  // compatible with the render pass it draws in.
  config.framebuffer_state.depth_texture_format = static_cast<u32>(AbstractTextureFormat::D32F);
  config.usage = usage;
  return VKPipeline::Create(config);
}
} // namespace

VulkanDrawDevice::VulkanDrawDevice()
{
  // Each step that fails records what failed and returns before m_ok is set, which tells the
  // destructor that the pointers were not replaced.
  if (!m_device.Ok())
  {
    m_error = m_device.Error();
    return;
  }
  if (!StateTracker::CreateInstance())
  {
    m_error = "StateTracker::CreateInstance";
    return;
  }
  m_uniforms = StreamBuffer::Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, UNIFORM_BUFFER_SIZE);
  m_color = VKTexture::Create(TextureConfig(SIZE, SIZE, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                            AbstractTextureFlag_RenderTarget,
                                            AbstractTextureType::Texture_2DArray),
                              "colour");
  m_depth = VKTexture::Create(TextureConfig(SIZE, SIZE, 1, 1, 1, AbstractTextureFormat::D32F,
                                            AbstractTextureFlag_RenderTarget,
                                            AbstractTextureType::Texture_2DArray),
                              "depth");
  // Checked before the framebuffer is made from the two textures.
  if (!m_uniforms || !m_color || !m_depth)
  {
    m_error = "resources";
    return;
  }
  m_framebuffer = VKFramebuffer::Create(m_color.get(), m_depth.get(), {});
  m_vertex_shader = VKShader::CreateFromSource(ShaderStage::Vertex, VERTEX_SHADER, nullptr, "vs");
  m_pixel_shader = VKShader::CreateFromSource(ShaderStage::Pixel, PIXEL_SHADER, nullptr, "ps");
  if (!m_framebuffer || !m_vertex_shader || !m_pixel_shader)
  {
    m_error = "framebuffer or shaders";
    return;
  }
  for (int i = 0; i < 2; ++i)
    m_gx[i] = MakePipeline(m_vertex_shader.get(), m_pixel_shader.get(), AbstractPipelineUsage::GX,
                           i == 1);
  m_utility = MakePipeline(m_vertex_shader.get(), m_pixel_shader.get(),
                           AbstractPipelineUsage::Utility, false);
  if (!m_gx[0] || !m_gx[1] || !m_utility)
  {
    m_error = "pipelines";
    return;
  }
  // Left until last, so that the commands of the setup are not counted and a failed setup leaves
  // the global pointers alone.
  InterposeAll();
  m_ok = true;
}

VulkanDrawDevice::~VulkanDrawDevice()
{
  // Done first, so that the commands below go straight to the driver. After a failed setup there
  // is nothing saved to put back.
  if (m_ok)
    RestoreAll();
  // Either may be absent when the setup stopped early.
  if (g_command_buffer_mgr && StateTracker::GetInstance())
  {
    // Vulkan does not allow a command buffer to be ended inside a render pass, so an open one is
    // closed before the submission.
    StateTracker::GetInstance()->EndRenderPass();
    g_command_buffer_mgr->SubmitCommandBuffer(false, true);
  }
  m_utility.reset();
  m_gx[0].reset();
  m_gx[1].reset();
  // Released before the two textures it was made from.
  m_framebuffer.reset();
  m_color.reset();
  m_depth.reset();
  m_uniforms.reset();
  StateTracker::DestroyInstance();
}

RecordedCommands VulkanDrawDevice::Take()
{
  RecordedCommands counts = std::move(s_real.counts);
  // Moving empties the vectors at best and leaves the plain counters as they were, so a fresh
  // record is assigned to bring them back to zero.
  s_real.counts = RecordedCommands{};
  return counts;
}

void VulkanDrawDevice::FailDescriptorAllocations(bool fail)
{
  // Stays in force until it is called with false; Take() does not reset it.
  s_real.fail_allocations = fail;
}

void VulkanDrawDevice::BindUniformBuffers(u32 gx_offset)
{
  // gx_offset moves the GX blocks together while the utility block stays at 0, so a caller can
  // change one kind of binding without the other. An offset of 256 binds bytes 256 to 511. It must
  // be a multiple of the device's minUniformBufferOffsetAlignment and leave UNIFORM_BLOCK_SIZE
  // bytes before the end of the buffer.
  StateTracker* tracker = StateTracker::GetInstance();
  for (u32 i = 0; i < StateTracker::NUM_GX_UNIFORM_BUFFERS; ++i)
    tracker->SetGXUniformBuffer(i, m_uniforms->GetBuffer(), gx_offset, UNIFORM_BLOCK_SIZE);
  tracker->SetUtilityUniformBuffer(m_uniforms->GetBuffer(), 0, UNIFORM_BLOCK_SIZE);
}
