/*
 * Declares the Direct3D 11 texture, staging texture and framebuffer behind the common video
 * interfaces. A texture owns its resource and the views shaders use; a framebuffer owns
 * render-target and depth views made from textures and also keeps pointers to those textures.
 * Staging textures move texels between the CPU and textures. The getters return borrowed pointers
 * that last as long as the object does.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <d3d11.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace D3D
{
template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

class DXTexture final : public AbstractTexture
{
public:
  ~DXTexture() override;

  static std::unique_ptr<DXTexture> Create(const TextureConfig& config, std::string_view name);
  // Takes ownership of a texture made elsewhere (a swap-chain buffer).
  static std::unique_ptr<DXTexture> CreateAdopted(ComPtr<ID3D11Texture2D> texture);

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                u32 dst_layer, u32 dst_level) override;
  void ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                          u32 level) override;
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;

  ID3D11Texture2D* GetD3DTexture() const { return m_texture.Get(); }
  ID3D11ShaderResourceView* GetD3DSRV() const { return m_srv.Get(); }
  ID3D11UnorderedAccessView* GetD3DUAV() const { return m_uav.Get(); }

private:
  // Private, so textures come from the two factories, which also make the views.
  DXTexture(const TextureConfig& config, ComPtr<ID3D11Texture2D> texture, std::string_view name);

  bool CreateSRV();
  bool CreateUAV();
  // Direct3D numbers subresources level by level within each layer. With four levels, level 1 of
  // layer 2 is 1 + 2 * 4 = 9. The arguments are not checked, and a level past the end would
  // silently name one in the next layer.
  u32 Subresource(u32 level, u32 layer) const { return level + layer * m_config.levels; }

  ComPtr<ID3D11Texture2D> m_texture;
  // Null for an adopted texture that lacks the shader-resource bind flag.
  ComPtr<ID3D11ShaderResourceView> m_srv;
  // Null unless the texture was made for unordered access.
  ComPtr<ID3D11UnorderedAccessView> m_uav;
  std::string m_name;
};

class DXStagingTexture final : public AbstractStagingTexture
{
public:
  ~DXStagingTexture() override;

  static std::unique_ptr<DXStagingTexture> Create(StagingTextureType type,
                                                  const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;
  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst, const Rectangle& dst_rect,
                     u32 dst_layer, u32 dst_level) override;
  bool Map() override;
  void Unmap() override;
  void Flush() override;

private:
  DXStagingTexture(StagingTextureType type, const TextureConfig& config,
                   ComPtr<ID3D11Texture2D> texture);

  ComPtr<ID3D11Texture2D> m_texture;
};

class DXFramebuffer final : public AbstractFramebuffer
{
public:
  DXFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                std::vector<AbstractTexture*> additional_color_attachments,
                AbstractTextureFormat color_format, AbstractTextureFormat depth_format, u32 width,
                u32 height, u32 layers, u32 samples,
                std::vector<ComPtr<ID3D11RenderTargetView>> rtvs,
                ComPtr<ID3D11RenderTargetView> integer_rtv, ComPtr<ID3D11DepthStencilView> dsv);
  ~DXFramebuffer() override;

  static std::unique_ptr<DXFramebuffer>
  Create(DXTexture* color_attachment, DXTexture* depth_attachment,
         std::vector<AbstractTexture*> additional_color_attachments);

  // The list is filled in the constructor and not changed afterwards, so the pointer holds for the
  // life of the framebuffer.
  ID3D11RenderTargetView* const* GetRTVArray() const { return m_rtv_list.data(); }
  // Create puts in at least one entry, an empty one if there is only depth, so entries may be
  // null.
  UINT GetNumRTVs() const { return static_cast<UINT>(m_rtv_list.size()); }
  // Null without logic-operation support, without a colour attachment, or when the integer format
  // equals the plain one.
  ID3D11RenderTargetView* GetIntegerRTV() const { return m_integer_rtv.Get(); }
  // Null without a depth attachment.
  ID3D11DepthStencilView* GetDSV() const { return m_dsv.Get(); }

  // Takes the attachments out of the pixel shader's slots before drawing into them.
  void Unbind();
  void Clear(const std::array<float, 4>& color_value, float depth_value);

private:
  std::vector<ComPtr<ID3D11RenderTargetView>> m_rtvs;
  // The same views as m_rtvs, in the same order, as the contiguous raw pointers Direct3D takes.
  // The references are held by m_rtvs, so the two must stay in step.
  std::vector<ID3D11RenderTargetView*> m_rtv_list;
  ComPtr<ID3D11RenderTargetView> m_integer_rtv;
  ComPtr<ID3D11DepthStencilView> m_dsv;
};
} // namespace D3D
