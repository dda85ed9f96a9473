#include "VideoBackends/Software/SWPerfQuery.h"

#include <gtest/gtest.h>

#include "VideoBackends/Software/SWEfbInterface.h"

namespace
{
using Software::EfbInterface::CountPerfEvent;

TEST(SWPerfQueryTest, ResultsAreTheEfbCountersAndResetKeepsTheirSubCounters)
{
  Software::PerfQuery query;
  EXPECT_TRUE(query.Initialize());
  EXPECT_TRUE(query.IsFlushed());
  constexpr PerfQueryType kind = PerfQueryType::BlendInput;

  // Bring the sub-counter to a known phase: the counter has just advanced.
  query.ResetQuery();
  for (int i = 0; i < 3 && query.GetQueryResult(kind) == 0; ++i)
    CountPerfEvent(kind);
  ASSERT_EQ(query.GetQueryResult(kind), 1u);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInput), 0u);

  CountPerfEvent(kind);
  CountPerfEvent(kind);
  query.ResetQuery();
  EXPECT_EQ(query.GetQueryResult(kind), 0u);
  // Two of the three calls were counted before the reset.
  CountPerfEvent(kind);
  EXPECT_EQ(query.GetQueryResult(kind), 1u);

  query.EnableQuery(PerfQueryGroup::ZComp);
  query.DisableQuery(PerfQueryGroup::ZComp);
  query.FlushResults();
  EXPECT_EQ(query.GetQueryResult(kind), 1u);
}
} // namespace
