/*
 * Declares the Direct3D 12 forms of the abstract texture, framebuffer and staging texture. Objects
 * come from static Create functions that return null on failure, since the constructors are
 * private and cannot report one. A framebuffer holds views over textures and asks those textures
 * to change state, while a staging texture holds a plain buffer that copies go through. Their GPU
 * objects are given up through the context's deferred release when they are destroyed.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace DX12
{
// A GPU texture with its shader view and the one resource state it is in; every use transitions
// it on the current command list first.
class DX12Texture final : public AbstractTexture
{
public:
  // Loads at or above this size go through a buffer of their own.
  static constexpr u32 STREAM_BUFFER_LOAD_LIMIT = 0x400000;
  // Serves both as the row pitch and as the alignment of the start offset in the stream buffer.
  // D3D12 asks for 256 for the pitch and 512 for the offset, so 512 meets both.
  static constexpr u32 UPLOAD_PITCH_ALIGNMENT = 512;

  ~DX12Texture() override;

  static std::unique_ptr<DX12Texture> Create(const TextureConfig& config, std::string_view name);
  static std::unique_ptr<DX12Texture> CreateAdopted(ID3D12Resource* resource);

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                u32 dst_layer, u32 dst_level) override;
  void ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                          u32 level) override;
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;
  void FinishedRendering() override;

  ID3D12Resource* GetResource() const { return m_resource.Get(); }
  const DescriptorHandle& GetSRVDescriptor() const { return m_srv_descriptor; }
  const DescriptorHandle& GetUAVDescriptor() const { return m_uav_descriptor; }
  D3D12_RESOURCE_STATES GetState() const { return m_state; }
  // D3D12 numbers all levels of layer 0 first, then those of layer 1, and so on. With 4 levels,
  // level 1 of layer 2 is 1 + 2 * 4 = 9. Neither argument is range-checked here.
  u32 CalcSubresource(u32 level, u32 layer) const { return level + layer * m_config.levels; }

  void TransitionToState(D3D12_RESOURCE_STATES state) const;
  // Releases the resource and its descriptors now, not after the GPU: for swap-chain buffers,
  // which must all be gone before the swap chain is resized.
  void DestroyResource();

  // The upload layout of a load: rows of `pitch` bytes, each of them one block row.
  struct UploadLayout
  {
    u32 aligned_width;
    u32 aligned_height;
    // Bytes between rows in the caller's data.
    u32 source_stride;
    // Bytes between rows in the upload buffer: source_stride rounded up to UPLOAD_PITCH_ALIGNMENT.
    u32 upload_stride;
    u32 rows;
    u32 upload_size;
  };
  static UploadLayout GetUploadLayout(AbstractTextureFormat format, u32 width, u32 height,
                                      u32 row_length);

private:
  DX12Texture(const TextureConfig& config, ID3D12Resource* resource, D3D12_RESOURCE_STATES state);

  bool CreateSRVDescriptor();
  bool CreateUAVDescriptor();

  ComPtr<ID3D12Resource> m_resource;
  DescriptorHandle m_srv_descriptor;
  DescriptorHandle m_uav_descriptor;
  std::wstring m_name;
  // The state as of the last recorded barrier. Any barrier recorded on the resource outside
  // TransitionToState would leave this wrong.
  mutable D3D12_RESOURCE_STATES m_state;
};

// Owns the descriptors for a set of attachments but only points at the textures, which must
// outlive their use here.
class DX12Framebuffer final : public AbstractFramebuffer
{
public:
  ~DX12Framebuffer() override;

  static std::unique_ptr<DX12Framebuffer>
  Create(DX12Texture* color_attachment, DX12Texture* depth_attachment,
         std::vector<AbstractTexture*> additional_color_attachments);

  UINT GetRTVDescriptorCount() const { return static_cast<UINT>(m_render_targets_raw.size()); }
  const D3D12_CPU_DESCRIPTOR_HANDLE* GetRTVDescriptorArray() const
  {
    return m_render_targets_raw.data();
  }
  // Points at a single handle, for the main attachment. Check HasIntegerRTV first, as the handle
  // is empty when the format has no separate integer view.
  const D3D12_CPU_DESCRIPTOR_HANDLE* GetIntRTVDescriptorArray() const
  {
    return &m_int_render_target.cpu_handle;
  }
  bool HasIntegerRTV() const { return static_cast<bool>(m_int_render_target); }
  // The pointer itself is not null even without a depth attachment; the handle behind it is then
  // just unset.
  const D3D12_CPU_DESCRIPTOR_HANDLE* GetDSVDescriptorArray() const
  {
    return &m_depth_stencil.cpu_handle;
  }

  void TransitionRenderTargets() const;
  void ClearRenderTargets(const std::array<float, 4>& color, const D3D12_RECT* rect) const;
  void ClearDepth(float depth, const D3D12_RECT* rect) const;
  void Discard() const;

private:
  DX12Framebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                  std::vector<AbstractTexture*> additional_color_attachments,
                  AbstractTextureFormat color_format, AbstractTextureFormat depth_format, u32 width,
                  u32 height, u32 layers, u32 samples);

  bool CreateRTVDescriptors();
  bool CreateRTVDescriptor(u32 num_layers, AbstractTexture* attachment, bool integer,
                           DescriptorHandle* out);
  bool CreateDSVDescriptor();

  std::vector<DescriptorHandle> m_render_targets;
  // The cpu_handle of each entry in m_render_targets, in the same order, so that the array can be
  // given to D3D12 directly.
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> m_render_targets_raw;
  DescriptorHandle m_int_render_target;
  DescriptorHandle m_depth_stencil;
};

// A linear buffer in CPU-visible memory that stands in for a texture of one level, one layer and
// one sample.
class DX12StagingTexture final : public AbstractStagingTexture
{
public:
  ~DX12StagingTexture() override;

  static std::unique_ptr<DX12StagingTexture> Create(StagingTextureType type,
                                                    const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;
  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst, const Rectangle& dst_rect,
                     u32 dst_layer, u32 dst_level) override;
  bool Map() override;
  void Unmap() override;
  void Flush() override;

  // Starts at 0 and is replaced by each recorded copy; it names the command list that holds the
  // latest one.
  u64 GetCompletedFence() const { return m_completed_fence; }

private:
  DX12StagingTexture(StagingTextureType type, const TextureConfig& config, ID3D12Resource* resource,
                     u32 stride, u32 buffer_size);

  ComPtr<ID3D12Resource> m_resource;
  u64 m_completed_fence = 0;
  // Stride times height in bytes, row padding included; Map and Unmap use it as the end of their
  // ranges.
  u32 m_buffer_size;
};
} // namespace DX12
