/*
 * Creates Direct3D 12 textures, the render-target and depth views over them, and CPU-visible
 * staging buffers, and records the copies, resolves, clears and uploads that use them on the
 * command list of g_dx_context. A texture tracks one state for all its subresources, and the copy
 * paths issue a barrier just before use. Pixels come in through Load, by a shared stream buffer or
 * a temporary one, and are read back through a staging texture: CopyFromTexture, then Flush, then
 * Map. Recorded commands run later, so destructors pass resources and descriptors to the context
 * for deferred release.
 */
#include "VideoBackends/D3D12/DX12Texture.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "VideoBackends/D3D12/D3D12Gfx.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"

namespace DX12
{
namespace
{
// Rounds up to a multiple of alignment, which need not be a power of two but must not be zero. For
// value 300 and alignment 256 the sum 555 divides to 2, giving 512; a value already on a multiple
// is unchanged. The arithmetic is 32-bit, so value + alignment - 1 must fit in a u32.
u32 AlignUp(u32 value, u32 alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// For the standard heap types D3D12 requires the page property and the memory pool to be UNKNOWN.
// The two zero node masks mean a single-adapter setup.
D3D12_HEAP_PROPERTIES HeapProperties(D3D12_HEAP_TYPE type)
{
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
}

// D3D12 accepts a buffer only in this shape: the byte size as the width, height, depth, mip and
// sample counts of 1, no format, and row-major layout. Alignment 0 asks for the default.
D3D12_RESOURCE_DESC BufferDesc(u64 size, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE)
{
  return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
}

// One barrier covers all subresources, which is what lets a texture keep a single state. `before`
// must be the state the resource has at this point of the command list and must differ from
// `after`; TransitionToState passes the tracked state and skips equal ones.
void TransitionResource(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                        D3D12_RESOURCE_STATES after)
{
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  g_dx_context->GetCommandList()->ResourceBarrier(1, &barrier);
}

// Right and bottom are exclusive, so a rectangle ending at 640 fits a width of 640, and an empty
// one passes. The signed checks must come first: once left >= 0 and left <= right hold, right
// cannot be negative, so its cast to u32 cannot wrap to a huge value.
bool RectInside(const Rectangle& rect, u32 width, u32 height)
{
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         static_cast<u32>(rect.right) <= width && static_cast<u32>(rect.bottom) <= height;
}
} // namespace

// The ComPtr member takes a reference of its own, so the caller keeps and releases its own.
// `state` must be the state the resource is in now, because the first barrier is built from it.
DX12Texture::DX12Texture(const TextureConfig& config, ID3D12Resource* resource,
                         D3D12_RESOURCE_STATES state)
    : AbstractTexture(config), m_resource(resource), m_state(state)
{
}

DX12Texture::~DX12Texture()
{
  // Without a context there is no deferred queue to use, and only the member's own reference goes
  // away.
  if (!g_dx_context)
    return;
  // Command lists that have not finished may still refer to these slots, so they must not be
  // reused at once. A handle that was never allocated tests false and is skipped, which covers
  // textures abandoned halfway through Create.
  if (m_uav_descriptor)
    g_dx_context->DeferDescriptorRelease(&g_dx_context->GetDescriptorHeapManager(),
                                         m_uav_descriptor.index);
  if (m_srv_descriptor)
    g_dx_context->DeferDescriptorRelease(&g_dx_context->GetDescriptorHeapManager(),
                                         m_srv_descriptor.index);
  g_dx_context->DeferResourceRelease(m_resource.Get());
}

std::unique_ptr<DX12Texture> DX12Texture::Create(const TextureConfig& config, std::string_view name)
{
  // The state chosen here goes both to D3D12 as the initial state and to the new object as its
  // tracked state; if the two differed, the first barrier would name a wrong before state.
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
  D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE;
  if (config.IsRenderTarget())
  {
    // D3D12 does not allow the render-target and depth-stencil flags on the same resource, so the
    // format decides which one is set. Unordered access is added on top of either choice further
    // down.
    if (IsDepthFormat(config.format))
    {
      state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
      flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    }
    else
    {
      state = D3D12_RESOURCE_STATE_RENDER_TARGET;
      flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    }
  }
  if (config.IsComputeImage())
    flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;

  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = config.width;
  desc.Height = config.height;
  desc.DepthOrArraySize = static_cast<UINT16>(config.layers);
  desc.MipLevels = static_cast<UINT16>(config.levels);
  desc.Format = D3DCommon::GetDXGIFormatForAbstractFormat(config.format, config.IsRenderTarget());
  desc.SampleDesc.Count = config.samples;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = flags;

  // D3D12 takes an optimized clear value only for resources with the render-target or
  // depth-stencil flag, so other textures pass null below. Its format must not be typeless, hence
  // the view formats. The zeroed value makes clears to zero the fast ones; other clears stay
  // legal.
  D3D12_CLEAR_VALUE optimized_clear_value = {};
  if (config.IsRenderTarget())
  {
    optimized_clear_value.Format =
        IsDepthFormat(config.format)
            ? D3DCommon::GetDSVFormatForAbstractFormat(config.format)
            : D3DCommon::GetRTVFormatForAbstractFormat(config.format, false);
  }

  const D3D12_HEAP_PROPERTIES heap_properties = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
  ComPtr<ID3D12Resource> resource;
  const HRESULT hr = g_dx_context->GetDevice()->CreateCommittedResource(
      &heap_properties, D3D12_HEAP_FLAG_NONE, &desc, state,
      config.IsRenderTarget() ? &optimized_clear_value : nullptr, IID_PPV_ARGS(&resource));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create D3D12 texture resource: {}",
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return nullptr;

  // The texture now holds a reference, so the local pointer may go out of scope. From here on an
  // early return destroys the object, and its destructor gives back whatever was allocated so far.
  std::unique_ptr<DX12Texture> texture(new DX12Texture(config, resource.Get(), state));
  texture->m_name = Common::UTF8ToWString(name);
  if (!texture->m_name.empty())
    resource->SetName(texture->m_name.c_str());
  if (!texture->CreateSRVDescriptor())
    return nullptr;
  if (config.IsComputeImage() && !texture->CreateUAVDescriptor())
    return nullptr;
  return texture;
}

// Wraps a resource made elsewhere, reading size, levels, layers and usage flags back from its
// description. Anything but a 2D texture, or one whose format has no abstract counterpart, gives
// an alert and null.
std::unique_ptr<DX12Texture> DX12Texture::CreateAdopted(ID3D12Resource* resource)
{
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  const AbstractTextureFormat format = D3DCommon::GetAbstractFormatForDXGIFormat(desc.Format);
  if (desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D ||
      format == AbstractTextureFormat::Undefined)
  {
    PanicAlertFmt("Unknown format for adopted texture");
    return nullptr;
  }

  u32 flags = 0;
  if (desc.Flags &
      (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
  {
    flags |= AbstractTextureFlag_RenderTarget;
  }
  if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)
    flags |= AbstractTextureFlag_ComputeImage;

  const TextureConfig config(static_cast<u32>(desc.Width), desc.Height, desc.MipLevels,
                             desc.DepthOrArraySize, desc.SampleDesc.Count, format, flags,
                             AbstractTextureType::Texture_2DArray);
  // Tracking starts at COMMON, so the resource must be in that state when it is handed over.
  // PRESENT has the same value in D3D12, which suits swap-chain buffers.
  std::unique_ptr<DX12Texture> texture(
      new DX12Texture(config, resource, D3D12_RESOURCE_STATE_COMMON));
  if (!texture->CreateSRVDescriptor())
    return nullptr;
  return texture;
}

// Makes the view that shaders sample through, covering all levels and, for the array types, all
// layers. m_resource must already be set. If the type is not handled, the slot just allocated
// stays in m_srv_descriptor, and the destructor releases it.
bool DX12Texture::CreateSRVDescriptor()
{
  if (!g_dx_context->GetDescriptorHeapManager().Allocate(&m_srv_descriptor))
  {
    PanicAlertFmt("Failed to allocate SRV descriptor");
    return false;
  }

  D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
  desc.Format = D3DCommon::GetSRVFormatForAbstractFormat(m_config.format);
  // This must be set explicitly: a field left at zero is not the identity mapping, so the channels
  // would not come through in their own places.
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  const bool multisampled = m_config.IsMultisampled();
  switch (m_config.type)
  {
  case AbstractTextureType::Texture_2DArray:
    // A multisampled texture has a single level, so its view descriptions have no mip count to
    // fill in.
    if (multisampled)
    {
      desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
      desc.Texture2DMSArray.ArraySize = m_config.layers;
    }
    else
    {
      desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray.MipLevels = m_config.levels;
      desc.Texture2DArray.ArraySize = m_config.layers;
    }
    break;
  case AbstractTextureType::Texture_2D:
    if (multisampled)
    {
      desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
    }
    else
    {
      desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      desc.Texture2D.MipLevels = m_config.levels;
    }
    break;
  case AbstractTextureType::Texture_CubeMap:
    // The six faces are implied by a cube view, so there is no array size to set.
    desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
    desc.TextureCube.MipLevels = m_config.levels;
    break;
  default:
    PanicAlertFmt("Failed to allocate SRV - unhandled type");
    return false;
  }
  g_dx_context->GetDevice()->CreateShaderResourceView(m_resource.Get(), &desc,
                                                      m_srv_descriptor.cpu_handle);
  return true;
}

// The zeroed description leaves the mip slice and first layer at 0, so compute shaders write to
// level 0 of all layers. The null argument below is the optional counter resource, which applies
// to buffers.
bool DX12Texture::CreateUAVDescriptor()
{
  if (!g_dx_context->GetDescriptorHeapManager().Allocate(&m_uav_descriptor))
  {
    PanicAlertFmt("Failed to allocate UAV descriptor");
    return false;
  }
  D3D12_UNORDERED_ACCESS_VIEW_DESC desc = {};
  desc.Format = D3DCommon::GetSRVFormatForAbstractFormat(m_config.format);
  desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
  desc.Texture2DArray.ArraySize = m_config.layers;
  g_dx_context->GetDevice()->CreateUnorderedAccessView(m_resource.Get(), nullptr, &desc,
                                                       m_uav_descriptor.cpu_handle);
  return true;
}

// Const, with m_state mutable, because even reading from a const source needs a barrier. Equal
// states return early since D3D12 rejects a transition between identical states. m_state follows
// the order of recording, not what the GPU has executed, so lists must run in the order they were
// recorded.
void DX12Texture::TransitionToState(D3D12_RESOURCE_STATES state) const
{
  if (m_state == state)
    return;
  TransitionResource(m_resource.Get(), m_state, state);
  m_state = state;
}

// The slots are freed for reuse at once, so the GPU must have finished with the texture before
// this is called. Clearing the handles keeps the destructor from releasing the same slots a second
// time.
void DX12Texture::DestroyResource()
{
  if (g_dx_context)
  {
    if (m_uav_descriptor)
      g_dx_context->GetDescriptorHeapManager().Free(m_uav_descriptor);
    if (m_srv_descriptor)
      g_dx_context->GetDescriptorHeapManager().Free(m_srv_descriptor);
  }
  m_uav_descriptor = {};
  m_srv_descriptor = {};
  m_resource.Reset();
}

// Copies texels one to one: the two rectangles must have equal sizes because a copy region cannot
// scale.
void DX12Texture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                           u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                           u32 dst_layer, u32 dst_level)
{
  const DX12Texture* const src_texture = static_cast<const DX12Texture*>(src);
  const bool valid =
      RectInside(src_rect, src->GetWidth(), src->GetHeight()) && src_layer < src->GetLayers() &&
      src_level < src->GetLevels() && RectInside(dst_rect, m_config.width, m_config.height) &&
      dst_layer < m_config.layers && dst_level < m_config.levels &&
      src_rect.GetWidth() == dst_rect.GetWidth() && src_rect.GetHeight() == dst_rect.GetHeight();
  ASSERT(valid);
  // A copy outside either texture is dropped: the GPU would read or write past them.
  if (!valid)
    return;

  // The source returns to its earlier state after the copy, so its user notices nothing. The
  // destination stays in COPY_DEST until something moves it on, such as FinishedRendering; several
  // copies in a row into one texture therefore need just one barrier for it.
  const D3D12_RESOURCE_STATES old_src_state = src_texture->GetState();
  src_texture->TransitionToState(D3D12_RESOURCE_STATE_COPY_SOURCE);
  TransitionToState(D3D12_RESOURCE_STATE_COPY_DEST);

  D3D12_TEXTURE_COPY_LOCATION src_loc = {};
  src_loc.pResource = src_texture->m_resource.Get();
  src_loc.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src_loc.SubresourceIndex = src_texture->CalcSubresource(src_level, src_layer);
  D3D12_TEXTURE_COPY_LOCATION dst_loc = {};
  dst_loc.pResource = m_resource.Get();
  dst_loc.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  dst_loc.SubresourceIndex = CalcSubresource(dst_level, dst_layer);
  // The box is half-open on each axis, matching the exclusive right and bottom of Rectangle. Front
  // 0 and back 1 select the single depth slice of a 2D texture; equal values would make the box
  // empty.
  const D3D12_BOX src_box = {
      static_cast<UINT>(src_rect.left),  static_cast<UINT>(src_rect.top),    0,
      static_cast<UINT>(src_rect.right), static_cast<UINT>(src_rect.bottom), 1};
  g_dx_context->GetCommandList()->CopyTextureRegion(&dst_loc, dst_rect.left, dst_rect.top, 0,
                                                    &src_loc, &src_box);
  src_texture->TransitionToState(old_src_state);
}

// The rectangle is ignored because ResolveSubresource works on a whole subresource. The same level
// and layer are used on both sides, though each index is computed from its own texture's level
// count. As with copies, only the source gets its old state back.
void DX12Texture::ResolveFromTexture(const AbstractTexture* src, const Rectangle&, u32 layer,
                                     u32 level)
{
  const DX12Texture* const src_texture = static_cast<const DX12Texture*>(src);
  const D3D12_RESOURCE_STATES old_src_state = src_texture->GetState();
  src_texture->TransitionToState(D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
  TransitionToState(D3D12_RESOURCE_STATE_RESOLVE_DEST);
  g_dx_context->GetCommandList()->ResolveSubresource(
      m_resource.Get(), CalcSubresource(level, layer), src_texture->m_resource.Get(),
      src_texture->CalcSubresource(level, layer),
      D3DCommon::GetDXGIFormatForAbstractFormat(m_config.format, false));
  src_texture->TransitionToState(old_src_state);
}

// Sizes are rounded up to whole blocks, and one row here means one row of blocks. With a block
// size of 4, a 30x10 level becomes 32x12 and has 3 rows; if its source stride is 128, the upload
// stride is 512 and the upload size 1536. The source stride depends on row_length, not width, so
// rows in the caller's data may carry padding.
DX12Texture::UploadLayout DX12Texture::GetUploadLayout(AbstractTextureFormat format, u32 width,
                                                       u32 height, u32 row_length)
{
  UploadLayout layout;
  const u32 block_size = GetBlockSizeForFormat(format);
  layout.aligned_width = AlignUp(width, block_size);
  layout.aligned_height = AlignUp(height, block_size);
  layout.source_stride = CalculateStrideForFormat(format, row_length);
  layout.upload_stride = AlignUp(layout.source_stride, UPLOAD_PITCH_ALIGNMENT);
  layout.rows = layout.aligned_height / block_size;
  layout.upload_size = layout.upload_stride * layout.rows;
  return layout;
}

// Uploads one level of one layer in two steps: the CPU writes the rows into upload memory at the
// pitch the GPU needs, then a buffer-to-texture copy is recorded. The caller's buffer has been
// read in full on return, so it may be reused, but the texture changes only when the command list
// runs.
void DX12Texture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                       std::size_t buffer_size, u32 layer)
{
  // A short buffer, or a level or layer the texture lacks, is refused rather than read past.
  if (!D3DCommon::CheckTextureLoad(m_config, level, layer, row_length, buffer, buffer_size))
    return;

  const UploadLayout layout = GetUploadLayout(m_config.format, width, height, row_length);
  // When levels are loaded one after another, the later ones find the texture already in this
  // state and add no barrier.
  TransitionToState(D3D12_RESOURCE_STATE_COPY_DEST);

  ID3D12Resource* upload_buffer = nullptr;
  u8* upload_buffer_ptr = nullptr;
  u32 upload_buffer_offset = 0;
  ComPtr<ID3D12Resource> temporary;
  StreamBuffer& stream = g_dx_context->GetTextureUploadBuffer();
  // The comparison is strict: 1024 rows of 4096 bytes come to exactly 0x400000 and take the
  // temporary buffer, while one row less goes through the stream. This keeps a big load from using
  // up the space that small ones share.
  if (layout.upload_size < STREAM_BUFFER_LOAD_LIMIT)
  {
    if (!stream.ReserveMemory(layout.upload_size, UPLOAD_PITCH_ALIGNMENT))
    {
      WARN_LOG_FMT(VIDEO,
                   "Executing command list while waiting for space in texture upload buffer");
      // Space in the stream is held by commands the GPU has yet to finish, so the list is
      // submitted before a second try. The barrier recorded above goes out with it, and m_state
      // stays right for the next list. A second failure gives up on this load.
      ExecuteCommandList(false);
      if (!stream.ReserveMemory(layout.upload_size, UPLOAD_PITCH_ALIGNMENT))
      {
        PanicAlertFmt("Failed to allocate texture upload buffer");
        return;
      }
    }
    // Pointer and offset are taken between the reservation and CommitMemory, so that they name the
    // space just reserved. The copy command further down needs the offset, the CPU writes need the
    // pointer.
    upload_buffer = stream.GetBuffer();
    upload_buffer_ptr = stream.GetCurrentHostPointer();
    upload_buffer_offset = stream.GetCurrentOffset();
  }
  else
  {
    const D3D12_HEAP_PROPERTIES heap_properties = HeapProperties(D3D12_HEAP_TYPE_UPLOAD);
    const D3D12_RESOURCE_DESC desc = BufferDesc(layout.upload_size);
    HRESULT hr = g_dx_context->GetDevice()->CreateCommittedResource(
        &heap_properties, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
        IID_PPV_ARGS(&temporary));
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create texture upload buffer: {}",
                     DX12HRWrap(hr));
    if (FAILED(hr))
    {
      PanicAlertFmt("Failed to allocate temporary texture upload buffer");
      return;
    }
    // An empty read range tells D3D12 that the CPU will not read the mapping; passing null would
    // mean it might read all of it.
    const D3D12_RANGE read_range = {};
    void* mapped = nullptr;
    hr = temporary->Map(0, &read_range, &mapped);
    if (FAILED(hr))
    {
      PanicAlertFmt("Failed to map temporary texture upload buffer: {}", DX12HRWrap(hr));
      return;
    }
    upload_buffer = temporary.Get();
    upload_buffer_ptr = static_cast<u8*>(mapped);
    // The GPU reads it after this returns.
    g_dx_context->DeferResourceRelease(temporary.Get());
  }

  const std::size_t copy_size = std::min<std::size_t>(layout.upload_size, buffer_size);
  // With equal strides the rows lie the same way on both sides, so one copy is enough. It is
  // clamped to buffer_size because the last row of the source may end before its full stride.
  if (layout.source_stride == layout.upload_stride)
  {
    std::memcpy(upload_buffer_ptr, buffer, copy_size);
  }
  else
  {
    // The strides differ, so each row goes to its own padded slot. With a source stride of 128, an
    // upload stride of 512 and a buffer of 384 bytes, rows are read at 0, 128 and 256 and written
    // at 0, 512 and 1024. On the third row `left` is 128, so the loop stops before src would move
    // on.
    const u32 row_copy = std::min(layout.upload_stride, layout.source_stride);
    const u8* src = buffer;
    const u8* const src_end = buffer + buffer_size;
    u8* dst = upload_buffer_ptr;
    for (u32 row = 0; row < layout.rows; row++)
    {
      // The last row may be shorter than the stride in a tightly packed buffer.
      const std::size_t left = static_cast<std::size_t>(src_end - src);
      std::memcpy(dst, src, std::min<std::size_t>(row_copy, left));
      if (left <= layout.source_stride)
        break;
      src += layout.source_stride;
      dst += layout.upload_stride;
    }
  }

  if (!temporary)
  {
    stream.CommitMemory(layout.upload_size);
  }
  else
  {
    const D3D12_RANGE written = {0, copy_size};
    temporary->Unmap(0, &written);
  }

  D3D12_TEXTURE_COPY_LOCATION dst_loc = {};
  dst_loc.pResource = m_resource.Get();
  dst_loc.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  dst_loc.SubresourceIndex = CalcSubresource(level, layer);
  D3D12_TEXTURE_COPY_LOCATION src_loc = {};
  src_loc.pResource = upload_buffer;
  src_loc.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  src_loc.PlacedFootprint.Offset = upload_buffer_offset;
  src_loc.PlacedFootprint.Footprint.Format =
      D3DCommon::GetDXGIFormatForAbstractFormat(m_config.format, false);
  // Block-compressed data can only be described in whole blocks, so the aligned size is used even
  // where the level is smaller: a 2x2 level with a block size of 4 is copied as 4x4.
  src_loc.PlacedFootprint.Footprint.Width = layout.aligned_width;
  src_loc.PlacedFootprint.Footprint.Height = layout.aligned_height;
  src_loc.PlacedFootprint.Footprint.Depth = 1;
  src_loc.PlacedFootprint.Footprint.RowPitch = layout.upload_stride;
  const D3D12_BOX src_box = {0, 0, 0, layout.aligned_width, layout.aligned_height, 1};
  g_dx_context->GetCommandList()->CopyTextureRegion(&dst_loc, 0, 0, 0, &src_loc, &src_box);

  // The last level ends the upload, so the texture becomes ready for sampling here. With one level
  // that happens on each load; with five, levels 0 to 3 leave it in COPY_DEST, and level 4 should
  // therefore be loaded last.
  if (level == m_config.levels - 1)
    TransitionToState(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

// Makes the texture ready for pixel shaders after it was drawn or copied to. If it is in that
// state already, no barrier is recorded.
void DX12Texture::FinishedRendering()
{
  TransitionToState(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

DX12Framebuffer::DX12Framebuffer(AbstractTexture* color_attachment,
                                 AbstractTexture* depth_attachment,
                                 std::vector<AbstractTexture*> additional_color_attachments,
                                 AbstractTextureFormat color_format,
                                 AbstractTextureFormat depth_format, u32 width, u32 height,
                                 u32 layers, u32 samples)
    : AbstractFramebuffer(color_attachment, depth_attachment,
                          std::move(additional_color_attachments), color_format, depth_format,
                          width, height, layers, samples)
{
}

DX12Framebuffer::~DX12Framebuffer()
{
  if (!g_dx_context)
    return;
  // Depth and colour views come from separate heaps, and an index means something only in its own
  // heap, so each must go back to the right manager. The checks allow for a framebuffer that
  // Create gave up on partway.
  if (m_depth_stencil)
    g_dx_context->DeferDescriptorRelease(&g_dx_context->GetDSVHeapManager(), m_depth_stencil.index);
  if (m_int_render_target)
    g_dx_context->DeferDescriptorRelease(&g_dx_context->GetRTVHeapManager(),
                                         m_int_render_target.index);
  for (const DescriptorHandle& handle : m_render_targets)
  {
    if (handle)
      g_dx_context->DeferDescriptorRelease(&g_dx_context->GetRTVHeapManager(), handle.index);
  }
}

std::unique_ptr<DX12Framebuffer>
DX12Framebuffer::Create(DX12Texture* color_attachment, DX12Texture* depth_attachment,
                        std::vector<AbstractTexture*> additional_color_attachments)
{
  if (!ValidateConfig(color_attachment, depth_attachment, additional_color_attachments))
    return nullptr;

  const AbstractTextureFormat color_format =
      color_attachment ? color_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  const AbstractTextureFormat depth_format =
      depth_attachment ? depth_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  // The size, layers and samples come from the colour attachment if there is one, else from the
  // depth attachment. The pointer is dereferenced right below, so one of the two must be non-null
  // once ValidateConfig has passed.
  const DX12Texture* const either = color_attachment ? color_attachment : depth_attachment;
  std::unique_ptr<DX12Framebuffer> fb(new DX12Framebuffer(
      color_attachment, depth_attachment, std::move(additional_color_attachments), color_format,
      depth_format, either->GetWidth(), either->GetHeight(), either->GetLayers(),
      either->GetSamples()));
  // On failure the framebuffer is destroyed here, and its destructor releases the views that were
  // already stored in it.
  if ((color_attachment && !fb->CreateRTVDescriptors()) ||
      (depth_attachment && !fb->CreateDSVDescriptor()))
  {
    return nullptr;
  }
  return fb;
}

// Makes a view of level 0 for the first num_layers layers; the zeroed description supplies the
// level and the first layer. The caller must store *out in a member, since that is where the
// destructor looks for slots to release.
bool DX12Framebuffer::CreateRTVDescriptor(u32 num_layers, AbstractTexture* attachment, bool integer,
                                          DescriptorHandle* out)
{
  if (!g_dx_context->GetRTVHeapManager().Allocate(out))
  {
    PanicAlertFmt("Failed to allocate RTV descriptor");
    return false;
  }
  const bool multisampled = m_samples > 1;
  D3D12_RENDER_TARGET_VIEW_DESC desc = {};
  desc.Format = D3DCommon::GetRTVFormatForAbstractFormat(attachment->GetFormat(), integer);
  desc.ViewDimension =
      multisampled ? D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
  if (multisampled)
    desc.Texture2DMSArray.ArraySize = num_layers;
  else
    desc.Texture2DArray.ArraySize = num_layers;
  g_dx_context->GetDevice()->CreateRenderTargetView(
      static_cast<DX12Texture*>(attachment)->GetResource(), &desc, out->cpu_handle);
  return true;
}

bool DX12Framebuffer::CreateRTVDescriptors()
{
  // The main attachment goes in first, so it is render target 0 and the extra ones follow in
  // order. The two vectors are filled together and stay parallel: one keeps the heap indices for
  // release, the other a contiguous handle array for D3D12 calls.
  DescriptorHandle main;
  if (!CreateRTVDescriptor(m_layers, m_color_attachment, false, &main))
    return false;
  m_render_targets.push_back(main);
  m_render_targets_raw.push_back(main.cpu_handle);
  for (AbstractTexture* extra : m_additional_color_attachments)
  {
    DescriptorHandle handle;
    if (!CreateRTVDescriptor(1, extra, false, &handle))
      return false;
    m_render_targets.push_back(handle);
    m_render_targets_raw.push_back(handle.cpu_handle);
  }

  // A second, integer view is made only if the format has a distinct integer variant. Otherwise
  // m_int_render_target stays empty, HasIntegerRTV returns false, and that is no failure.
  if (D3DCommon::GetRTVFormatForAbstractFormat(m_color_format, true) !=
          D3DCommon::GetRTVFormatForAbstractFormat(m_color_format, false) &&
      !CreateRTVDescriptor(m_layers, m_color_attachment, true, &m_int_render_target))
  {
    return false;
  }
  return true;
}

// Views level 0 of all layers. No read-only flag is set, so the depth texture has to be in
// DEPTH_WRITE while this view is bound.
bool DX12Framebuffer::CreateDSVDescriptor()
{
  if (!g_dx_context->GetDSVHeapManager().Allocate(&m_depth_stencil))
  {
    PanicAlertFmt("Failed to allocate RTV descriptor");
    return false;
  }
  const bool multisampled = m_samples > 1;
  D3D12_DEPTH_STENCIL_VIEW_DESC desc = {};
  desc.Format = D3DCommon::GetDSVFormatForAbstractFormat(m_depth_format);
  desc.ViewDimension =
      multisampled ? D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY : D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
  if (multisampled)
    desc.Texture2DMSArray.ArraySize = m_layers;
  else
    desc.Texture2DArray.ArraySize = m_layers;
  desc.Flags = D3D12_DSV_FLAG_NONE;
  g_dx_context->GetDevice()->CreateDepthStencilView(
      static_cast<DX12Texture*>(m_depth_attachment)->GetResource(), &desc,
      m_depth_stencil.cpu_handle);
  return true;
}

// Call this before drawing to or clearing the colour targets. The depth attachment is not touched,
// so its state is up to the caller.
void DX12Framebuffer::TransitionRenderTargets() const
{
  if (m_color_attachment)
    static_cast<DX12Texture*>(m_color_attachment)
        ->TransitionToState(D3D12_RESOURCE_STATE_RENDER_TARGET);
  for (AbstractTexture* extra : m_additional_color_attachments)
    static_cast<DX12Texture*>(extra)->TransitionToState(D3D12_RESOURCE_STATE_RENDER_TARGET);
}

// The targets must already be in the RENDER_TARGET state, as no barrier is recorded here. A null
// rect gives a count of 0, which clears the whole view. The integer view is not in this list, so
// the main attachment is cleared once.
void DX12Framebuffer::ClearRenderTargets(const std::array<float, 4>& color,
                                         const D3D12_RECT* rect) const
{
  for (const D3D12_CPU_DESCRIPTOR_HANDLE& rtv : m_render_targets_raw)
    g_dx_context->GetCommandList()->ClearRenderTargetView(rtv, color.data(), rect ? 1 : 0, rect);
}

// Does nothing without a depth attachment. Only the depth flag is passed, so stencil contents
// survive and the 0 given for stencil has no effect.
void DX12Framebuffer::ClearDepth(float depth, const D3D12_RECT* rect) const
{
  if (!m_depth_stencil)
    return;
  g_dx_context->GetCommandList()->ClearDepthStencilView(
      m_depth_stencil.cpu_handle, D3D12_CLEAR_FLAG_DEPTH, depth, 0, rect ? 1 : 0, rect);
}

// Tells the driver that the old contents need not be kept, so they are undefined until drawn or
// cleared again. D3D12 expects colour targets in RENDER_TARGET and depth in DEPTH_WRITE for this,
// and no barrier is recorded here.
void DX12Framebuffer::Discard() const
{
  // No rectangles means the whole subresource, and the range of one starting at 0 covers level 0
  // of layer 0; further layers keep their contents.
  const D3D12_DISCARD_REGION region = {0, nullptr, 0, 1};
  if (m_color_attachment)
    g_dx_context->GetCommandList()->DiscardResource(
        static_cast<DX12Texture*>(m_color_attachment)->GetResource(), &region);
  for (AbstractTexture* extra : m_additional_color_attachments)
    g_dx_context->GetCommandList()->DiscardResource(static_cast<DX12Texture*>(extra)->GetResource(),
                                                    &region);
  if (m_depth_attachment)
    g_dx_context->GetCommandList()->DiscardResource(
        static_cast<DX12Texture*>(m_depth_attachment)->GetResource(), &region);
}

DX12StagingTexture::DX12StagingTexture(StagingTextureType type, const TextureConfig& config,
                                       ID3D12Resource* resource, u32 stride, u32 buffer_size)
    : AbstractStagingTexture(type, config), m_resource(resource), m_buffer_size(buffer_size)
{
  // The stride belongs to the base class, so it cannot be set in the initializer list. It is both
  // what CPU code steps by and the row pitch of the copy footprints below.
  m_map_stride = stride;
}

DX12StagingTexture::~DX12StagingTexture()
{
  if (g_dx_context)
    g_dx_context->DeferResourceRelease(m_resource.Get());
}

std::unique_ptr<DX12StagingTexture> DX12StagingTexture::Create(StagingTextureType type,
                                                               const TextureConfig& config)
{
  ASSERT(config.levels == 1 && config.layers == 1 && config.samples == 1);
  const u32 texel_size = AbstractTexture::GetTexelSizeForFormat(config.format);
  // Texture copies need each buffer row to start on a multiple of 256 bytes. A width of 100 with
  // 4-byte texels needs 400 bytes and gets a stride of 512; at a height of 50 the buffer takes
  // 25600 bytes. CPU code must step by this stride, not by the packed row size.
  const u32 stride = AlignUp(texel_size * config.width, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
  const u32 size = stride * config.height;

  const bool upload = type == StagingTextureType::Upload;
  // D3D12 ties the heap to the state: an upload buffer must start and stay in GENERIC_READ, a
  // readback buffer in COPY_DEST. That is why the copy methods record barriers for the texture
  // alone and none for this buffer.
  const D3D12_HEAP_PROPERTIES heap_properties =
      HeapProperties(upload ? D3D12_HEAP_TYPE_UPLOAD : D3D12_HEAP_TYPE_READBACK);
  const D3D12_RESOURCE_DESC desc = BufferDesc(size);
  ComPtr<ID3D12Resource> resource;
  const HRESULT hr = g_dx_context->GetDevice()->CreateCommittedResource(
      &heap_properties, D3D12_HEAP_FLAG_NONE, &desc,
      upload ? D3D12_RESOURCE_STATE_GENERIC_READ : D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
      IID_PPV_ARGS(&resource));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create staging texture resource: {}",
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return nullptr;
  return std::unique_ptr<DX12StagingTexture>(
      new DX12StagingTexture(type, config, resource.Get(), stride, size));
}

// Only records the copy. The data can be read once Flush has waited for it, and Upload textures
// are refused because their heap cannot be a copy destination.
void DX12StagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                         u32 src_layer, u32 src_level, const Rectangle& dst_rect)
{
  const bool valid = m_type != StagingTextureType::Upload &&
                     src_rect.GetWidth() == dst_rect.GetWidth() &&
                     src_rect.GetHeight() == dst_rect.GetHeight() &&
                     RectInside(src_rect, src->GetWidth(), src->GetHeight()) &&
                     RectInside(dst_rect, m_config.width, m_config.height) &&
                     src_layer < src->GetLayers() && src_level < src->GetLevels();
  ASSERT(valid);
  if (!valid)
    return;

  const DX12Texture* const src_tex = static_cast<const DX12Texture*>(src);
  const D3D12_RESOURCE_STATES old_state = src_tex->GetState();
  src_tex->TransitionToState(D3D12_RESOURCE_STATE_COPY_SOURCE);
  // A pointer obtained from an earlier Map is no longer valid after this; the caller has to map
  // again.
  if (IsMapped())
    DX12StagingTexture::Unmap();

  D3D12_TEXTURE_COPY_LOCATION dst_loc = {};
  dst_loc.pResource = m_resource.Get();
  dst_loc.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst_loc.PlacedFootprint.Footprint.Format =
      D3DCommon::GetDXGIFormatForAbstractFormat(m_config.format, false);
  dst_loc.PlacedFootprint.Footprint.Width = m_config.width;
  dst_loc.PlacedFootprint.Footprint.Height = m_config.height;
  dst_loc.PlacedFootprint.Footprint.Depth = 1;
  dst_loc.PlacedFootprint.Footprint.RowPitch = static_cast<UINT>(m_map_stride);
  D3D12_TEXTURE_COPY_LOCATION src_loc = {};
  src_loc.pResource = src_tex->GetResource();
  src_loc.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src_loc.SubresourceIndex = src_tex->CalcSubresource(src_level, src_layer);
  const D3D12_BOX src_box = {
      static_cast<UINT>(src_rect.left),  static_cast<UINT>(src_rect.top),    0,
      static_cast<UINT>(src_rect.right), static_cast<UINT>(src_rect.bottom), 1};
  g_dx_context->GetCommandList()->CopyTextureRegion(&dst_loc, dst_rect.left, dst_rect.top, 0,
                                                    &src_loc, &src_box);
  src_tex->TransitionToState(old_state);
  // The copy belongs to the list being recorded, so its fence value marks when it is complete. A
  // later copy overwrites the value, which is enough, as waiting for a later list also covers the
  // earlier ones.
  m_needs_flush = true;
  m_completed_fence = g_dx_context->GetCurrentFenceValue();
}

// The mirror of CopyFromTexture, with the buffer as source; Readback textures are refused. The GPU
// reads the buffer when the list runs, so the CPU must not overwrite it before Flush. Here the
// destination texture gets its old state back.
void DX12StagingTexture::CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                                       const Rectangle& dst_rect, u32 dst_layer, u32 dst_level)
{
  const bool valid = m_type != StagingTextureType::Readback &&
                     src_rect.GetWidth() == dst_rect.GetWidth() &&
                     src_rect.GetHeight() == dst_rect.GetHeight() &&
                     RectInside(src_rect, m_config.width, m_config.height) &&
                     RectInside(dst_rect, dst->GetWidth(), dst->GetHeight()) &&
                     dst_layer < dst->GetLayers() && dst_level < dst->GetLevels();
  ASSERT(valid);
  if (!valid)
    return;

  const DX12Texture* const dst_tex = static_cast<const DX12Texture*>(dst);
  const D3D12_RESOURCE_STATES old_state = dst_tex->GetState();
  dst_tex->TransitionToState(D3D12_RESOURCE_STATE_COPY_DEST);
  if (IsMapped())
    DX12StagingTexture::Unmap();

  D3D12_TEXTURE_COPY_LOCATION src_loc = {};
  src_loc.pResource = m_resource.Get();
  src_loc.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  src_loc.PlacedFootprint.Footprint.Format =
      D3DCommon::GetDXGIFormatForAbstractFormat(m_config.format, false);
  src_loc.PlacedFootprint.Footprint.Width = m_config.width;
  src_loc.PlacedFootprint.Footprint.Height = m_config.height;
  src_loc.PlacedFootprint.Footprint.Depth = 1;
  src_loc.PlacedFootprint.Footprint.RowPitch = static_cast<UINT>(m_map_stride);
  D3D12_TEXTURE_COPY_LOCATION dst_loc = {};
  dst_loc.pResource = dst_tex->GetResource();
  dst_loc.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  dst_loc.SubresourceIndex = dst_tex->CalcSubresource(dst_level, dst_layer);
  const D3D12_BOX src_box = {
      static_cast<UINT>(src_rect.left),  static_cast<UINT>(src_rect.top),    0,
      static_cast<UINT>(src_rect.right), static_cast<UINT>(src_rect.bottom), 1};
  g_dx_context->GetCommandList()->CopyTextureRegion(&dst_loc, dst_rect.left, dst_rect.top, 0,
                                                    &src_loc, &src_box);
  dst_tex->TransitionToState(old_state);
  m_needs_flush = true;
  m_completed_fence = g_dx_context->GetCurrentFenceValue();
}

// Succeeds at once if already mapped, so repeated calls are harmless. It does not wait for the
// GPU: after CopyFromTexture, call Flush first or the contents may be old.
bool DX12StagingTexture::Map()
{
  if (m_map_pointer)
    return true;
  // The range states what the CPU will read: nothing for Upload, the whole buffer otherwise, so
  // that GPU writes become visible to it.
  const D3D12_RANGE read_range = {0, m_type == StagingTextureType::Upload ? 0 : m_buffer_size};
  void* mapped = nullptr;
  const HRESULT hr = m_resource->Map(0, &read_range, &mapped);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Map resource failed: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return false;
  m_map_pointer = static_cast<char*>(mapped);
  return true;
}

void DX12StagingTexture::Unmap()
{
  if (!m_map_pointer)
    return;
  // The opposite of the range in Map: it states what the CPU wrote, the whole buffer for Upload
  // and nothing otherwise.
  const D3D12_RANGE write_range = {0, m_type != StagingTextureType::Upload ? 0 : m_buffer_size};
  m_resource->Unmap(0, &write_range);
  m_map_pointer = nullptr;
}

// Waits until the last recorded copy is complete. If the copy was tagged 7 and the current value
// is still 7, its list has not been submitted, and waiting on the fence alone would never end; if
// the current value is 9, the list is already on its way and waiting for 7 is enough.
void DX12StagingTexture::Flush()
{
  if (!m_needs_flush)
    return;
  m_needs_flush = false;
  // A copy still in the list being recorded needs that list submitted first.
  if (m_completed_fence == g_dx_context->GetCurrentFenceValue())
    ExecuteCommandList(true);
  else
    g_dx_context->WaitForFence(m_completed_fence);
}
} // namespace DX12
