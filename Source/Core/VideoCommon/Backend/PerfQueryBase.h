#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "Common/CommonTypes.h"

// The pixel engine's performance counters, in the order of its registers.
enum class PerfQueryType : u32
{
  ZCompInputZCompLoc = 0,
  ZCompOutputZCompLoc = 1,
  ZCompInput = 2,
  ZCompOutput = 3,
  BlendInput = 4,
  EFBCopyClocks = 5,
};

// What a draw counts: pixels tested before or after texturing.
enum class PerfQueryGroup : u32
{
  ZCompZCompLoc = 0,
  ZComp = 1,
};

// Occlusion and pixel-count queries. This base counts nothing: every count reads 0.
class PerfQueryBase
{
public:
  PerfQueryBase() = default;
  virtual ~PerfQueryBase() = default;

  PerfQueryBase(const PerfQueryBase&) = delete;
  PerfQueryBase& operator=(const PerfQueryBase&) = delete;

  // Callers issue queries only while this is true.
  static bool ShouldEmulate();

  virtual bool Initialize() { return true; }
  virtual void EnableQuery(PerfQueryGroup) {}
  virtual void DisableQuery(PerfQueryGroup) {}
  virtual void ResetQuery() {}
  virtual u32 GetQueryResult(PerfQueryType) { return 0; }
  virtual void FlushResults() {}
  virtual bool IsFlushed() const { return true; }

protected:
  // Written on the GPU thread and read by the CPU thread through GetQueryResult: queries ended
  // but not yet read back, and a pixel counter per query group.
  static constexpr size_t NUM_RESULT_COUNTERS = 3;
  std::atomic<u32> m_query_count{0};
  std::array<std::atomic<u32>, NUM_RESULT_COUNTERS> m_results{};
};

extern std::unique_ptr<PerfQueryBase> g_perf_query;
