/*
 * Puts Vulkan images and buffers behind the renderer's texture, staging texture and framebuffer
 * interfaces, and records their uploads, copies, resolves and layout changes. A texture remembers
 * the layout its image will have once the commands recorded so far have run, and the next use
 * builds its barrier from that, so layout changes must go through the transition methods. Barriers
 * for the draw command buffer gather in the command buffer manager and must be flushed before a
 * command that relies on them. Staging textures note the fence counter of their last copy, and
 * Flush waits on it before the CPU touches the memory.
 */
#include "VideoBackends/Vulkan/VKTexture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <utility>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/StagingBuffer.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKGfx.h"
#include "VideoBackends/Vulkan/VKStreamBuffer.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Vulkan
{
namespace
{
// Uploads above this go through a staging buffer of their own instead of the upload ring.
constexpr std::size_t kLargeUploadSize = 0x400000;

// GetVkFormatForHostTextureFormat uses the enumerator's value as an index, so the order must
// follow AbstractTextureFormat: value 0 gives R8G8B8A8 and value 4 gives BC1. If an entry were
// dropped while the size stayed 15, the last slot would silently become VK_FORMAT_UNDEFINED, which
// is zero.
constexpr std::array<VkFormat, 15> kHostFormats = {
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_A2B10G10R10_UNORM_PACK32,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_D16_UNORM,
    VK_FORMAT_D24_UNORM_S8_UINT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
    VK_FORMAT_UNDEFINED,
};

// One half of a barrier: the memory accesses and the pipeline stages that must come before it, or
// that must wait for it.
struct BarrierSide
{
  VkAccessFlags access;
  VkPipelineStageFlags stage;
};

// Derives the first half of a barrier from the layout the image is leaving, on the assumption that
// the layout tells how the image was last used. Compute use is the exception, because GENERAL says
// nothing about it, and TransitionToLayout handles that through ComputeSide.
BarrierSide SourceSide(VkImageLayout layout)
{
  switch (layout)
  {
  case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
    return {VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
    return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT};
  case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
    return {VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
  case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
    return {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
    return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  case VK_IMAGE_LAYOUT_PREINITIALIZED:
    // A preinitialized image was filled by the CPU, so the host's writes are what the GPU must
    // wait for.
    return {VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT};
  default:
    // Here there is no access to make visible; an UNDEFINED image, for one, has no contents to
    // preserve.
    return {0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
  }
}

// The second half, from the layout being entered. For attachment, sampling and transfer layouts
// the same accesses and stages apply on both sides, so SourceSide supplies them.
BarrierSide DestinationSide(VkImageLayout layout)
{
  switch (layout)
  {
  case VK_IMAGE_LAYOUT_UNDEFINED:
  // Nothing later in the command buffer reads an image that is handed to the presentation engine,
  // so there is no access to wait for.
  case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
    return {0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
  case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
  case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
  case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
  case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
  case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
    return SourceSide(layout);
  default:
    return {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
  }
}

// Gives the shader accesses of a compute use: ReadOnly yields read, WriteOnly yields write and
// ReadWrite yields both. Any other value yields no access, still at the compute stage.
BarrierSide ComputeSide(VKTexture::ComputeImageLayout layout)
{
  using Layout = VKTexture::ComputeImageLayout;
  VkAccessFlags access = 0;
  if (layout == Layout::ReadOnly || layout == Layout::ReadWrite)
    access |= VK_ACCESS_SHADER_READ_BIT;
  if (layout == Layout::WriteOnly || layout == Layout::ReadWrite)
    access |= VK_ACCESS_SHADER_WRITE_BIT;
  return {access, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT};
}

// Barriers of the draw buffer join the manager's waiting ones, recorded with them at once or,
// deferred, before the next command that needs them; those of the init buffer are recorded.
void ImageBarrier(VkCommandBuffer command_buffer, VkImage image, VkImageAspectFlags aspect,
                  VkImageLayout old_layout, VkImageLayout new_layout, const BarrierSide& src,
                  const BarrierSide& dst, bool defer = false, u32 levels = VK_REMAINING_MIP_LEVELS,
                  u32 layers = VK_REMAINING_ARRAY_LAYERS)
{
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = src.access;
  barrier.dstAccessMask = dst.access;
  barrier.oldLayout = old_layout;
  barrier.newLayout = new_layout;
  // The image stays with the same queue family, so no ownership transfer is requested.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  // By default the range covers every level and layer, because a texture tracks a single layout
  // for its whole image. A barrier over fewer levels would make that one value wrong for the rest.
  barrier.subresourceRange = {aspect, 0, levels, 0, layers};
  if (command_buffer != g_command_buffer_mgr->GetCurrentCommandBuffer())
  {
    vkCmdPipelineBarrier(command_buffer, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1,
                         &barrier);
    return;
  }
  // The manager gathers these so that several layout changes can go into one command. The flush
  // below records all that are waiting, not just this one.
  g_command_buffer_mgr->QueueImageBarrier(barrier, src.stage, dst.stage);
  if (!defer)
    g_command_buffer_mgr->FlushImageBarriers();
}

void EndRenderPass()
{
  // Without a state tracker there is no render pass to end.
  if (StateTracker* tracker = StateTracker::GetInstance())
    tracker->EndRenderPass();
}

// Copy aspect for buffer/image copies: depth for the depth formats, colour otherwise.
VkImageAspectFlags CopyAspect(AbstractTextureFormat format)
{
  return AbstractTexture::IsDepthFormat(format) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Within budget, in device memory where possible. The allocator takes no priorities (render
// targets and compute images would ask for the highest).
bool AllocateImage(const VkImageCreateInfo& image_info, VkImage* image, Allocation** alloc)
{
  AllocationCreateInfo alloc_info;
  alloc_info.flags = ALLOCATION_CREATE_WITHIN_BUDGET;
  alloc_info.usage = MemoryUsage::AutoPreferDevice;
  if (const VkResult res =
          g_vulkan_context->GetMemoryAllocator()->CreateImage(image_info, alloc_info, image, alloc);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vmaCreateImage failed: ");
    return false;
  }
  return true;
}

// The right and bottom edges are exclusive, so a right edge of 64 fits a width of 64. The signed
// checks come first because a negative edge cast to u32 would be huge; once left is at least 0 and
// right is no smaller, the casts are exact. An empty rectangle passes.
bool RectWithin(const Rectangle& rect, u32 width, u32 height)
{
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         static_cast<u32>(rect.right) <= width && static_cast<u32>(rect.bottom) <= height;
}

// Whether the rectangle lies within the level of the texture, and the layer exists.
bool WithinLevel(const AbstractTexture& texture, const Rectangle& rect, u32 layer, u32 level)
{
  // The level is checked before it is used as a shift count. A level's size halves and rounds down
  // but never falls below 1: a width of 5 gives 2 at level 1 and 1 at level 3, where the shift
  // alone would give 0.
  return level < texture.GetLevels() && layer < texture.GetLayers() &&
         RectWithin(rect, std::max(1u, texture.GetWidth() >> level),
                    std::max(1u, texture.GetHeight() >> level));
}

bool SameSize(const Rectangle& a, const Rectangle& b)
{
  return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}
} // namespace

VkFormat GetVkFormatForHostTextureFormat(AbstractTextureFormat format)
{
  const auto index = static_cast<std::size_t>(format);
  // A value of 15 or more has no entry. After the alert an ordinary colour format is returned, so
  // callers always get something they can pass on.
  if (index >= kHostFormats.size())
  {
    PanicAlertFmt("Unhandled texture format.");
    return VK_FORMAT_R8G8B8A8_UNORM;
  }
  return kHostFormats[index];
}

// Maps sRGB formats to the UNORM format with the same memory layout, so values are stored without
// gamma conversion. Formats not listed, including those already linear, come back unchanged.
VkFormat GetLinearFormat(VkFormat format)
{
  switch (format)
  {
  case VK_FORMAT_R8_SRGB:
    return VK_FORMAT_R8_UNORM;
  case VK_FORMAT_R8G8_SRGB:
    return VK_FORMAT_R8G8_UNORM;
  case VK_FORMAT_R8G8B8_SRGB:
    return VK_FORMAT_R8G8B8_UNORM;
  case VK_FORMAT_B8G8R8_SRGB:
    return VK_FORMAT_B8G8R8_UNORM;
  case VK_FORMAT_R8G8B8A8_SRGB:
    return VK_FORMAT_R8G8B8A8_UNORM;
  case VK_FORMAT_B8G8R8A8_SRGB:
    return VK_FORMAT_B8G8R8A8_UNORM;
  default:
    return format;
  }
}

// Whether an allocation is passed decides ownership: with one, the destructor releases the image;
// with a null one, the image belongs to someone else and only the view is released.
VKTexture::VKTexture(const TextureConfig& config, Allocation* alloc, VkImage image,
                     std::string_view name, VkImageLayout layout, ComputeImageLayout compute_layout)
    : AbstractTexture(config), m_alloc(alloc), m_image(image), m_layout(layout),
      m_compute_layout(compute_layout), m_name(name)
{
  // Naming is a debugging aid and its entry point comes from an extension, so it is skipped when
  // the backend does not offer it.
  if (!m_name.empty() && g_backend_info.bSupportsSettingObjectNames)
  {
    VkDebugUtilsObjectNameInfoEXT name_info{};
    name_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    name_info.objectType = VK_OBJECT_TYPE_IMAGE;
    name_info.objectHandle = reinterpret_cast<u64>(image);
    name_info.pObjectName = m_name.c_str();
    vkSetDebugUtilsObjectNameEXT(g_vulkan_context->GetDevice(), &name_info);
  }
}

VKTexture::~VKTexture()
{
  // The tracker may hold this object's address or its view, so it has to let go of them before the
  // object disappears.
  if (StateTracker* tracker = StateTracker::GetInstance())
  {
    // A transfer waiting for the pass's end is recorded while the image still exists.
    if (tracker->HasDeferredTransfer(this))
      tracker->EndRenderPass();
    tracker->ForgetHeldClear(this);
    tracker->UnbindTexture(m_view);
  }
  // Command buffers already recorded may still use the view and the image, so both are handed to
  // the manager for destruction later.
  if (m_view != VK_NULL_HANDLE)
    g_command_buffer_mgr->DeferImageViewDestruction(m_view);
  if (m_alloc)
    g_command_buffer_mgr->DeferImageDestruction(m_image, m_alloc);
  else if (g_command_buffer_mgr)
    g_command_buffer_mgr->FlushImageBarriers(); // The owner may destroy the image at once.
}

// Creates the image and its view. Any texture can be copied from, copied into and sampled; use as
// a render target or from a compute shader has to be asked for in the config, because usage flags
// are fixed when an image is created.
std::unique_ptr<VKTexture> VKTexture::Create(const TextureConfig& tex_config, std::string_view name)
{
  const bool is_depth = IsDepthFormat(tex_config.format);
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                            VK_IMAGE_USAGE_SAMPLED_BIT;
  if (tex_config.IsRenderTarget())
  {
    usage |= is_depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                      : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  if (tex_config.IsComputeImage())
    usage |= VK_IMAGE_USAGE_STORAGE_BIT;

  VkImageViewType view_type;
  switch (tex_config.type)
  {
  case AbstractTextureType::Texture_2DArray:
    view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    break;
  case AbstractTextureType::Texture_2D:
    view_type = VK_IMAGE_VIEW_TYPE_2D;
    break;
  case AbstractTextureType::Texture_CubeMap:
    view_type = VK_IMAGE_VIEW_TYPE_CUBE;
    break;
  default:
    // Checked before anything is created, so nothing is left behind.
    PanicAlertFmt("Unhandled texture type.");
    return nullptr;
  }

  VkImageCreateInfo image_info{};
  image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  // Vulkan allows a cube view only on an image created with this flag.
  if (tex_config.type == AbstractTextureType::Texture_CubeMap)
    image_info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  image_info.imageType = VK_IMAGE_TYPE_2D;
  image_info.format = GetVkFormatForHostTextureFormat(tex_config.format);
  image_info.extent = {tex_config.width, tex_config.height, 1};
  image_info.mipLevels = tex_config.levels;
  image_info.arrayLayers = tex_config.layers;
  // The Vulkan sample bits have the value of the count they stand for, so 4 samples is
  // VK_SAMPLE_COUNT_4_BIT without any lookup.
  image_info.samples = static_cast<VkSampleCountFlagBits>(tex_config.samples);
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  image_info.usage = usage;
  image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  VkImage image = VK_NULL_HANDLE;
  Allocation* alloc = nullptr;
  if (!AllocateImage(image_info, &image, &alloc))
    return nullptr;

  // From here the texture owns the image and its memory, so if the view fails, dropping the
  // texture releases both.
  auto texture = std::make_unique<VKTexture>(tex_config, alloc, image, name);
  if (!texture->CreateView(view_type))
    return nullptr;
  return texture;
}

// Wraps an image that someone else owns, such as one of a swap chain. The layout passed must be
// the one the image is in, since the first barrier is built from it.
std::unique_ptr<VKTexture> VKTexture::CreateAdopted(const TextureConfig& tex_config, VkImage image,
                                                    VkImageViewType view_type, VkImageLayout layout)
{
  auto texture = std::make_unique<VKTexture>(tex_config, nullptr, image, "", layout);
  if (!texture->CreateView(view_type))
    return nullptr;
  return texture;
}

bool VKTexture::CreateView(VkImageViewType type)
{
  VkImageViewCreateInfo view_info{};
  view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view_info.image = m_image;
  view_info.viewType = type;
  view_info.format = GetVkFormat();
  view_info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                          VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
  // The view spans all levels and layers, so one view serves both for sampling and as a
  // framebuffer attachment.
  view_info.subresourceRange = {GetImageViewAspectFlags(), 0, GetLevels(), 0, GetLayers()};
  if (const VkResult res =
          vkCreateImageView(g_vulkan_context->GetDevice(), &view_info, nullptr, &m_view);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateImageView failed: ");
    // Reset so that the destructor does not hand over a handle from a failed call.
    m_view = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// The aspects for barriers: a layout change on a combined depth and stencil image has to name
// both. Views use GetImageViewAspectFlags instead.
VkImageAspectFlags VKTexture::GetImageAspectFlags() const
{
  switch (m_config.format)
  {
  case AbstractTextureFormat::D16:
  case AbstractTextureFormat::D32F:
    return VK_IMAGE_ASPECT_DEPTH_BIT;
  case AbstractTextureFormat::D24_S8:
  case AbstractTextureFormat::D32F_S8:
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  default:
    return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// A view used for sampling may name only one of depth and stencil, so D24_S8 gives depth here
// while GetImageAspectFlags gives both.
VkImageAspectFlags VKTexture::GetImageViewAspectFlags() const
{
  return IsDepthFormat(m_config.format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

void VKTexture::TransitionToLayout(VkCommandBuffer command_buffer, VkImageLayout new_layout) const
{
  TransitionToLayout(command_buffer, new_layout, false);
}

// Leaves the barrier waiting so it can share a command with others. The layout counts as changed
// at once, so whoever records the next dependent command must flush first.
void VKTexture::QueueTransitionToLayout(VkImageLayout new_layout) const
{
  TransitionToLayout(g_command_buffer_mgr->GetCurrentCommandBuffer(), new_layout, true);
}

void VKTexture::TransitionToLayout(VkCommandBuffer command_buffer, VkImageLayout new_layout,
                                   bool defer) const
{
  // No layout change, no barrier. An earlier barrier into this same layout may still be waiting,
  // which is why the transfer code flushes even after a transition that did nothing.
  if (m_layout == new_layout)
    return;
  // A clear held for the framebuffer this is drawn into lands before the image moves.
  if (StateTracker* tracker = StateTracker::GetInstance())
    tracker->FlushHeldClearBefore(this);
  // The barrier made here already orders later drawing after earlier work, so the next render pass
  // needs none of its own from PrepareForRenderPass.
  m_used_in_render_pass = false;

  BarrierSide src = SourceSide(m_layout);
  BarrierSide dst = DestinationSide(new_layout);
  // Presenting must wait for whatever wrote the image last, whichever stage that was.
  if (new_layout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
    src.stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  // After a compute use the layout alone does not tell which stage touched the image, so the first
  // half of the barrier comes from the recorded compute access. Clearing that record puts the
  // texture back under ordinary layout tracking.
  if (m_compute_layout != ComputeImageLayout::Undefined)
  {
    src = ComputeSide(m_compute_layout);
    m_compute_layout = ComputeImageLayout::Undefined;
  }
  ImageBarrier(command_buffer, m_image, GetImageAspectFlags(), m_layout, new_layout, src, dst,
               defer);
  // Changed as the barrier is recorded, not when the GPU runs it, so transitions have to be
  // recorded in the order they will run. The method is const because the source of a copy, itself
  // const, needs its layout moved too.
  m_layout = new_layout;
}

void VKTexture::TransitionToLayout(VkCommandBuffer command_buffer,
                                   ComputeImageLayout new_layout) const
{
  ASSERT(new_layout != ComputeImageLayout::Undefined);
  if (new_layout == ComputeImageLayout::Undefined || m_compute_layout == new_layout)
    return;
  if (StateTracker* tracker = StateTracker::GetInstance())
    tracker->FlushHeldClearBefore(this);
  m_used_in_render_pass = false;

  // Shaders write storage images in GENERAL, while an image that is only read can use the layout
  // meant for sampling. Both layout members are set below, so a later ordinary transition knows
  // that compute used the image.
  const VkImageLayout image_layout = new_layout == ComputeImageLayout::ReadOnly
                                         ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                         : VK_IMAGE_LAYOUT_GENERAL;
  ImageBarrier(command_buffer, m_image, GetImageAspectFlags(), m_layout, image_layout,
               SourceSide(m_layout), ComputeSide(new_layout));
  m_layout = image_layout;
  m_compute_layout = new_layout;
}

// Orders one render pass after another on the same attachment when the layout does not change
// between them. After a layout change the first pass only sets the flag, because the transition's
// barrier covers it; the second and later passes queue a barrier, until the next transition clears
// the flag.
void VKTexture::PrepareForRenderPass(VkCommandBuffer command_buffer) const
{
  ASSERT(m_layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL ||
         m_layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  if (!m_used_in_render_pass)
  {
    m_used_in_render_pass = true;
    return;
  }

  BarrierSide src;
  BarrierSide dst;
  if (IsDepthFormat(m_config.format))
  {
    // Only the write access is listed on this side, because earlier reads leave nothing in caches
    // that has to be made visible. Depth writes can happen as late as the late tests, and the next
    // pass first touches depth in the early tests.
    src = {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT};
    dst = {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT};
  }
  else
  {
    src = {VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    // Blending and loading the old contents read the attachment, so reads have to wait as well as
    // writes.
    dst = {VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  }
  // Recorded with the render pass that needs it.
  ImageBarrier(command_buffer, m_image, GetImageAspectFlags(), m_layout, m_layout, src, dst, true);
}

// Copies without scaling: the size comes from the source rectangle, and the destination rectangle
// supplies only the position, apart from the size check below. The work is recorded at once or
// left to the end of the current render pass.
void VKTexture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                         u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                         u32 dst_layer, u32 dst_level)
{
  const VKTexture* src_texture = static_cast<const VKTexture*>(src);
  const bool src_ok = static_cast<u32>(src_rect.GetWidth()) <= src->GetWidth() &&
                      static_cast<u32>(src_rect.GetHeight()) <= src->GetHeight();
  const bool dst_ok = static_cast<u32>(dst_rect.GetWidth()) <= GetWidth() &&
                      static_cast<u32>(dst_rect.GetHeight()) <= GetHeight();
  ASSERT_MSG(VIDEO, src_ok, "Source rect is too large for CopyRectangleFromTexture");
  ASSERT_MSG(VIDEO, dst_ok, "Dest rect is too large for CopyRectangleFromTexture");
  // A copy outside either image is refused rather than recorded: the source rectangle at its
  // place, and its size at the destination's place, must lie within the levels and layers.
  const Rectangle dst_extent{dst_rect.left, dst_rect.top, dst_rect.left + src_rect.GetWidth(),
                             dst_rect.top + src_rect.GetHeight()};
  if (!src_ok || !dst_ok || !WithinLevel(*src, src_rect, src_layer, src_level) ||
      !WithinLevel(*this, dst_extent, dst_layer, dst_level))
  {
    ERROR_LOG_FMT(VIDEO, "Texture copy outside the source or the destination refused");
    return;
  }

  VkImageCopy copy{};
  copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, src_level, src_layer, 1};
  copy.srcOffset = {src_rect.left, src_rect.top, 0};
  copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dst_level, dst_layer, 1};
  copy.dstOffset = {dst_rect.left, dst_rect.top, 0};
  // One extent serves both sides, which is why the destination was checked with the source's size.
  copy.extent = {static_cast<u32>(src_rect.GetWidth()), static_cast<u32>(src_rect.GetHeight()), 1};
  // The region is captured by value because this may run after the call has returned. The textures
  // are captured by address, so they must outlive the wait; the destination's destructor ends the
  // pass if a transfer into it is still waiting.
  const auto record = [this, src_texture, copy]
  {
    RecordTransferFrom(*src_texture,
                       [&](VkCommandBuffer command_buffer)
                       {
                         vkCmdCopyImage(command_buffer, src_texture->GetImage(),
                                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_image,
                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
                       });
  };

  // A copy out of the target being drawn waits for the end of its pass rather than ending it, so
  // copies drawn one after another into one target and copied out share a pass.
  StateTracker* const tracker = StateTracker::GetInstance();
  if (tracker && tracker->IsColorAttachmentOfPass(src_texture))
  {
    // The tracker gets the source area along with the work, so it knows which part of the target
    // the waiting copy will read.
    tracker->DeferTransferFromPass(
        this, {{copy.srcOffset.x, copy.srcOffset.y}, {copy.extent.width, copy.extent.height}},
        record);
    return;
  }
  record();
}

// Averages a multisampled image into a single-sampled one. The same rectangle, layer and level are
// used on both sides, so both textures are checked against them. Unlike a plain copy, it ends the
// render pass at once.
void VKTexture::ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                                   u32 level)
{
  const VKTexture* src_texture = static_cast<const VKTexture*>(src);
  if (!WithinLevel(*src, rect, layer, level) || !WithinLevel(*this, rect, layer, level))
  {
    PanicAlertFmt("Resolve rectangle, layer or level outside the textures");
    return;
  }

  RecordTransferFrom(
      *src_texture,
      [&](VkCommandBuffer command_buffer)
      {
        VkImageResolve resolve{};
        resolve.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
        resolve.srcOffset = {rect.left, rect.top, 0};
        resolve.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
        resolve.dstOffset = {rect.left, rect.top, 0};
        resolve.extent = {static_cast<u32>(rect.GetWidth()), static_cast<u32>(rect.GetHeight()), 1};
        vkCmdResolveImage(command_buffer, src_texture->GetImage(),
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_image,
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &resolve);
      });
}

// The common frame for copies and resolves. It puts the source back into the layout it had and
// leaves the destination in the transfer layout, so a run of copies into one texture needs no
// layout change on that side between them.
void VKTexture::RecordTransferFrom(const VKTexture& src,
                                   const std::function<void(VkCommandBuffer)>& record)
{
  // Transfer commands are not allowed inside a render pass. This comes before the source's layout
  // is read, because ending the pass can record waiting transfers that move images.
  EndRenderPass();
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  const VkImageLayout old_src_layout = src.GetLayout();
  // Both layout changes in one barrier, recorded before the transfer.
  src.QueueTransitionToLayout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  QueueTransitionToLayout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  g_command_buffer_mgr->FlushImageBarriers();
  record(command_buffer);
  // Only queued, so it can join the barrier of whatever is recorded next.
  src.QueueTransitionToLayout(old_src_layout);
}

// Copies CPU data into one level of one layer through a mapped buffer. Width, height and
// row_length are in texels, and row_length may exceed width when the source rows are padded.
void VKTexture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                     std::size_t buffer_size, u32 layer)
{
  // Guest-sized requests are checked, so a short buffer is never read past its end and a copy
  // never lands outside the image.
  // Rows of block formats are whole blocks.
  const bool row_ok = row_length >= width && row_length % GetBlockSizeForFormat(GetFormat()) == 0;
  if (level >= GetLevels() || layer >= GetLayers() || !row_ok || !buffer)
  {
    ERROR_LOG_FMT(VIDEO, "Texture upload of level {} layer {} with row length {} refused", level,
                  layer, row_length);
    return;
  }
  // Limited to the size of the level and never zero: asking for 300 texels at level 1 of a
  // 512-wide texture copies 256. The shift can reach 0 for small levels, hence the lower limit of
  // 1.
  const u32 copy_width = std::max(1u, std::min(GetWidth() >> level, width));
  const u32 copy_height = std::max(1u, std::min(GetHeight() >> level, height));

  const u32 block_size = GetBlockSizeForFormat(GetFormat());
  // Rows of blocks, rounded up. With 4-texel blocks a height of 10 gives (10 + 3) / 4 = 3 rows;
  // with a block size of 1 the result is the height itself.
  const u32 num_rows = (copy_height + block_size - 1) / block_size;
  // Whole rows are counted, padding included, since that is what gets copied out of the caller's
  // buffer. The product is taken in size_t so large uploads do not wrap.
  const std::size_t upload_size =
      static_cast<std::size_t>(CalculateStrideForFormat(GetFormat(), row_length)) * num_rows;
  if (upload_size > buffer_size || upload_size == 0)
  {
    ERROR_LOG_FMT(VIDEO, "Texture upload of {} bytes from a buffer of {} bytes refused",
                  upload_size, buffer_size);
    return;
  }

  std::unique_ptr<StagingBuffer> temp_buffer;
  VkBuffer upload_buffer;
  VkDeviceSize upload_offset = 0;
  // 0x400000 is 4194304 bytes. A 1024 by 1024 upload at 4 bytes a texel is exactly that and still
  // uses the ring; anything larger takes its own buffer, so one upload cannot claim too much of
  // the ring.
  if (upload_size > kLargeUploadSize)
  {
    temp_buffer = StagingBuffer::Create(StagingBufferType::Upload, upload_size,
                                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (!temp_buffer)
    {
      PanicAlertFmt("Failed to allocate staging texture for large texture upload.");
      return;
    }
    temp_buffer->Write(0, buffer, upload_size, true);
    upload_buffer = temp_buffer->GetBuffer();
  }
  else
  {
    // Buffer-to-image copy offsets must be multiples of 4 and of the texel block size, whatever
    // granularity the device reports (some report 1).
    const u32 granularity = static_cast<u32>(
        std::max<VkDeviceSize>(1, g_vulkan_context->GetDeviceInfo().bufferImageGranularity));
    // The least common multiple meets all the requirements at once: a granularity of 1 with 8-byte
    // texels gives 8, with 2-byte texels 4, and a granularity of 256 with 16-byte texels gives
    // 256.
    const u32 alignment = std::lcm(granularity, std::lcm(4u, GetTexelSizeForFormat(GetFormat())));
    StreamBuffer* stream_buffer = g_object_cache->GetTextureUploadBuffer();
    const u32 size = static_cast<u32>(upload_size);
    // A failure usually means the ring is full of data for commands not yet finished. Space used
    // by the command buffer being recorded cannot come free until it is submitted, so it is
    // executed and the reservation tried once more.
    if (!stream_buffer->ReserveMemory(size, alignment))
    {
      WARN_LOG_FMT(VIDEO,
                   "Executing command list while waiting for space in texture upload buffer");
      VKGfx::ExecuteCommandBuffer(true, false);
      if (!stream_buffer->ReserveMemory(size, alignment))
      {
        PanicAlertFmt("Failed to allocate space in texture upload buffer");
        return;
      }
    }
    upload_buffer = stream_buffer->GetBuffer();
    // Read before CommitMemory, which moves the ring's offset past this data.
    upload_offset = stream_buffer->GetCurrentOffset();
    std::memcpy(stream_buffer->GetCurrentHostPointer(), buffer, upload_size);
    stream_buffer->CommitMemory(size);
  }

  // Recorded after the reservation, which may have submitted the command buffers.
  const VkCommandBuffer copy_command_buffer = g_command_buffer_mgr->GetCurrentInitCommandBuffer();
  TransitionToLayout(copy_command_buffer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.bufferOffset = upload_offset;
  // Given in texels, so the GPU skips the same row padding as the size computed above. The image
  // height of 0 means the rows follow one another without gaps.
  region.bufferRowLength = row_length;
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
  region.imageOffset = {0, 0, 0};
  region.imageExtent = {copy_width, copy_height, 1};
  vkCmdCopyBufferToImage(copy_command_buffer, upload_buffer, m_image,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);

  // Uploads are expected to end with the last level of the last layer. Until that one arrives the
  // image stays in the transfer layout, so the uploads in between need no layout change; a texture
  // with 3 levels and 1 layer becomes ready to sample after level 2.
  if (level == GetLevels() - 1 && layer == GetLayers() - 1)
    TransitionToLayout(copy_command_buffer, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Makes a rendered texture ready for sampling. It can be called repeatedly, since a texture
// already in the sampling layout returns at once without ending a render pass.
void VKTexture::FinishedRendering()
{
  if (m_layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
    return;
  // A copy into it still waiting for its pass's end leaves it as the copy leaves it; binding it
  // for sampling moves it then (VKGfx::SetTexture), in the barrier of the pass that reads it.
  if (const StateTracker* tracker = StateTracker::GetInstance();
      tracker && tracker->HasDeferredTransfer(this))
  {
    return;
  }
  // The framebuffer this colour is drawn into, before the pass that ends here forgets it.
  const StateTracker* const tracker = StateTracker::GetInstance();
  const VKFramebuffer* const framebuffer = tracker ? tracker->GetFramebuffer() : nullptr;
  EndRenderPass();
  // Recorded with the next barriers (the next copy's target) or before the next command.
  QueueTransitionToLayout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Copies of the depth plane often follow those of the colour. Moved now, its layout change
  // shares the colour's barrier; moved when its first copy comes, it would end the pass the
  // colour copies share. Binding the framebuffer again moves both back in one barrier.
  if (framebuffer && framebuffer->GetColorAttachment() == this)
  {
    // Null when the framebuffer has only colour. A depth texture in any other layout has already
    // been moved for another use and is left alone.
    VKTexture* const depth = static_cast<VKTexture*>(framebuffer->GetDepthAttachment());
    if (depth && depth->GetLayout() == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
      depth->QueueTransitionToLayout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  }
}

// Takes over the buffer and, when there is one, the linear image with its allocation. The linear
// image is an optional stop between a texture and the buffer, and a null handle means copies go
// directly.
VKStagingTexture::VKStagingTexture(StagingTextureType type, const TextureConfig& config,
                                   std::unique_ptr<StagingBuffer> buffer, VkImage linear_image,
                                   Allocation* linear_image_alloc)
    : AbstractStagingTexture(type, config), m_staging_buffer(std::move(buffer)),
      m_linear_image(linear_image), m_linear_image_alloc(linear_image_alloc)
{
  // The buffer stays mapped for its whole life.
  m_map_pointer = reinterpret_cast<char*>(m_staging_buffer->GetMapPointer());
  // Bytes from one row to the next. The copies below compute their buffer offsets from it, so the
  // CPU and the GPU agree on where each row starts.
  m_map_stride = config.GetStride();
}

VKStagingTexture::~VKStagingTexture()
{
  if (m_linear_image != VK_NULL_HANDLE)
    g_command_buffer_mgr->DeferImageDestruction(m_linear_image, m_linear_image_alloc);
}

std::unique_ptr<VKStagingTexture> VKStagingTexture::Create(StagingTextureType type,
                                                           const TextureConfig& config)
{
  // Multiplied in 64 bits: a stride of 65536 and 65536 rows come to 4294967296, which would wrap
  // to 0 in 32 bits.
  const VkDeviceSize buffer_size = static_cast<VkDeviceSize>(config.GetStride()) * config.height;
  if (buffer_size == 0)
    return nullptr;

  // Usage follows the direction of the data: readback is written by the GPU, upload is read by it,
  // and a mutable texture needs both.
  VkBufferUsageFlags usage = 0;
  if (type == StagingTextureType::Readback || type == StagingTextureType::Mutable)
    usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (type == StagingTextureType::Upload || type == StagingTextureType::Mutable)
    usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  // A mutable texture takes the readback kind, because the CPU reads from it as well as writing to
  // it.
  const StagingBufferType buffer_type =
      type == StagingTextureType::Upload ? StagingBufferType::Upload : StagingBufferType::Readback;
  auto buffer = StagingBuffer::Create(buffer_type, buffer_size, usage);
  if (!buffer)
    return nullptr;

  VkImage linear_image = VK_NULL_HANDLE;
  Allocation* linear_alloc = nullptr;
  // The linear image is wanted only for readback of single-sampled textures on drivers with this
  // bug entry. Failing to get one is not an error: the handles stay null and CopyFromTexture goes
  // straight to the buffer.
  if (DriverDetails::HasBug(DriverDetails::BUG_VULKAN_SETUP_4) &&
      type == StagingTextureType::Readback && config.samples == 1)
  {
    const VkFormat format = GetVkFormatForHostTextureFormat(config.format);
    const VkImageUsageFlags image_usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkImageFormatProperties properties;
    const VkResult supported = vkGetPhysicalDeviceImageFormatProperties(
        g_vulkan_context->GetPhysicalDevice(), format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
        image_usage, 0, &properties);
    if (supported != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(supported, "Linear images are not supported for the staging texture: ");
    }
    else
    {
      VkImageCreateInfo image_info{};
      image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
      image_info.imageType = VK_IMAGE_TYPE_2D;
      image_info.format = format;
      image_info.extent = {config.width, config.height, 1};
      image_info.mipLevels = 1;
      image_info.arrayLayers = 1;
      image_info.samples = VK_SAMPLE_COUNT_1_BIT;
      image_info.tiling = VK_IMAGE_TILING_LINEAR;
      image_info.usage = image_usage;
      image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
      image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      if (!AllocateImage(image_info, &linear_image, &linear_alloc))
      {
        // Both are reset, because the destructor and CopyFromTexture go by the image handle to
        // tell whether there is a linear image.
        linear_image = VK_NULL_HANDLE;
        linear_alloc = nullptr;
      }
    }
  }

  return std::make_unique<VKStagingTexture>(type, config, std::move(buffer), linear_image,
                                            linear_alloc);
}

// Records a copy from a texture into the buffer; the data is there only after Flush. Sizes must
// match, as a copy to a buffer cannot scale.
void VKStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                       u32 src_layer, u32 src_level, const Rectangle& dst_rect)
{
  const VKTexture* src_tex = static_cast<const VKTexture*>(src);
  const bool type_ok =
      m_type == StagingTextureType::Readback || m_type == StagingTextureType::Mutable;
  ASSERT(m_type == StagingTextureType::Readback || m_type == StagingTextureType::Mutable);
  const bool size_ok = SameSize(src_rect, dst_rect);
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  const bool src_ok = WithinLevel(*src, src_rect, src_layer, src_level);
  ASSERT(src_ok);
  const bool dst_ok = RectWithin(dst_rect, m_config.width, m_config.height);
  ASSERT(dst_ok);
  // A request of the wrong type, or one outside the texture or the buffer, records nothing and
  // leaves the flush state as it was.
  if (!type_ok || !size_ok || !src_ok || !dst_ok)
    return;

  EndRenderPass();
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  // Read after the render pass has ended, because a transfer recorded at its end can change the
  // layout.
  const VkImageLayout old_layout = src_tex->GetLayout();
  src_tex->TransitionToLayout(command_buffer, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Also when the source was in the transfer layout already, with its barrier waiting.
  g_command_buffer_mgr->FlushImageBarriers();

  VkImage copy_image = src_tex->GetImage();
  VkImageSubresourceLayers subresource = {CopyAspect(src->GetFormat()), src_level, src_layer, 1};
  VkOffset3D image_offset = {src_rect.left, src_rect.top, 0};
  if (m_linear_image != VK_NULL_HANDLE)
  {
    CopyFromTextureToLinearImage(src_tex, src_rect, src_layer, src_level, dst_rect);
    copy_image = m_linear_image;
    // The linear image has a single level and layer, and the blit put the rectangle at its origin,
    // so the buffer copy starts there and not at the source position.
    subresource.mipLevel = 0;
    subresource.baseArrayLayer = 0;
    image_offset = {0, 0, 0};
  }

  VkBufferImageCopy region{};
  // Byte position of the rectangle's first texel. With 4-byte texels and a stride of 256, left 8
  // and top 2 give 8 * 4 + 2 * 256 = 544.
  region.bufferOffset = static_cast<VkDeviceSize>(dst_rect.left) * m_texel_size +
                        static_cast<VkDeviceSize>(dst_rect.top) * m_map_stride;
  // In texels, and the full width of the staging texture, so a narrower rectangle still lands with
  // the right spacing between its rows.
  region.bufferRowLength = m_config.width;
  region.bufferImageHeight = 0;
  region.imageSubresource = subresource;
  region.imageOffset = image_offset;
  region.imageExtent = {static_cast<u32>(src_rect.GetWidth()),
                        static_cast<u32>(src_rect.GetHeight()), 1};
  vkCmdCopyImageToBuffer(command_buffer, copy_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         m_staging_buffer->GetBuffer(), 1, &region);

  src_tex->QueueTransitionToLayout(old_layout);
  m_needs_flush = true;
  // Identifies the command buffer that holds this copy. Flush uses it to tell whether that buffer
  // has been submitted, and a later copy replaces it, so Flush waits for the newest one.
  m_flush_fence_counter = g_command_buffer_mgr->GetCurrentFenceCounter();
}

// Blits the rectangle to the origin of the linear image and leaves that image ready to be copied
// from. The source must already be in the transfer source layout and outside a render pass, which
// CopyFromTexture sees to.
void VKStagingTexture::CopyFromTextureToLinearImage(const VKTexture* src_tex,
                                                    const Rectangle& src_rect, u32 src_layer,
                                                    u32 src_level, const Rectangle& dst_rect)
{
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  const VkImageAspectFlags aspect = src_tex->GetImageAspectFlags();
  // Entering from UNDEFINED drops the previous contents, which is fine because each copy writes
  // what it then reads. The transfer stage on the first side makes this wait for an earlier copy
  // through the same image.
  ImageBarrier(
      command_buffer, m_linear_image, aspect, VK_IMAGE_LAYOUT_UNDEFINED,
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, {0, VK_PIPELINE_STAGE_TRANSFER_BIT},
      {VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
      false, 1, 1);

  VkImageBlit blit{};
  blit.srcSubresource = {aspect, src_level, src_layer, 1};
  blit.srcOffsets[0] = {src_rect.left, src_rect.top, 0};
  blit.srcOffsets[1] = {src_rect.right, src_rect.bottom, 1};
  blit.dstSubresource = {aspect, 0, 0, 1};
  blit.dstOffsets[0] = {0, 0, 0};
  blit.dstOffsets[1] = {dst_rect.GetWidth(), dst_rect.GetHeight(), 1};
  // The two rectangles have equal sizes, so nearest filtering copies texel for texel and the blit
  // serves only to change the tiling.
  vkCmdBlitImage(command_buffer, src_tex->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 m_linear_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);

  // The buffer copy that follows reads what the blit wrote, so the write has to be made visible
  // first. Recorded at once, like the barrier before the blit.
  ImageBarrier(command_buffer, m_linear_image, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
               {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
               {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT}, false, 1, 1);
}

// The reverse of CopyFromTexture: records a copy from the buffer into a texture. The CPU must not
// change the source area until Flush has returned, because the GPU reads it when the command
// buffer runs.
void VKStagingTexture::CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                                     const Rectangle& dst_rect, u32 dst_layer, u32 dst_level)
{
  VKTexture* dst_tex = static_cast<VKTexture*>(dst);
  const bool type_ok =
      m_type == StagingTextureType::Upload || m_type == StagingTextureType::Mutable;
  ASSERT(m_type == StagingTextureType::Upload || m_type == StagingTextureType::Mutable);
  const bool size_ok = SameSize(src_rect, dst_rect);
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  const bool src_ok = RectWithin(src_rect, m_config.width, m_config.height);
  ASSERT(src_ok);
  const bool dst_ok = WithinLevel(*dst, dst_rect, dst_layer, dst_level);
  ASSERT(dst_ok);
  if (!type_ok || !size_ok || !src_ok || !dst_ok)
    return;

  // What the CPU wrote through the mapping must leave its cache before the GPU reads the buffer;
  // on memory that is not coherent the copy could otherwise see old bytes.
  m_staging_buffer->FlushCPUCache();
  EndRenderPass();
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  const VkImageLayout old_layout = dst_tex->GetLayout();
  dst_tex->TransitionToLayout(command_buffer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  g_command_buffer_mgr->FlushImageBarriers();

  VkBufferImageCopy region{};
  // The same offset rule as in CopyFromTexture, applied to the source side: left times the texel
  // size plus top times the stride.
  region.bufferOffset = static_cast<VkDeviceSize>(src_rect.left) * m_texel_size +
                        static_cast<VkDeviceSize>(src_rect.top) * m_map_stride;
  region.bufferRowLength = m_config.width;
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dst_level, dst_layer, 1};
  region.imageOffset = {dst_rect.left, dst_rect.top, 0};
  region.imageExtent = {static_cast<u32>(dst_rect.GetWidth()),
                        static_cast<u32>(dst_rect.GetHeight()), 1};
  vkCmdCopyBufferToImage(command_buffer, m_staging_buffer->GetBuffer(), dst_tex->GetImage(),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);

  dst_tex->QueueTransitionToLayout(old_layout);
  // Set for uploads too, since the CPU has to know when the GPU has finished reading before it
  // reuses the memory.
  m_needs_flush = true;
  m_flush_fence_counter = g_command_buffer_mgr->GetCurrentFenceCounter();
}

bool VKStagingTexture::Map()
{
  // The constructor already set the map pointer, so mapping cannot fail.
  return true;
}

// Nothing to undo, as the pointer stays in use until the staging texture is destroyed.
void VKStagingTexture::Unmap() {}

// Waits until the last recorded copy has run. For readback this makes the data readable; for
// upload it means the memory may be written again. Without a copy since the last flush it returns
// at once.
void VKStagingTexture::Flush()
{
  if (!m_needs_flush)
    return;

  // Equal counters mean the copy is still in the command buffer being recorded. Its fence would
  // never signal without a submission, so that buffer is executed first; otherwise waiting for the
  // noted counter is enough.
  if (m_flush_fence_counter == g_command_buffer_mgr->GetCurrentFenceCounter())
    VKGfx::ExecuteCommandBuffer(false, true);
  else
    g_command_buffer_mgr->WaitForFenceCounter(m_flush_fence_counter);

  // Types the GPU writes need the CPU's cached copy discarded, or reads could return bytes from
  // before the copy. Upload memory is never written by the GPU here.
  if (m_type == StagingTextureType::Readback || m_type == StagingTextureType::Mutable)
    m_staging_buffer->InvalidateCPUCache();
  m_needs_flush = false;
}

// Keeps the three render passes beside the framebuffer, so whoever begins a pass can pick loading,
// discarding or clearing without another lookup. The passes come from the object cache, and the
// destructor leaves them alone.
VKFramebuffer::VKFramebuffer(VKTexture* color_attachment, VKTexture* depth_attachment,
                             std::vector<AbstractTexture*> additional_color_attachments, u32 width,
                             u32 height, u32 layers, u32 samples, VkFramebuffer fb,
                             VkRenderPass load_render_pass, VkRenderPass discard_render_pass,
                             VkRenderPass clear_render_pass)
    : AbstractFramebuffer(
          color_attachment, depth_attachment, std::move(additional_color_attachments),
          color_attachment ? color_attachment->GetFormat() : AbstractTextureFormat::Undefined,
          depth_attachment ? depth_attachment->GetFormat() : AbstractTextureFormat::Undefined,
          width, height, layers, samples),
      m_fb(fb), m_load_render_pass(load_render_pass), m_discard_render_pass(discard_render_pass),
      m_clear_render_pass(clear_render_pass)
{
}

VKFramebuffer::~VKFramebuffer()
{
  // Both objects may remember this framebuffer by address, so they are told before it goes. The
  // Vulkan handle is destroyed later, as recorded commands may still use it.
  if (VKGfx* const gfx = VKGfx::GetInstance())
    gfx->ForgetFramebuffer(this);
  if (StateTracker* tracker = StateTracker::GetInstance())
    tracker->ForgetHeldClear(this);
  g_command_buffer_mgr->DeferFramebufferDestruction(m_fb);
}

std::unique_ptr<VKFramebuffer>
VKFramebuffer::Create(VKTexture* color_attachment, VKTexture* depth_attachment,
                      std::vector<AbstractTexture*> additional_color_attachments)
{
  if (!ValidateConfig(color_attachment, depth_attachment, additional_color_attachments))
    return nullptr;

  const VkFormat color_format =
      color_attachment ? color_attachment->GetVkFormat() : VK_FORMAT_UNDEFINED;
  const VkFormat depth_format =
      depth_attachment ? depth_attachment->GetVkFormat() : VK_FORMAT_UNDEFINED;
  // Size, layers and samples come from the colour attachment, or from the depth attachment when
  // there is no colour.
  const VKTexture* first = color_attachment ? color_attachment : depth_attachment;
  const u32 width = first->GetWidth();
  const u32 height = first->GetHeight();
  const u32 layers = first->GetLayers();
  const u32 samples = first->GetSamples();

  // The order is colour, depth, then the additional colours, with absent ones left out.
  // SetAndClear builds its clear values in the same order, so the two must be changed together.
  std::vector<VkImageView> views;
  if (color_attachment)
    views.push_back(color_attachment->GetView());
  if (depth_attachment)
    views.push_back(depth_attachment->GetView());
  for (AbstractTexture* attachment : additional_color_attachments)
    views.push_back(static_cast<VKTexture*>(attachment)->GetView());

  const u8 additional = static_cast<u8>(additional_color_attachments.size());
  const auto pass = [&](VkAttachmentLoadOp op)
  { return g_object_cache->GetRenderPass(color_format, depth_format, samples, op, additional); };
  // The three passes differ only in how the attachments are loaded.
  const VkRenderPass load_pass = pass(VK_ATTACHMENT_LOAD_OP_LOAD);
  const VkRenderPass clear_pass = pass(VK_ATTACHMENT_LOAD_OP_CLEAR);
  const VkRenderPass discard_pass = pass(VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  if (load_pass == VK_NULL_HANDLE || clear_pass == VK_NULL_HANDLE || discard_pass == VK_NULL_HANDLE)
  {
    return nullptr;
  }

  VkFramebufferCreateInfo fb_info{};
  fb_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  // Vulkan ignores load operations when it decides whether a render pass and a framebuffer are
  // compatible, so one framebuffer made with the load pass also works with the clear and discard
  // passes.
  fb_info.renderPass = load_pass;
  fb_info.attachmentCount = static_cast<u32>(views.size());
  fb_info.pAttachments = views.data();
  fb_info.width = width;
  fb_info.height = height;
  fb_info.layers = layers;
  VkFramebuffer fb = VK_NULL_HANDLE;
  if (const VkResult res =
          vkCreateFramebuffer(g_vulkan_context->GetDevice(), &fb_info, nullptr, &fb);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateFramebuffer failed: ");
    return nullptr;
  }

  return std::make_unique<VKFramebuffer>(color_attachment, depth_attachment,
                                         std::move(additional_color_attachments), width, height,
                                         layers, samples, fb, load_pass, discard_pass, clear_pass);
}

void VKFramebuffer::TransitionForRender()
{
  // The render pass that uses the attachments records their barriers, in one command with any
  // still waiting.
  if (m_color_attachment)
  {
    static_cast<VKTexture*>(m_color_attachment)
        ->QueueTransitionToLayout(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  }
  for (AbstractTexture* attachment : m_additional_color_attachments)
  {
    static_cast<VKTexture*>(attachment)
        ->QueueTransitionToLayout(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  }
  if (m_depth_attachment)
  {
    static_cast<VKTexture*>(m_depth_attachment)
        ->QueueTransitionToLayout(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  }
}

// Called for attachments already in their attachment layouts, so after TransitionForRender; the
// texture's own method asserts this and decides whether a barrier is needed.
void VKFramebuffer::PrepareForRenderPass()
{
  const VkCommandBuffer command_buffer = g_command_buffer_mgr->GetCurrentCommandBuffer();
  if (m_color_attachment)
    static_cast<VKTexture*>(m_color_attachment)->PrepareForRenderPass(command_buffer);
  if (m_depth_attachment)
    static_cast<VKTexture*>(m_depth_attachment)->PrepareForRenderPass(command_buffer);
  for (AbstractTexture* attachment : m_additional_color_attachments)
    static_cast<VKTexture*>(attachment)->PrepareForRenderPass(command_buffer);
}

// Takes the attachments out of the tracker's texture bindings, because an image being drawn into
// must not stay bound for sampling in its attachment layout.
void VKFramebuffer::Unbind()
{
  StateTracker* tracker = StateTracker::GetInstance();
  if (!tracker)
    return;
  if (m_color_attachment)
    tracker->UnbindTexture(static_cast<VKTexture*>(m_color_attachment)->GetView());
  if (m_depth_attachment)
    tracker->UnbindTexture(static_cast<VKTexture*>(m_depth_attachment)->GetView());
  for (AbstractTexture* attachment : m_additional_color_attachments)
    tracker->UnbindTexture(static_cast<VKTexture*>(attachment)->GetView());
}

void VKFramebuffer::SetAndClear(const VkRect2D& rect, const VkClearValue& color_value,
                                const VkClearValue& depth_value)
{
  // Vulkan matches clear values to attachments by position. With colour, depth and one additional
  // colour the list is colour, depth, colour; without depth it is colour, colour. Additional
  // attachments share the main colour's value.
  std::vector<VkClearValue> clear_values;
  if (m_color_attachment)
    clear_values.push_back(color_value);
  if (m_depth_attachment)
    clear_values.push_back(depth_value);
  for (std::size_t i = 0; i < m_additional_color_attachments.size(); i++)
    clear_values.push_back(color_value);
  StateTracker::GetInstance()->BeginClearRenderPass(rect, clear_values.data(),
                                                    static_cast<u32>(clear_values.size()));
}
} // namespace Vulkan
