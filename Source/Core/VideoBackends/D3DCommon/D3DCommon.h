#pragma once

// The layer both Direct3D backends share: the DXGI and HLSL compiler libraries, opened at run
// time, DXGI factories and adapters, the format tables and debug names. Windows only.

#include <string>
#include <string_view>
#include <vector>

#include <d3dcommon.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"

enum class AbstractTextureFormat : u32;
struct TextureConfig;

namespace D3DCommon
{
template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

// D3DCompile, as the compiler library exports it.
using pD3DCompile = HRESULT(WINAPI*)(LPCVOID src_data, SIZE_T src_size, LPCSTR source_name,
                                     const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                                     LPCSTR entry_point, LPCSTR target, UINT flags1, UINT flags2,
                                     ID3DBlob** code, ID3DBlob** error_msgs);

// The key under which Direct3D objects keep their debug names.
inline constexpr GUID DEBUG_OBJECT_NAME_GUID = {
    0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};

// The compile entry while the libraries are loaded; null otherwise.
extern pD3DCompile d3d_compile;

bool LoadLibraries();
void UnloadLibraries();
bool LibrariesLoaded();
// Whether the DXGI library offers the factory creation that takes flags.
bool HasFactory2();

ComPtr<IDXGIFactory> CreateDXGIFactory(bool debug_device);
std::vector<std::string> GetAdapterNames();

DXGI_FORMAT GetDXGIFormatForAbstractFormat(AbstractTextureFormat format, bool typeless);
DXGI_FORMAT GetSRVFormatForAbstractFormat(AbstractTextureFormat format);
DXGI_FORMAT GetRTVFormatForAbstractFormat(AbstractTextureFormat format, bool integer);
DXGI_FORMAT GetDSVFormatForAbstractFormat(AbstractTextureFormat format);
AbstractTextureFormat GetAbstractFormatForDXGIFormat(DXGI_FORMAT format);

// Whether a load of `level` and `layer` of a texture of `config` from `buffer_size` bytes of rows
// `row_length` texels apart stays inside both; a load that would read past the buffer, or write a
// level or layer the texture lacks, is logged and refused.
bool CheckTextureLoad(const TextureConfig& config, u32 level, u32 layer, u32 row_length,
                      const u8* buffer, std::size_t buffer_size);

// Only with the validation layer on; the texture and shader names are attached by their owners.
void SetDebugObjectName(IUnknown* resource, std::string_view name);
// Attaches the name whatever the validation setting.
void SetObjectName(IUnknown* resource, std::string_view name);

// "{text} ({code:#010x})", the form every Direct3D failure is reported in.
std::string HRToString(HRESULT hr);
} // namespace D3DCommon
