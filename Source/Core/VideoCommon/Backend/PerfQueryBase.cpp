#include "VideoCommon/Backend/PerfQueryBase.h"

#include "VideoCommon/Backend/VideoConfig.h"

std::unique_ptr<PerfQueryBase> g_perf_query;

bool PerfQueryBase::ShouldEmulate()
{
  return g_active_config.bPerfQueriesEnable;
}
