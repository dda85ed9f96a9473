#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/PerfQueryBase.h"

namespace Software
{
// The EFB's own counters are the query results; there is nothing to enable or wait for.
class PerfQuery final : public PerfQueryBase
{
public:
  bool Initialize() override { return true; }
  void EnableQuery(PerfQueryGroup) override {}
  void DisableQuery(PerfQueryGroup) override {}
  void ResetQuery() override;
  u32 GetQueryResult(PerfQueryType type) override;
  void FlushResults() override {}
  bool IsFlushed() const override { return true; }
};
} // namespace Software
