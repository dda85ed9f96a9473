#pragma once

#include <dxgi1_6.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "Common/Host/WindowSystemInfo.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace D3DCommon
{
// The DXGI swap chain of the render window, for either Direct3D backend. A backend's subclass
// makes the objects it draws into from the swap chain's buffers.
class SwapChain
{
public:
  template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

  static constexpr u32 SWAP_CHAIN_BUFFER_COUNT = 3;

  SwapChain(const WindowSystemInfo& wsi, IDXGIFactory* dxgi_factory, IUnknown* d3d_device);
  virtual ~SwapChain();

  SwapChain(const SwapChain&) = delete;
  SwapChain& operator=(const SwapChain&) = delete;

  // Stereo mode 4 presents the two eyes through a stereo swap chain.
  static bool WantsStereo();
  static bool WantsHDR();

  IDXGISwapChain* GetDXGISwapChain() const { return m_swap_chain.Get(); }
  AbstractTextureFormat GetFormat() const
  {
    return m_hdr ? m_texture_format_hdr : m_texture_format;
  }
  u32 GetWidth() const { return m_width; }
  u32 GetHeight() const { return m_height; }
  bool IsStereoEnabled() const { return m_stereo; }
  bool IsHDREnabled() const { return m_hdr; }
  bool IsTearingSupported() const { return m_allow_tearing_supported; }

  bool CreateSwapChain(bool stereo, bool hdr);
  void DestroySwapChain();
  bool ResizeSwapChain();
  bool ChangeSurface(void* native_handle);
  void SetStereo(bool stereo);
  void SetHDR(bool hdr);
  bool GetFullscreen() const;
  HRESULT SetFullscreen(bool request);
  // Records a change of the exclusive full-screen state; the caller then resizes.
  bool CheckForFullscreenChange();

  virtual bool Present();
  // The result of the last Present: a removed device shows there first.
  HRESULT GetLastPresentResult() const { return m_last_present_result; }
  // Test seam: the next Present returns this failure without presenting (wine removes no device
  // and fails no present on request).
  void InjectPresentFailure(HRESULT hr) { m_injected_present_result = hr; }

protected:
  u32 GetSwapChainFlags() const;
  virtual bool CreateSwapChainBuffers() = 0;
  virtual void DestroySwapChainBuffers() = 0;

  WindowSystemInfo m_wsi;
  ComPtr<IDXGIFactory> m_dxgi_factory;
  ComPtr<IDXGISwapChain> m_swap_chain;
  ComPtr<IUnknown> m_d3d_device;
  AbstractTextureFormat m_texture_format = AbstractTextureFormat::RGB10_A2;
  AbstractTextureFormat m_texture_format_hdr = AbstractTextureFormat::RGBA16F;

  u32 m_width = 1;
  u32 m_height = 1;
  bool m_stereo = false;
  bool m_hdr = false;
  bool m_allow_tearing_supported = false;
  bool m_fullscreen = false;
  HRESULT m_last_present_result = S_OK;
  HRESULT m_injected_present_result = S_OK;
};
} // namespace D3DCommon
