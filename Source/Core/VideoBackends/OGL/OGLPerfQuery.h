#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/PerfQueryBase.h"

namespace OGL
{
// The pixels that pass the depth test, counted by a ring of GPU queries and scaled to the
// EFB's native size.
class PerfQuery : public PerfQueryBase
{
public:
  static constexpr u32 kQueryCount = 512;

  ~PerfQuery() override = default;

  void EnableQuery(PerfQueryGroup group) override;
  void DisableQuery(PerfQueryGroup group) override;
  void ResetQuery() override;
  u32 GetQueryResult(PerfQueryType type) override;
  void FlushResults() override;
  bool IsFlushed() const override;

  // Queries begun and not yet read back.
  u32 GetQueriesInFlight() const { return m_query_count.load(); }

protected:
  struct ActiveQuery
  {
    u32 query_id = 0;
    u32 query_group = 0;
  };

  virtual void BeginQuery(u32 query_id) = 0;
  virtual void EndQuery() = 0;
  virtual bool IsResultAvailable(u32 query_id) = 0;
  // Waits for the query's result when it is not ready.
  virtual u32 ReadResult(u32 query_id) = 0;
  // The kind's own scaling of a raw count, after the EFB scale.
  virtual u64 ScaleResult(u64 scaled) const { return scaled; }

  std::array<ActiveQuery, kQueryCount> m_query_buffer{};

private:
  // Reads the oldest query (waiting for it) and adds it to its group.
  void FlushOne();

  std::atomic<u32> m_query_count{0};
  std::array<std::atomic<u32>, 3> m_results{};
  u32 m_query_read_pos = 0;
};

// Occlusion queries of core GL and ES 3.0.
class QueryObjectPerfQuery final : public PerfQuery
{
public:
  explicit QueryObjectPerfQuery(bool is_gles);
  ~QueryObjectPerfQuery() override;

private:
  void BeginQuery(u32 query_id) override;
  void EndQuery() override;
  bool IsResultAvailable(u32 query_id) override;
  u32 ReadResult(u32 query_id) override;
  u64 ScaleResult(u64 scaled) const override;

  u32 m_query_type;
};

// The sample-counting occlusion queries of GL_NV_occlusion_query_samples.
class NVOcclusionPerfQuery final : public PerfQuery
{
public:
  NVOcclusionPerfQuery();
  ~NVOcclusionPerfQuery() override;

private:
  void BeginQuery(u32 query_id) override;
  void EndQuery() override;
  bool IsResultAvailable(u32 query_id) override;
  u32 ReadResult(u32 query_id) override;
};

std::unique_ptr<PerfQueryBase> CreatePerfQuery(bool is_gles);
} // namespace OGL
