/*
 * Declares descriptor storage split by visibility and lifetime: CPU-only heaps for descriptors
 * that are kept, and shader-visible heaps that are consumed linearly and rewound. Each class owns
 * its heap through a ComPtr and cannot be copied, so a heap has one managing object. Start
 * addresses and the increment size are cached by Create, which lets slot addresses be computed
 * without calling the API. No class here takes a lock, so callers must serialise access to an
 * object.
 */
#pragma once

#include <bitset>
#include <map>
#include <unordered_map>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoCommon/Backend/RenderState.h"

namespace DX12
{
// Long-lived descriptors in a heap shaders do not see, one slot each, kept in a free-slot bitmap.
class DescriptorHeapManager final
{
public:
  // Slots per bitset in the free list. A group with no free slot is skipped with one test, which
  // keeps the linear search short.
  static constexpr u32 BITS_PER_GROUP = 1024;

  DescriptorHeapManager() = default;
  ~DescriptorHeapManager() = default;
  DescriptorHeapManager(const DescriptorHeapManager&) = delete;
  DescriptorHeapManager& operator=(const DescriptorHeapManager&) = delete;

  ID3D12DescriptorHeap* GetDescriptorHeap() const { return m_descriptor_heap.Get(); }
  u32 GetDescriptorIncrementSize() const { return m_descriptor_increment_size; }
  u32 GetDescriptorCount() const { return m_num_descriptors; }

  bool Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 num_descriptors);
  void Destroy();

  bool Allocate(DescriptorHandle* handle);
  void Free(u32 index);
  void Free(const DescriptorHandle& handle);

private:
  ComPtr<ID3D12DescriptorHeap> m_descriptor_heap;
  u32 m_num_descriptors = 0;
  u32 m_descriptor_increment_size = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE m_heap_base_cpu{};
  // A set bit means free. Bits beyond m_num_descriptors in the last group must stay clear, or
  // Allocate would hand out slots outside the heap.
  std::vector<std::bitset<BITS_PER_GROUP>> m_free_slots;
};

// One CPU sampler descriptor per distinct sampler state.
class SamplerHeapManager final
{
public:
  SamplerHeapManager() = default;
  ~SamplerHeapManager() = default;
  SamplerHeapManager(const SamplerHeapManager&) = delete;
  SamplerHeapManager& operator=(const SamplerHeapManager&) = delete;

  ID3D12DescriptorHeap* GetDescriptorHeap() const { return m_descriptor_heap.Get(); }
  u32 GetCurrentOffset() const { return m_current_offset; }

  bool Create(ID3D12Device* device, u32 num_descriptors);
  void Destroy();

  bool Lookup(const SamplerState& ss, D3D12_CPU_DESCRIPTOR_HANDLE* handle);
  void Clear();

  // The description a sampler state is created from.
  static D3D12_SAMPLER_DESC MakeSamplerDesc(const SamplerState& ss);

private:
  struct StateHash
  {
    // Needed because std::unordered_map has no default hash for SamplerState. States whose hashes
    // collide are still told apart by the map's equality test.
    std::size_t operator()(const SamplerState& ss) const { return std::hash<u64>()(ss.Hex()); }
  };

  ComPtr<ID3D12Device> m_device;
  ComPtr<ID3D12DescriptorHeap> m_descriptor_heap;
  u32 m_device_heap_size = 0;
  u32 m_descriptor_increment_size = 0;
  // Next slot to write, and also the number of slots in use; it grows only when a state is added
  // and returns to 0 in Clear.
  u32 m_current_offset = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE m_heap_base_cpu{};
  std::unordered_map<SamplerState, D3D12_CPU_DESCRIPTOR_HANDLE, StateHash> m_sampler_map;
};

// A shader-visible heap handed out linearly; one per command list, reset when the list is reused.
class DescriptorAllocator
{
public:
  DescriptorAllocator() = default;
  // The only virtual member. Create, Destroy and Reset are hidden rather than overridden by the
  // derived class, so the static type of the object decides which version runs.
  virtual ~DescriptorAllocator() = default;
  DescriptorAllocator(const DescriptorAllocator&) = delete;
  DescriptorAllocator& operator=(const DescriptorAllocator&) = delete;

  ID3D12DescriptorHeap* GetDescriptorHeap() const { return m_descriptor_heap.Get(); }
  u32 GetDescriptorIncrementSize() const { return m_descriptor_increment_size; }
  u32 GetCurrentOffset() const { return m_current_offset; }
  u32 GetDescriptorCount() const { return m_num_descriptors; }

  bool Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 num_descriptors);
  void Destroy();

  bool Allocate(u32 num_handles, DescriptorHandle* out_base_handle);
  // Constant time, as descriptors are not erased. The GPU must have finished with the earlier
  // ones, because the next allocations overwrite the same slots.
  void Reset() { m_current_offset = 0; }

protected:
  ComPtr<ID3D12DescriptorHeap> m_descriptor_heap;
  u32 m_descriptor_increment_size = 0;
  u32 m_num_descriptors = 0;
  u32 m_current_offset = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE m_heap_base_cpu{};
  D3D12_GPU_DESCRIPTOR_HANDLE m_heap_base_gpu{};
};

// The per-list sampler heap: groups of 16 sampler states copied in once and found again by value.
class SamplerAllocator final : public DescriptorAllocator
{
public:
  static constexpr u32 NUM_SAMPLERS_PER_GROUP = 16;
  // The most samplers D3D12 allows in one shader-visible heap. At 16 per group that is room for
  // 128 distinct groups between resets.
  static constexpr u32 MAX_SAMPLER_DESCRIPTORS = 2048;

  struct SamplerGroup
  {
    // Value-initialised so that entries a caller leaves unset do not make otherwise equal groups
    // differ.
    std::array<SamplerState, NUM_SAMPLERS_PER_GROUP> states{};
    bool operator<(const SamplerGroup& rhs) const;
  };

  bool Create(ID3D12Device* device);
  void Destroy();

  bool GetGroupHandle(const SamplerGroup& group, D3D12_GPU_DESCRIPTOR_HANDLE* handle);
  // Call this on the SamplerAllocator itself: through a base reference only the offset would be
  // rewound, leaving map entries for slots that get reused.
  void Reset();
  std::size_t GetGroupCount() const { return m_sampler_map.size(); }

private:
  // Kept for the descriptor copies, which the base class has no need of.
  ComPtr<ID3D12Device> m_device;
  std::map<SamplerGroup, D3D12_GPU_DESCRIPTOR_HANDLE> m_sampler_map;
};
} // namespace DX12
