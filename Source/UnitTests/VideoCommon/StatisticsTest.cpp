#include <gtest/gtest.h>

#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"

namespace
{
void SetScissor(u32 right)
{
  bpmem[BPMEM_SCISSORTL] = 342 | 342u << 12;
  bpmem[BPMEM_SCISSORBR] = (342 + 100) | (342u + right) << 12;
}
} // namespace

TEST(StatisticsTest, ScissorsOfAFrameAreKeptOnceEach)
{
  Statistics stats;
  for (u32 right : {10u, 20u, 10u, 30u, 30u})
  {
    SetScissor(right);
    stats.AddScissorRect();
  }
  ASSERT_EQ(stats.scissors.size(), 3u);
  EXPECT_EQ(stats.scissors.back().scissor_br, bpmem[BPMEM_SCISSORBR]);

  // With duplicates allowed only a repeat of the last one is dropped.
  stats.allow_duplicate_scissors = true;
  SetScissor(10);
  stats.AddScissorRect();
  stats.AddScissorRect();
  EXPECT_EQ(stats.scissors.size(), 4u);

  // A new frame starts from the last record, which the first new record replaces.
  stats.ResetFrame();
  ASSERT_EQ(stats.scissors.size(), 1u);
  SetScissor(40);
  stats.AddScissorRect();
  ASSERT_EQ(stats.scissors.size(), 1u);
  EXPECT_EQ(stats.scissors[0].scissor_br, bpmem[BPMEM_SCISSORBR]);
  bpmem = {};
}
