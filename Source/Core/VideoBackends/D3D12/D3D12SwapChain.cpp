/*
 * Wraps the swap chain's buffers as textures and framebuffers, and tracks which one to draw into.
 * CreateSwapChainBuffers fills m_buffers and DestroySwapChainBuffers empties it, both resetting
 * the index to 0. Present moves the index on, and the two getters return null while there are no
 * buffers.
 */
#include "VideoBackends/D3D12/D3D12SwapChain.h"

#include "Common/Assert.h"
#include "Common/Host/WindowSystemInfo.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3D12/DX12Texture.h"

namespace DX12
{
SwapChain::SwapChain(const WindowSystemInfo& wsi, IDXGIFactory* dxgi_factory,
                     IUnknown* d3d_command_queue)
    : D3DCommon::SwapChain(wsi, dxgi_factory, d3d_command_queue)
{
}

// The base destructor can no longer reach this class's override, so the call has to be made here.
SwapChain::~SwapChain()
{
  // The buffers go before the base releases the swap chain.
  DestroySwapChainBuffers();
}

std::unique_ptr<SwapChain> SwapChain::Create(const WindowSystemInfo& wsi)
{
  auto swap_chain = std::make_unique<SwapChain>(wsi, g_dx_context->GetDXGIFactory(),
                                                g_dx_context->GetCommandQueue());
  if (!swap_chain->CreateSwapChain(WantsStereo(), WantsHDR()))
    return nullptr;
  return swap_chain;
}

bool SwapChain::CreateSwapChainBuffers()
{
  for (u32 i = 0; i < SWAP_CHAIN_BUFFER_COUNT; i++)
  {
    ComPtr<ID3D12Resource> resource;
    const HRESULT hr = m_swap_chain->GetBuffer(i, IID_PPV_ARGS(&resource));
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to get swap chain buffer {}: {}", i,
                     DX12HRWrap(hr));
    // Without the buffer there is nothing to adopt.
    if (FAILED(hr))
      return false;

    BufferResources buffer;
    buffer.texture = DX12Texture::CreateAdopted(resource.Get());
    ASSERT_MSG_WHERE(VIDEO, buffer.texture != nullptr,
                     "Failed to create swap chain buffer texture");
    if (!buffer.texture)
      return false;
    buffer.framebuffer = DX12Framebuffer::Create(buffer.texture.get(), nullptr, {});
    ASSERT_MSG_WHERE(VIDEO, buffer.framebuffer != nullptr,
                     "Failed to create swap chain buffer framebuffer");
    if (!buffer.framebuffer)
      return false;
    // Only complete pairs are stored, so the texture is never null in m_buffers. After a failure
    // part way, the earlier pairs stay there for DestroySwapChainBuffers.
    m_buffers.push_back(std::move(buffer));
  }
  m_current_buffer = 0;
  return true;
}

void SwapChain::DestroySwapChainBuffers()
{
  // DXGI wants every reference to the buffers gone before it resizes them: no deferral.
  for (BufferResources& buffer : m_buffers)
  {
    // The framebuffer was made over the texture, so it goes first.
    buffer.framebuffer.reset();
    buffer.texture->DestroyResource();
  }
  m_buffers.clear();
  m_current_buffer = 0;
}

bool SwapChain::Present()
{
  if (!D3DCommon::SwapChain::Present())
    return false;
  // The index advances only after a successful present; with three buffers, 2 goes back to 0. The
  // check avoids a remainder by zero.
  if (!m_buffers.empty())
    m_current_buffer = (m_current_buffer + 1) % static_cast<u32>(m_buffers.size());
  return true;
}

DX12Texture* SwapChain::GetCurrentTexture() const
{
  return m_current_buffer < m_buffers.size() ? m_buffers[m_current_buffer].texture.get() : nullptr;
}

DX12Framebuffer* SwapChain::GetCurrentFramebuffer() const
{
  return m_current_buffer < m_buffers.size() ? m_buffers[m_current_buffer].framebuffer.get()
                                             : nullptr;
}
} // namespace DX12
