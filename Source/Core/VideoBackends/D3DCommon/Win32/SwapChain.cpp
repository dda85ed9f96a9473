/*
 * Creates, resizes and presents the DXGI swap chain of a window. CreateSwapChain tries the newer
 * DXGI path first and falls back to older ones, then has the subclass build its objects through
 * CreateSwapChainBuffers. A change of surface, stereo or HDR tears the chain down and creates it
 * anew, while a resize keeps the chain and rebuilds just the buffers. In both cases the subclass's
 * buffers are destroyed first.
 */
#include "VideoBackends/D3DCommon/SwapChain.h"

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace D3DCommon
{
namespace
{
// DXGI is told to leave the window and Alt+Enter alone, so exclusive full screen is requested
// through SetFullscreen.
constexpr UINT kWindowAssociationFlags = DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER;
// The first flag is given at creation, the second to Present. DXGI accepts the second only on a
// swap chain created with the first and with a sync interval of 0.
constexpr UINT kAllowTearingFlag = 0x800;
constexpr UINT kPresentAllowTearing = 0x200;
constexpr DXGI_COLOR_SPACE_TYPE kHDR10ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
constexpr DXGI_COLOR_SPACE_TYPE kLinearColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709;
constexpr DXGI_COLOR_SPACE_TYPE kStandardColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
constexpr u32 kStereoModeQuadBuffer = 4;
} // namespace

SwapChain::SwapChain(const WindowSystemInfo& wsi, IDXGIFactory* dxgi_factory, IUnknown* d3d_device)
    : m_wsi(wsi), m_dxgi_factory(dxgi_factory), m_d3d_device(d3d_device)
{
}

// The subclass part is already destroyed here, so its DestroySwapChainBuffers can no longer be
// called; a subclass has to release its buffers in its own destructor.
SwapChain::~SwapChain()
{
  // DXGI does not release a swap chain in exclusive full screen.
  BOOL fullscreen = FALSE;
  if (m_swap_chain && SUCCEEDED(m_swap_chain->GetFullscreenState(&fullscreen, nullptr)) &&
      fullscreen)
  {
    m_swap_chain->SetFullscreenState(FALSE, nullptr);
  }
  m_d3d_device.Reset();
  m_swap_chain.Reset();
  m_dxgi_factory.Reset();
}

bool SwapChain::WantsStereo()
{
  return static_cast<u32>(g_active_config.stereo_mode) == kStereoModeQuadBuffer;
}

bool SwapChain::WantsHDR()
{
  return g_active_config.bHDR;
}

// Creation and each later ResizeBuffers call must agree on the tearing flag, as DXGI does not let
// a resize add or remove it.
u32 SwapChain::GetSwapChainFlags() const
{
  return m_allow_tearing_supported ? kAllowTearingFlag : 0;
}

// Returns false, after an alert, when no swap chain or no buffers could be made. Missing HDR
// support is no failure: IsHDREnabled() is then false.
bool SwapChain::CreateSwapChain(bool stereo, bool hdr)
{
  const HWND window = static_cast<HWND>(m_wsi.render_surface);
  // A window that is gone gets no swap chain (some DXGI forms would make one over it).
  if (!IsWindow(window))
  {
    PanicAlertFmt("Failed to create swap chain: {}",
                  HRToString(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)));
    return false;
  }
  RECT client_rc;
  if (GetClientRect(window, &client_rc))
  {
    m_width = static_cast<u32>(client_rc.right - client_rc.left);
    m_height = static_cast<u32>(client_rc.bottom - client_rc.top);
  }
  m_stereo = false;
  m_hdr = false;

  const DXGI_FORMAT format = GetDXGIFormatForAbstractFormat(m_texture_format, false);
  ComPtr<IDXGIFactory2> factory2;
  // Without IDXGIFactory2 this fails, and hr leads to the oldest path below.
  HRESULT hr = m_dxgi_factory.As(&factory2);
  if (SUCCEEDED(hr))
  {
    m_allow_tearing_supported = false;
    ComPtr<IDXGIFactory5> factory5;
    if (SUCCEEDED(m_dxgi_factory.As(&factory5)))
    {
      BOOL allow_tearing = FALSE;
      if (SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING,
                                                  &allow_tearing, sizeof(allow_tearing))))
      {
        m_allow_tearing_supported = allow_tearing != FALSE;
      }
    }

    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = m_width;
    desc.Height = m_height;
    desc.Format = format;
    desc.Stereo = stereo;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = SWAP_CHAIN_BUFFER_COUNT;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = GetSwapChainFlags();

    ComPtr<IDXGISwapChain1> swap_chain1;
    hr = factory2->CreateSwapChainForHwnd(m_d3d_device.Get(), window, &desc, nullptr, nullptr,
                                          swap_chain1.GetAddressOf());
    if (FAILED(hr))
    {
      // Flip-discard needs Windows 10; flip-sequential came before it.
      desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
      hr = factory2->CreateSwapChainForHwnd(m_d3d_device.Get(), window, &desc, nullptr, nullptr,
                                            swap_chain1.ReleaseAndGetAddressOf());
    }
    m_swap_chain = swap_chain1;
  }

  if (FAILED(hr) || !m_swap_chain)
  {
    // The oldest path: no tearing, no HDR.
    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = m_width;
    desc.BufferDesc.Height = m_height;
    desc.BufferDesc.RefreshRate.Numerator = 0;
    desc.BufferDesc.RefreshRate.Denominator = 0;
    desc.BufferDesc.Format = format;
    desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = SWAP_CHAIN_BUFFER_COUNT;
    desc.OutputWindow = window;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = 0;

    // This chain is created with no flags, so later GetSwapChainFlags() calls must return 0 too;
    // clearing hdr skips the HDR step.
    m_allow_tearing_supported = false;
    hdr = false;
    m_swap_chain.Reset();
    hr = m_dxgi_factory->CreateSwapChain(m_d3d_device.Get(), &desc,
                                         m_swap_chain.ReleaseAndGetAddressOf());
    if (FAILED(hr))
    {
      PanicAlertFmt("Failed to create swap chain: {}", HRToString(hr));
      m_swap_chain.Reset();
      return false;
    }
  }

  hr = m_dxgi_factory->MakeWindowAssociation(window, kWindowAssociationFlags);
  if (FAILED(hr))
    WARN_LOG_FMT(VIDEO, "MakeWindowAssociation() failed: {}", HRToString(hr));

  m_stereo = stereo;
  if (hdr)
  {
    // The conditions run in order and stop at the first that fails. The chain starts in the SDR
    // format and ResizeBuffers changes it to RGBA16F, which has to happen before the subclass
    // takes any buffers.
    ComPtr<IDXGISwapChain4> swap_chain4;
    UINT color_space_support = 0;
    if (SUCCEEDED(m_swap_chain.As(&swap_chain4)) &&
        SUCCEEDED(swap_chain4->CheckColorSpaceSupport(kHDR10ColorSpace, &color_space_support)) &&
        (color_space_support & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT) &&
        SUCCEEDED(swap_chain4->ResizeBuffers(
            SWAP_CHAIN_BUFFER_COUNT, 0, 0,
            GetDXGIFormatForAbstractFormat(m_texture_format_hdr, false), GetSwapChainFlags())) &&
        SUCCEEDED(swap_chain4->SetColorSpace1(kLinearColorSpace)))
    {
      m_hdr = true;
    }
  }

  if (!CreateSwapChainBuffers())
  {
    PanicAlertFmt("Failed to create swap chain buffers");
    // Some buffers may exist already; they go before the swap chain they belong to.
    DestroySwapChainBuffers();
    m_swap_chain.Reset();
    return false;
  }
  return true;
}

// m_stereo and m_hdr keep their values, which ChangeSurface relies on to ask for the same modes
// again.
void SwapChain::DestroySwapChain()
{
  DestroySwapChainBuffers();
  if (!m_swap_chain)
    return;
  BOOL fullscreen = FALSE;
  if (SUCCEEDED(m_swap_chain->GetFullscreenState(&fullscreen, nullptr)) && fullscreen)
    m_swap_chain->SetFullscreenState(FALSE, nullptr);
  m_swap_chain.Reset();
}

// ResizeBuffers fails while a reference to a buffer is held, so the subclass lets go first.
bool SwapChain::ResizeSwapChain()
{
  DestroySwapChainBuffers();
  if (!m_swap_chain)
    return false;
  // A size of 0x0 takes the window's client area, and DXGI_FORMAT_UNKNOWN keeps the current
  // format, so an HDR chain stays RGBA16F.
  HRESULT hr = m_swap_chain->ResizeBuffers(SWAP_CHAIN_BUFFER_COUNT, 0, 0, DXGI_FORMAT_UNKNOWN,
                                           GetSwapChainFlags());
  if (FAILED(hr))
    WARN_LOG_FMT(VIDEO, "ResizeBuffers() failed: {}", HRToString(hr));

  ComPtr<IDXGISwapChain4> swap_chain4;
  if (SUCCEEDED(m_swap_chain.As(&swap_chain4)))
    swap_chain4->SetColorSpace1(m_hdr ? kLinearColorSpace : kStandardColorSpace);

  DXGI_SWAP_CHAIN_DESC desc;
  // The size is read back because DXGI chose it; if that fails, the old numbers stay.
  if (SUCCEEDED(m_swap_chain->GetDesc(&desc)))
  {
    m_width = desc.BufferDesc.Width;
    m_height = desc.BufferDesc.Height;
  }
  return CreateSwapChainBuffers();
}

bool SwapChain::ChangeSurface(void* native_handle)
{
  DestroySwapChain();
  m_wsi.render_surface = native_handle;
  return CreateSwapChain(m_stereo, m_hdr);
}

// Does nothing when the mode is already set. If the new chain fails, a plain mono SDR one is
// tried, so that the window still has something to present to.
void SwapChain::SetStereo(bool stereo)
{
  if (m_stereo == stereo)
    return;
  const bool hdr = m_hdr;
  DestroySwapChain();
  if (!CreateSwapChain(stereo, hdr))
  {
    PanicAlertFmt("Failed to switch swap chain stereo mode");
    CreateSwapChain(false, false);
  }
}

// Follows the same steps as SetStereo. Where HDR is not supported the new chain reports m_hdr as
// false, without an alert.
void SwapChain::SetHDR(bool hdr)
{
  if (m_hdr == hdr)
    return;
  const bool stereo = m_stereo;
  DestroySwapChain();
  if (!CreateSwapChain(stereo, hdr))
  {
    PanicAlertFmt("Failed to switch swap chain SDR/HDR mode");
    CreateSwapChain(false, false);
  }
}

// Asks DXGI instead of returning m_fullscreen, since DXGI can leave exclusive full screen on its
// own, for example on a loss of focus.
bool SwapChain::GetFullscreen() const
{
  BOOL fullscreen = FALSE;
  return m_swap_chain && SUCCEEDED(m_swap_chain->GetFullscreenState(&fullscreen, nullptr)) &&
         fullscreen;
}

// Leaves m_fullscreen alone, so the next CheckForFullscreenChange reports the change.
HRESULT SwapChain::SetFullscreen(bool request)
{
  if (!m_swap_chain)
    return E_FAIL;
  return m_swap_chain->SetFullscreenState(request, nullptr);
}

bool SwapChain::CheckForFullscreenChange()
{
  const bool fullscreen = GetFullscreen();
  if (fullscreen == m_fullscreen)
    return false;
  m_fullscreen = fullscreen;
  return true;
}

// Without a swap chain this returns false, and m_last_present_result keeps its older value.
bool SwapChain::Present()
{
  if (!m_swap_chain)
    return false;
  const bool vsync = g_active_config.bVSyncActive;
  const UINT sync_interval = vsync ? 1 : 0;
  // Tearing is not allowed in exclusive full screen.
  const UINT flags =
      (m_allow_tearing_supported && !vsync && !GetFullscreen()) ? kPresentAllowTearing : 0;
  // An injected failure is used once: it is cleared here, and the SUCCEEDED test then skips the
  // real Present. Otherwise the value is S_OK and presenting goes ahead.
  HRESULT hr = m_injected_present_result;
  m_injected_present_result = S_OK;
  if (SUCCEEDED(hr))
    hr = m_swap_chain->Present(sync_interval, flags);
  m_last_present_result = hr;
  if (FAILED(hr))
  {
    WARN_LOG_FMT(VIDEO, "Swap chain present failed: {}", HRToString(hr));
    return false;
  }
  return true;
}
} // namespace D3DCommon
