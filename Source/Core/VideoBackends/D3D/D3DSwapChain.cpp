/*
 * Exposes image 0 of a DXGI swap chain as a texture and framebuffer that can be drawn to. Create
 * builds the object first and then calls CreateSwapChain; if that fails, the object is discarded
 * and the caller gets null.
 */
#include "VideoBackends/D3D/D3DSwapChain.h"

#include "Common/Assert.h"
#include "Common/Host/WindowSystemInfo.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/DXTexture.h"

namespace D3D
{
D3DSwapChain::D3DSwapChain(const WindowSystemInfo& wsi, IDXGIFactory* dxgi_factory,
                           IUnknown* d3d_device)
    : D3DCommon::SwapChain(wsi, dxgi_factory, d3d_device)
{
}

D3DSwapChain::~D3DSwapChain()
{
  DestroySwapChainBuffers();
}

std::unique_ptr<D3DSwapChain> D3DSwapChain::Create(const WindowSystemInfo& wsi)
{
  auto swap_chain = std::make_unique<D3DSwapChain>(wsi, dxgi_factory.Get(), device.Get());
  if (!swap_chain->CreateSwapChain(WantsStereo(), WantsHDR()))
    return nullptr;
  return swap_chain;
}

bool D3DSwapChain::CreateSwapChainBuffers()
{
  ComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = m_swap_chain->GetBuffer(0, IID_PPV_ARGS(texture.GetAddressOf()));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to get swap chain buffer: {}", DX11HRWrap(hr));
  if (FAILED(hr))
    return false;
  m_texture = DXTexture::CreateAdopted(std::move(texture));
  if (m_texture)
    m_framebuffer = DXFramebuffer::Create(m_texture.get(), nullptr, {});
  return m_framebuffer != nullptr;
}

void D3DSwapChain::DestroySwapChainBuffers()
{
  // The framebuffer was built from the raw texture pointer, so it goes first. DXGI needs
  // references to the back buffers released before it can resize them.
  m_framebuffer.reset();
  m_texture.reset();
}
} // namespace D3D
