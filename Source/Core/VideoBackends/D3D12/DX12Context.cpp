/*
 * Owns the Direct3D 12 device and paces the CPU against the GPU. Create loads the libraries and
 * makes the device, queue and fence; CreateGlobalResources must follow, as it builds the heaps,
 * root signatures and command lists and opens the first list. From then on ExecuteCommandList
 * closes and submits the current list, signals its fence value and moves to the next slot of a
 * ring. Objects that a list may still use are parked on that list and released once the completed
 * fence value reaches the list's own. Device removal is latched in one flag that the submit and
 * wait paths consult.
 */
#include "VideoBackends/D3D12/DX12Context.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <d3d12sdklayers.h>
#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace DX12
{
std::unique_ptr<DX12Context> g_dx_context;

namespace
{
// The entry points below point into this library, so they are valid only while it is open. That is
// why ClearEntryPoints accompanies each close of it.
Common::DynamicLibrary s_d3d12_library;
PFN_D3D12_CREATE_DEVICE s_d3d12_create_device = nullptr;
PFN_D3D12_GET_DEBUG_INTERFACE s_d3d12_get_debug_interface = nullptr;
PFN_D3D12_SERIALIZE_ROOT_SIGNATURE s_d3d12_serialize_root_signature = nullptr;

void ClearEntryPoints()
{
  s_d3d12_create_device = nullptr;
  s_d3d12_get_debug_interface = nullptr;
  s_d3d12_serialize_root_signature = nullptr;
}

bool OpenD3D12Library()
{
  // The library counts as loaded only when all three symbols resolve. If one is missing, the
  // pointers already found are cleared and the library is closed again, so a failed call leaves
  // nothing for the caller to undo.
  if (s_d3d12_library.Open("d3d12.dll"))
  {
    s_d3d12_create_device = reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(
        s_d3d12_library.GetSymbolAddress("D3D12CreateDevice"));
    s_d3d12_get_debug_interface = reinterpret_cast<PFN_D3D12_GET_DEBUG_INTERFACE>(
        s_d3d12_library.GetSymbolAddress("D3D12GetDebugInterface"));
    s_d3d12_serialize_root_signature = reinterpret_cast<PFN_D3D12_SERIALIZE_ROOT_SIGNATURE>(
        s_d3d12_library.GetSymbolAddress("D3D12SerializeRootSignature"));
    if (s_d3d12_create_device && s_d3d12_get_debug_interface && s_d3d12_serialize_root_signature)
      return true;
  }
  PanicAlertFmt("{}", Common::TranslateString("d3d12.dll could not be loaded."));
  ClearEntryPoints();
  s_d3d12_library.Close();
  return false;
}

// Parameter builders; ranges always append in register space 0.
void SetRootParamCBV(D3D12_ROOT_PARAMETER* rp, u32 shader_reg, D3D12_SHADER_VISIBILITY visibility)
{
  rp->ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  rp->Descriptor.ShaderRegister = shader_reg;
  rp->Descriptor.RegisterSpace = 0;
  rp->ShaderVisibility = visibility;
}

void SetRootParamConstant(D3D12_ROOT_PARAMETER* rp, u32 shader_reg, u32 num_values,
                          D3D12_SHADER_VISIBILITY visibility)
{
  rp->ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  rp->Constants.Num32BitValues = num_values;
  rp->Constants.ShaderRegister = shader_reg;
  rp->Constants.RegisterSpace = 0;
  rp->ShaderVisibility = visibility;
}

// The parameter keeps a pointer to the range, not a copy. The range must therefore stay alive and
// in place until the signature is serialized, which is why callers hold their ranges in a local
// array that outlives the BuildRootSignature call.
void SetRootParamTable(D3D12_ROOT_PARAMETER* rp, D3D12_DESCRIPTOR_RANGE* dr,
                       D3D12_DESCRIPTOR_RANGE_TYPE range_type, u32 start_shader_reg,
                       u32 num_shader_regs, D3D12_SHADER_VISIBILITY visibility)
{
  dr->RangeType = range_type;
  dr->NumDescriptors = num_shader_regs;
  dr->BaseShaderRegister = start_shader_reg;
  dr->RegisterSpace = 0;
  // Append places a range directly after the previous one in its table. Each table here has a
  // single range, so it starts at descriptor 0.
  dr->OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
  rp->ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  rp->DescriptorTable.pDescriptorRanges = dr;
  rp->DescriptorTable.NumDescriptorRanges = 1;
  rp->ShaderVisibility = visibility;
}

bool BuildRootSignature(ID3D12Device* device, ID3D12RootSignature** out_root_signature,
                        const D3D12_ROOT_PARAMETER* params, u32 num_params)
{
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  desc.pParameters = params;
  desc.NumParameters = num_params;
  // The input layout flag is needed for pipelines that fetch vertices through the input assembler.
  // Hull and domain shaders get no access to root parameters under this signature.
  desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT |
               D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
               D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS;

  ComPtr<ID3DBlob> root_signature_blob;
  ComPtr<ID3DBlob> root_signature_error_blob;
  HRESULT hr = s_d3d12_serialize_root_signature(&desc, D3D_ROOT_SIGNATURE_VERSION_1,
                                                &root_signature_blob, &root_signature_error_blob);
  if (FAILED(hr))
  {
    // The serializer may fail without producing an error blob, so the text falls back to an empty
    // string and the HRESULT is still reported. The blob's size bounds the string.
    const std::string error =
        root_signature_error_blob
            ? std::string(static_cast<const char*>(root_signature_error_blob->GetBufferPointer()),
                          root_signature_error_blob->GetBufferSize())
            : std::string();
    PanicAlertFmt("Failed to serialize root signature: {}\n{}", error, DX12HRWrap(hr));
    return false;
  }

  hr = device->CreateRootSignature(0, root_signature_blob->GetBufferPointer(),
                                   root_signature_blob->GetBufferSize(),
                                   IID_PPV_ARGS(out_root_signature));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create root signature: {}", DX12HRWrap(hr));
  return true;
}
} // namespace

// Turns a result into text and, for a removed device, adds the reason the device gives. The
// context and device are checked first because this also runs during creation, before there is a
// device to ask.
std::string DX12HRWrap(HRESULT hr)
{
  if (hr == DXGI_ERROR_DEVICE_REMOVED && g_dx_context && g_dx_context->GetDevice())
  {
    return fmt::format("{}\nDevice removal reason: {}", D3DCommon::HRToString(hr),
                       D3DCommon::HRToString(g_dx_context->GetDevice()->GetDeviceRemovedReason()));
  }
  return D3DCommon::HRToString(hr);
}

DX12Context::DX12Context() = default;

// Also runs on a half-built context, when one of the creation steps in Create failed, so the fence
// event is checked before it is closed. Objects made from the device go first and the device and
// factory go near the end.
DX12Context::~DX12Context()
{
  if (m_fence_event)
    CloseHandle(m_fence_event);
  m_fence_event = nullptr;
  m_texture_upload_buffer.Destroy();
  m_compute_root_signature.Reset();
  m_utility_root_signature.Reset();
  m_gx_root_signature.Reset();
  m_sampler_heap_manager.Destroy();
  m_dsv_heap_manager.Destroy();
  m_rtv_heap_manager.Destroy();
  m_descriptor_heap_manager.Destroy();
  for (CommandListResources& res : m_command_lists)
  {
    // The GPU is idle by now (the backend waited for the last list): release what waited for it.
    for (ID3D12Resource* resource : res.pending_resources)
      resource->Release();
    res.pending_resources.clear();
    // The descriptor managers were destroyed above, so the pending indices are simply dropped.
    // Calling Free on them, as DestroyPendingResources does, would reach into managers that have
    // already been torn down.
    res.pending_descriptors.clear();
    res.sampler_allocator.Destroy();
    res.descriptor_allocator.Destroy();
    res.command_list.Reset();
    res.command_allocator.Reset();
  }
  m_fence.Reset();
  m_command_queue.Reset();
  m_device.Reset();
  m_debug_interface.Reset();
  m_dxgi_factory.Reset();
}

// Each failure undoes just what was done before it. OpenD3D12Library cleans up after itself, a
// failed D3DCommon load closes d3d12.dll here, and once the context exists Destroy handles
// everything. On false, g_dx_context is null again and Create may be called anew.
bool DX12Context::Create(u32 adapter_index, bool enable_debug_layer)
{
  ASSERT(!g_dx_context);
  if (!OpenD3D12Library())
    return false;
  if (!D3DCommon::LoadLibraries())
  {
    ClearEntryPoints();
    s_d3d12_library.Close();
    return false;
  }

  g_dx_context.reset(new DX12Context());
  if (!g_dx_context->CreateDXGIFactory(enable_debug_layer) ||
      !g_dx_context->CreateDevice(adapter_index, enable_debug_layer) ||
      !g_dx_context->CreateCommandQueue() || !g_dx_context->CreateFence())
  {
    Destroy();
    return false;
  }
  return true;
}

void DX12Context::Destroy()
{
  // The context must go before the libraries: releasing its COM objects runs code inside those
  // DLLs, which would no longer be mapped after the close.
  g_dx_context.reset();
  ClearEntryPoints();
  s_d3d12_library.Close();
  D3DCommon::UnloadLibraries();
}

bool DX12Context::CreateDXGIFactory(bool enable_debug_layer)
{
  m_dxgi_factory = D3DCommon::CreateDXGIFactory(enable_debug_layer);
  return m_dxgi_factory != nullptr;
}

// An adapter index that cannot be enumerated is not fatal. The adapter pointer is left null, which
// D3D12CreateDevice takes as the default adapter. Likewise, a missing debug layer is only logged
// and creation goes on without it.
bool DX12Context::CreateDevice(u32 adapter_index, bool enable_debug_layer)
{
  ComPtr<IDXGIAdapter> adapter;
  HRESULT hr = m_dxgi_factory->EnumAdapters(adapter_index, &adapter);
  if (FAILED(hr))
  {
    ERROR_LOG_FMT(VIDEO, "Adapter {} not found, using default: {}", adapter_index, DX12HRWrap(hr));
    adapter.Reset();
  }

  if (enable_debug_layer)
  {
    hr = s_d3d12_get_debug_interface(IID_PPV_ARGS(&m_debug_interface));
    if (SUCCEEDED(hr))
    {
      // The layer has to be enabled before the device is created; enabling it afterwards would
      // remove the existing device.
      m_debug_interface->EnableDebugLayer();
    }
    else
    {
      ERROR_LOG_FMT(VIDEO, "Debug layer requested but not available: {}", DX12HRWrap(hr));
      m_debug_interface.Reset();
    }
  }

  hr = s_d3d12_create_device(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&m_device));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create D3D12 device: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return false;

  // The info queue interface is offered by a device that runs with the debug layer, so failing to
  // get it is tolerated. Errors and warnings break into the debugger, while the listed message IDs
  // are kept out of the queue's storage.
  if (m_debug_interface)
  {
    ComPtr<ID3D12InfoQueue> info_queue;
    if (SUCCEEDED(m_device.As(&info_queue)))
    {
      info_queue->SetBreakOnSeverity(D3D12_MESSAGE_SEVERITY_ERROR, TRUE);
      info_queue->SetBreakOnSeverity(D3D12_MESSAGE_SEVERITY_WARNING, TRUE);
      D3D12_MESSAGE_ID deny_ids[] = {
          static_cast<D3D12_MESSAGE_ID>(820), static_cast<D3D12_MESSAGE_ID>(821),
          static_cast<D3D12_MESSAGE_ID>(679), static_cast<D3D12_MESSAGE_ID>(245),
          static_cast<D3D12_MESSAGE_ID>(695)};
      D3D12_INFO_QUEUE_FILTER filter = {};
      filter.DenyList.NumIDs = static_cast<UINT>(std::size(deny_ids));
      filter.DenyList.pIDList = deny_ids;
      info_queue->PushStorageFilter(&filter);
    }
  }
  return true;
}

bool DX12Context::CreateCommandQueue()
{
  // The queue type must match the type of the lists submitted to it; CreateCommandLists uses the
  // direct type as well.
  const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_DIRECT,
                                         D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                         D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  const HRESULT hr = m_device->CreateCommandQueue(&desc, IID_PPV_ARGS(&m_command_queue));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create command queue: {}", DX12HRWrap(hr));
  return SUCCEEDED(hr);
}

bool DX12Context::CreateFence()
{
  // The fence starts at the value already recorded as complete, so the CPU's view and the GPU's
  // agree before anything has been signalled.
  const HRESULT hr =
      m_device->CreateFence(m_completed_fence_value, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&m_fence));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create fence: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return false;
  // The second argument makes this an auto-reset event: each successful wait in WaitForFence
  // consumes the signal, and the next wait blocks again without a manual reset.
  m_fence_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_MSG_WHERE(VIDEO, m_fence_event != nullptr, "Failed to create fence event");
  return m_fence_event != nullptr;
}

// Needs the device from Create. The steps stop at the first failure, and what was already built is
// left for the destructor. Command lists come last because creating them also opens one for
// recording.
bool DX12Context::CreateGlobalResources()
{
  return CreateDescriptorHeaps() && CreateRootSignatures() && CreateTextureUploadBuffer() &&
         CreateCommandLists();
}

bool DX12Context::CreateDescriptorHeaps()
{
  if (!m_descriptor_heap_manager.Create(m_device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
                                        MAX_CPU_DESCRIPTORS) ||
      !m_rtv_heap_manager.Create(m_device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV,
                                 MAX_RTV_DESCRIPTORS) ||
      !m_dsv_heap_manager.Create(m_device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV,
                                 MAX_DSV_DESCRIPTORS) ||
      !m_sampler_heap_manager.Create(m_device.Get(), MAX_CPU_SAMPLERS))
  {
    return false;
  }

  if (!m_descriptor_heap_manager.Allocate(&m_null_srv_descriptor))
  {
    PanicAlertFmt("Failed to allocate null descriptor");
    return false;
  }
  D3D12_SHADER_RESOURCE_VIEW_DESC null_srv_desc = {};
  null_srv_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  null_srv_desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  null_srv_desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // With no resource given, the view's format and dimension cannot be inferred, so the description
  // is required. The result is a null descriptor that can fill a texture slot with nothing bound
  // to it.
  m_device->CreateShaderResourceView(nullptr, &null_srv_desc, m_null_srv_descriptor.cpu_handle);
  return true;
}

bool DX12Context::UsesVertexShaderExpansion()
{
  return g_active_config.UseVSForLinePointExpand();
}

// Parameters are numbered in the order they are added, so code that binds them must follow the
// same conditions. Indices 0 to 9 are always present; bounding box adds index 10, and pixel
// lighting takes 10 without it or 11 with it. With both on, all 12 entries are used. The
// configuration is read at build time, so a change to these options needs RebuildGXRootSignature.
bool DX12Context::CreateGXRootSignature()
{
  std::array<D3D12_ROOT_PARAMETER, 12> params{};
  std::array<D3D12_DESCRIPTOR_RANGE, 4> ranges{};
  u32 param_count = 0;
  SetRootParamCBV(&params[param_count++], 0, D3D12_SHADER_VISIBILITY_PIXEL);
  SetRootParamTable(&params[param_count++], &ranges[0], D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0, 16,
                    D3D12_SHADER_VISIBILITY_PIXEL);
  SetRootParamTable(&params[param_count++], &ranges[1], D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 0, 16,
                    D3D12_SHADER_VISIBILITY_PIXEL);
  SetRootParamCBV(&params[param_count++], 0, D3D12_SHADER_VISIBILITY_VERTEX);
  SetRootParamCBV(&params[param_count++], 1, D3D12_SHADER_VISIBILITY_VERTEX);
  SetRootParamCBV(&params[param_count++], 2, D3D12_SHADER_VISIBILITY_VERTEX);
  // Either branch adds exactly one constant buffer at index 6, which keeps the later indices the
  // same in both modes. Only the stage and register differ: b3 in the vertex shader, or b0 in the
  // geometry shader.
  if (UsesVertexShaderExpansion())
    SetRootParamCBV(&params[param_count++], 3, D3D12_SHADER_VISIBILITY_VERTEX);
  else
    SetRootParamCBV(&params[param_count++], 0, D3D12_SHADER_VISIBILITY_GEOMETRY);
  // This table starts at register t3 and holds one descriptor. It does not clash with the pixel
  // shader's t0 to t15 because the two are visible to different stages.
  SetRootParamTable(&params[param_count++], &ranges[2], D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 1,
                    D3D12_SHADER_VISIBILITY_VERTEX);
  SetRootParamConstant(&params[param_count++], 4, 1, D3D12_SHADER_VISIBILITY_VERTEX);
  SetRootParamCBV(&params[param_count++], 2, D3D12_SHADER_VISIBILITY_PIXEL);
  if (g_active_config.bBBoxEnable)
  {
    SetRootParamTable(&params[param_count++], &ranges[3], D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 1,
                      D3D12_SHADER_VISIBILITY_PIXEL);
  }
  if (g_active_config.bEnablePixelLighting)
    SetRootParamCBV(&params[param_count++], 1, D3D12_SHADER_VISIBILITY_PIXEL);
  return BuildRootSignature(m_device.Get(), m_gx_root_signature.ReleaseAndGetAddressOf(),
                            params.data(), param_count);
}

bool DX12Context::CreateUtilityRootSignature()
{
  std::array<D3D12_ROOT_PARAMETER, 3> params{};
  std::array<D3D12_DESCRIPTOR_RANGE, 2> ranges{};
  SetRootParamCBV(&params[0], 0, D3D12_SHADER_VISIBILITY_ALL);
  SetRootParamTable(&params[1], &ranges[0], D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0, 8,
                    D3D12_SHADER_VISIBILITY_PIXEL);
  SetRootParamTable(&params[2], &ranges[1], D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 0, 8,
                    D3D12_SHADER_VISIBILITY_PIXEL);
  return BuildRootSignature(m_device.Get(), m_utility_root_signature.ReleaseAndGetAddressOf(),
                            params.data(), static_cast<u32>(params.size()));
}

bool DX12Context::CreateComputeRootSignature()
{
  std::array<D3D12_ROOT_PARAMETER, 4> params{};
  std::array<D3D12_DESCRIPTOR_RANGE, 3> ranges{};
  // The enum values choose the slots here, so the order of these calls does not matter, but the
  // four values must cover 0 to 3 without gaps since the whole array is passed on.
  SetRootParamCBV(&params[CS_ROOT_PARAMETER_CBV], 0, D3D12_SHADER_VISIBILITY_ALL);
  SetRootParamTable(&params[CS_ROOT_PARAMETER_SRV], &ranges[0], D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 0,
                    8, D3D12_SHADER_VISIBILITY_ALL);
  SetRootParamTable(&params[CS_ROOT_PARAMETER_SAMPLERS], &ranges[1],
                    D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 0, 8, D3D12_SHADER_VISIBILITY_ALL);
  SetRootParamTable(&params[CS_ROOT_PARAMETER_UAV], &ranges[2], D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 0,
                    1, D3D12_SHADER_VISIBILITY_ALL);
  return BuildRootSignature(m_device.Get(), m_compute_root_signature.ReleaseAndGetAddressOf(),
                            params.data(), static_cast<u32>(params.size()));
}

bool DX12Context::CreateRootSignatures()
{
  return CreateGXRootSignature() && CreateUtilityRootSignature() && CreateComputeRootSignature();
}

// The old signature is dropped first, so after a serialization failure the member is null rather
// than a signature built for outdated settings.
void DX12Context::RebuildGXRootSignature()
{
  m_gx_root_signature.Reset();
  if (!CreateGXRootSignature())
    PanicAlertFmt("Failed to re-create GX root signature.");
}

bool DX12Context::CreateTextureUploadBuffer()
{
  if (!m_texture_upload_buffer.AllocateBuffer(TEXTURE_UPLOAD_BUFFER_SIZE))
  {
    PanicAlertFmt("Failed to create texture upload buffer");
    return false;
  }
  return true;
}

// Gives each slot its own allocator, list and descriptor allocators, so one slot can be recorded
// while the GPU still reads another.
bool DX12Context::CreateCommandLists()
{
  for (CommandListResources& res : m_command_lists)
  {
    HRESULT hr = m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                  IID_PPV_ARGS(&res.command_allocator));
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create command allocator: {}",
                     DX12HRWrap(hr));
    if (FAILED(hr))
      return false;
    hr = m_device->CreateCommandList(1, D3D12_COMMAND_LIST_TYPE_DIRECT, res.command_allocator.Get(),
                                     nullptr, IID_PPV_ARGS(&res.command_list));
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create command list: {}", DX12HRWrap(hr));
    if (FAILED(hr))
      return false;
    // A new command list starts out open, but MoveToNextCommandList resets the list it moves to,
    // and a list must be closed before it can be reset.
    hr = res.command_list->Close();
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Closing new command list failed: {}", DX12HRWrap(hr));
    if (FAILED(hr))
      return false;
    if (!res.descriptor_allocator.Create(m_device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
                                         MAX_DESCRIPTORS_PER_LIST) ||
        !res.sampler_allocator.Create(m_device.Get()))
    {
      return false;
    }
  }
  MoveToNextCommandList();
  return true;
}

// Advances the ring and leaves the new slot's list open for recording. The previous list must
// already be closed and submitted, or deliberately skipped, by the time this runs.
void DX12Context::MoveToNextCommandList()
{
  m_current_fence_value++;
  m_current_command_list = (m_current_command_list + 1) % NUM_COMMAND_LISTS;

  // The CPU never runs more than two lists ahead of the GPU.
  CommandListResources& res = m_command_lists[m_current_command_list];
  // This waits for the slot's previous use. Resetting a command allocator while the GPU still
  // executes commands stored in it is not allowed.
  WaitForFence(res.ready_fence_value);

  // A removed device's lists are reset all the same (and its failures not reported again), so
  // that whatever is still recorded goes into an open list.
  HRESULT hr = res.command_allocator->Reset();
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr) || m_device_removed,
                   "Failed to reset command allocator: {}", DX12HRWrap(hr));
  hr = res.command_list->Reset(res.command_allocator.Get(), nullptr);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr) || m_device_removed, "Failed to reset command list: {}",
                   DX12HRWrap(hr));

  // The sampler allocator keeps its groups: they stay valid in this slot's heap.
  res.descriptor_allocator.Reset();
  m_gpu_descriptor_heaps = {res.descriptor_allocator.GetDescriptorHeap(),
                            res.sampler_allocator.GetDescriptorHeap()};
  // Set last, since the wait above needs the old value. Stored earlier, it would make the CPU wait
  // for a fence value that is signalled only after this very list is submitted.
  res.ready_fence_value = m_current_fence_value;
}

// Submits in the order close, execute, signal. The signal follows the work on the same queue, so
// the fence reaches this value only after the list has finished. For example, with a current fence
// value of 5 the list is followed by a signal of 5, and recording continues in the next slot under
// 6.
void DX12Context::ExecuteCommandList(bool wait_for_completion)
{
  CommandListResources& res = m_command_lists[m_current_command_list];
  // An injected fault stands in for the result of the real call, and S_OK means that none is
  // armed.
  HRESULT hr = TakeFault(FaultPoint::CloseCommandList);
  if (SUCCEEDED(hr))
    hr = res.command_list->Close();
  else
    res.command_list->Close(); // closed all the same, so that it can be reset
  if (!m_device_removed)
  {
    const bool closed = SUCCEEDED(hr);
    CheckDeviceRemoved(hr);
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to close command list: {}", DX12HRWrap(hr));

    // A list that did not close is not submitted; its fence value is signalled all the same.
    if (closed && !m_device_removed)
    {
      ID3D12CommandList* const lists[] = {res.command_list.Get()};
      m_command_queue->ExecuteCommandLists(1, lists);
    }
    if (!m_device_removed)
    {
      hr = TakeFault(FaultPoint::SignalFence);
      if (SUCCEEDED(hr))
        hr = m_command_queue->Signal(m_fence.Get(), m_current_fence_value);
      // Remembers the highest value the queue has accepted. After a device removal, WaitForFence
      // uses it to tell values that can still arrive from those that cannot.
      if (SUCCEEDED(hr))
        m_last_signalled_fence_value = m_current_fence_value;
      CheckDeviceRemoved(hr);
      ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to signal fence: {}", DX12HRWrap(hr));
    }
  }

  MoveToNextCommandList();
  // The reference still names the submitted slot, whose fence value was untouched by the move; the
  // new slot carries a higher value that has not been signalled.
  if (wait_for_completion)
    WaitForFence(res.ready_fence_value);
}

// Drops the references taken by DeferResourceRelease and hands the descriptor indices back to
// their managers. Both lists are cleared so that a second pass over the same slot does nothing.
void DX12Context::DestroyPendingResources(CommandListResources& cmdlist)
{
  for (const auto& [manager, index] : cmdlist.pending_descriptors)
    manager->Free(index);
  cmdlist.pending_descriptors.clear();
  for (ID3D12Resource* resource : cmdlist.pending_resources)
    resource->Release();
  cmdlist.pending_resources.clear();
}

// Returns once the given value counts as completed. The cached value is tried first, so asking for
// a fence already known to have passed costs no call to the fence object.
void DX12Context::WaitForFence(u64 fence)
{
  if (m_completed_fence_value >= fence)
    return;

  // A removed device runs nothing more: only what was submitted before can still be running.
  const u64 reachable = m_device_removed ? std::min(fence, m_last_signalled_fence_value) : fence;
  if (UpdateCompletedFenceValue() < reachable)
  {
    HRESULT hr = TakeFault(FaultPoint::SetEventOnCompletion);
    if (SUCCEEDED(hr))
      hr = m_fence->SetEventOnCompletion(reachable, m_fence_event);
    // Captured before the check so that the failure which reveals the removal is still reported,
    // while later ones are not.
    const bool was_removed = m_device_removed;
    CheckDeviceRemoved(hr);
    if (!was_removed)
    {
      ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to set fence event on completion: {}",
                       DX12HRWrap(hr));
    }
    if (SUCCEEDED(hr))
    {
      WaitForSingleObject(m_fence_event, INFINITE);
    }
    else
    {
      // No event will come: the fence is read until it gets there or the device is gone.
      while (UpdateCompletedFenceValue() < reachable &&
             !CheckDeviceRemoved(m_device->GetDeviceRemovedReason()))
      {
        Sleep(1);
      }
    }
    UpdateCompletedFenceValue();
  }

  // Suppose the last signalled value is 7 and the caller asks for 9 on a removed device. The wait
  // above covers only 7, and the completed value is then raised to 9 here, so callers do not block
  // forever.
  if (m_device_removed && m_completed_fence_value < fence)
  {
    // What the removed device was never given counts as done, so its resources go too.
    m_completed_fence_value = fence;
    ReleaseCompletedLists();
  }
}

u64 DX12Context::UpdateCompletedFenceValue()
{
  const u64 value = m_fence->GetCompletedValue();
  // A removed device's fence reads as all ones.
  if (value == UINT64_MAX)
    CheckDeviceRemoved(m_device->GetDeviceRemovedReason());
  // The maximum keeps the completed value from moving backwards, which matters after WaitForFence
  // has raised it past what the fence itself reports. An all-ones reading makes each list count as
  // finished.
  m_completed_fence_value = std::max(m_completed_fence_value, value);
  ReleaseCompletedLists();
  return m_completed_fence_value;
}

void DX12Context::ReleaseCompletedLists()
{
  // Release what the finished lists held, oldest first, up to the first list still running.
  u32 index = (m_current_command_list + 1) % NUM_COMMAND_LISTS;
  for (u32 i = 0; i < NUM_COMMAND_LISTS; i++)
  {
    CommandListResources& res = m_command_lists[index];
    // The list being recorded carries a fence value that has not been signalled yet, so in normal
    // running the loop stops there and its pending objects are kept.
    if (m_completed_fence_value < res.ready_fence_value)
      break;
    DestroyPendingResources(res);
    index = (index + 1) % NUM_COMMAND_LISTS;
  }
}

// Returns whether the device is gone, and once true it stays true. A plain failure such as
// E_OUTOFMEMORY counts only if the device itself also reports a removal reason; S_OK on a live
// device returns false without asking it. The log entry and the stop request happen just once, on
// the first detection.
bool DX12Context::CheckDeviceRemoved(HRESULT hr)
{
  if (m_device_removed)
    return true;
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET ||
      hr == DXGI_ERROR_DEVICE_HUNG ||
      (FAILED(hr) && m_device && FAILED(m_device->GetDeviceRemovedReason())))
  {
    m_device_removed = true;
    ERROR_LOG_FMT(VIDEO, "The Direct3D 12 device was removed: {}", DX12HRWrap(hr));
    if (g_video_backend)
      g_video_backend->RequestConsoleStop();
  }
  return m_device_removed;
}

// Arms one failure for the given point, replacing whatever was armed there before. The next
// TakeFault for that point returns it and puts S_OK back, so the fault fires a single time.
void DX12Context::InjectFault(FaultPoint point, HRESULT hr)
{
  m_injected_faults[static_cast<u32>(point)] = hr;
}

HRESULT DX12Context::TakeFault(FaultPoint point)
{
  return std::exchange(m_injected_faults[static_cast<u32>(point)], S_OK);
}

// Keeps a resource alive until the list being recorded has finished on the GPU. The added
// reference lets the caller release its own at once. Each call adds one reference and one later
// release, so deferring the same resource twice stays balanced. Null is ignored.
void DX12Context::DeferResourceRelease(ID3D12Resource* resource)
{
  if (!resource)
    return;
  resource->AddRef();
  m_command_lists[m_current_command_list].pending_resources.push_back(resource);
}

// The index is not given back until the current list's fence value has completed, so it cannot be
// handed out again before then. The manager is held by raw pointer and must outlive the entry.
void DX12Context::DeferDescriptorRelease(DescriptorHeapManager* manager, u32 index)
{
  m_command_lists[m_current_command_list].pending_descriptors.emplace_back(manager, index);
}

// Sampler groups survive the move between lists, so they have to be dropped explicitly, and in
// each slot because every slot has its own sampler heap.
void DX12Context::ResetSamplerGroups()
{
  for (CommandListResources& res : m_command_lists)
    res.sampler_allocator.Reset();
}

bool DX12Context::SupportsTextureFormat(DXGI_FORMAT format)
{
  const u32 required = static_cast<u32>(D3D12_FORMAT_SUPPORT1_TEXTURE2D) |
                       static_cast<u32>(D3D12_FORMAT_SUPPORT1_TEXTURECUBE) |
                       static_cast<u32>(D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE);
  D3D12_FEATURE_DATA_FORMAT_SUPPORT support = {format, D3D12_FORMAT_SUPPORT1_NONE,
                                               D3D12_FORMAT_SUPPORT2_NONE};
  // Comparing with the full mask demands all three capabilities together. A format that can be
  // sampled as a 2D texture but not as a cube map is rejected.
  return SUCCEEDED(m_device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support,
                                                 sizeof(support))) &&
         (static_cast<u32>(support.Support1) & required) == required;
}

// Lists the sample counts for which the RGBA8 format has at least one quality level; a device
// supporting 1, 2, 4 and 8 yields exactly those. With a live context its device is used and the
// adapter index is ignored. Otherwise a temporary device is made, and any failure there gives an
// empty list instead of falling back to the default adapter.
std::vector<u32> DX12Context::GetAAModes(u32 adapter_index)
{
  ComPtr<ID3D12Device> device;
  // Locals are destroyed in reverse order, so this library would close before the device above is
  // released. The explicit device reset at the end prevents that.
  Common::DynamicLibrary library;
  if (g_dx_context)
  {
    device = g_dx_context->GetDevice();
  }
  else
  {
    ComPtr<IDXGIFactory> factory = D3DCommon::CreateDXGIFactory(false);
    if (!factory)
      return {};
    ComPtr<IDXGIAdapter> adapter;
    if (FAILED(factory->EnumAdapters(adapter_index, &adapter)))
      return {};
    if (!library.Open("d3d12.dll"))
      return {};
    const auto create_device =
        reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(library.GetSymbolAddress("D3D12CreateDevice"));
    if (!create_device ||
        FAILED(create_device(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device))))
    {
      return {};
    }
  }

  // Every count below Direct3D's limit of 32 samples.
  constexpr u32 kMaxSampleCount = 32;
  std::vector<u32> modes;
  const DXGI_FORMAT format =
      D3DCommon::GetDXGIFormatForAbstractFormat(AbstractTextureFormat::RGBA8, false);
  for (u32 samples = 1; samples < kMaxSampleCount; samples++)
  {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {
        format, samples, D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE, 0};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels,
                                              sizeof(levels))) &&
        levels.NumQualityLevels > 0)
    {
      modes.push_back(samples);
    }
  }
  // The device goes before the library that made it.
  device.Reset();
  return modes;
}
} // namespace DX12
