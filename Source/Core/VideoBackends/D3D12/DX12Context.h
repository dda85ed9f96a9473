#pragma once

// The one Direct3D 12 device of the backend, reached through g_dx_context while the backend runs:
// the device, the direct queue with its fence, the descriptor heaps, the root signatures, the
// texture upload ring and a ring of three command lists. GPU-loop thread only.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoBackends/D3D12/D3D12StreamBuffer.h"
#include "VideoBackends/D3D12/DescriptorHeapManager.h"

namespace DX12
{
// A failure code as this backend's messages show it; a removed device adds its reason.
std::string DX12HRWrap(HRESULT hr);

class DX12Context final
{
public:
  static constexpr u32 NUM_COMMAND_LISTS = 3;
  static constexpr u32 TEXTURE_UPLOAD_BUFFER_SIZE = 0x2000000;
  static constexpr u32 MAX_DESCRIPTORS_PER_LIST = 65536;
  static constexpr u32 MAX_CPU_DESCRIPTORS = 16384;
  static constexpr u32 MAX_RTV_DESCRIPTORS = 8192;
  static constexpr u32 MAX_DSV_DESCRIPTORS = 128;
  static constexpr u32 MAX_CPU_SAMPLERS = 16384;

  // The GX root signature's parameters, in order.
  enum ROOT_PARAMETER : u32
  {
    ROOT_PARAMETER_PS_CBV = 0,
    ROOT_PARAMETER_PS_SRV = 1,
    ROOT_PARAMETER_PS_SAMPLERS = 2,
    ROOT_PARAMETER_VS_CBV = 3,
    ROOT_PARAMETER_VS_CBV2 = 4,
    ROOT_PARAMETER_VS_CBV3 = 5,
    ROOT_PARAMETER_GS_CBV = 6,
    ROOT_PARAMETER_VS_SRV = 7,
    ROOT_PARAMETER_BASE_VERTEX_CONSTANT = 8,
    ROOT_PARAMETER_PS_CUS_CBV = 9,
    ROOT_PARAMETER_PS_UAV_OR_CBV2 = 10,
    ROOT_PARAMETER_PS_CBV2 = 11,
  };
  enum COMPUTE_ROOT_PARAMETER : u32
  {
    CS_ROOT_PARAMETER_CBV = 0,
    CS_ROOT_PARAMETER_SRV = 1,
    CS_ROOT_PARAMETER_SAMPLERS = 2,
    CS_ROOT_PARAMETER_UAV = 3,
  };

  ~DX12Context();
  DX12Context(const DX12Context&) = delete;
  DX12Context& operator=(const DX12Context&) = delete;

  static bool Create(u32 adapter_index, bool enable_debug_layer);
  static void Destroy();
  static std::vector<u32> GetAAModes(u32 adapter_index);

  bool CreateGlobalResources();

  IDXGIFactory* GetDXGIFactory() const { return m_dxgi_factory.Get(); }
  ID3D12Device* GetDevice() const { return m_device.Get(); }
  ID3D12CommandQueue* GetCommandQueue() const { return m_command_queue.Get(); }
  ID3D12GraphicsCommandList* GetCommandList() const
  {
    return m_command_lists[m_current_command_list].command_list.Get();
  }
  D3D_FEATURE_LEVEL GetFeatureLevel() const { return m_feature_level; }
  bool IsDebugLayerEnabled() const { return m_debug_interface != nullptr; }

  DescriptorHeapManager& GetDescriptorHeapManager() { return m_descriptor_heap_manager; }
  DescriptorHeapManager& GetRTVHeapManager() { return m_rtv_heap_manager; }
  DescriptorHeapManager& GetDSVHeapManager() { return m_dsv_heap_manager; }
  SamplerHeapManager& GetSamplerHeapManager() { return m_sampler_heap_manager; }
  DescriptorAllocator* GetDescriptorAllocator()
  {
    return &m_command_lists[m_current_command_list].descriptor_allocator;
  }
  SamplerAllocator* GetSamplerAllocator()
  {
    return &m_command_lists[m_current_command_list].sampler_allocator;
  }
  ID3D12DescriptorHeap* const* GetGPUDescriptorHeaps() const
  {
    return m_gpu_descriptor_heaps.data();
  }
  u32 GetGPUDescriptorHeapCount() const { return static_cast<u32>(m_gpu_descriptor_heaps.size()); }
  const DescriptorHandle& GetNullSRVDescriptor() const { return m_null_srv_descriptor; }

  ID3D12RootSignature* GetGXRootSignature() const { return m_gx_root_signature.Get(); }
  ID3D12RootSignature* GetUtilityRootSignature() const { return m_utility_root_signature.Get(); }
  ID3D12RootSignature* GetComputeRootSignature() const { return m_compute_root_signature.Get(); }
  StreamBuffer& GetTextureUploadBuffer() { return m_texture_upload_buffer; }

  u64 GetCurrentFenceValue() const { return m_current_fence_value; }
  // The last completed value seen; UpdateCompletedFenceValue asks the fence without waiting and
  // releases what the finished lists held.
  u64 GetCompletedFenceValue() const { return m_completed_fence_value; }
  u64 UpdateCompletedFenceValue();
  u32 GetCurrentCommandListIndex() const { return m_current_command_list; }
  u64 GetCommandListFenceValue(u32 index) const { return m_command_lists[index].ready_fence_value; }
  std::size_t GetPendingResourceCount(u32 index) const
  {
    return m_command_lists[index].pending_resources.size();
  }
  std::size_t GetPendingDescriptorCount(u32 index) const
  {
    return m_command_lists[index].pending_descriptors.size();
  }

  void ExecuteCommandList(bool wait_for_completion);
  void WaitForFence(u64 fence);
  void DeferResourceRelease(ID3D12Resource* resource);
  void DeferDescriptorRelease(DescriptorHeapManager* manager, u32 index);

  // Calls whose result a test can replace (wine removes no device on request): the next call at
  // the point returns the injected failure without reaching Direct3D.
  enum class FaultPoint : u32
  {
    CloseCommandList,
    SignalFence,
    SetEventOnCompletion,
    MapQueryReadback,
    Count,
  };
  void InjectFault(FaultPoint point, HRESULT hr);
  // The injected failure for the point (S_OK when there is none), taken once.
  HRESULT TakeFault(FaultPoint point);

  // A removed device is reported once, by the failing call's own message with the removal
  // reason. From then on nothing is closed, submitted or reset, fence waits end once what was
  // submitted has finished (at once on a really removed device), and the Gfx skips its draws and
  // presents, so that the run can stop without a hang or a stream of alerts.
  bool IsDeviceRemoved() const { return m_device_removed; }
  // Records the removal when hr (or the device itself) says the device is gone; true if it is.
  bool CheckDeviceRemoved(HRESULT hr);

  void RebuildGXRootSignature();
  void ResetSamplerGroups();
  bool SupportsTextureFormat(DXGI_FORMAT format);

  // Whether the GX root signature carries the pixel-stage UAV table and the lighting constants.
  static bool UsesVertexShaderExpansion();

private:
  struct CommandListResources
  {
    ComPtr<ID3D12CommandAllocator> command_allocator;
    ComPtr<ID3D12GraphicsCommandList> command_list;
    DescriptorAllocator descriptor_allocator;
    SamplerAllocator sampler_allocator;
    std::vector<ID3D12Resource*> pending_resources;
    std::vector<std::pair<DescriptorHeapManager*, u32>> pending_descriptors;
    u64 ready_fence_value = 0;
  };

  DX12Context();

  bool CreateDXGIFactory(bool enable_debug_layer);
  bool CreateDevice(u32 adapter_index, bool enable_debug_layer);
  bool CreateCommandQueue();
  bool CreateFence();
  bool CreateDescriptorHeaps();
  bool CreateRootSignatures();
  bool CreateGXRootSignature();
  bool CreateUtilityRootSignature();
  bool CreateComputeRootSignature();
  bool CreateTextureUploadBuffer();
  bool CreateCommandLists();
  void MoveToNextCommandList();
  void DestroyPendingResources(CommandListResources& cmdlist);
  void ReleaseCompletedLists();

  ComPtr<IDXGIFactory> m_dxgi_factory;
  ComPtr<ID3D12Debug> m_debug_interface;
  ComPtr<ID3D12Device> m_device;
  ComPtr<ID3D12CommandQueue> m_command_queue;
  ComPtr<ID3D12Fence> m_fence;
  HANDLE m_fence_event = nullptr;
  u32 m_current_fence_value = 0;
  u64 m_completed_fence_value = 0;
  u64 m_last_signalled_fence_value = 0;
  bool m_device_removed = false;
  std::array<HRESULT, static_cast<u32>(FaultPoint::Count)> m_injected_faults{};

  std::array<CommandListResources, NUM_COMMAND_LISTS> m_command_lists;
  u32 m_current_command_list = NUM_COMMAND_LISTS - 1;

  DescriptorHeapManager m_descriptor_heap_manager;
  DescriptorHeapManager m_rtv_heap_manager;
  DescriptorHeapManager m_dsv_heap_manager;
  SamplerHeapManager m_sampler_heap_manager;
  std::array<ID3D12DescriptorHeap*, 2> m_gpu_descriptor_heaps{};
  DescriptorHandle m_null_srv_descriptor;
  D3D_FEATURE_LEVEL m_feature_level = D3D_FEATURE_LEVEL_11_0;

  ComPtr<ID3D12RootSignature> m_gx_root_signature;
  ComPtr<ID3D12RootSignature> m_utility_root_signature;
  ComPtr<ID3D12RootSignature> m_compute_root_signature;

  StreamBuffer m_texture_upload_buffer;
};

extern std::unique_ptr<DX12Context> g_dx_context;
} // namespace DX12
