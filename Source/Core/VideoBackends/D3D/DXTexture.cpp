/*
 * Makes Direct3D 11 textures, CPU-visible staging textures and framebuffers, and runs the copies
 * between them. Static factories create the resource first and its views next, and return null
 * when a needed step fails. The work goes through shared globals: device creates objects, context
 * carries out copies, clears and maps, and stateman tracks which shader resource views are bound.
 * A texture withdraws its view from stateman when it dies; a framebuffer does the same for its
 * attachments when Unbind is called.
 */
#include "VideoBackends/D3D/DXTexture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace D3D
{
namespace
{
// One layer of a rectangle, as the copy calls take it.
D3D11_BOX BoxOf(const Rectangle& rect)
{
  // Direct3D boxes exclude their right, bottom and back edges, so front 0 and back 1 select one
  // slice. A rectangle from (8, 4) to (24, 12) gives a box 16 wide and 8 high. Coordinates must
  // not be negative: the cast would turn -1 into a huge unsigned value.
  return {static_cast<UINT>(rect.left),  static_cast<UINT>(rect.top),    0,
          static_cast<UINT>(rect.right), static_cast<UINT>(rect.bottom), 1};
}
} // namespace

// The texture reference is moved in and the name is copied, so the caller's string need not
// outlive this object.
DXTexture::DXTexture(const TextureConfig& config, ComPtr<ID3D11Texture2D> texture,
                     std::string_view name)
    : AbstractTexture(config), m_texture(std::move(texture)), m_name(name)
{
  if (!m_name.empty())
    D3DCommon::SetObjectName(m_texture.Get(), m_name);
}

DXTexture::~DXTexture()
{
  // stateman can be null here, hence the test. A nonzero result from UnsetTexture is taken to mean
  // that slots changed; ApplyTextures then passes the change on, so the context does not keep
  // using a view of a dying texture.
  if (m_srv && stateman && stateman->UnsetTexture(m_srv.Get()) != 0)
    stateman->ApplyTextures();
}

// Builds the resource, then the shader view, then the unordered access view for compute images. On
// failure the local smart pointers release whatever was made so far.
std::unique_ptr<DXTexture> DXTexture::Create(const TextureConfig& config, std::string_view name)
{
  const DXGI_FORMAT format =
      D3DCommon::GetDXGIFormatForAbstractFormat(config.format, config.IsRenderTarget());
  // Sampling is allowed for each texture and other uses are added to it. A colour render target
  // that is also a compute image ends with SHADER_RESOURCE, RENDER_TARGET and UNORDERED_ACCESS; a
  // depth format takes DEPTH_STENCIL in place of RENDER_TARGET.
  UINT bind_flags = D3D11_BIND_SHADER_RESOURCE;
  if (config.IsRenderTarget())
    bind_flags |=
        IsDepthFormat(config.format) ? D3D11_BIND_DEPTH_STENCIL : D3D11_BIND_RENDER_TARGET;
  if (config.IsComputeImage())
    bind_flags |= D3D11_BIND_UNORDERED_ACCESS;

  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = config.width;
  desc.Height = config.height;
  desc.MipLevels = config.levels;
  desc.ArraySize = config.layers;
  desc.Format = format;
  desc.SampleDesc.Count = config.samples;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind_flags;
  desc.CPUAccessFlags = 0;
  // Direct3D makes a cube view only from a texture created with this flag, so CreateSRV's cube
  // case depends on it. The flag in turn requires at least six array layers.
  desc.MiscFlags =
      config.type == AbstractTextureType::Texture_CubeMap ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;

  ComPtr<ID3D11Texture2D> texture;
  // No initial data is given, so the contents are undefined until a load, a copy or a draw fills
  // them.
  const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
  if (FAILED(hr))
  {
    PanicAlertFmt("Failed to create {}x{}x{} D3D backing texture: {}", config.width, config.height,
                  config.layers, DX11HRWrap(hr));
    return nullptr;
  }

  // The constructor is private and std::make_unique cannot reach it, hence the plain new.
  std::unique_ptr<DXTexture> result(new DXTexture(config, std::move(texture), name));
  if (!result->CreateSRV())
    return nullptr;
  if (config.IsComputeImage() && !result->CreateUAV())
    return nullptr;
  return result;
}

// The config is rebuilt from the resource's own description, so size, format, levels and samples
// agree with what Direct3D holds. The texture must not be null, since its description is read at
// once.
std::unique_ptr<DXTexture> DXTexture::CreateAdopted(ComPtr<ID3D11Texture2D> texture)
{
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  u32 flags = 0;
  if (desc.BindFlags & D3D11_BIND_RENDER_TARGET)
    flags |= AbstractTextureFlag_RenderTarget;
  if (desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS)
    flags |= AbstractTextureFlag_ComputeImage;
  const TextureConfig config(desc.Width, desc.Height, desc.MipLevels, desc.ArraySize,
                             desc.SampleDesc.Count,
                             D3DCommon::GetAbstractFormatForDXGIFormat(desc.Format), flags,
                             AbstractTextureType::Texture_2DArray);
  // The description has to be read before this point: the move leaves the texture parameter empty.
  std::unique_ptr<DXTexture> result(new DXTexture(config, std::move(texture), ""));
  // Direct3D refuses a view for a use the resource was not created with, so the bind flags decide
  // which views are made. A buffer bound just as a render target gets neither, and GetD3DSRV and
  // GetD3DUAV then return null.
  if ((desc.BindFlags & D3D11_BIND_SHADER_RESOURCE) && !result->CreateSRV())
    return nullptr;
  if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && !result->CreateUAV())
    return nullptr;
  return result;
}

// The view spans the levels and layers of the config. Its dimension must match the resource:
// multisampled textures need the MS variants, which have no mip fields. A type without a case here
// is reported and returns false, which makes the factory return null.
bool DXTexture::CreateSRV()
{
  D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
  // Direct3D does not accept a depth format for a shader view, so the view format has its own
  // lookup instead of reusing the resource's format.
  desc.Format = D3DCommon::GetSRVFormatForAbstractFormat(m_config.format);
  switch (m_config.type)
  {
  case AbstractTextureType::Texture_2DArray:
    if (m_config.IsMultisampled())
    {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY;
      desc.Texture2DMSArray.FirstArraySlice = 0;
      desc.Texture2DMSArray.ArraySize = m_config.layers;
    }
    else
    {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray.MostDetailedMip = 0;
      desc.Texture2DArray.MipLevels = m_config.levels;
      desc.Texture2DArray.FirstArraySlice = 0;
      desc.Texture2DArray.ArraySize = m_config.layers;
    }
    break;
  case AbstractTextureType::Texture_2D:
    if (m_config.IsMultisampled())
    {
      // This dimension has no level or slice fields to fill in.
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    }
    else
    {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      desc.Texture2D.MostDetailedMip = 0;
      desc.Texture2D.MipLevels = m_config.levels;
    }
    break;
  case AbstractTextureType::Texture_CubeMap:
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
    desc.TextureCube.MostDetailedMip = 0;
    desc.TextureCube.MipLevels = m_config.levels;
    break;
  default:
    PanicAlertFmt("Failed to create D3D SRV - unhandled type");
    return false;
  }
  // ReleaseAndGetAddressOf drops a view already held before the new one is stored, so a repeated
  // call does not leak.
  const HRESULT hr =
      device->CreateShaderResourceView(m_texture.Get(), &desc, m_srv.ReleaseAndGetAddressOf());
  if (FAILED(hr))
  {
    PanicAlertFmt("Failed to create {}x{}x{} D3D SRV: {}", m_config.width, m_config.height,
                  m_config.layers, DX11HRWrap(hr));
    return false;
  }
  return true;
}

// Shader writes reach level 0 alone, in each layer, even if the texture has more levels. The view
// is an array whatever the texture type, so the compute shader has to declare an array image.
bool DXTexture::CreateUAV()
{
  D3D11_UNORDERED_ACCESS_VIEW_DESC desc = {};
  desc.Format = D3DCommon::GetSRVFormatForAbstractFormat(m_config.format);
  desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
  desc.Texture2DArray.MipSlice = 0;
  desc.Texture2DArray.FirstArraySlice = 0;
  desc.Texture2DArray.ArraySize = m_config.layers;
  const HRESULT hr =
      device->CreateUnorderedAccessView(m_texture.Get(), &desc, m_uav.ReleaseAndGetAddressOf());
  if (FAILED(hr))
  {
    PanicAlertFmt("Failed to create {}x{}x{} D3D UAV: {}", m_config.width, m_config.height,
                  m_config.layers, DX11HRWrap(hr));
    return false;
  }
  return true;
}

// A copy cannot scale, so both rectangles must have the same size, and just the left and top of
// the destination one are used.
void DXTexture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                         u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                         u32 dst_layer, u32 dst_level)
{
  const DXTexture* const source = static_cast<const DXTexture*>(src);
  ASSERT_MSG_WHERE(VIDEO,
                   src_rect.GetWidth() == dst_rect.GetWidth() &&
                       src_rect.GetHeight() == dst_rect.GetHeight(),
                   "Copy rectangles differ in size");
  const D3D11_BOX box = BoxOf(src_rect);
  // Each side computes its index from its own level count, so the mip chains may differ. Level 1
  // of layer 2 is subresource 1 + 2 * 5 = 11 in a source with five levels, while level 0 of layer
  // 2 is 2 in a destination with one.
  context->CopySubresourceRegion(m_texture.Get(), Subresource(dst_level, dst_layer), dst_rect.left,
                                 dst_rect.top, 0, source->m_texture.Get(),
                                 source->Subresource(src_level, src_layer), &box);
}

// The rectangle is ignored because ResolveSubresource works on a whole subresource. The same level
// and layer are used on both sides.
void DXTexture::ResolveFromTexture(const AbstractTexture* src, const Rectangle&, u32 layer,
                                   u32 level)
{
  const DXTexture* const source = static_cast<const DXTexture*>(src);
  // The format tells Direct3D how to interpret the samples it averages, which a typeless resource
  // could not tell by itself.
  context->ResolveSubresource(m_texture.Get(), Subresource(level, layer), source->m_texture.Get(),
                              source->Subresource(level, layer),
                              D3DCommon::GetDXGIFormatForAbstractFormat(m_config.format, false));
}

// Width and height are ignored: the size of the level decides how much is read from the buffer.
void DXTexture::Load(u32 level, u32, u32, u32 row_length, const u8* buffer, std::size_t buffer_size,
                     u32 layer)
{
  // The whole level is written from the buffer: a short buffer or a level or layer the texture
  // lacks is refused rather than read past.
  if (!D3DCommon::CheckTextureLoad(m_config, level, layer, row_length, buffer, buffer_size))
    return;
  // row_length counts texels and the pitch counts bytes. With a plain format of four bytes per
  // texel, a row_length of 256 gives a pitch of 1024, even if the level itself is narrower.
  const u32 row_pitch = CalculateStrideForFormat(m_config.format, row_length);
  // The null box selects the whole subresource. The depth pitch of 0 is unused, since a 2D level
  // has a single slice.
  context->UpdateSubresource(m_texture.Get(), Subresource(level, layer), nullptr, buffer, row_pitch,
                             0);
}

DXStagingTexture::DXStagingTexture(StagingTextureType type, const TextureConfig& config,
                                   ComPtr<ID3D11Texture2D> texture)
    : AbstractStagingTexture(type, config), m_texture(std::move(texture))
{
}

DXStagingTexture::~DXStagingTexture()
{
  // A mapping still open is closed before the texture is released. The call names its class, so it
  // does not go through virtual dispatch during destruction.
  if (IsMapped())
    DXStagingTexture::Unmap();
}

// The type fixes the usage and the CPU access flags, and Map later has to pick a mode these flags
// permit.
std::unique_ptr<DXStagingTexture> DXStagingTexture::Create(StagingTextureType type,
                                                           const TextureConfig& config)
{
  D3D11_USAGE usage;
  UINT bind_flags = 0;
  UINT cpu_flags;
  switch (type)
  {
  // Direct3D allows no bind flags on a staging resource, so bind_flags stays 0.
  case StagingTextureType::Readback:
    usage = D3D11_USAGE_STAGING;
    cpu_flags = D3D11_CPU_ACCESS_READ;
    break;
  // A dynamic resource must have at least one bind flag, hence SHADER_RESOURCE although no view is
  // made here. Dynamic usage is what permits the discarding map for uploads.
  case StagingTextureType::Upload:
    usage = D3D11_USAGE_DYNAMIC;
    bind_flags = D3D11_BIND_SHADER_RESOURCE;
    cpu_flags = D3D11_CPU_ACCESS_WRITE;
    break;
  // A value without its own case is handled like Mutable and gets both read and write access.
  case StagingTextureType::Mutable:
  default:
    usage = D3D11_USAGE_STAGING;
    cpu_flags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    break;
  }

  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = config.width;
  desc.Height = config.height;
  // One level and one layer, whatever the config says. That is why copies and maps address
  // subresource 0 on this side.
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = D3DCommon::GetDXGIFormatForAbstractFormat(config.format, false);
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind_flags;
  desc.CPUAccessFlags = cpu_flags;
  ComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create staging texture: {}", DX11HRWrap(hr));
  // Tested apart from the assert, so that null is returned wherever execution continues past it.
  if (FAILED(hr))
    return nullptr;
  return std::unique_ptr<DXStagingTexture>(new DXStagingTexture(type, config, std::move(texture)));
}

// Queues a GPU copy of one level and layer into this texture. The CPU sees the result after Map.
// Upload textures are excluded: they have no CPU read access.
void DXStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                       u32 src_layer, u32 src_level, const Rectangle& dst_rect)
{
  ASSERT(m_type == StagingTextureType::Readback || m_type == StagingTextureType::Mutable);
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  ASSERT(src_rect.left >= 0 && static_cast<u32>(src_rect.right) <= src->GetWidth() &&
         src_rect.top >= 0 && static_cast<u32>(src_rect.bottom) <= src->GetHeight());
  ASSERT(dst_rect.left >= 0 && static_cast<u32>(dst_rect.right) <= m_config.width &&
         dst_rect.top >= 0 && static_cast<u32>(dst_rect.bottom) <= m_config.height);

  // The GPU cannot copy into a mapped resource. Closing the mapping here ends the life of pointers
  // obtained from an earlier Map, so the caller has to map again.
  if (IsMapped())
    DXStagingTexture::Unmap();

  const DXTexture* const source = static_cast<const DXTexture*>(src);
  const D3D11_BOX box = BoxOf(src_rect);
  // The source index is the sum DXTexture::Subresource makes, written out because that method is
  // private. Level 1 of layer 1 in a texture with three levels is 1 + 1 * 3 = 4.
  context->CopySubresourceRegion(m_texture.Get(), 0, dst_rect.left, dst_rect.top, 0,
                                 source->GetD3DTexture(), src_level + src_layer * src->GetLevels(),
                                 &box);
  m_needs_flush = true;
}

// Sends texels written through Map to one level and layer of dst. The rectangles must agree in
// size, since the copy cannot scale.
void DXStagingTexture::CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                                     const Rectangle& dst_rect, u32 dst_layer, u32 dst_level)
{
  ASSERT(m_type == StagingTextureType::Upload);
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  ASSERT(src_rect.left >= 0 && static_cast<u32>(src_rect.right) <= m_config.width &&
         src_rect.top >= 0 && static_cast<u32>(src_rect.bottom) <= m_config.height);
  ASSERT(dst_rect.left >= 0 && static_cast<u32>(dst_rect.right) <= dst->GetWidth() &&
         dst_rect.top >= 0 && static_cast<u32>(dst_rect.bottom) <= dst->GetHeight());

  // Writing must be finished before the GPU reads the texture. A caller with more to write has to
  // call Map again, which discards the old contents.
  if (IsMapped())
    DXStagingTexture::Unmap();

  ID3D11Texture2D* const destination = static_cast<DXTexture*>(dst)->GetD3DTexture();
  const u32 subresource = dst_level + dst_layer * dst->GetLevels();
  if (static_cast<u32>(src_rect.GetWidth()) == dst->GetWidth() &&
      static_cast<u32>(src_rect.GetHeight()) == dst->GetHeight())
  {
    context->CopySubresourceRegion(destination, subresource, 0, 0, 0, m_texture.Get(), 0, nullptr);
  }
  else
  {
    const D3D11_BOX box = BoxOf(src_rect);
    context->CopySubresourceRegion(destination, subresource, dst_rect.left, dst_rect.top, 0,
                                   m_texture.Get(), 0, &box);
  }
}

// A call on a mapped texture succeeds and keeps the current pointer. On failure the pointer and
// the stride are left unchanged.
bool DXStagingTexture::Map()
{
  if (IsMapped())
    return true;
  D3D11_MAP map_type;
  // The mode has to agree with the access flags chosen in Create. READ and READ_WRITE wait for
  // pending copies into the texture. WRITE_DISCARD does not wait but hands out memory with
  // undefined contents, so an upload must write each texel it will copy.
  if (m_type == StagingTextureType::Readback)
    map_type = D3D11_MAP_READ;
  else if (m_type == StagingTextureType::Upload)
    map_type = D3D11_MAP_WRITE_DISCARD;
  else
    map_type = D3D11_MAP_READ_WRITE;

  D3D11_MAPPED_SUBRESOURCE mapped;
  const HRESULT hr = context->Map(m_texture.Get(), 0, map_type, 0, &mapped);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to map readback texture: {}", DX11HRWrap(hr));
  if (FAILED(hr))
    return false;
  m_map_pointer = static_cast<char*>(mapped.pData);
  // The driver may pad rows, so step by this pitch and not by the packed width: a row of 100
  // four-byte texels takes 400 bytes but may have a pitch of 512.
  m_map_stride = mapped.RowPitch;
  return true;
}

void DXStagingTexture::Unmap()
{
  if (!IsMapped())
    return;
  context->Unmap(m_texture.Get(), 0);
  // Dropped so that the address is not used after the unmap. The stride stays until the next Map
  // overwrites it.
  m_map_pointer = nullptr;
}

void DXStagingTexture::Flush()
{
  // Direct3D waits for the copies when the texture is mapped.
  m_needs_flush = false;
}

DXFramebuffer::DXFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                             std::vector<AbstractTexture*> additional_color_attachments,
                             AbstractTextureFormat color_format, AbstractTextureFormat depth_format,
                             u32 width, u32 height, u32 layers, u32 samples,
                             std::vector<ComPtr<ID3D11RenderTargetView>> rtvs,
                             ComPtr<ID3D11RenderTargetView> integer_rtv,
                             ComPtr<ID3D11DepthStencilView> dsv)
    : AbstractFramebuffer(color_attachment, depth_attachment,
                          std::move(additional_color_attachments), color_format, depth_format,
                          width, height, layers, samples),
      m_rtvs(std::move(rtvs)), m_integer_rtv(std::move(integer_rtv)), m_dsv(std::move(dsv))
{
  // Reads the member, because the rtvs parameter has already been moved from. Null entries are
  // copied too, which keeps the slot numbers the same in both lists.
  for (const ComPtr<ID3D11RenderTargetView>& rtv : m_rtvs)
    m_rtv_list.push_back(rtv.Get());
}

DXFramebuffer::~DXFramebuffer() = default;

namespace
{
// Views level 0 and each layer of the texture. The format is a parameter because one texture can
// be given both a plain and an integer view. A failure returns an empty pointer and leaves the
// reason in out_hr.
ComPtr<ID3D11RenderTargetView> CreateRTV(const DXTexture* texture, DXGI_FORMAT format,
                                         HRESULT* out_hr)
{
  D3D11_RENDER_TARGET_VIEW_DESC desc = {};
  desc.Format = format;
  if (texture->GetSamples() > 1)
  {
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY;
    desc.Texture2DMSArray.FirstArraySlice = 0;
    desc.Texture2DMSArray.ArraySize = texture->GetLayers();
  }
  else
  {
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray.MipSlice = 0;
    desc.Texture2DArray.FirstArraySlice = 0;
    desc.Texture2DArray.ArraySize = texture->GetLayers();
  }
  ComPtr<ID3D11RenderTargetView> rtv;
  *out_hr = device->CreateRenderTargetView(texture->GetD3DTexture(), &desc, rtv.GetAddressOf());
  if (FAILED(*out_hr))
    rtv.Reset();
  return rtv;
}
} // namespace

// Builds one view per attachment and then the framebuffer that holds them. The views are kept in
// slot order: the main colour first, then the additional ones.
std::unique_ptr<DXFramebuffer>
DXFramebuffer::Create(DXTexture* color_attachment, DXTexture* depth_attachment,
                      std::vector<AbstractTexture*> additional_color_attachments)
{
  if (!ValidateConfig(color_attachment, depth_attachment, additional_color_attachments))
    return nullptr;

  const AbstractTextureFormat color_format =
      color_attachment ? color_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  const AbstractTextureFormat depth_format =
      depth_attachment ? depth_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  // Size, layers and samples are taken from the colour attachment if there is one and from the
  // depth attachment otherwise, so one of them must be present.
  const DXTexture* const either = color_attachment ? color_attachment : depth_attachment;

  std::vector<ComPtr<ID3D11RenderTargetView>> rtvs;
  ComPtr<ID3D11RenderTargetView> integer_rtv;
  HRESULT hr = S_OK;
  if (color_attachment)
  {
    const DXGI_FORMAT plain = D3DCommon::GetRTVFormatForAbstractFormat(color_format, false);
    ComPtr<ID3D11RenderTargetView> rtv = CreateRTV(color_attachment, plain, &hr);
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr),
                     "Failed to create render target view for framebuffer: {}", DX11HRWrap(hr));
    if (!rtv)
      return nullptr;
    rtvs.push_back(std::move(rtv));

    // Direct3D 11 performs logic operations just on integer targets, so the same texture gets a
    // second view with an integer format. If both lookups give the same format, no second view is
    // needed and GetIntegerRTV returns null.
    const DXGI_FORMAT integer = D3DCommon::GetRTVFormatForAbstractFormat(color_format, true);
    if (g_backend_info.bSupportsLogicOp && integer != plain)
    {
      // Unlike the plain view, this one is optional: if it cannot be made, the framebuffer is
      // still built with a null integer view.
      integer_rtv = CreateRTV(color_attachment, integer, &hr);
      ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr),
                       "Failed to create integer render target view for framebuffer: {}",
                       DX11HRWrap(hr));
    }
  }
  else
  {
    // Only depth: the colour entry stays, empty.
    rtvs.emplace_back();
  }

  // The first additional attachment lands in slot 1, because slot 0 is taken above even when there
  // is no colour attachment.
  for (AbstractTexture* additional : additional_color_attachments)
  {
    const DXTexture* const texture = static_cast<DXTexture*>(additional);
    ComPtr<ID3D11RenderTargetView> rtv = CreateRTV(
        texture, D3DCommon::GetRTVFormatForAbstractFormat(texture->GetFormat(), false), &hr);
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Create render target view for framebuffer: {}",
                     DX11HRWrap(hr));
    if (!rtv)
      return nullptr;
    rtvs.push_back(std::move(rtv));
  }

  ComPtr<ID3D11DepthStencilView> dsv;
  if (depth_attachment)
  {
    D3D11_DEPTH_STENCIL_VIEW_DESC desc = {};
    desc.Format = D3DCommon::GetDSVFormatForAbstractFormat(depth_format);
    if (depth_attachment->GetSamples() > 1)
    {
      desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY;
      desc.Texture2DMSArray.FirstArraySlice = 0;
      desc.Texture2DMSArray.ArraySize = depth_attachment->GetLayers();
    }
    else
    {
      desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray.MipSlice = 0;
      desc.Texture2DArray.FirstArraySlice = 0;
      desc.Texture2DArray.ArraySize = depth_attachment->GetLayers();
    }
    // Zero asks for a writable view; the flags that exist would make depth or stencil read-only.
    desc.Flags = 0;
    hr = device->CreateDepthStencilView(depth_attachment->GetD3DTexture(), &desc,
                                        dsv.GetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr),
                     "Failed to create depth stencil view for framebuffer: {}", DX11HRWrap(hr));
    if (FAILED(hr))
      return nullptr;
  }

  return std::make_unique<DXFramebuffer>(
      color_attachment, depth_attachment, std::move(additional_color_attachments), color_format,
      depth_format, either->GetWidth(), either->GetHeight(), either->GetLayers(),
      either->GetSamples(), std::move(rtvs), std::move(integer_rtv), std::move(dsv));
}

// Direct3D 11 does not keep a resource bound as shader input and as render target at once.
// Withdrawing the attachments through stateman keeps its record in step with the context. The
// slots are applied once at the end, and not at all if nothing was bound.
void DXFramebuffer::Unbind()
{
  bool unbound = false;
  const auto unset = [&unbound](AbstractTexture* texture)
  {
    if (texture && stateman->UnsetTexture(static_cast<DXTexture*>(texture)->GetD3DSRV()) != 0)
      unbound = true;
  };
  unset(m_color_attachment);
  unset(m_depth_attachment);
  for (AbstractTexture* additional : m_additional_color_attachments)
    unset(additional);
  if (unbound)
    stateman->ApplyTextures();
}

// Fills each colour view, the additional ones included, with the same colour. Only the depth part
// is cleared; stencil keeps its value.
void DXFramebuffer::Clear(const std::array<float, 4>& color_value, float depth_value)
{
  if (m_depth_format != AbstractTextureFormat::Undefined && m_dsv)
    context->ClearDepthStencilView(m_dsv.Get(), D3D11_CLEAR_DEPTH, depth_value, 0);
  for (ID3D11RenderTargetView* rtv : m_rtv_list)
  {
    // A framebuffer with only depth has a null entry in slot 0.
    if (rtv)
      context->ClearRenderTargetView(rtv, color_value.data());
  }
}
} // namespace D3D
