/*
 * Hands out upload memory from one mapped buffer used as a ring, and holds written space back
 * until the GPU has finished with it. A caller reserves, writes at the current host pointer and
 * commits, and the commit moves the write offset past the data. ReserveMemory also notes how far
 * the writes have got under the current fence value, so completed fences show how far the GPU has
 * read. When the ring has no room, it waits for the oldest fence that frees enough, and fails if
 * that work has not been submitted yet.
 */
#include "VideoBackends/D3D12/D3D12StreamBuffer.h"

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D12/DX12Context.h"

namespace DX12
{
namespace
{
u32 AlignUp(u32 value, u32 alignment)
{
  // Rounds up by division, so the alignment need not be a power of two: a vertex stride of 12
  // turns offset 100 into 108. Zero and one leave the value alone, which also avoids dividing by
  // zero.
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}
} // namespace

StreamBuffer::~StreamBuffer()
{
  Destroy();
}

void StreamBuffer::Destroy()
{
  // Unmapping needs the buffer, so it comes before the reset. The release is immediate, so the GPU
  // must be done with the memory by now.
  if (m_host_pointer)
  {
    const D3D12_RANGE written_range = {0, m_size};
    m_buffer->Unmap(0, &written_range);
    m_host_pointer = nullptr;
  }
  m_buffer.Reset();
  m_tracked_fences.clear();
}

bool StreamBuffer::AllocateBuffer(u32 size)
{
  Destroy();
  const D3D12_HEAP_PROPERTIES heap_properties = {
      D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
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
  HRESULT hr = g_dx_context->GetDevice()->CreateCommittedResource(
      &heap_properties, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
      IID_PPV_ARGS(&m_buffer));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to allocate buffer of size {}: {}", size,
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return false;

  // An empty read range tells D3D12 that the CPU will not read this memory.
  const D3D12_RANGE read_range = {};
  void* host = nullptr;
  hr = m_buffer->Map(0, &read_range, &host);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to map buffer of size {}: {}", size,
                   DX12HRWrap(hr));
  if (FAILED(hr))
  {
    m_buffer.Reset();
    return false;
  }
  m_host_pointer = static_cast<u8*>(host);
  m_size = size;
  m_current_offset = 0;
  m_current_gpu_position = 0;
  m_last_allocation_size = 0;
  m_gpu_pointer = m_buffer->GetGPUVirtualAddress();
  m_tracked_fences.clear();
  return true;
}

bool StreamBuffer::ReserveMemory(u32 num_bytes, u32 alignment)
{
  // The extra alignment bytes cover whatever AlignUp may skip, so the checks below need not work
  // out the padding. The 64-bit sum cannot wrap.
  const u64 required_bytes = static_cast<u64>(num_bytes) + alignment;
  if (required_bytes > m_size)
  {
    PanicAlertFmt("Attempting to allocate {} bytes from a {} byte stream buffer", num_bytes,
                  m_size);
    return false;
  }
  const u32 required = static_cast<u32>(required_bytes);

  UpdateCurrentFencePosition();

  if (m_current_offset >= m_current_gpu_position)
  {
    // Writing ahead of the GPU: take the rest of the buffer, or wrap to the start if the GPU has
    // read far enough.
    if (m_size - m_current_offset >= required)
    {
      m_current_offset = AlignUp(m_current_offset, alignment);
      m_last_allocation_size = num_bytes;
      return true;
    }
    // Strictly less, so that the write offset never catches up with the GPU position from behind;
    // equal values stand for a drained ring. With the GPU at 4096, 4000 bytes aligned to 64 need
    // 4064 and fit.
    if (required < m_current_gpu_position)
    {
      m_current_offset = 0;
      m_last_allocation_size = num_bytes;
      return true;
    }
  }
  else if (required < m_current_gpu_position - m_current_offset)
  {
    // Writing behind the GPU, with room before its position.
    m_current_offset = AlignUp(m_current_offset, alignment);
    m_last_allocation_size = num_bytes;
    return true;
  }

  if (!WaitForClearSpace(required))
    return false;
  m_current_offset = AlignUp(m_current_offset, alignment);
  m_last_allocation_size = num_bytes;
  return true;
}

// May be given less than was reserved; the rest stays free for the next reservation.
void StreamBuffer::CommitMemory(u32 final_num_bytes)
{
  ASSERT((m_current_offset + final_num_bytes) <= m_size);
  ASSERT(final_num_bytes <= m_last_allocation_size);
  m_current_offset += final_num_bytes;
}

void StreamBuffer::UpdateCurrentFencePosition()
{
  // The GPU reads nothing of this buffer yet.
  if (m_current_offset == m_current_gpu_position)
    return;

  const u64 fence = g_dx_context->GetCurrentFenceValue();
  // One entry per fence value: until the list is submitted, its entry just follows the write
  // offset.
  if (!m_tracked_fences.empty() && m_tracked_fences.back().first == fence)
  {
    m_tracked_fences.back().second = m_current_offset;
    return;
  }
  UpdateGPUPosition();
  m_tracked_fences.emplace_back(fence, m_current_offset);
}

void StreamBuffer::UpdateGPUPosition()
{
  const u64 completed = g_dx_context->GetCompletedFenceValue();
  // Entries are in fence order, so the first unfinished one ends the search.
  while (!m_tracked_fences.empty() && m_tracked_fences.front().first <= completed)
  {
    m_current_gpu_position = m_tracked_fences.front().second;
    m_tracked_fences.pop_front();
  }
}

// Supposes the GPU has reached each tracked offset in turn, oldest first, to find the shortest
// wait that frees num_bytes. Nothing changes until a submitted fence has been chosen.
bool StreamBuffer::WaitForClearSpace(u32 num_bytes)
{
  u32 new_offset = 0;
  u32 new_gpu_position = 0;
  auto chosen = m_tracked_fences.end();
  for (auto it = m_tracked_fences.begin(); it != m_tracked_fences.end(); ++it)
  {
    const u32 gpu_position = it->second;
    if (m_current_offset == gpu_position)
    {
      // The GPU will have consumed everything written.
      new_offset = 0;
      new_gpu_position = 0;
      chosen = it;
      break;
    }
    if (m_current_offset > gpu_position)
    {
      if (m_size - m_current_offset >= num_bytes)
      {
        new_offset = m_current_offset;
        new_gpu_position = gpu_position;
        chosen = it;
        break;
      }
      if (gpu_position > num_bytes)
      {
        new_offset = 0;
        new_gpu_position = gpu_position;
        chosen = it;
        break;
      }
    }
    else if (gpu_position - m_current_offset > num_bytes)
    {
      new_offset = m_current_offset;
      new_gpu_position = gpu_position;
      chosen = it;
      break;
    }
  }

  // Nothing frees enough, or only the list still being recorded would: the caller must submit.
  if (chosen == m_tracked_fences.end() || chosen->first == g_dx_context->GetCurrentFenceValue())
  {
    return false;
  }

  const bool consumed_all = m_current_offset == chosen->second;
  g_dx_context->WaitForFence(chosen->first);
  // A drained ring restarts at 0, where the old offsets mean nothing. Otherwise the entries after
  // the chosen one are still pending and must stay.
  if (consumed_all)
    m_tracked_fences.clear();
  else
    m_tracked_fences.erase(m_tracked_fences.begin(), chosen + 1);
  m_current_offset = new_offset;
  m_current_gpu_position = new_gpu_position;
  return true;
}
} // namespace DX12
