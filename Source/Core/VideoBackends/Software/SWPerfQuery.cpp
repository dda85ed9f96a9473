/*
 * Both calls go straight to the EFB code's counters; this class keeps no state.
 */
#include "VideoBackends/Software/SWPerfQuery.h"

#include "VideoBackends/Software/SWEfbInterface.h"

namespace Software
{
void PerfQuery::ResetQuery()
{
  EfbInterface::ResetPerfQuery();
}

u32 PerfQuery::GetQueryResult(PerfQueryType type)
{
  return EfbInterface::GetPerfQueryResult(type);
}
} // namespace Software
