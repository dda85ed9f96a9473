/*
 * Holds the global performance query object and reads its enable setting.
 */
#include "VideoCommon/PerfQueryBase.h"

#include "VideoCommon/VideoConfig.h"

std::unique_ptr<PerfQueryBase> g_perf_query;

bool PerfQueryBase::ShouldEmulate()
{
  return g_active_config.bPerfQueriesEnable;
}
