#pragma once

// The Direct3D 12 interface as the backend uses it: the system's d3d12.h, plus what the
// cross-compiler's headers lack. Windows only.

#include <d3d12.h>
#include <d3d12sdklayers.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"

// The run-time entry that serializes a version-1 root signature description.
using PFN_D3D12_SERIALIZE_ROOT_SIGNATURE =
    HRESULT(WINAPI*)(const D3D12_ROOT_SIGNATURE_DESC* root_signature_desc,
                     D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob, ID3DBlob** error_blob);

// The logic operations past NOOP, which the cross-compiler's D3D12_LOGIC_OP stops before.
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_INVERT = static_cast<D3D12_LOGIC_OP>(5);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_AND = static_cast<D3D12_LOGIC_OP>(6);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_NAND = static_cast<D3D12_LOGIC_OP>(7);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_OR = static_cast<D3D12_LOGIC_OP>(8);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_NOR = static_cast<D3D12_LOGIC_OP>(9);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_XOR = static_cast<D3D12_LOGIC_OP>(10);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_EQUIV = static_cast<D3D12_LOGIC_OP>(11);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_AND_REVERSE = static_cast<D3D12_LOGIC_OP>(12);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_AND_INVERTED = static_cast<D3D12_LOGIC_OP>(13);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_OR_REVERSE = static_cast<D3D12_LOGIC_OP>(14);
inline constexpr D3D12_LOGIC_OP D3D12_LOGIC_OP_OR_INVERTED = static_cast<D3D12_LOGIC_OP>(15);

namespace DX12
{
template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

// A descriptor of one of the backend's heaps. The GPU handle is 0 in heaps shaders do not see.
struct DescriptorHandle final
{
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_handle{};
  D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle{};
  u32 index = 0;

  explicit operator bool() const { return cpu_handle.ptr != 0; }
};
} // namespace DX12
