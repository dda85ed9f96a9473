#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoBackends/D3D12/D3D12StreamBuffer.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace DX12
{
// Counts the pixels that pass the depth test with a ring of occlusion queries, resolved into a
// readback buffer before each submission and read back without stalling while the ring allows.
class PerfQuery final : public PerfQueryBase
{
public:
  static constexpr u32 PERF_QUERY_BUFFER_SIZE = 512;

  PerfQuery();
  ~PerfQuery() override;

  static PerfQuery* GetInstance();

  bool Initialize() override;
  void EnableQuery(PerfQueryGroup group) override;
  void DisableQuery(PerfQueryGroup group) override;
  void ResetQuery() override;
  u32 GetQueryResult(PerfQueryType type) override;
  void FlushResults() override;

  // Called before every command-list submission.
  void ResolveQueries();

  u32 GetQueryCount() const { return m_query_count.load(std::memory_order_relaxed); }
  u32 GetUnresolvedCount() const { return m_unresolved_queries; }
  u32 GetResolvePosition() const { return m_query_resolve_pos; }
  u32 GetReadbackPosition() const { return m_query_readback_pos; }
  u32 GetNextPosition() const { return m_query_next_pos; }
  // How many ResolveQueryData calls have been recorded.
  u32 GetResolveCallCount() const { return m_resolve_calls; }

  // A pixel count as the guest sees it: scaled from the EFB's size to 640 x 528, and to one
  // sample per pixel.
  static u64 ScaleCount(u64 count, u32 efb_width, u32 efb_height, u32 samples);

private:
  struct ActiveQuery
  {
    u64 fence_value = 0;
    PerfQueryGroup query_group{};
    bool has_value = false;
    bool resolved = false;
  };

  void ResolveQueries(u32 query_count);
  void ReadbackQueries(bool blocking);
  void AccumulateQueriesFromBuffer(u32 query_count);
  void PartialFlush(bool resolve, bool blocking);

  std::array<ActiveQuery, PERF_QUERY_BUFFER_SIZE> m_query_buffer{};
  u32 m_unresolved_queries = 0;
  u32 m_query_resolve_pos = 0;
  u32 m_query_readback_pos = 0;
  u32 m_query_next_pos = 0;
  u32 m_resolve_calls = 0;
  ComPtr<ID3D12QueryHeap> m_query_heap;
  ComPtr<ID3D12Resource> m_query_readback_buffer;
};

// The four bounding-box values the pixel shaders update atomically in a small UAV buffer.
class BoundingBox final : public ::BoundingBox
{
public:
  ~BoundingBox() override;

  bool Initialize() override;
  std::vector<s32> Read(u32 index, u32 length) override;
  void Write(u32 index, std::span<const s32> values) override;

  const DescriptorHandle& GetUAVDescriptor() const { return m_gpu_descriptor; }

private:
  ComPtr<ID3D12Resource> m_gpu_buffer;
  ComPtr<ID3D12Resource> m_readback_buffer;
  StreamBuffer m_upload_buffer;
  DescriptorHandle m_gpu_descriptor;
};
} // namespace DX12
