// The Direct3D 12 device context under wine (vkd3d over lavapipe through winevulkan): the fence
// ring and deferred releases, the descriptor heaps and allocators with their wrap-around, the
// sampler cache and the stream buffer's reuse after fences. Needs a display (test-windows.sh
// starts Xvfb).

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/D3D12/D3D12StreamBuffer.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3D12/DescriptorHeapManager.h"
#include "VideoBackends/D3D12/Win32/D3D12TestContext.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace
{
using namespace DX12;

class D3D12ContextWindowsTest : public D3D12TestContext
{
};

ComPtr<ID3D12Resource> MakeBuffer(u32 size)
{
  const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                      D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  const D3D12_RESOURCE_DESC desc = {D3D12_RESOURCE_DIMENSION_BUFFER,
                                    0,
                                    size,
                                    1,
                                    1,
                                    1,
                                    DXGI_FORMAT_UNKNOWN,
                                    {1, 0},
                                    D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                    D3D12_RESOURCE_FLAG_NONE};
  ComPtr<ID3D12Resource> resource;
  g_dx_context->GetDevice()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                     D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                     IID_PPV_ARGS(&resource));
  return resource;
}

// The references a COM object holds, read without changing them.
ULONG RefCount(IUnknown* object)
{
  object->AddRef();
  return object->Release();
}
} // namespace

TEST_F(D3D12ContextWindowsTest, TheRingStartsAtSlotZeroAndReleasesOnlyWhatTheGPUFinished)
{
  // The first advance opened slot 0 for fence value 1.
  EXPECT_EQ(g_dx_context->GetCurrentCommandListIndex(), 0u);
  EXPECT_EQ(g_dx_context->GetCurrentFenceValue(), 1u);
  EXPECT_EQ(g_dx_context->GetCommandListFenceValue(0), 1u);
  EXPECT_EQ(g_dx_context->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  EXPECT_NE(g_dx_context->GetGXRootSignature(), nullptr);
  EXPECT_NE(g_dx_context->GetUtilityRootSignature(), nullptr);
  EXPECT_NE(g_dx_context->GetComputeRootSignature(), nullptr);

  // A resource and a descriptor handed over while slot 0 records stay until its fence passes.
  ComPtr<ID3D12Resource> resource = MakeBuffer(256);
  ASSERT_NE(resource, nullptr);
  DescriptorHandle handle;
  DescriptorHeapManager& heap = g_dx_context->GetDescriptorHeapManager();
  ASSERT_TRUE(heap.Allocate(&handle));
  g_dx_context->DeferResourceRelease(resource.Get());
  g_dx_context->DeferDescriptorRelease(&heap, handle.index);
  ID3D12Resource* const raw = resource.Get();
  resource.Reset();
  EXPECT_EQ(RefCount(raw), 1u);
  EXPECT_EQ(g_dx_context->GetPendingResourceCount(0), 1u);

  // Waiting for what is already done returns at once and frees nothing.
  g_dx_context->WaitForFence(0);
  EXPECT_EQ(g_dx_context->GetPendingResourceCount(0), 1u);
  EXPECT_EQ(g_dx_context->GetPendingDescriptorCount(0), 1u);
  // The slot is not handed out again while the GPU may read it.
  DescriptorHandle other;
  ASSERT_TRUE(heap.Allocate(&other));
  EXPECT_NE(other.index, handle.index);
  heap.Free(other);

  // Submitted without waiting: slot 1 opens for fence 2; slot 0's objects wait for fence 1.
  g_dx_context->ExecuteCommandList(false);
  EXPECT_EQ(g_dx_context->GetCurrentCommandListIndex(), 1u);
  EXPECT_EQ(g_dx_context->GetCurrentFenceValue(), 2u);
  g_dx_context->WaitForFence(1);
  EXPECT_GE(g_dx_context->GetCompletedFenceValue(), 1u);
  EXPECT_EQ(g_dx_context->GetPendingResourceCount(0), 0u);
  EXPECT_EQ(g_dx_context->GetPendingDescriptorCount(0), 0u);
  DescriptorHandle again;
  ASSERT_TRUE(heap.Allocate(&again));
  EXPECT_EQ(again.index, handle.index);
  heap.Free(again);

  // Around the ring twice: each slot waits for its previous list before reuse.
  for (u32 i = 0; i < 6; i++)
    g_dx_context->ExecuteCommandList(i == 5);
  EXPECT_EQ(g_dx_context->GetCurrentFenceValue(), 8u);
  EXPECT_EQ(g_dx_context->GetCompletedFenceValue(), 7u);
  EXPECT_EQ(g_dx_context->GetCurrentCommandListIndex(), 7u % DX12Context::NUM_COMMAND_LISTS);
}

TEST_F(D3D12ContextWindowsTest, AMissingAdapterFallsBackAndTheDebugRequestNeverBlocksTheDevice)
{
  DX12Context::Destroy();
  EXPECT_EQ(g_dx_context, nullptr);
  ASSERT_TRUE(DX12Context::Create(99, false));
  EXPECT_NE(g_dx_context->GetDevice(), nullptr);
  DX12Context::Destroy();
  // Wine has no debug layer, or one: either way the device comes up.
  ASSERT_TRUE(DX12Context::Create(0, true));
  EXPECT_NE(g_dx_context->GetDevice(), nullptr);
  EXPECT_TRUE(g_dx_context->CreateGlobalResources());
  EXPECT_TRUE(g_dx_context->SupportsTextureFormat(DXGI_FORMAT_R8G8B8A8_UNORM));
  // Counts 1 and 4 at least, ascending, with or without a running device.
  const std::vector<u32> modes = DX12Context::GetAAModes(0);
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.front(), 1u);
  EXPECT_TRUE(std::is_sorted(modes.begin(), modes.end()));
  DX12Context::Destroy();
  ASSERT_TRUE(D3DCommon::LoadLibraries());
  EXPECT_EQ(DX12Context::GetAAModes(0), modes);
  EXPECT_TRUE(DX12Context::GetAAModes(99).empty());
  D3DCommon::UnloadLibraries();
  // Destroying nothing is harmless.
  DX12Context::Destroy();
}

TEST_F(D3D12ContextWindowsTest, FixedHeapsHandOutTheLowestFreeSlotAndStopAtTheirCount)
{
  DescriptorHeapManager heap;
  ASSERT_TRUE(heap.Create(g_dx_context->GetDevice(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 128));
  std::vector<DescriptorHandle> handles(128);
  for (u32 i = 0; i < 128; i++)
  {
    ASSERT_TRUE(heap.Allocate(&handles[i]));
    EXPECT_EQ(handles[i].index, i);
    EXPECT_EQ(handles[i].gpu_handle.ptr, 0u);
  }
  EXPECT_EQ(handles[5].cpu_handle.ptr - handles[4].cpu_handle.ptr,
            heap.GetDescriptorIncrementSize());
  {
    AlertRecorder alerts;
    DescriptorHandle none;
    EXPECT_FALSE(heap.Allocate(&none));
    EXPECT_TRUE(alerts.Saw("Out of fixed descriptors"));
  }
  heap.Free(handles[77]);
  heap.Free(handles[3]);
  DescriptorHandle reused;
  ASSERT_TRUE(heap.Allocate(&reused));
  EXPECT_EQ(reused.index, 3u);
  EXPECT_EQ(reused.cpu_handle.ptr, handles[3].cpu_handle.ptr);
  ASSERT_TRUE(heap.Allocate(&reused));
  EXPECT_EQ(reused.index, 77u);
  {
    AlertRecorder alerts;
    heap.Free(128);
    EXPECT_TRUE(alerts.Saw("index < m_num_descriptors"));
  }

  // Heaps of more than one group hand out across the boundary.
  DescriptorHeapManager big;
  ASSERT_TRUE(big.Create(g_dx_context->GetDevice(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1030));
  DescriptorHandle h;
  for (u32 i = 0; i < 1030; i++)
    ASSERT_TRUE(big.Allocate(&h));
  EXPECT_EQ(h.index, 1029u);
  AlertRecorder alerts;
  EXPECT_FALSE(big.Allocate(&h));
}

TEST_F(D3D12ContextWindowsTest, LinearAllocatorsFillUpAndResetAndSamplerGroupsAreCached)
{
  DescriptorAllocator linear;
  ASSERT_TRUE(linear.Create(g_dx_context->GetDevice(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64));
  DescriptorHandle first, second, none;
  ASSERT_TRUE(linear.Allocate(16, &first));
  ASSERT_TRUE(linear.Allocate(48, &second));
  EXPECT_EQ(second.index, 16u);
  EXPECT_EQ(second.gpu_handle.ptr - first.gpu_handle.ptr,
            16u * linear.GetDescriptorIncrementSize());
  EXPECT_NE(first.gpu_handle.ptr, 0u);
  EXPECT_FALSE(linear.Allocate(1, &none));
  linear.Reset();
  ASSERT_TRUE(linear.Allocate(64, &none));
  EXPECT_EQ(none.cpu_handle.ptr, first.cpu_handle.ptr);

  // 128 distinct groups fill the 2048 sampler descriptors; a 129th fails, cached ones still hit.
  SamplerAllocator samplers;
  ASSERT_TRUE(samplers.Create(g_dx_context->GetDevice()));
  std::vector<D3D12_GPU_DESCRIPTOR_HANDLE> handles;
  for (u32 i = 0; i < 129; i++)
  {
    SamplerAllocator::SamplerGroup group;
    group.states[0].tm1.max_lod = static_cast<u32>(i);
    D3D12_GPU_DESCRIPTOR_HANDLE handle{};
    const bool made = samplers.GetGroupHandle(group, &handle);
    EXPECT_EQ(made, i < 128) << i;
    if (made)
      handles.push_back(handle);
  }
  EXPECT_EQ(samplers.GetGroupCount(), 128u);
  SamplerAllocator::SamplerGroup cached;
  cached.states[0].tm1.max_lod = 5;
  D3D12_GPU_DESCRIPTOR_HANDLE hit{};
  ASSERT_TRUE(samplers.GetGroupHandle(cached, &hit));
  EXPECT_EQ(hit.ptr, handles[5].ptr);
  samplers.Reset();
  EXPECT_EQ(samplers.GetGroupCount(), 0u);
  ASSERT_TRUE(samplers.GetGroupHandle(cached, &hit));
  EXPECT_EQ(hit.ptr, handles[0].ptr);
}

TEST(D3D12SamplerDescTest, SamplerStatesBecomeTheirDescriptions)
{
  struct Case
  {
    u32 min, mag, mip, wrap_u, wrap_v, aniso;
    s32 bias;
    u32 min_lod, max_lod;
    D3D12_FILTER filter;
    D3D12_TEXTURE_ADDRESS_MODE u, v;
    u32 max_anisotropy;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0, 0, 0, 255, D3D12_FILTER_MIN_MAG_MIP_POINT,
       D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 0},
      {1, 1, 1, 2, 0, 0, -512, 16, 32, D3D12_FILTER_MIN_MAG_MIP_LINEAR,
       D3D12_TEXTURE_ADDRESS_MODE_MIRROR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 0},
      {1, 0, 1, 1, 2, 0, 256, 0, 0, D3D12_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
       D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_MIRROR, 0},
      // Anisotropy overrides the filter bits.
      {0, 1, 0, 0, 0, 4, 0, 0, 0, D3D12_FILTER_ANISOTROPIC, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
       D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 16},
  };
  for (const Case& c : cases)
  {
    SamplerState state{};
    state.tm0.min_filter = c.min;
    state.tm0.mag_filter = c.mag;
    state.tm0.mipmap_filter = c.mip;
    state.tm0.wrap_u = c.wrap_u;
    state.tm0.wrap_v = c.wrap_v;
    state.tm0.anisotropic_filtering = c.aniso;
    state.tm0.lod_bias = c.bias;
    state.tm1.min_lod = c.min_lod;
    state.tm1.max_lod = c.max_lod;
    SCOPED_TRACE(state.Hex());
    const D3D12_SAMPLER_DESC desc = SamplerHeapManager::MakeSamplerDesc(state);
    EXPECT_EQ(desc.Filter, c.filter);
    EXPECT_EQ(desc.AddressU, c.u);
    EXPECT_EQ(desc.AddressV, c.v);
    EXPECT_EQ(desc.AddressW, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
    EXPECT_EQ(desc.MaxAnisotropy, c.max_anisotropy);
    EXPECT_FLOAT_EQ(desc.MipLODBias, c.bias / 256.0f);
    EXPECT_FLOAT_EQ(desc.MinLOD, c.min_lod / 16.0f);
    EXPECT_FLOAT_EQ(desc.MaxLOD, c.max_lod / 16.0f);
    EXPECT_EQ(desc.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
  }
}

TEST_F(D3D12ContextWindowsTest, TheSamplerCacheStartsOverWhenItsHeapIsFull)
{
  SamplerHeapManager cache;
  ASSERT_TRUE(cache.Create(g_dx_context->GetDevice(), 4));
  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, 4> handles{};
  for (u32 i = 0; i < 4; i++)
  {
    SamplerState state{};
    state.tm1.min_lod = i;
    ASSERT_TRUE(cache.Lookup(state, &handles[i]));
  }
  SamplerState first{};
  D3D12_CPU_DESCRIPTOR_HANDLE again{};
  ASSERT_TRUE(cache.Lookup(first, &again));
  EXPECT_EQ(again.ptr, handles[0].ptr);
  EXPECT_EQ(cache.GetCurrentOffset(), 4u);
  // A fifth state: the heap starts over and the new state takes slot 0.
  SamplerState fifth{};
  fifth.tm1.min_lod = 9;
  ASSERT_TRUE(cache.Lookup(fifth, &again));
  EXPECT_EQ(again.ptr, handles[0].ptr);
  EXPECT_EQ(cache.GetCurrentOffset(), 1u);
  // The old states are made again rather than found at a slot now holding another sampler.
  D3D12_CPU_DESCRIPTOR_HANDLE old{};
  ASSERT_TRUE(cache.Lookup(first, &old));
  EXPECT_EQ(old.ptr, handles[1].ptr);
}

TEST_F(D3D12ContextWindowsTest, TheStreamBufferReusesSpaceOnlyAfterItsFencePasses)
{
  constexpr u32 size = 4096;
  StreamBuffer buffer;
  ASSERT_TRUE(buffer.AllocateBuffer(size));
  EXPECT_NE(buffer.GetHostPointer(), nullptr);
  EXPECT_NE(buffer.GetGPUPointer(), 0u);
  {
    AlertRecorder alerts;
    EXPECT_FALSE(buffer.ReserveMemory(size - 256 + 1, 256));
    EXPECT_TRUE(alerts.Saw("Attempting to allocate 3841 bytes from a 4096 byte stream buffer"));
  }
  // Exactly the size less the alignment fits an empty buffer, and no fence entry is made.
  ASSERT_TRUE(buffer.ReserveMemory(size - 256, 256));
  EXPECT_EQ(buffer.GetTrackedFenceCount(), 0u);
  buffer.CommitMemory(1000);

  // Two reservations in one list share one entry.
  ASSERT_TRUE(buffer.ReserveMemory(100, 256));
  EXPECT_EQ(buffer.GetCurrentOffset(), 1024u);
  EXPECT_EQ(buffer.GetTrackedFenceCount(), 1u);
  buffer.CommitMemory(100);
  ASSERT_TRUE(buffer.ReserveMemory(100, 4));
  EXPECT_EQ(buffer.GetTrackedFenceCount(), 1u);
  buffer.CommitMemory(100);

  // What is left does not hold 3000 bytes and the only entry is this unsubmitted list: no wait.
  EXPECT_FALSE(buffer.ReserveMemory(3000, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 1224u);

  // Submitted and finished: the reservation waits for the fence and starts over at 0.
  g_dx_context->ExecuteCommandList(false);
  ASSERT_TRUE(buffer.ReserveMemory(3000, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 0u);
  EXPECT_GE(g_dx_context->GetCompletedFenceValue(), 1u);
  buffer.CommitMemory(3000);

  // Wrapping: near the end with the GPU known to be past the start, the next reservation takes 0.
  g_dx_context->ExecuteCommandList(true);
  ASSERT_TRUE(buffer.ReserveMemory(100, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 3000u);
  buffer.CommitMemory(100);
  g_dx_context->ExecuteCommandList(true);
  // The last 100 bytes count against the list recording when the next reservation came.
  ASSERT_TRUE(buffer.ReserveMemory(1000, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 0u);
  EXPECT_EQ(buffer.GetGPUPosition(), 3000u);

  // Behind the GPU: space up to its position (strictly less) is taken without waiting.
  buffer.CommitMemory(1000);
  ASSERT_TRUE(buffer.ReserveMemory(1000, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 1000u);
  buffer.CommitMemory(1000);
  // 2000 + 1000 would meet the GPU position exactly, which would read as an empty buffer.
  EXPECT_FALSE(buffer.ReserveMemory(996, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 2000u);
  ASSERT_TRUE(buffer.ReserveMemory(995, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 2000u);
}

namespace
{
// A second fence that the queue waits on before what follows: the GPU runs nothing submitted
// later until the test opens the gate, so a fence wait has to wait for real.
class QueueGate
{
public:
  QueueGate()
  {
    g_dx_context->GetDevice()->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&m_fence));
    if (m_fence)
      g_dx_context->GetCommandQueue()->Wait(m_fence.Get(), 1);
  }
  ~QueueGate() { Release(); }
  QueueGate(const QueueGate&) = delete;
  QueueGate& operator=(const QueueGate&) = delete;
  bool Valid() const { return m_fence != nullptr; }
  void Open()
  {
    if (m_fence)
      m_fence->Signal(1);
  }
  // Opens the gate and lets the fence go, as everything must before its device.
  void Release()
  {
    Open();
    m_fence.Reset();
  }

private:
  ComPtr<ID3D12Fence> m_fence;
};

// Waits, without the context, until the queue has run everything given to it so far.
void DrainQueue()
{
  ComPtr<ID3D12Fence> fence;
  ASSERT_TRUE(SUCCEEDED(
      g_dx_context->GetDevice()->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))));
  g_dx_context->GetCommandQueue()->Signal(fence.Get(), 1);
  while (fence->GetCompletedValue() < 1)
    Sleep(1);
}
} // namespace

// Wine removes no device on request: the removal comes back from the call the context makes, at
// each of the three per-list calls that can report it. It is reported once, with the reason,
// then nothing waits for the lost GPU and what it held is released.
TEST_F(D3D12ContextWindowsTest, ARemovedDeviceIsReportedOnceWithItsReasonAndNothingWaitsForIt)
{
  struct Case
  {
    DX12Context::FaultPoint point;
    const char* report;
  };
  const Case cases[] = {
      {DX12Context::FaultPoint::CloseCommandList, "Failed to close command list: "},
      {DX12Context::FaultPoint::SignalFence, "Failed to signal fence: "},
      {DX12Context::FaultPoint::SetEventOnCompletion, "Failed to set fence event on completion: "},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.report);
    if (!g_dx_context)
    {
      ASSERT_TRUE(DX12Context::Create(0, false));
      ASSERT_TRUE(g_dx_context->CreateGlobalResources());
    }
    QueueGate gate;
    ASSERT_TRUE(gate.Valid());
    ComPtr<ID3D12Resource> resource = MakeBuffer(256);
    ASSERT_NE(resource, nullptr);
    g_dx_context->DeferResourceRelease(resource.Get());
    EXPECT_EQ(RefCount(resource.Get()), 2u);

    AlertRecorder alerts;
    g_dx_context->InjectFault(c.point, DXGI_ERROR_DEVICE_REMOVED);
    // The GPU is held behind the gate: before the mend a failed event wait never returned.
    g_dx_context->ExecuteCommandList(true);
    EXPECT_TRUE(g_dx_context->IsDeviceRemoved());
    ASSERT_EQ(alerts.texts().size(), 1u);
    EXPECT_NE(alerts.texts()[0].find(c.report), std::string::npos) << alerts.texts()[0];
    EXPECT_NE(alerts.texts()[0].find("\nDevice removal reason: "), std::string::npos)
        << alerts.texts()[0];
    EXPECT_EQ(RefCount(resource.Get()), 1u);
    // A list the GPU still had is let through before the ring reuses its allocator: a removed
    // device runs nothing, but wine's device did not go.
    gate.Open();
    DrainQueue();

    // Around the ring twice, each list waited for: no wait hangs and nothing is reported again.
    for (u32 i = 0; i < 6; i++)
      g_dx_context->ExecuteCommandList(true);
    EXPECT_EQ(alerts.texts().size(), 1u);
    EXPECT_GE(g_dx_context->GetCompletedFenceValue(), g_dx_context->GetCurrentFenceValue() - 1);
    // The objects go before the device that made them.
    resource.Reset();
    gate.Release();
    DX12Context::Destroy();
  }
}

// An event that cannot be set on a device that is still there: the wait reads the fence instead
// of sleeping on an event that never comes, and returns only once the GPU got there.
TEST_F(D3D12ContextWindowsTest, AFenceWaitWithoutItsEventStillWaitsForTheGPU)
{
  QueueGate gate;
  ASSERT_TRUE(gate.Valid());
  ComPtr<ID3D12Resource> resource = MakeBuffer(256);
  ASSERT_NE(resource, nullptr);
  g_dx_context->DeferResourceRelease(resource.Get());

  AlertRecorder alerts;
  g_dx_context->InjectFault(DX12Context::FaultPoint::SetEventOnCompletion, E_OUTOFMEMORY);
  std::atomic<bool> opened = false;
  std::thread opener(
      [&]
      {
        Sleep(200);
        opened = true;
        gate.Open();
      });
  g_dx_context->ExecuteCommandList(true);
  const bool waited = opened;
  opener.join();
  EXPECT_TRUE(waited);
  EXPECT_FALSE(g_dx_context->IsDeviceRemoved());
  EXPECT_TRUE(alerts.Saw("Failed to set fence event on completion: "));
  EXPECT_EQ(RefCount(resource.Get()), 1u);
  EXPECT_EQ(g_dx_context->GetCompletedFenceValue(), g_dx_context->GetCurrentFenceValue() - 1);
}

// The ring retires its entries against the context's last known completed value, which lags
// when nothing has read the fence since the GPU finished. A full ring still finds its room: the
// wait for the oldest sufficient entry reads the fence and returns without blocking.
TEST_F(D3D12ContextWindowsTest, TheStreamBufferFindsRoomThoughTheCompletedValueLags)
{
  constexpr u32 size = 4096;
  StreamBuffer buffer;
  ASSERT_TRUE(buffer.AllocateBuffer(size));
  // Two lists: 3000 bytes, then 10 (whose reservation records the first list's end).
  for (const u32 bytes : {3000u, 10u})
  {
    ASSERT_TRUE(buffer.ReserveMemory(bytes, 4));
    buffer.CommitMemory(bytes);
    g_dx_context->ExecuteCommandList(false);
  }
  // The GPU has run both lists, but the context has not looked.
  DrainQueue();
  EXPECT_LT(g_dx_context->GetCompletedFenceValue(), 2u);
  EXPECT_EQ(buffer.GetGPUPosition(), 0u);

  // 2000 bytes fit only from the start again, before the 3000 the GPU is done with: no submission
  // is needed, and the wait for that list's fence finds it passed.
  ASSERT_TRUE(buffer.ReserveMemory(2000, 4));
  EXPECT_EQ(buffer.GetCurrentOffset(), 0u);
  EXPECT_EQ(buffer.GetGPUPosition(), 3000u);
  EXPECT_GE(g_dx_context->GetCompletedFenceValue(), 2u);
  buffer.CommitMemory(2000);
}
