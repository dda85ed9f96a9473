#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"

namespace Vulkan
{
class VKFramebuffer;
class VKPipeline;
class VKShader;
class VKTexture;

// Shadows the pipeline state the video layer sets. Setters only store and raise dirty flags;
// Bind and BindCompute write fresh descriptor sets for what changed, bind them, open the render
// pass and record the dynamic state just before a draw or dispatch. GPU thread only.
class StateTracker
{
public:
  static constexpr u32 NUM_PIXEL_SHADER_SAMPLERS = 16;
  static constexpr u32 NUM_UTILITY_PIXEL_SAMPLERS = 8;
  static constexpr u32 NUM_COMPUTE_SHADER_SAMPLERS = 8;
  static constexpr u32 NUM_COMPUTE_TEXEL_BUFFERS = 2;
  static constexpr u32 NUM_GX_UNIFORM_BUFFERS = 4;

  StateTracker();
  ~StateTracker();
  StateTracker(const StateTracker&) = delete;
  StateTracker& operator=(const StateTracker&) = delete;

  static StateTracker* GetInstance();
  static bool CreateInstance();
  static void DestroyInstance();

  VKFramebuffer* GetFramebuffer() const { return m_framebuffer; }
  const VKPipeline* GetPipeline() const { return m_pipeline; }
  const VkRect2D& GetRenderArea() const { return m_framebuffer_render_area; }
  VkRenderPass GetCurrentRenderPass() const { return m_current_render_pass; }
  VkImageView GetTextureView(u32 index) const { return m_bindings_samplers[index].imageView; }
  VkImageView GetImageTextureView(u32 index) const { return m_bindings_images[index].imageView; }
  VkSampler GetSampler(u32 index) const { return m_bindings_samplers[index].sampler; }
  const VkViewport& GetViewport() const { return m_viewport; }
  const VkRect2D& GetScissor() const { return m_scissor; }

  void SetVertexBuffer(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size);
  void SetIndexBuffer(VkBuffer buffer, VkDeviceSize offset, VkIndexType type);
  void SetFramebuffer(VKFramebuffer* framebuffer);
  void SetPipeline(const VKPipeline* pipeline);
  void SetComputeShader(const VKShader* shader);
  void SetGXUniformBuffer(u32 index, VkBuffer buffer, u32 offset, u32 size);
  void SetUtilityUniformBuffer(VkBuffer buffer, u32 offset, u32 size);
  // A null view binds the dummy texture: descriptors may not name a null view.
  void SetTexture(u32 index, VkImageView view);
  void SetSampler(u32 index, VkSampler sampler);
  // A null view binds the dummy compute image.
  void SetImageTexture(u32 index, VkImageView view);
  void SetTexelBuffer(u32 index, VkBufferView view);
  void SetSSBO(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range);
  void SetViewport(const VkViewport& viewport);
  void SetScissor(const VkRect2D& scissor);

  // Rebinds the dummy texture wherever the view is bound. Sets written already keep it.
  void UnbindTexture(VkImageView view);

  // Forgets every descriptor set and raises every flag: after a submission the new command
  // buffer holds no bindings.
  void InvalidateCachedState();

  // Before every draw: false when there is nothing to draw with (no pipeline, or no descriptor
  // set could be allocated), and the draw is skipped.
  bool Bind();
  // Before every dispatch; false likewise.
  bool BindCompute();

  bool InRenderPass() const { return m_current_render_pass != VK_NULL_HANDLE; }
  // Whether the texture is the colour attachment of the render pass in progress.
  bool IsColorAttachmentOfPass(const VKTexture* texture) const;
  // A transfer out of the colour attachment of the pass in progress into the destination,
  // recorded just after the pass ends, so that copies drawn one after another into one target
  // share its pass. The transfer finds the source in TRANSFER_SRC and the destination in
  // TRANSFER_DST layout; where no destination repeats, both stay so until their next use moves
  // them (the source's framebuffer's next pass, a bind of the destination). A draw over the area a
  // waiting transfer reads ends the pass first.
  void DeferTransferFromPass(const VKTexture* destination, const VkRect2D& source_area,
                             std::function<void()> record);
  bool HasDeferredTransfer(const VKTexture* texture) const;
  bool HasDeferredTransfers() const { return !m_deferred_transfers.empty(); }
  void BeginRenderPass();
  void BeginDiscardRenderPass();
  void BeginClearRenderPass(const VkRect2D& area, const VkClearValue* clear_values,
                            u32 num_clear_values);
  void EndRenderPass();
  // Ends the pass only when it is the framebuffer's clear pass.
  void EndClearRenderPass();
  bool IsWithinRenderArea(s32 x, s32 y, u32 width, u32 height) const;

  // A clear of every attachment of the framebuffer over the area, outside a render pass, held
  // until the framebuffer's next pass, which records it first: a clear at the end of a frame
  // then shares the next frame's first pass instead of taking a pass of its own. Whatever
  // changes the layout of an attachment of that framebuffer first records the clear in a pass
  // of its own (FlushHeldClearBefore), so that nothing reads or moves the image before it.
  void HoldClear(VKFramebuffer* framebuffer, const VkRect2D& area, const VkClearValue& color,
                 const VkClearValue& depth);
  void FlushHeldClear();
  // Flushes the held clear when the texture is an attachment of its framebuffer.
  void FlushHeldClearBefore(const VKTexture* texture)
  {
    if (m_held_clear.framebuffer && IsAttachmentOfHeldClear(texture))
      FlushHeldClear();
  }
  // Drops the held clear of a framebuffer, or of an attachment, that goes away.
  void ForgetHeldClear(const VKFramebuffer* framebuffer);
  void ForgetHeldClear(const VKTexture* attachment);

private:
  enum DirtyFlag : u32
  {
    DIRTY_FLAG_GX_UBOS = (1 << 0),
    DIRTY_FLAG_GX_UBO_OFFSETS = (1 << 1),
    DIRTY_FLAG_UTILITY_UBO = (1 << 2),
    DIRTY_FLAG_UTILITY_UBO_OFFSET = (1 << 3),
    DIRTY_FLAG_GX_SAMPLERS = (1 << 4),
    DIRTY_FLAG_GX_SSBO = (1 << 5),
    DIRTY_FLAG_UTILITY_BINDINGS = (1 << 6),
    DIRTY_FLAG_COMPUTE_BINDINGS = (1 << 7),
    DIRTY_FLAG_VERTEX_BUFFER = (1 << 8),
    DIRTY_FLAG_INDEX_BUFFER = (1 << 9),
    DIRTY_FLAG_VIEWPORT = (1 << 10),
    DIRTY_FLAG_SCISSOR = (1 << 11),
    DIRTY_FLAG_PIPELINE = (1 << 12),
    DIRTY_FLAG_COMPUTE_SHADER = (1 << 13),
    DIRTY_FLAG_DESCRIPTOR_SETS = (1 << 14),
    DIRTY_FLAG_COMPUTE_DESCRIPTOR_SET = (1 << 15),

    DIRTY_FLAG_ALL_DESCRIPTORS = DIRTY_FLAG_GX_UBOS | DIRTY_FLAG_UTILITY_UBO |
                                 DIRTY_FLAG_GX_SAMPLERS | DIRTY_FLAG_GX_SSBO |
                                 DIRTY_FLAG_UTILITY_BINDINGS | DIRTY_FLAG_COMPUTE_BINDINGS,
  };

  // The six sets the tracker writes, in the order of their layouts.
  enum DescriptorSetIndex
  {
    GX_UBOS,
    GX_SAMPLERS,
    GX_SSBOS,
    UTILITY_UBO,
    UTILITY_SAMPLERS,
    COMPUTE,
    NUM_DESCRIPTOR_SETS
  };

  bool Initialize();
  void BeginPass(VkRenderPass render_pass, const VkRect2D& area, const VkClearValue* clear_values,
                 u32 num_clear_values, bool prepare);
  bool UpdateDescriptorSet();
  bool UpdateGXDescriptorSet();
  bool UpdateUtilityDescriptorSet();
  bool UpdateComputeDescriptorSet();
  bool UsesGXStorageBuffers() const;

  u32 m_dirty_flags = 0;

  VkBuffer m_vertex_buffer = VK_NULL_HANDLE;
  VkDeviceSize m_vertex_buffer_offset = 0;
  VkBuffer m_index_buffer = VK_NULL_HANDLE;
  VkDeviceSize m_index_buffer_offset = 0;
  VkIndexType m_index_type = VK_INDEX_TYPE_UINT16;

  const VKPipeline* m_pipeline = nullptr;
  const VKShader* m_compute_shader = nullptr;

  std::array<VkDescriptorBufferInfo, NUM_GX_UNIFORM_BUFFERS> m_gx_ubo_bindings = {};
  std::array<u32, NUM_GX_UNIFORM_BUFFERS> m_gx_ubo_offsets = {};
  VkDescriptorBufferInfo m_utility_ubo_binding = {};
  u32 m_utility_ubo_offset = 0;
  std::array<VkDescriptorImageInfo, NUM_PIXEL_SHADER_SAMPLERS> m_bindings_samplers = {};
  std::array<VkBufferView, NUM_COMPUTE_TEXEL_BUFFERS> m_bindings_texel_buffers = {};
  // The bounding-box buffer and the vertex buffer seen as a storage buffer.
  std::array<VkDescriptorBufferInfo, 2> m_ssbo_bindings = {};
  std::array<VkDescriptorImageInfo, NUM_COMPUTE_SHADER_SAMPLERS> m_bindings_images = {};
  std::array<VkDescriptorSet, NUM_DESCRIPTOR_SETS> m_descriptor_sets = {};

  VkViewport m_viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  VkRect2D m_scissor = {{0, 0}, {1, 1}};

  std::unique_ptr<VKTexture> m_dummy_texture;
  std::unique_ptr<VKTexture> m_dummy_compute_texture;

  struct DeferredTransfer
  {
    const VKTexture* destination;
    VkRect2D source_area;
    std::function<void()> record;
  };

  struct HeldClear
  {
    VKFramebuffer* framebuffer = nullptr;
    VkRect2D area = {};
    VkClearValue color = {};
    VkClearValue depth = {};
  };

  bool IsAttachmentOfHeldClear(const VKTexture* texture) const;
  // Begins the held clear's framebuffer's pass with the clear recorded first: a clear pass when
  // the clear covers the whole framebuffer, else a load pass with the clear inside.
  void BeginPassWithHeldClear(const HeldClear& held);
  // A clear pass over the held clear's area alone.
  void BeginHeldClearPass(const HeldClear& held);

  bool ScissorOverlapsDeferredTransfer() const;
  void RecordDeferredTransfers(const std::vector<DeferredTransfer>& transfers);

  VKFramebuffer* m_framebuffer = nullptr;
  VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
  std::vector<DeferredTransfer> m_deferred_transfers;
  VkRect2D m_framebuffer_render_area = {};
  HeldClear m_held_clear;
};
} // namespace Vulkan
