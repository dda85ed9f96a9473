/*
 * Loads d3d11.dll at run time, creates the DXGI factory, device and immediate context for the
 * chosen adapter, and answers capability questions about it. Create builds the shared objects in
 * dependency order and undoes its earlier steps when a later one fails; Destroy takes them down
 * and checks the device's reference count for leaks. Other backend code reads these objects as
 * globals, so they must not be used before Create succeeds or after Destroy. GetAAModes and
 * SupportsLogicOp may also run earlier, because they build a temporary device when the shared one
 * is absent.
 */
#include "VideoBackends/D3D/D3DBase.h"

#include <array>

#include <fmt/format.h>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"

namespace D3D
{
ComPtr<IDXGIFactory> dxgi_factory;
ComPtr<ID3D11Device> device;
// Null when the runtime offers no Direct3D 11.1 interface; the plain device still works then.
ComPtr<ID3D11Device1> device1;
ComPtr<ID3D11DeviceContext> context;
D3D_FEATURE_LEVEL feature_level;
std::unique_ptr<StateManager> stateman;

namespace
{
Common::DynamicLibrary s_d3d11_library;
// Set only when the debug layer was requested and obtained. It holds a reference of its own on the
// device, which Destroy allows for.
ComPtr<ID3D11Debug> s_debug;
PFN_D3D11_CREATE_DEVICE s_d3d11_create_device = nullptr;

// Direct3D tries these in order and takes the first the adapter supports, so the highest comes
// first and 10.0 is the minimum.
constexpr std::array<D3D_FEATURE_LEVEL, 3> kFeatureLevels = {
    D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
constexpr UINT kSdkVersion = 7;
constexpr D3D11_MESSAGE_ID kDeniedMessage = static_cast<D3D11_MESSAGE_ID>(55);

// Without an adapter object the default one is asked for by the hardware driver type; with one,
// Direct3D wants the unknown type.
D3D_DRIVER_TYPE DriverTypeFor(IDXGIAdapter* adapter)
{
  return adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
}

// A device of its own for the capability queries made before the backend runs.
ComPtr<ID3D11Device> CreateTemporaryDevice(u32 adapter_index, D3D_FEATURE_LEVEL* out_level)
{
  ComPtr<ID3D11Device> temp_device;
  ComPtr<IDXGIFactory> temp_factory = D3DCommon::CreateDXGIFactory(false);
  if (!temp_factory)
    return temp_device;
  ComPtr<IDXGIAdapter> adapter;
  temp_factory->EnumAdapters(adapter_index, adapter.GetAddressOf());
  Common::DynamicLibrary library("d3d11.dll");
  const auto create_device =
      reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(library.GetSymbolAddress("D3D11CreateDevice"));
  if (!create_device)
    return temp_device;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0;
  if (FAILED(create_device(adapter.Get(), DriverTypeFor(adapter.Get()), nullptr, 0,
                           kFeatureLevels.data(), static_cast<UINT>(kFeatureLevels.size()),
                           kSdkVersion, temp_device.GetAddressOf(), &level, nullptr)))
  {
    temp_device.Reset();
  }
  if (out_level)
    *out_level = level;
  return temp_device;
}
} // namespace

std::string DX11HRWrap(HRESULT hr)
{
  // The reason comes from the device, so without one, as early in Create, the plain text is
  // returned.
  if (hr == DXGI_ERROR_DEVICE_REMOVED && device)
  {
    return fmt::format("{}\nDevice removal reason: {}", D3DCommon::HRToString(hr),
                       D3DCommon::HRToString(device->GetDeviceRemovedReason()));
  }
  return D3DCommon::HRToString(hr);
}

bool Create(u32 adapter_index, bool enable_debug_layer)
{
  if (!s_d3d11_library.Open("d3d11.dll") ||
      !(s_d3d11_create_device = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
            s_d3d11_library.GetSymbolAddress("D3D11CreateDevice"))))
  {
    PanicAlertFmt("{}", Common::TranslateString("Failed to load d3d11.dll"));
    s_d3d11_library.Close();
    return false;
  }
  if (!D3DCommon::LoadLibraries())
  {
    s_d3d11_library.Close();
    return false;
  }

  dxgi_factory = D3DCommon::CreateDXGIFactory(enable_debug_layer);
  if (!dxgi_factory)
  {
    PanicAlertFmt("{}", Common::TranslateString("Failed to create DXGI factory"));
    D3DCommon::UnloadLibraries();
    s_d3d11_library.Close();
    return false;
  }

  ComPtr<IDXGIAdapter> adapter;
  HRESULT hr = dxgi_factory->EnumAdapters(adapter_index, adapter.GetAddressOf());
  // An index with no adapter behind it is not fatal: a null adapter selects the default one.
  if (FAILED(hr))
  {
    WARN_LOG_FMT(VIDEO, "Adapter {} not found, using default: {}", adapter_index, DX11HRWrap(hr));
    adapter.Reset();
  }

  hr = E_FAIL;
  if (enable_debug_layer)
  {
    hr = s_d3d11_create_device(adapter.Get(), DriverTypeFor(adapter.Get()), nullptr,
                               D3D11_CREATE_DEVICE_DEBUG, kFeatureLevels.data(),
                               static_cast<UINT>(kFeatureLevels.size()), kSdkVersion,
                               device.GetAddressOf(), &feature_level, context.GetAddressOf());
    // Both the device and its debug interface are needed; a device lacking the interface takes the
    // else branch and is thrown away.
    if (SUCCEEDED(hr) && SUCCEEDED(device.As(&s_debug)))
    {
      ComPtr<ID3D11InfoQueue> info_queue;
      if (SUCCEEDED(s_debug.As(&info_queue)))
      {
        info_queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_CORRUPTION, true);
        info_queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_ERROR, true);
        D3D11_MESSAGE_ID deny_ids[] = {kDeniedMessage};
        D3D11_INFO_QUEUE_FILTER filter = {};
        filter.DenyList.NumIDs = 1;
        filter.DenyList.pIDList = deny_ids;
        info_queue->AddStorageFilterEntries(&filter);
      }
    }
    else
    {
      WARN_LOG_FMT(VIDEO, "Debug layer requested but not available: {}", DX11HRWrap(hr));
      s_debug.Reset();
      context.Reset();
      device.Reset();
      // The forced failure sends control into the plain creation below, so a missing debug layer
      // does not stop start-up.
      hr = E_FAIL;
    }
  }

  // Reached with E_FAIL when no debug layer was asked for, or when the attempt with it failed.
  // ReleaseAndGetAddressOf drops any earlier object before the pointer is overwritten.
  if (FAILED(hr))
  {
    hr = s_d3d11_create_device(adapter.Get(), DriverTypeFor(adapter.Get()), nullptr, 0,
                               kFeatureLevels.data(), static_cast<UINT>(kFeatureLevels.size()),
                               kSdkVersion, device.ReleaseAndGetAddressOf(), &feature_level,
                               context.ReleaseAndGetAddressOf());
  }
  if (FAILED(hr))
  {
    PanicAlertFmt("{}", Common::FormatTranslated("Failed to initialize Direct3D.\nMake sure your "
                                                 "video card supports at least D3D 10.0\n{0}",
                                                 DX11HRWrap(hr)));
    device.Reset();
    context.Reset();
    dxgi_factory.Reset();
    D3DCommon::UnloadLibraries();
    s_d3d11_library.Close();
    return false;
  }

  hr = device.As(&device1);
  if (FAILED(hr))
  {
    WARN_LOG_FMT(VIDEO,
                 "Missing Direct3D 11.1 support. Logical operations will not be supported.\n{}",
                 DX11HRWrap(hr));
    device1.Reset();
  }

  // Made last, once the device and context exist, so each failure path above returns without
  // making one.
  stateman = std::make_unique<StateManager>();
  return true;
}

void Destroy()
{
  stateman.reset();
  if (context)
  {
    // Bound objects hold references and Direct3D defers destruction, so unbinding everything and
    // flushing lets them go before the count is taken.
    context->ClearState();
    context->Flush();
  }
  context.Reset();
  device1.Reset();

  ULONG remaining = 0;
  // Reset returns the reference count left after this release. With the debug interface alive the
  // expected value is 1, its own reference: 1 becomes 0 below and counts as success, while 3
  // triggers the live-object report and is logged as 2.
  if (device)
    remaining = device.Reset();
  if (s_debug)
  {
    if (remaining != 1)
      s_debug->ReportLiveDeviceObjects(
          static_cast<D3D11_RLDO_FLAGS>(D3D11_RLDO_SUMMARY | D3D11_RLDO_DETAIL));
    remaining--;
    s_debug.Reset();
  }
  if (remaining != 0)
    ERROR_LOG_FMT(VIDEO, "Unreleased references: {}.", remaining);
  else
    NOTICE_LOG_FMT(VIDEO, "Successfully released all device references!");

  dxgi_factory.Reset();
  D3DCommon::UnloadLibraries();
  s_d3d11_create_device = nullptr;
  s_d3d11_library.Close();
}

std::vector<u32> GetAAModes(u32 adapter_index)
{
  ComPtr<ID3D11Device> query_device = device;
  D3D_FEATURE_LEVEL level = feature_level;
  if (!query_device)
  {
    query_device = CreateTemporaryDevice(adapter_index, &level);
    if (!query_device)
      return {};
  }
  if (level == D3D_FEATURE_LEVEL_10_0)
    return {};

  std::vector<u32> modes;
  for (u32 samples = 1; samples <= D3D11_MAX_MULTISAMPLE_SAMPLE_COUNT; samples++)
  {
    // The query can succeed and still report zero quality levels, which means the sample count is
    // unsupported. With support for 1, 2, 4 and 8 samples the result is {1, 2, 4, 8}.
    UINT quality_levels = 0;
    if (SUCCEEDED(query_device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, samples,
                                                              &quality_levels)) &&
        quality_levels > 0)
    {
      modes.push_back(samples);
    }
  }
  return modes;
}

bool SupportsLogicOp(u32 adapter_index)
{
  ComPtr<ID3D11Device1> query_device = device1;
  if (!query_device)
  {
    ComPtr<ID3D11Device> temp_device = CreateTemporaryDevice(adapter_index, nullptr);
    if (!temp_device || FAILED(temp_device.As(&query_device)))
      return false;
  }
  D3D11_FEATURE_DATA_D3D11_OPTIONS options{};
  return SUCCEEDED(query_device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options,
                                                     sizeof(options))) &&
         options.OutputMergerLogicOp != FALSE;
}

bool SupportsTextureFormat(DXGI_FORMAT format)
{
  UINT support = 0;
  // Without a device the answer is false, since unlike the two queries above this one makes no
  // temporary device.
  return device && SUCCEEDED(device->CheckFormatSupport(format, &support)) &&
         (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0;
}
} // namespace D3D
