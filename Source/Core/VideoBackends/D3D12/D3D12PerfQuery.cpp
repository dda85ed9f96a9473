/*
 * Counts the pixels that pass the depth test, using occlusion queries, and keeps the bounding box
 * values that pixel shaders write on the GPU. Queries live in a ring: a draw opens and closes one,
 * submission resolves the pending ones into a readback buffer, and once the fence passes their
 * results are scaled and added to the totals. Three positions chase each other round this ring,
 * for the next query, the next to resolve and the next to read back. The bounding box keeps its
 * values in a GPU buffer that rests in the unordered access state between operations, with
 * separate buffers for reading and writing from the CPU.
 */
#include "VideoBackends/D3D12/D3D12PerfQuery.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D12/D3D12Gfx.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"

namespace DX12
{
namespace
{
PerfQuery* s_perf_query = nullptr;

// The console's EFB size, which the counts are scaled to.
constexpr u32 EFB_WIDTH = 640;
constexpr u32 EFB_HEIGHT = 528;
constexpr u32 kQueryBufferBytes = PerfQuery::PERF_QUERY_BUFFER_SIZE * sizeof(u64);
constexpr u32 kBBoxBufferSize = BoundingBox::NUM_BBOX_VALUES * sizeof(s32);
constexpr u32 kBBoxUploadBufferSize = 2048;

// EnableQuery and DisableQuery both ask this, so a group that opens no query closes none either.
// They must be called with the same group.
bool IsCounted(PerfQueryGroup group)
{
  return group == PerfQueryGroup::ZCompZCompLoc || group == PerfQueryGroup::ZComp;
}

D3D12_HEAP_PROPERTIES HeapProperties(D3D12_HEAP_TYPE type)
{
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
}

// Direct3D 12 fixes most of these fields for a buffer: the size goes in the width, the other
// dimensions, the mip count and the sample count are 1, the format is unknown and the layout is
// row-major. An alignment of 0 selects the default.
D3D12_RESOURCE_DESC BufferDesc(u64 size, D3D12_RESOURCE_FLAGS flags)
{
  return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
}

// Records the transition into the current command list. The before state must be the one the
// buffer is really in at that point of the list, so every use here returns the buffer to the state
// it found.
void BufferBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                   D3D12_RESOURCE_STATES after)
{
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  g_dx_context->GetCommandList()->ResourceBarrier(1, &barrier);
}
} // namespace

PerfQuery::PerfQuery()
{
  s_perf_query = this;
}

PerfQuery::~PerfQuery()
{
  // Checks first, so that destroying an older instance does not clear the pointer to a newer one.
  if (s_perf_query == this)
    s_perf_query = nullptr;
}

PerfQuery* PerfQuery::GetInstance()
{
  return s_perf_query;
}

bool PerfQuery::Initialize()
{
  const D3D12_QUERY_HEAP_DESC desc = {D3D12_QUERY_HEAP_TYPE_OCCLUSION, PERF_QUERY_BUFFER_SIZE, 0};
  HRESULT hr = g_dx_context->GetDevice()->CreateQueryHeap(&desc, IID_PPV_ARGS(&m_query_heap));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create query heap: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return false;

  // A resource on a readback heap has to be created in the copy destination state and stays there,
  // so no barriers are recorded for it.
  const D3D12_HEAP_PROPERTIES heap = HeapProperties(D3D12_HEAP_TYPE_READBACK);
  const D3D12_RESOURCE_DESC buffer = BufferDesc(kQueryBufferBytes, D3D12_RESOURCE_FLAG_NONE);
  hr = g_dx_context->GetDevice()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer,
                                                          D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                          IID_PPV_ARGS(&m_query_readback_buffer));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create query buffer: {}", DX12HRWrap(hr));
  return SUCCEEDED(hr);
}

void PerfQuery::EnableQuery(PerfQueryGroup group)
{
  // Past half the ring: resolve and read back what is ready; block only when all are in use.
  if (m_query_count.load(std::memory_order_relaxed) > PERF_QUERY_BUFFER_SIZE / 2)
  {
    // Submits only if the unresolved queries alone fill more than half the ring; otherwise enough
    // are already resolved for a readback to free space. When the ring is full, the next slot is
    // still held by the oldest query, so the readback has to wait.
    const bool do_resolve = m_unresolved_queries > PERF_QUERY_BUFFER_SIZE / 2;
    const bool blocking = m_query_count.load(std::memory_order_relaxed) == PERF_QUERY_BUFFER_SIZE;
    PartialFlush(do_resolve, blocking);
  }

  // A query must not stay open across a submission a later draw could trigger.
  if (Gfx* const gfx = Gfx::GetInstance())
    gfx->ApplyState();

  if (!IsCounted(group))
    return;
  ActiveQuery& entry = m_query_buffer[m_query_next_pos];
  // A slot is free only after AccumulateQueriesFromBuffer or ResetQuery has cleared it. Reusing it
  // earlier would lose a result that has not been read.
  ASSERT(!entry.has_value && !entry.resolved);
  entry.has_value = true;
  entry.query_group = group;
  g_dx_context->GetCommandList()->BeginQuery(m_query_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION,
                                             m_query_next_pos);
}

void PerfQuery::DisableQuery(PerfQueryGroup group)
{
  if (!IsCounted(group))
    return;
  g_dx_context->GetCommandList()->EndQuery(m_query_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION,
                                           m_query_next_pos);
  // The position moves only when the query ends, so that BeginQuery and EndQuery name the same
  // slot.
  m_query_next_pos = (m_query_next_pos + 1) % PERF_QUERY_BUFFER_SIZE;
  m_query_count.fetch_add(1, std::memory_order_relaxed);
  m_unresolved_queries++;
}

// Drops queries that are still pending along with the totals. The entries are cleared together
// with the positions, since the next query starts again at slot 0 and expects it to be free.
void PerfQuery::ResetQuery()
{
  m_query_count.store(0, std::memory_order_relaxed);
  m_unresolved_queries = 0;
  m_query_resolve_pos = 0;
  m_query_readback_pos = 0;
  m_query_next_pos = 0;
  for (std::atomic<u32>& result : m_results)
    result.store(0, std::memory_order_relaxed);
  for (ActiveQuery& entry : m_query_buffer)
    entry = {};
}

// Returns what has been read back so far, without waiting; FlushResults has to run first if
// pending queries must be included. The input and output types of a stage share one total.
u32 PerfQuery::GetQueryResult(PerfQueryType type)
{
  u32 result = 0;
  switch (type)
  {
  case PerfQueryType::ZCompInputZCompLoc:
  case PerfQueryType::ZCompOutputZCompLoc:
    result = m_results[0].load(std::memory_order_relaxed);
    break;
  case PerfQueryType::ZCompInput:
  case PerfQueryType::ZCompOutput:
    result = m_results[1].load(std::memory_order_relaxed);
    break;
  case PerfQueryType::BlendInput:
    result =
        m_results[0].load(std::memory_order_relaxed) + m_results[1].load(std::memory_order_relaxed);
    break;
  case PerfQueryType::EFBCopyClocks:
    result = m_results[2].load(std::memory_order_relaxed);
    break;
  default:
    return 0;
  }
  // Divides after adding, so BlendInput is rounded down once: totals of 6 and 7 give 13 / 4 = 3,
  // where dividing each first would give 2.
  return result / 4;
}

void PerfQuery::FlushResults()
{
  // Each pass submits unresolved queries and waits for the results. It ends even if mapping fails,
  // because dropped entries also lower the count.
  while (m_query_count.load(std::memory_order_relaxed) != 0)
    PartialFlush(true, true);
}

void PerfQuery::ResolveQueries()
{
  // A batch that crosses the end of the ring goes in two parts.
  if ((m_query_resolve_pos + m_unresolved_queries) > PERF_QUERY_BUFFER_SIZE)
    ResolveQueries(PERF_QUERY_BUFFER_SIZE - m_query_resolve_pos);
  if (m_unresolved_queries > 0)
    ResolveQueries(m_unresolved_queries);
}

void PerfQuery::ResolveQueries(u32 query_count)
{
  // Each result lands at its own slot's offset, 8 bytes per slot, so the readback can find it by
  // ring index.
  g_dx_context->GetCommandList()->ResolveQueryData(
      m_query_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, m_query_resolve_pos, query_count,
      m_query_readback_buffer.Get(), m_query_resolve_pos * sizeof(u64));
  m_resolve_calls++;
  for (u32 i = 0; i < query_count; i++)
  {
    ActiveQuery& entry = m_query_buffer[(m_query_resolve_pos + i) % PERF_QUERY_BUFFER_SIZE];
    // The resolve is recorded in the list still being built, so the result can be read only once
    // the fence reaches that list's value.
    entry.fence_value = g_dx_context->GetCurrentFenceValue();
    entry.resolved = true;
  }
  m_unresolved_queries -= query_count;
  m_query_resolve_pos = (m_query_resolve_pos + query_count) % PERF_QUERY_BUFFER_SIZE;
}

// Walks from the oldest entry and stops at the first that is unresolved or, unless blocking, not
// finished. It gathers a run of neighbouring slots so that the buffer is mapped once per run and
// not once per query.
void PerfQuery::ReadbackQueries(bool blocking)
{
  u32 readback_count = 0;
  const u32 count = m_query_count.load(std::memory_order_relaxed);
  for (u32 i = 0; i < count; i++)
  {
    const u32 index = (m_query_readback_pos + readback_count) % PERF_QUERY_BUFFER_SIZE;
    const ActiveQuery& entry = m_query_buffer[index];
    if (!entry.resolved)
      break;

    // The cached value only moves on waits: ask the fence before calling a result not ready.
    if (entry.fence_value > g_dx_context->GetCompletedFenceValue() &&
        entry.fence_value > g_dx_context->UpdateCompletedFenceValue())
    {
      if (!blocking)
        break;
      // The current fence value belongs to a list that has not been submitted, so waiting for it
      // would never end.
      ASSERT(entry.fence_value != g_dx_context->GetCurrentFenceValue());
      g_dx_context->WaitForFence(entry.fence_value);
    }

    // The ring wrapped: take what was gathered before the end first.
    if (index < m_query_readback_pos)
    {
      AccumulateQueriesFromBuffer(readback_count);
      readback_count = 0;
    }
    readback_count++;
  }
  if (readback_count > 0)
    AccumulateQueriesFromBuffer(readback_count);
}

// Brings a count taken at the internal resolution back to the console's. At 1280x1056 a count of
// 4000 becomes 4000 * 640 / 1280 = 2000, then 2000 * 528 / 1056 = 1000, and with 4 samples 250.
// Sizes of 0 are treated as 1 to avoid dividing by zero, and each division rounds down.
u64 PerfQuery::ScaleCount(u64 count, u32 efb_width, u32 efb_height, u32 samples)
{
  u64 result = count * EFB_WIDTH / std::max(efb_width, 1u) * EFB_HEIGHT / std::max(efb_height, 1u);
  if (samples > 1)
    result /= samples;
  return result;
}

// Handles one run that must not cross the end of the ring. It frees the slots and moves the
// readback position, so a caller that goes on must compute its index afresh.
void PerfQuery::AccumulateQueriesFromBuffer(u32 query_count)
{
  ASSERT(query_count <= m_query_count.load(std::memory_order_relaxed) &&
         (m_query_readback_pos + query_count) <= PERF_QUERY_BUFFER_SIZE);
  if (query_count == 0)
    return;

  // The range is in bytes and its end is exclusive: 2 results from slot 3 give 24 to 40.
  const D3D12_RANGE read_range = {m_query_readback_pos * sizeof(u64),
                                  (m_query_readback_pos + query_count) * sizeof(u64)};
  u8* mapped = nullptr;
  // A failure code from here skips the real Map and follows the same path as a failed one.
  HRESULT hr = g_dx_context->TakeFault(DX12Context::FaultPoint::MapQueryReadback);
  if (SUCCEEDED(hr))
    hr = m_query_readback_buffer->Map(0, &read_range, reinterpret_cast<void**>(&mapped));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to map query readback buffer: {}", DX12HRWrap(hr));

  // A readback that cannot be mapped is dropped: its entries leave the ring uncounted, so that a
  // flush waiting for them ends.
  const u32 efb_width = g_framebuffer_manager ? g_framebuffer_manager->GetEFBWidth() : EFB_WIDTH;
  const u32 efb_height = g_framebuffer_manager ? g_framebuffer_manager->GetEFBHeight() : EFB_HEIGHT;
  for (u32 i = 0; i < query_count; i++)
  {
    const u32 index = m_query_readback_pos + i;
    ActiveQuery& entry = m_query_buffer[index];
    ASSERT(entry.fence_value != 0);
    entry.fence_value = 0;
    entry.has_value = false;
    entry.resolved = false;
    if (!mapped)
      continue;

    u64 result;
    // Map returns the start of the buffer whatever the read range is, so the offset uses the full
    // ring index.
    std::memcpy(&result, mapped + index * sizeof(u64), sizeof(result));
    const u64 scaled = ScaleCount(result, efb_width, efb_height, g_active_config.iMultisamples);
    // The group's enum value is the index into the totals, so the fixed indices in GetQueryResult
    // depend on the order of that enum.
    m_results[static_cast<u32>(entry.query_group)].fetch_add(static_cast<u32>(scaled),
                                                             std::memory_order_relaxed);
  }

  if (mapped)
  {
    // An empty range tells Direct3D that the CPU wrote nothing.
    const D3D12_RANGE write_range = {};
    m_query_readback_buffer->Unmap(0, &write_range);
  }
  m_query_readback_pos = (m_query_readback_pos + query_count) % PERF_QUERY_BUFFER_SIZE;
  m_query_count.fetch_sub(query_count, std::memory_order_relaxed);
}

void PerfQuery::PartialFlush(bool resolve, bool blocking)
{
  // Resolving happens on submission.
  if (resolve && m_unresolved_queries > 0)
    ExecuteCommandList(false);
  ReadbackQueries(blocking);
}

BoundingBox::~BoundingBox()
{
  if (g_dx_context && m_gpu_descriptor)
    g_dx_context->GetDescriptorHeapManager().Free(m_gpu_descriptor);
  m_upload_buffer.Destroy();
  if (g_dx_context)
  {
    // The GPU may still be using these buffers in submitted work, so their release is handed to
    // the context, if it still exists.
    g_dx_context->DeferResourceRelease(m_readback_buffer.Get());
    g_dx_context->DeferResourceRelease(m_gpu_buffer.Get());
  }
}

bool BoundingBox::Initialize()
{
  const D3D12_HEAP_PROPERTIES gpu_heap = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
  const D3D12_RESOURCE_DESC gpu_desc =
      BufferDesc(kBBoxBufferSize, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  HRESULT hr = g_dx_context->GetDevice()->CreateCommittedResource(
      &gpu_heap, D3D12_HEAP_FLAG_NONE, &gpu_desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
      IID_PPV_ARGS(&m_gpu_buffer));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating bounding box GPU buffer failed: {}",
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return false;

  const D3D12_HEAP_PROPERTIES cpu_heap = HeapProperties(D3D12_HEAP_TYPE_READBACK);
  const D3D12_RESOURCE_DESC cpu_desc = BufferDesc(kBBoxBufferSize, D3D12_RESOURCE_FLAG_NONE);
  hr = g_dx_context->GetDevice()->CreateCommittedResource(
      &cpu_heap, D3D12_HEAP_FLAG_NONE, &cpu_desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
      IID_PPV_ARGS(&m_readback_buffer));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating bounding box CPU buffer failed: {}",
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return false;

  if (!g_dx_context->GetDescriptorHeapManager().Allocate(&m_gpu_descriptor))
    return false;
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav_desc = {};
  // A typed view of signed 32-bit integers, so each bounding box value is one element.
  uav_desc.Format = DXGI_FORMAT_R32_SINT;
  uav_desc.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  uav_desc.Buffer.NumElements = NUM_BBOX_VALUES;
  g_dx_context->GetDevice()->CreateUnorderedAccessView(m_gpu_buffer.Get(), nullptr, &uav_desc,
                                                       m_gpu_descriptor.cpu_handle);

  // The buffer is used as a UAV from here on.
  BufferBarrier(m_gpu_buffer.Get(), D3D12_RESOURCE_STATE_COMMON,
                D3D12_RESOURCE_STATE_UNORDERED_ACCESS);

  if (!m_upload_buffer.AllocateBuffer(kBBoxUploadBufferSize))
    return false;

  if (Gfx* const gfx = Gfx::GetInstance())
    gfx->SetPixelShaderUAV(m_gpu_descriptor.cpu_handle);
  return true;
}

// Submits the current command list and waits for the GPU, so each call with a valid range stalls.
// A range outside the buffer, or a failed map, gives a vector of the asked length filled with
// zeros.
std::vector<s32> BoundingBox::Read(u32 index, u32 length)
{
  std::vector<s32> values(length);
  // The index is tested first so that the unsigned subtraction cannot wrap. With four values,
  // index 2 and length 3 are refused because only 2 are left.
  if (index >= NUM_BBOX_VALUES || length > NUM_BBOX_VALUES - index)
    return values;

  BufferBarrier(m_gpu_buffer.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                D3D12_RESOURCE_STATE_COPY_SOURCE);
  g_dx_context->GetCommandList()->CopyBufferRegion(m_readback_buffer.Get(), 0, m_gpu_buffer.Get(),
                                                   0, kBBoxBufferSize);
  BufferBarrier(m_gpu_buffer.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE,
                D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // The copy has only been recorded so far; the readback buffer holds the values once the list has
  // run to its end.
  ExecuteCommandList(true);

  const D3D12_RANGE read_range = {0, kBBoxBufferSize};
  void* mapped = nullptr;
  const HRESULT hr = m_readback_buffer->Map(0, &read_range, &mapped);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Map bounding box CPU buffer failed: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return values;
  // The whole buffer was copied, so the index is applied here on the CPU side.
  if (length > 0)
    std::memcpy(values.data(), static_cast<const s32*>(mapped) + index, length * sizeof(s32));
  const D3D12_RANGE write_range = {};
  m_readback_buffer->Unmap(0, &write_range);
  return values;
}

// Records a copy that takes effect in list order: draws recorded earlier still see the old values
// and later ones the new. A range that does not fit is dropped whole, not cut short.
void BoundingBox::Write(u32 index, std::span<const s32> values)
{
  // Values past the four are not the buffer's.
  if (index >= NUM_BBOX_VALUES || values.size() > NUM_BBOX_VALUES - index || values.empty())
    return;
  const u32 copy_size = static_cast<u32>(values.size() * sizeof(s32));
  if (!m_upload_buffer.ReserveMemory(copy_size, sizeof(s32)))
  {
    WARN_LOG_FMT(VIDEO, "Executing command list while waiting for space in bbox stream buffer");
    ExecuteCommandList(false);
    // Tries once more after the submission and then gives up, leaving the buffer's values
    // unchanged.
    if (!m_upload_buffer.ReserveMemory(copy_size, sizeof(s32)))
    {
      PanicAlertFmt("Failed to allocate bbox stream buffer space");
      return;
    }
  }

  // The offset is taken before CommitMemory, which moves the stream buffer on past this data.
  const u32 upload_offset = m_upload_buffer.GetCurrentOffset();
  std::memcpy(m_upload_buffer.GetCurrentHostPointer(), values.data(), copy_size);
  m_upload_buffer.CommitMemory(copy_size);

  BufferBarrier(m_gpu_buffer.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                D3D12_RESOURCE_STATE_COPY_DEST);
  g_dx_context->GetCommandList()->CopyBufferRegion(m_gpu_buffer.Get(), index * sizeof(s32),
                                                   m_upload_buffer.GetBuffer(), upload_offset,
                                                   copy_size);
  BufferBarrier(m_gpu_buffer.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
                D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
}
} // namespace DX12
