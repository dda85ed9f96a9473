/*
 * Loads dxgi.dll and the HLSL compiler at run time, makes DXGI factories, and translates between
 * the renderer's texture formats and DXGI's. LoadLibraries fills the function pointers that
 * factory creation and shader compilation use; before it, and after UnloadLibraries, they are null
 * and CreateDXGIFactory returns an empty pointer. The format functions are stateless switches that
 * map one texture format to a resource format and to view formats of the same family. The rest
 * checks texture uploads against their buffers and names Direct3D objects.
 */
#include "VideoBackends/D3DCommon/D3DCommon.h"

#include <algorithm>

#include <d3d11.h>
#include <d3d12.h>
#include <fmt/format.h>

#include "Common/CommonFuncs.h"
#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace D3DCommon
{
pD3DCompile d3d_compile = nullptr;

namespace
{
using PFN_CreateDXGIFactory = HRESULT(WINAPI*)(REFIID riid, void** factory);
using PFN_CreateDXGIFactory2 = HRESULT(WINAPI*)(UINT flags, REFIID riid, void** factory);

Common::DynamicLibrary s_dxgi_library;
Common::DynamicLibrary s_d3dcompiler_library;
// Set last in LoadLibraries, so it is true only when both required entry points were found.
bool s_libraries_loaded = false;
PFN_CreateDXGIFactory s_create_dxgi_factory = nullptr;
// Optional: it stays null where dxgi.dll does not export it, and loading still succeeds.
PFN_CreateDXGIFactory2 s_create_dxgi_factory2 = nullptr;

constexpr const char* kCompilerLibrary = "d3dcompiler_47.dll";
constexpr UINT kCreateFactoryDebug = 0x1;
} // namespace

std::string HRToString(HRESULT hr)
{
  std::string text = Common::GetWin32ErrorString(static_cast<int>(hr));
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  // System messages end in a line break. For "Failed." followed by one, the last kept character is
  // at 6, so erasing starts at 7; an all-blank text gives npos and is emptied.
  text.erase(end == std::string::npos ? 0 : end + 1);
  // The width of 10 counts the 0x prefix, so E_FAIL prints as 0x80004005. The cast matters because
  // HRESULT is signed and failures are negative.
  return fmt::format("{} ({:#010x})", text, static_cast<u32>(hr));
}

// Returns true at once when already loaded. A failed call closes what it opened and leaves the
// pointers null, so it can be tried again; no lock is taken.
bool LoadLibraries()
{
  if (s_libraries_loaded)
    return true;

  if (!s_dxgi_library.Open("dxgi.dll"))
  {
    PanicAlertFmt("{}", Common::TranslateString("Failed to load dxgi.dll"));
    return false;
  }
  if (!s_d3dcompiler_library.Open(kCompilerLibrary))
  {
    PanicAlertFmt("{}",
                  Common::FormatTranslated("Failed to load {0}. If you are using Windows 7, try "
                                           "installing the KB4019990 update package.",
                                           kCompilerLibrary));
    s_dxgi_library.Close();
    return false;
  }

  d3d_compile = reinterpret_cast<pD3DCompile>(s_d3dcompiler_library.GetSymbolAddress("D3DCompile"));
  s_create_dxgi_factory =
      reinterpret_cast<PFN_CreateDXGIFactory>(s_dxgi_library.GetSymbolAddress("CreateDXGIFactory"));
  if (!d3d_compile || !s_create_dxgi_factory)
  {
    PanicAlertFmt("{}", Common::TranslateString("Failed to find one or more D3D symbols"));
    // One of the two may have been found, so both are cleared; a caller testing it for null would
    // otherwise call into a closed library.
    d3d_compile = nullptr;
    s_create_dxgi_factory = nullptr;
    s_d3dcompiler_library.Close();
    s_dxgi_library.Close();
    return false;
  }

  // Older systems lack it; factories then come from the first entry point.
  s_create_dxgi_factory2 = reinterpret_cast<PFN_CreateDXGIFactory2>(
      s_dxgi_library.GetSymbolAddress("CreateDXGIFactory2"));
  s_libraries_loaded = true;
  return true;
}

// Factories made earlier run code from dxgi.dll, so they have to be released before this call.
void UnloadLibraries()
{
  s_create_dxgi_factory = nullptr;
  s_create_dxgi_factory2 = nullptr;
  d3d_compile = nullptr;
  s_d3dcompiler_library.Close();
  s_dxgi_library.Close();
  s_libraries_loaded = false;
}

bool LibrariesLoaded()
{
  return s_libraries_loaded;
}

bool HasFactory2()
{
  return s_create_dxgi_factory2 != nullptr;
}

ComPtr<IDXGIFactory> CreateDXGIFactory(bool debug_device)
{
  ComPtr<IDXGIFactory> factory;
  if (!s_create_dxgi_factory)
    return factory;

  // Only the newer entry point takes the debug flag. If it fails, for instance because the debug
  // layer is not installed, the older one is tried and the factory comes without debugging.
  if (s_create_dxgi_factory2 &&
      SUCCEEDED(s_create_dxgi_factory2(debug_device ? kCreateFactoryDebug : 0,
                                       IID_PPV_ARGS(factory.ReleaseAndGetAddressOf()))))
  {
    return factory;
  }

  const HRESULT hr = s_create_dxgi_factory(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf()));
  if (FAILED(hr))
  {
    PanicAlertFmt("CreateDXGIFactory() failed: {}", HRToString(hr));
    factory.Reset();
  }
  return factory;
}

// The position in the list is the DXGI adapter index. Without the libraries or a factory the list
// is empty, and no alert is raised.
std::vector<std::string> GetAdapterNames()
{
  std::vector<std::string> names;
  if (!s_create_dxgi_factory)
    return names;
  ComPtr<IDXGIFactory> factory;
  if (FAILED(s_create_dxgi_factory(IID_PPV_ARGS(factory.GetAddressOf()))))
    return names;

  ComPtr<IDXGIAdapter> adapter;
  for (UINT index = 0;
       factory->EnumAdapters(index, adapter.ReleaseAndGetAddressOf()) != DXGI_ERROR_NOT_FOUND;
       index++)
  {
    // A description that cannot be read keeps its place, so indices still match adapters.
    DXGI_ADAPTER_DESC desc;
    if (adapter && SUCCEEDED(adapter->GetDesc(&desc)))
      names.push_back(Common::WStringToUTF8(desc.Description));
    else
      names.emplace_back();
  }
  return names;
}

// Picks the format a texture is created with. The typeless argument matters for the uncompressed
// color formats alone: block-compressed ones ignore it, and depth ones are typeless either way.
// RGBA8, for example, gives R8G8B8A8_TYPELESS or R8G8B8A8_UNORM. A typeless texture gets its
// element type from the view made of it.
DXGI_FORMAT GetDXGIFormatForAbstractFormat(AbstractTextureFormat format, bool typeless)
{
  switch (format)
  {
  case AbstractTextureFormat::DXT1:
    return DXGI_FORMAT_BC1_UNORM;
  case AbstractTextureFormat::DXT3:
    return DXGI_FORMAT_BC2_UNORM;
  case AbstractTextureFormat::DXT5:
    return DXGI_FORMAT_BC3_UNORM;
  case AbstractTextureFormat::BPTC:
    return DXGI_FORMAT_BC7_UNORM;
  case AbstractTextureFormat::RGBA8:
    return typeless ? DXGI_FORMAT_R8G8B8A8_TYPELESS : DXGI_FORMAT_R8G8B8A8_UNORM;
  case AbstractTextureFormat::BGRA8:
    return typeless ? DXGI_FORMAT_B8G8R8A8_TYPELESS : DXGI_FORMAT_B8G8R8A8_UNORM;
  case AbstractTextureFormat::RGB10_A2:
    return typeless ? DXGI_FORMAT_R10G10B10A2_TYPELESS : DXGI_FORMAT_R10G10B10A2_UNORM;
  case AbstractTextureFormat::RGBA16F:
    return typeless ? DXGI_FORMAT_R16G16B16A16_TYPELESS : DXGI_FORMAT_R16G16B16A16_FLOAT;
  case AbstractTextureFormat::R16:
    return typeless ? DXGI_FORMAT_R16_TYPELESS : DXGI_FORMAT_R16_UNORM;
  case AbstractTextureFormat::R32F:
    return typeless ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_R32_FLOAT;
  // Depth textures are typeless, so both a depth and a shader-resource view can be made of them.
  case AbstractTextureFormat::D16:
    return DXGI_FORMAT_R16_TYPELESS;
  case AbstractTextureFormat::D24_S8:
    return DXGI_FORMAT_R24G8_TYPELESS;
  case AbstractTextureFormat::D32F:
    return DXGI_FORMAT_R32_TYPELESS;
  case AbstractTextureFormat::D32F_S8:
    // The family format both its views are made from.
    return DXGI_FORMAT_R32G8X24_TYPELESS;
  default:
    PanicAlertFmt("Unhandled texture format.");
    return DXGI_FORMAT_R8G8B8A8_UNORM;
  }
}

// Gives the typed format a shader reads through. Each depth format maps to the readable member of
// its typeless family, since a format such as D32_FLOAT cannot be used for a shader-resource view.
DXGI_FORMAT GetSRVFormatForAbstractFormat(AbstractTextureFormat format)
{
  switch (format)
  {
  case AbstractTextureFormat::DXT1:
    return DXGI_FORMAT_BC1_UNORM;
  case AbstractTextureFormat::DXT3:
    return DXGI_FORMAT_BC2_UNORM;
  case AbstractTextureFormat::DXT5:
    return DXGI_FORMAT_BC3_UNORM;
  case AbstractTextureFormat::BPTC:
    return DXGI_FORMAT_BC7_UNORM;
  case AbstractTextureFormat::RGBA8:
    return DXGI_FORMAT_R8G8B8A8_UNORM;
  case AbstractTextureFormat::BGRA8:
    return DXGI_FORMAT_B8G8R8A8_UNORM;
  case AbstractTextureFormat::RGB10_A2:
    return DXGI_FORMAT_R10G10B10A2_UNORM;
  case AbstractTextureFormat::RGBA16F:
    return DXGI_FORMAT_R16G16B16A16_FLOAT;
  case AbstractTextureFormat::R16:
  case AbstractTextureFormat::D16:
    return DXGI_FORMAT_R16_UNORM;
  case AbstractTextureFormat::D24_S8:
    // Only the 24 depth bits are readable through this format; the 8 stencil bits are its X8 part.
    return DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
  case AbstractTextureFormat::R32F:
  case AbstractTextureFormat::D32F:
    return DXGI_FORMAT_R32_FLOAT;
  case AbstractTextureFormat::D32F_S8:
    return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
  default:
    PanicAlertFmt("Unhandled SRV format");
    return DXGI_FORMAT_UNKNOWN;
  }
}

// The integer argument changes the result for RGBA8 and R16 alone. Their UINT and UNORM formats
// share one typeless family, so a texture created typeless can carry both views. Compressed and
// depth formats end in the alert.
DXGI_FORMAT GetRTVFormatForAbstractFormat(AbstractTextureFormat format, bool integer)
{
  switch (format)
  {
  case AbstractTextureFormat::RGBA8:
    return integer ? DXGI_FORMAT_R8G8B8A8_UINT : DXGI_FORMAT_R8G8B8A8_UNORM;
  case AbstractTextureFormat::BGRA8:
    return DXGI_FORMAT_B8G8R8A8_UNORM;
  case AbstractTextureFormat::RGB10_A2:
    return DXGI_FORMAT_R10G10B10A2_UNORM;
  case AbstractTextureFormat::RGBA16F:
    return DXGI_FORMAT_R16G16B16A16_FLOAT;
  case AbstractTextureFormat::R16:
    return integer ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R16_UNORM;
  case AbstractTextureFormat::R32F:
    return DXGI_FORMAT_R32_FLOAT;
  default:
    PanicAlertFmt("Unhandled RTV format");
    return DXGI_FORMAT_UNKNOWN;
  }
}

DXGI_FORMAT GetDSVFormatForAbstractFormat(AbstractTextureFormat format)
{
  switch (format)
  {
  case AbstractTextureFormat::D16:
    return DXGI_FORMAT_D16_UNORM;
  case AbstractTextureFormat::D24_S8:
    return DXGI_FORMAT_D24_UNORM_S8_UINT;
  case AbstractTextureFormat::D32F:
    return DXGI_FORMAT_D32_FLOAT;
  case AbstractTextureFormat::D32F_S8:
    return DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  default:
    PanicAlertFmt("Unhandled DSV format");
    return DXGI_FORMAT_UNKNOWN;
  }
}

// Not an exact inverse of the functions above. A D32F texture is created as R32_TYPELESS, which
// comes back as R32F, and D16 likewise comes back as R16; only the typed depth formats return
// depth. An unlisted format gives Undefined without an alert.
AbstractTextureFormat GetAbstractFormatForDXGIFormat(DXGI_FORMAT format)
{
  switch (format)
  {
  case DXGI_FORMAT_R16G16B16A16_TYPELESS:
  case DXGI_FORMAT_R16G16B16A16_FLOAT:
    return AbstractTextureFormat::RGBA16F;
  case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
    return AbstractTextureFormat::D32F_S8;
  case DXGI_FORMAT_R10G10B10A2_TYPELESS:
  case DXGI_FORMAT_R10G10B10A2_UNORM:
    return AbstractTextureFormat::RGB10_A2;
  case DXGI_FORMAT_R8G8B8A8_TYPELESS:
  case DXGI_FORMAT_R8G8B8A8_UNORM:
  case DXGI_FORMAT_R8G8B8A8_UINT:
    return AbstractTextureFormat::RGBA8;
  case DXGI_FORMAT_R32_TYPELESS:
  case DXGI_FORMAT_R32_FLOAT:
    return AbstractTextureFormat::R32F;
  case DXGI_FORMAT_D32_FLOAT:
    return AbstractTextureFormat::D32F;
  case DXGI_FORMAT_D24_UNORM_S8_UINT:
    return AbstractTextureFormat::D24_S8;
  case DXGI_FORMAT_R16_TYPELESS:
  case DXGI_FORMAT_R16_UNORM:
  case DXGI_FORMAT_R16_UINT:
    return AbstractTextureFormat::R16;
  case DXGI_FORMAT_D16_UNORM:
    return AbstractTextureFormat::D16;
  case DXGI_FORMAT_BC1_UNORM:
    return AbstractTextureFormat::DXT1;
  case DXGI_FORMAT_BC2_UNORM:
    return AbstractTextureFormat::DXT3;
  case DXGI_FORMAT_BC3_UNORM:
    return AbstractTextureFormat::DXT5;
  case DXGI_FORMAT_BC7_UNORM:
    return AbstractTextureFormat::BPTC;
  case DXGI_FORMAT_B8G8R8A8_UNORM:
  case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    return AbstractTextureFormat::BGRA8;
  default:
    return AbstractTextureFormat::Undefined;
  }
}

// Tells whether the caller's buffer holds enough data for one level and layer. The row_length is
// in texels and may exceed the level's width when rows are padded.
bool CheckTextureLoad(const TextureConfig& config, u32 level, u32 layer, u32 row_length,
                      const u8* buffer, std::size_t buffer_size)
{
  if (level >= config.levels || layer >= config.layers)
  {
    ERROR_LOG_FMT(VIDEO, "Texture load of level {} layer {} outside a {}-level {}-layer texture",
                  level, layer, config.levels, config.layers);
    return false;
  }
  const u32 row_pitch = AbstractTexture::CalculateStrideForFormat(config.format, row_length);
  // Each level halves the size but never drops below 1: 64x16 at level 5 is 2x1, not 2x0.
  const u32 level_width = std::max(config.width >> level, 1u);
  const u32 level_height = std::max(config.height >> level, 1u);
  const u32 block = AbstractTexture::GetBlockSizeForFormat(config.format);
  // Rounds up to whole block rows: height 10 with blocks of 4 gives 13 / 4 = 3. The result is at
  // least 1, so rows - 1 below cannot wrap.
  const std::size_t rows = (level_height + block - 1) / block;
  // The last row needs only its real width, not the padding. At 4 bytes a texel, a 64x64 level
  // with row_length 80 needs 63 * 320 + 256 = 20416 bytes, not 20480.
  const std::size_t needed = (rows - 1) * row_pitch +
                             AbstractTexture::CalculateStrideForFormat(config.format, level_width);
  if (!buffer || buffer_size < needed || row_length < level_width)
  {
    ERROR_LOG_FMT(VIDEO, "Texture load of {} bytes for a level that needs {}", buffer_size, needed);
    return false;
  }
  return true;
}

// Tries the object as a Direct3D 11 child, then as a Direct3D 12 one; an object that is neither
// stays unnamed. The length is passed along, so the name needs no terminating null.
void SetObjectName(IUnknown* resource, std::string_view name)
{
  if (!resource || name.empty())
    return;
  ComPtr<ID3D11DeviceChild> child11;
  if (SUCCEEDED(resource->QueryInterface(IID_PPV_ARGS(child11.GetAddressOf()))))
  {
    child11->SetPrivateData(DEBUG_OBJECT_NAME_GUID, static_cast<UINT>(name.size()), name.data());
    return;
  }
  ComPtr<ID3D12DeviceChild> child12;
  if (SUCCEEDED(resource->QueryInterface(IID_PPV_ARGS(child12.GetAddressOf()))))
    child12->SetPrivateData(DEBUG_OBJECT_NAME_GUID, static_cast<UINT>(name.size()), name.data());
}

// Names objects only while the validation layer is on; SetObjectName does it regardless.
void SetDebugObjectName(IUnknown* resource, std::string_view name)
{
  if (!g_active_config.bEnableValidationLayer)
    return;
  SetObjectName(resource, name);
}
} // namespace D3DCommon
