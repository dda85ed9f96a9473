#pragma once

#include <memory>

#include "VideoBackends/D3DCommon/SwapChain.h"

struct WindowSystemInfo;

namespace D3D
{
class DXFramebuffer;
class DXTexture;

// The DXGI swap chain with the backbuffer texture and framebuffer the Gfx draws into.
class D3DSwapChain final : public D3DCommon::SwapChain
{
public:
  D3DSwapChain(const WindowSystemInfo& wsi, IDXGIFactory* dxgi_factory, IUnknown* d3d_device);
  ~D3DSwapChain() override;

  static std::unique_ptr<D3DSwapChain> Create(const WindowSystemInfo& wsi);

  DXFramebuffer* GetFramebuffer() const { return m_framebuffer.get(); }
  DXTexture* GetTexture() const { return m_texture.get(); }

protected:
  bool CreateSwapChainBuffers() override;
  void DestroySwapChainBuffers() override;

private:
  std::unique_ptr<DXTexture> m_texture;
  std::unique_ptr<DXFramebuffer> m_framebuffer;
};
} // namespace D3D
