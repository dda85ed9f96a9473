#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace Vulkan
{
struct Allocation;
class StagingBuffer;

VkFormat GetVkFormatForHostTextureFormat(AbstractTextureFormat format);
// The UNORM variant of an sRGB 8-bit format; any other format unchanged.
VkFormat GetLinearFormat(VkFormat format);

// An image with its view. It knows the layout that the commands recorded so far leave it in, so
// every user transitions it through TransitionToLayout.
class VKTexture final : public AbstractTexture
{
public:
  // The last kind of compute-shader access not yet covered by a barrier.
  enum class ComputeImageLayout
  {
    Undefined,
    ReadOnly,
    WriteOnly,
    ReadWrite,
  };

  VKTexture(const TextureConfig& config, Allocation* alloc, VkImage image, std::string_view name,
            VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED,
            ComputeImageLayout compute_layout = ComputeImageLayout::Undefined);
  ~VKTexture() override;

  static std::unique_ptr<VKTexture> Create(const TextureConfig& tex_config, std::string_view name);
  // Wraps an image the texture does not own (the swap chain's).
  static std::unique_ptr<VKTexture> CreateAdopted(const TextureConfig& tex_config, VkImage image,
                                                  VkImageViewType view_type, VkImageLayout layout);

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                u32 dst_layer, u32 dst_level) override;
  void ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                          u32 level) override;
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;
  void FinishedRendering() override;

  VkImage GetImage() const { return m_image; }
  VkImageView GetView() const { return m_view; }
  VkImageLayout GetLayout() const { return m_layout; }
  VkFormat GetVkFormat() const { return GetVkFormatForHostTextureFormat(m_config.format); }
  bool IsAdopted() const { return m_alloc == nullptr; }
  // Records a layout without a barrier: for images whose old contents are thrown away.
  void OverrideImageLayout(VkImageLayout new_layout) const { m_layout = new_layout; }

  void TransitionToLayout(VkCommandBuffer command_buffer, VkImageLayout new_layout) const;
  void TransitionToLayout(VkCommandBuffer command_buffer, ComputeImageLayout new_layout) const;
  // The same on the draw buffer, with the barrier left waiting in the command buffer manager
  // until a command needs it (a render pass, a dispatch, a transfer, the submission).
  void QueueTransitionToLayout(VkImageLayout new_layout) const;
  // Orders the attachment writes of an earlier render pass before the next one.
  void PrepareForRenderPass(VkCommandBuffer command_buffer) const;

  // Depth and stencil for the combined formats, as barriers need it; views take only depth.
  VkImageAspectFlags GetImageAspectFlags() const;
  VkImageAspectFlags GetImageViewAspectFlags() const;

private:
  void TransitionToLayout(VkCommandBuffer command_buffer, VkImageLayout new_layout,
                          bool defer) const;
  bool CreateView(VkImageViewType type);
  // Ends the render pass, brings both images into transfer layouts, records, and gives the
  // source its layout back.
  void RecordTransferFrom(const VKTexture& src, const std::function<void(VkCommandBuffer)>& record);

  Allocation* m_alloc;
  VkImage m_image;
  VkImageView m_view = VK_NULL_HANDLE;
  // What the recorded commands leave the image in; changed by const users that record barriers.
  mutable VkImageLayout m_layout;
  mutable ComputeImageLayout m_compute_layout;
  mutable bool m_used_in_render_pass = false;
  std::string m_name;
};

// A host-visible buffer that stays mapped, for uploads and read-backs of texels; with a linear
// image in between for read-backs on drivers whose image-to-buffer copies of optimal images are
// broken.
class VKStagingTexture final : public AbstractStagingTexture
{
public:
  VKStagingTexture(StagingTextureType type, const TextureConfig& config,
                   std::unique_ptr<StagingBuffer> buffer, VkImage linear_image,
                   Allocation* linear_image_alloc);
  ~VKStagingTexture() override;

  static std::unique_ptr<VKStagingTexture> Create(StagingTextureType type,
                                                  const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;

  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst, const Rectangle& dst_rect,
                     u32 dst_layer, u32 dst_level) override;
  bool Map() override;
  void Unmap() override;
  void Flush() override;

  bool HasLinearImage() const { return m_linear_image != VK_NULL_HANDLE; }

private:
  void CopyFromTextureToLinearImage(const class VKTexture* src_tex, const Rectangle& src_rect,
                                    u32 src_layer, u32 src_level, const Rectangle& dst_rect);

  std::unique_ptr<StagingBuffer> m_staging_buffer;
  VkImage m_linear_image = VK_NULL_HANDLE;
  Allocation* m_linear_image_alloc = nullptr;
  u64 m_flush_fence_counter = 0;
};

// A Vulkan framebuffer over texture attachments, with the load, clear and discard render passes
// of their formats (owned by the object cache).
class VKFramebuffer final : public AbstractFramebuffer
{
public:
  VKFramebuffer(VKTexture* color_attachment, VKTexture* depth_attachment,
                std::vector<AbstractTexture*> additional_color_attachments, u32 width, u32 height,
                u32 layers, u32 samples, VkFramebuffer fb, VkRenderPass load_render_pass,
                VkRenderPass discard_render_pass, VkRenderPass clear_render_pass);
  ~VKFramebuffer() override;

  static std::unique_ptr<VKFramebuffer>
  Create(VKTexture* color_attachment, VKTexture* depth_attachment,
         std::vector<AbstractTexture*> additional_color_attachments);

  VkFramebuffer GetFB() const { return m_fb; }
  VkRect2D GetRect() const { return VkRect2D{{0, 0}, {m_width, m_height}}; }
  VkRenderPass GetLoadRenderPass() const { return m_load_render_pass; }
  VkRenderPass GetDiscardRenderPass() const { return m_discard_render_pass; }
  VkRenderPass GetClearRenderPass() const { return m_clear_render_pass; }

  void TransitionForRender();
  // Called when a render pass begins on this framebuffer.
  void PrepareForRenderPass();
  // Takes the attachments out of the texture bindings, before they are drawn into.
  void Unbind();
  void SetAndClear(const VkRect2D& rect, const VkClearValue& color_value,
                   const VkClearValue& depth_value);

private:
  VkFramebuffer m_fb;
  VkRenderPass m_load_render_pass;
  VkRenderPass m_discard_render_pass;
  VkRenderPass m_clear_render_pass;
};
} // namespace Vulkan
