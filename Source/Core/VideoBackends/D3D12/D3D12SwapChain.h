#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3DCommon/SwapChain.h"

struct WindowSystemInfo;

namespace DX12
{
class DX12Framebuffer;
class DX12Texture;

// The DXGI swap chain, made on the command queue, with a texture and a framebuffer over each of
// its buffers and the index of the one to draw into.
class SwapChain final : public D3DCommon::SwapChain
{
public:
  SwapChain(const WindowSystemInfo& wsi, IDXGIFactory* dxgi_factory, IUnknown* d3d_command_queue);
  ~SwapChain() override;

  static std::unique_ptr<SwapChain> Create(const WindowSystemInfo& wsi);

  bool Present() override;

  DX12Texture* GetCurrentTexture() const;
  DX12Framebuffer* GetCurrentFramebuffer() const;
  u32 GetCurrentBufferIndex() const { return m_current_buffer; }
  std::size_t GetBufferCount() const { return m_buffers.size(); }

protected:
  bool CreateSwapChainBuffers() override;
  void DestroySwapChainBuffers() override;

private:
  struct BufferResources
  {
    std::unique_ptr<DX12Texture> texture;
    std::unique_ptr<DX12Framebuffer> framebuffer;
  };

  std::vector<BufferResources> m_buffers;
  u32 m_current_buffer = 0;
};
} // namespace DX12
