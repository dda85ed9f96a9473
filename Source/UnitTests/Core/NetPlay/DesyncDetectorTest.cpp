/*
 * Feeds hand-written time base reports to NetPlay::DesyncDetector and checks when it declares a
 * desync, which player it blames and how many unfinished frames it keeps. The table test sends its
 * cases through Play, which gives each one a fresh detector; the other two tests drive a detector
 * directly. A desync is expected once two completed frames in a row hold differing values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Core/NetPlay/DesyncDetector.h"

namespace
{
struct Report
{
  NetPlay::PlayerId pid;
  u32 frame;
  u64 time_base;
};
constexpr u64 A = 0xA;
constexpr u64 B = 0xB;
constexpr u64 C = 0xC;

// Every report in order for three players; the desync found, if any.
std::optional<NetPlay::DesyncDetector::Desync> Play(const std::vector<Report>& reports)
{
  NetPlay::DesyncDetector detector;
  std::optional<NetPlay::DesyncDetector::Desync> found;
  for (const Report& report : reports)
  {
    // The last argument is the player count: a frame is complete once that many different players
    // have reported it.
    const auto desync = detector.Report(report.pid, report.frame, report.time_base, 3);
    // Keeps the first desync, so what the detector returns for later reports can't change the
    // result.
    if (desync && !found)
      found = desync;
  }
  return found;
}
} // namespace

TEST(DesyncDetectorTest, TwoMismatchedFramesInARowBlameTheOddOne)
{
  struct Case
  {
    const char* name;
    std::vector<Report> reports;
    bool desync;
    NetPlay::PlayerId blamed;
    u32 frame;
  };
  // In "A,B,C" all values differ, and the blame is expected on player 2, who reports first in both
  // frames, not on the lowest id. In "the odd one changes" player 3 is odd at 600 and player 1 at
  // 660, so the later frame decides.
  const Case cases[] = {
      {"A,A,B twice",
       {{1, 600, A}, {2, 600, A}, {3, 600, B}, {1, 660, A}, {3, 660, B}, {2, 660, A}},
       true,
       3,
       660},
      {"a match between",
       {{1, 600, A},
        {2, 600, A},
        {3, 600, B},
        {1, 660, A},
        {2, 660, A},
        {3, 660, A},
        {1, 720, A},
        {2, 720, A},
        {3, 720, B}},
       false,
       0,
       0},
      {"A,B,C",
       {{2, 600, A}, {1, 600, B}, {3, 600, C}, {2, 660, A}, {1, 660, B}, {3, 660, C}},
       true,
       2,
       660},
      {"the odd one changes",
       {{1, 600, A}, {2, 600, A}, {3, 600, B}, {1, 660, A}, {2, 660, B}, {3, 660, B}},
       true,
       1,
       660},
      // A second report of a frame counts once: the frame stays open for player 3.
      {"repeated report",
       {{1, 600, A}, {1, 600, B}, {2, 600, A}, {2, 660, A}, {1, 660, B}, {1, 660, B}},
       false,
       0,
       0},
  };
  for (const Case& c : cases)
  {
    const auto desync = Play(c.reports);
    ASSERT_EQ(desync.has_value(), c.desync) << c.name;
    if (!desync)
      continue;
    EXPECT_EQ(desync->blamed, c.blamed) << c.name;
    EXPECT_EQ(desync->frame, c.frame) << c.name;
  }
}

TEST(DesyncDetectorTest, EverySharedValueBlamesNobody)
{
  // With the values split A, A, B, B no player stands alone, so the blame is 0, which is no
  // player's id here; the second mismatch at 660 must still be found.
  NetPlay::DesyncDetector detector;
  for (const u32 frame : {600u, 660u})
  {
    for (const auto& [pid, time_base] : {std::pair{1, A}, {2, A}, {3, B}, {4, B}})
    {
      const auto desync = detector.Report(static_cast<NetPlay::PlayerId>(pid), frame, time_base, 4);
      if (desync)
      {
        EXPECT_EQ(desync->blamed, 0);
        EXPECT_EQ(desync->frame, 660u);
        return;
      }
    }
  }
  ADD_FAILURE() << "no desync";
}

// A player reporting ever-new frames that nobody else reports keeps a bounded record.
TEST(DesyncDetectorTest, UnfinishedFramesAreBounded)
{
  // Player 2 alone reports frames 0, 60, up to 99960, which is 1667 frames that never complete
  // with two players. The desync at 200060 then shows that a full record still takes in new
  // frames.
  NetPlay::DesyncDetector detector;
  for (u32 frame = 0; frame < 100000; frame += 60)
    detector.Report(2, frame, A, 2);
  EXPECT_EQ(detector.OpenFrames(), NetPlay::DesyncDetector::kMaxOpenFrames);
  // Honest reports still complete and compare.
  detector.Report(1, 200000, A, 2);
  detector.Report(2, 200000, B, 2);
  detector.Report(1, 200060, A, 2);
  const auto desync = detector.Report(2, 200060, B, 2);
  ASSERT_TRUE(desync.has_value());
  EXPECT_EQ(desync->frame, 200060u);
}
