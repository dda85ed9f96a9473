#pragma once

#include <deque>
#include <utility>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"

namespace DX12
{
// A ring of upload memory, mapped for its whole life: callers reserve, write at the host pointer
// and commit. Space is reused only after the command list that read it has completed.
class StreamBuffer final
{
public:
  StreamBuffer() = default;
  ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  bool AllocateBuffer(u32 size);
  void Destroy();

  u32 GetSize() const { return m_size; }
  u32 GetCurrentOffset() const { return m_current_offset; }
  u32 GetGPUPosition() const { return m_current_gpu_position; }
  ID3D12Resource* GetBuffer() const { return m_buffer.Get(); }
  D3D12_GPU_VIRTUAL_ADDRESS GetGPUPointer() const { return m_gpu_pointer; }
  u8* GetHostPointer() const { return m_host_pointer; }
  D3D12_GPU_VIRTUAL_ADDRESS GetCurrentGPUPointer() const
  {
    return m_gpu_pointer + m_current_offset;
  }
  u8* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }
  std::size_t GetTrackedFenceCount() const { return m_tracked_fences.size(); }

  bool ReserveMemory(u32 num_bytes, u32 alignment);
  void CommitMemory(u32 final_num_bytes);

private:
  void UpdateCurrentFencePosition();
  void UpdateGPUPosition();
  bool WaitForClearSpace(u32 num_bytes);

  u32 m_size = 0;
  u32 m_current_offset = 0;
  u32 m_current_gpu_position = 0;
  u32 m_last_allocation_size = 0;
  ComPtr<ID3D12Resource> m_buffer;
  D3D12_GPU_VIRTUAL_ADDRESS m_gpu_pointer = 0;
  u8* m_host_pointer = nullptr;
  // (fence value, offset the writes had reached), oldest first.
  std::deque<std::pair<u64, u32>> m_tracked_fences;
};
} // namespace DX12
