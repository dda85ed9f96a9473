#pragma once

// The process-wide Direct3D 11 objects every part of the backend uses, valid between
// D3D::Create and D3D::Destroy.

#include <memory>
#include <string>
#include <vector>

#include <d3d11_1.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"

namespace D3D
{
template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

class StateManager;

extern ComPtr<IDXGIFactory> dxgi_factory;
extern ComPtr<ID3D11Device> device;
extern ComPtr<ID3D11Device1> device1;
extern ComPtr<ID3D11DeviceContext> context;
extern D3D_FEATURE_LEVEL feature_level;
extern std::unique_ptr<StateManager> stateman;

bool Create(u32 adapter_index, bool enable_debug_layer);
void Destroy();

std::vector<u32> GetAAModes(u32 adapter_index);
bool SupportsLogicOp(u32 adapter_index);
bool SupportsTextureFormat(DXGI_FORMAT format);

// A failure code as messages show it; a removed device adds its reason.
std::string DX11HRWrap(HRESULT hr);
} // namespace D3D
