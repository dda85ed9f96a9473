/*
 * Hands out D3D12 descriptor slots in two stages. Descriptors are first written into heaps that
 * only the CPU can address, where slots are either tracked in a bitmap and freed singly, or hold
 * one sampler per distinct state. Shader-visible heaps are filled front to back and emptied as a
 * whole by a reset. A sampler group request joins the stages: its sixteen states are looked up in
 * the CPU sampler heap of g_dx_context, copied into consecutive shader-visible slots, and the GPU
 * handle is remembered until the next reset. Create has to succeed before slots can be taken.
 */
#include "VideoBackends/D3D12/DescriptorHeapManager.h"

#include <bit>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D12/DX12Context.h"

namespace DX12
{
bool DescriptorHeapManager::Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type,
                                   u32 num_descriptors)
{
  const D3D12_DESCRIPTOR_HEAP_DESC desc = {type, num_descriptors, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                           0};
  const HRESULT hr = device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&m_descriptor_heap));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create descriptor heap: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return false;

  m_heap_base_cpu = m_descriptor_heap->GetCPUDescriptorHandleForHeapStart();
  m_num_descriptors = num_descriptors;
  // The byte distance between slots differs by device and heap type, so it is queried here and
  // each slot address is computed as base + index * increment.
  m_descriptor_increment_size = device->GetDescriptorHandleIncrementSize(type);

  // Only slots below the count are free: the last group's bits past it stay clear.
  const u32 groups = (num_descriptors + BITS_PER_GROUP - 1) / BITS_PER_GROUP;
  // The group count is rounded up: 1024 descriptors fit in one group, while 1025 need two, the
  // second with only bit 0 set. Assigning also discards the bitmap of an earlier Create.
  m_free_slots.assign(groups, {});
  for (u32 i = 0; i < num_descriptors; i++)
    m_free_slots[i / BITS_PER_GROUP].set(i % BITS_PER_GROUP);
  return true;
}

// With the bitmap empty and the count zero, a later Allocate ends in the alert and a later Free is
// dropped, until Create runs again.
void DescriptorHeapManager::Destroy()
{
  m_descriptor_heap.Reset();
  m_free_slots.clear();
  m_num_descriptors = 0;
}

// First-fit search, so freed low slots are reused before higher ones. When every group is empty it
// alerts the user and returns false with the handle unwritten.
bool DescriptorHeapManager::Allocate(DescriptorHandle* handle)
{
  for (u32 group = 0; group < m_free_slots.size(); group++)
  {
    std::bitset<BITS_PER_GROUP>& bits = m_free_slots[group];
    if (bits.none())
      continue;
    // The lowest free slot of the first group that has one.
    for (u32 bit = 0; bit < BITS_PER_GROUP; bit++)
    {
      if (!bits.test(bit))
        continue;
      bits.reset(bit);
      // Free undoes this with a division and a remainder: group 1, bit 5 gives index 1029, and
      // 1029 splits back into 1 and 5.
      const u32 index = group * BITS_PER_GROUP + bit;
      handle->index = index;
      handle->cpu_handle.ptr = m_heap_base_cpu.ptr + index * m_descriptor_increment_size;
      // The heap is created without the shader-visible flag, so its slots have no GPU address.
      handle->gpu_handle.ptr = 0;
      return true;
    }
  }
  PanicAlertFmt("Out of fixed descriptors");
  return false;
}

// Marks the slot free without touching the descriptor in it; freeing a slot that is already free
// changes nothing.
void DescriptorHeapManager::Free(u32 index)
{
  ASSERT(index < m_num_descriptors);
  // Repeats the asserted condition so that a bad index is dropped even where execution continues
  // past the assert. Setting its bit could reach outside the vector or offer a slot the heap does
  // not have.
  if (index >= m_num_descriptors)
    return;
  m_free_slots[index / BITS_PER_GROUP].set(index % BITS_PER_GROUP);
}

void DescriptorHeapManager::Free(const DescriptorHandle& handle)
{
  Free(handle.index);
}

bool SamplerHeapManager::Create(ID3D12Device* device, u32 num_descriptors)
{
  const D3D12_DESCRIPTOR_HEAP_DESC desc = {D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, num_descriptors,
                                           D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  const HRESULT hr = device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&m_descriptor_heap));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create sampler descriptor heap: {}",
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return false;
  // Kept because samplers are created later, one at a time, when Lookup misses.
  m_device = device;
  m_device_heap_size = num_descriptors;
  m_descriptor_increment_size =
      device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  m_heap_base_cpu = m_descriptor_heap->GetCPUDescriptorHandleForHeapStart();
  m_current_offset = 0;
  m_sampler_map.clear();
  return true;
}

// The map holds addresses inside the heap, so both go together. Afterwards Lookup finds no entry
// and fails on the null heap.
void SamplerHeapManager::Destroy()
{
  m_sampler_map.clear();
  m_descriptor_heap.Reset();
  m_device.Reset();
}

D3D12_SAMPLER_DESC SamplerHeapManager::MakeSamplerDesc(const SamplerState& ss)
{
  static constexpr D3D12_TEXTURE_ADDRESS_MODE address_modes[] = {
      D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
      D3D12_TEXTURE_ADDRESS_MODE_MIRROR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP};
  D3D12_SAMPLER_DESC desc = {};
  // D3D12 encodes the basic filters as bits: 0x10 is linear minification, 0x4 linear magnification
  // and 0x1 linear mip selection. All three give 0x15, D3D12_FILTER_MIN_MAG_MIP_LINEAR; none gives
  // point sampling.
  u32 filter = 0;
  if (ss.tm0.min_filter)
    filter |= 0x10;
  if (ss.tm0.mag_filter)
    filter |= 0x4;
  if (ss.tm0.mipmap_filter)
    filter |= 0x1;
  desc.Filter = static_cast<D3D12_FILTER>(filter);
  // The wrap fields index the table directly, so its order must match their encoding; value 3
  // falls back to clamp.
  desc.AddressU = address_modes[ss.tm0.wrap_u];
  desc.AddressV = address_modes[ss.tm0.wrap_v];
  desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  // The bias is signed fixed point with 8 fraction bits: 128 becomes 0.5 and -256 becomes -1.0.
  desc.MipLODBias = static_cast<s32>(ss.tm0.lod_bias) / 256.0f;
  if (ss.tm0.anisotropic_filtering != 0)
  {
    // Replaces the filter assembled above, so the separate min, mag and mip choices no longer
    // count. The field is an exponent: 1 gives 2x, 4 gives 16x.
    desc.Filter = D3D12_FILTER_ANISOTROPIC;
    desc.MaxAnisotropy = 1u << ss.tm0.anisotropic_filtering;
  }
  desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  // Both limits are in sixteenths of a mip level, so 24 becomes 1.5.
  desc.MinLOD = ss.tm1.min_lod / 16.0f;
  desc.MaxLOD = ss.tm1.max_lod / 16.0f;
  return desc;
}

// Returns the cached descriptor for a state, or creates one in the next unused slot. It fails only
// when the state is not cached and no heap exists.
bool SamplerHeapManager::Lookup(const SamplerState& ss, D3D12_CPU_DESCRIPTOR_HANDLE* handle)
{
  const auto it = m_sampler_map.find(ss);
  if (it != m_sampler_map.end())
  {
    *handle = it->second;
    return true;
  }
  if (!m_descriptor_heap)
    return false;

  // A full heap is not an error: the whole cache is dropped and filling restarts at slot 0.
  if (m_current_offset == m_device_heap_size)
  {
    WARN_LOG_FMT(VIDEO, "Out of samplers, resetting CPU heap");
    Clear();
  }

  const D3D12_SAMPLER_DESC desc = MakeSamplerDesc(ss);
  const D3D12_CPU_DESCRIPTOR_HANDLE new_handle = {m_heap_base_cpu.ptr +
                                                  m_current_offset * m_descriptor_increment_size};
  m_device->CreateSampler(&desc, new_handle);
  m_sampler_map.emplace(ss, new_handle);
  m_current_offset++;
  *handle = new_handle;
  return true;
}

// Map and offset are reset together, since a surviving entry would name a slot about to be
// rewritten. The same goes for handles returned earlier: later lookups overwrite what they point
// to.
void SamplerHeapManager::Clear()
{
  m_sampler_map.clear();
  m_current_offset = 0;
}

bool DescriptorAllocator::Create(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type,
                                 u32 num_descriptors)
{
  const D3D12_DESCRIPTOR_HEAP_DESC desc = {type, num_descriptors,
                                           D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  const HRESULT hr = device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&m_descriptor_heap));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating descriptor heap for linear allocator failed: {}",
                   DX12HRWrap(hr));
  if (FAILED(hr))
    return false;
  m_num_descriptors = num_descriptors;
  m_descriptor_increment_size = device->GetDescriptorHandleIncrementSize(type);
  m_heap_base_cpu = m_descriptor_heap->GetCPUDescriptorHandleForHeapStart();
  // A GPU start address exists only because the heap was created shader-visible. The CPU address
  // is for writing descriptors, the GPU address for binding them.
  m_heap_base_gpu = m_descriptor_heap->GetGPUDescriptorHandleForHeapStart();
  m_current_offset = 0;
  return true;
}

void DescriptorAllocator::Destroy()
{
  m_descriptor_heap.Reset();
  m_num_descriptors = 0;
  m_current_offset = 0;
}

bool DescriptorAllocator::Allocate(u32 num_handles, DescriptorHandle* out_base_handle)
{
  // The sum is widened to 64 bits so that a huge request cannot wrap around and pass. A request is
  // met in full or refused with the offset unchanged: at offset 2032 of 2048, 16 handles fit and
  // 17 do not.
  if (static_cast<u64>(m_current_offset) + num_handles > m_num_descriptors)
    return false;
  out_base_handle->index = m_current_offset;
  out_base_handle->cpu_handle.ptr =
      m_heap_base_cpu.ptr + static_cast<u64>(m_current_offset) * m_descriptor_increment_size;
  out_base_handle->gpu_handle.ptr =
      m_heap_base_gpu.ptr + static_cast<u64>(m_current_offset) * m_descriptor_increment_size;
  // Only the base handle is returned; the caller reaches the rest of the range by adding multiples
  // of the increment size.
  m_current_offset += num_handles;
  return true;
}

// Bytewise order, useful only as a consistent key order for the map. Slot positions count, so the
// same samplers arranged differently form another group.
bool SamplerAllocator::SamplerGroup::operator<(const SamplerGroup& rhs) const
{
  return std::memcmp(states.data(), rhs.states.data(), sizeof(states)) < 0;
}

bool SamplerAllocator::Create(ID3D12Device* device)
{
  m_device = device;
  return DescriptorAllocator::Create(device, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER,
                                     MAX_SAMPLER_DESCRIPTORS);
}

void SamplerAllocator::Destroy()
{
  m_sampler_map.clear();
  DescriptorAllocator::Destroy();
  m_device.Reset();
}

// A repeated group costs only the map lookup. A new one takes sixteen slots, and false is returned
// once the heap has no room for them, until Reset is called.
bool SamplerAllocator::GetGroupHandle(const SamplerGroup& group,
                                      D3D12_GPU_DESCRIPTOR_HANDLE* handle)
{
  const auto it = m_sampler_map.find(group);
  if (it != m_sampler_map.end())
  {
    *handle = it->second;
    return true;
  }

  DescriptorHandle allocation;
  if (!Allocate(NUM_SAMPLERS_PER_GROUP, &allocation))
    return false;

  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, NUM_SAMPLERS_PER_GROUP> sources;
  for (u32 i = 0; i < NUM_SAMPLERS_PER_GROUP; i++)
  {
    if (!g_dx_context->GetSamplerHeapManager().Lookup(group.states[i], &sources[i]))
      return false;
  }
  std::array<UINT, NUM_SAMPLERS_PER_GROUP> source_sizes;
  // The sources may be scattered over the CPU heap, so they are passed as sixteen ranges of one
  // descriptor each, gathered into a single destination range of sixteen.
  source_sizes.fill(1);
  const UINT dest_size = NUM_SAMPLERS_PER_GROUP;
  m_device->CopyDescriptors(1, &allocation.cpu_handle, &dest_size, NUM_SAMPLERS_PER_GROUP,
                            sources.data(), source_sizes.data(),
                            D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  // Recorded only after the copy, so a later hit refers to slots that have been filled.
  m_sampler_map.emplace(group, allocation.gpu_handle);
  *handle = allocation.gpu_handle;
  return true;
}

// The map has to be emptied with the offset; otherwise a hit would return a handle whose slots now
// belong to a different group.
void SamplerAllocator::Reset()
{
  DescriptorAllocator::Reset();
  m_sampler_map.clear();
}
} // namespace DX12
