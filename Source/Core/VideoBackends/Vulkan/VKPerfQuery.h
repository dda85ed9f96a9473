#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/PerfQueryBase.h"

namespace Vulkan
{
// The pixel engine's counters from a ring of occlusion queries. Results are read back lazily:
// once more than half the ring is pending, or when the CPU asks for the counts.
class VKPerfQuery final : public PerfQueryBase
{
public:
  static constexpr u32 PERF_QUERY_BUFFER_SIZE = 512;

  VKPerfQuery();
  ~VKPerfQuery() override;

  static VKPerfQuery* GetInstance() { return static_cast<VKPerfQuery*>(g_perf_query.get()); }

  bool Initialize() override;
  void EnableQuery(PerfQueryGroup group) override;
  void DisableQuery(PerfQueryGroup group) override;
  void ResetQuery() override;
  u32 GetQueryResult(PerfQueryType type) override;
  void FlushResults() override;
  bool IsFlushed() const override;

  u32 GetReadbackPosition() const { return m_query_readback_pos; }
  u32 GetPendingQueryCount() const { return m_query_count.load(std::memory_order_relaxed); }

private:
  struct ActiveQuery
  {
    // Of the command buffer that ended the query; 0 for none.
    u64 fence_counter = 0;
    PerfQueryGroup query_group = PerfQueryGroup::ZCompZCompLoc;
    bool has_value = false;
  };

  // The completed queries from the read-back position, in contiguous runs.
  void ReadbackQueries();
  void ReadbackQueries(u32 query_count);

  VkQueryPool m_query_pool = VK_NULL_HANDLE;
  u32 m_query_readback_pos = 0;
  u32 m_query_next_pos = 0;
  std::array<ActiveQuery, PERF_QUERY_BUFFER_SIZE> m_query_buffer = {};
  std::array<u32, PERF_QUERY_BUFFER_SIZE> m_query_result_buffer = {};
};
} // namespace Vulkan
