/*
 * Checks the stopwatch, the clocks and the precision timer. Tests on real time use lower bounds or
 * bracket a reading between two others, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Common/Thread/Thread.h"
#include "Common/Thread/Timer.h"

using namespace std::chrono_literals;

TEST(TimerTest, StopwatchFreezesWhenStopped)
{
  Common::Timer timer;
  timer.Start();
  Common::SleepCurrentThread(5);
  EXPECT_GE(timer.ElapsedMs(), 5u);
  timer.Stop();
  const u64 elapsed = timer.ElapsedMs();
  Common::SleepCurrentThread(5);
  EXPECT_EQ(timer.ElapsedMs(), elapsed);

  // Milliseconds are read first, so the later microsecond reading cannot be behind unless the
  // clock is set back.
  const u64 ms = Common::Timer::NowMs();
  const u64 us = Common::Timer::NowUs();
  EXPECT_LE(ms, us / 1000);
}

TEST(TimerTest, LocalEpochSecondsAddTheZoneOffset)
{
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

  struct Case
  {
    const char* zone;
    s64 offset;
  };
  // POSIX zone strings count westward: "XXX-2" is two hours ahead of UTC, and "YYY+5:30" is 5 *
  // 3600 + 30 * 60 = 19800 seconds behind.
  for (const Case& c : {Case{"UTC0", 0}, Case{"XXX-2", 7200}, Case{"YYY+5:30", -19800}})
  {
    setenv("TZ", c.zone, 1);
    tzset();
    const s64 before = std::time(nullptr);
    const s64 local = Common::GetLocalEpochSeconds();
    const s64 after = std::time(nullptr);
    EXPECT_GE(local, before + c.offset) << c.zone;
    EXPECT_LE(local, after + c.offset) << c.zone;
  }

  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(TimerTest, UnbiasedClockMovesForward)
{
  const auto first = Common::GetUnbiasedNanoseconds();
  Common::SleepCurrentThread(2);
  const auto second = Common::GetUnbiasedNanoseconds();
  EXPECT_GT(first.count(), 0);
  EXPECT_GE(second - first, 2ms);
}

TEST(PrecisionTimerTest, SleepSlices)
{
  struct Case
  {
    std::chrono::nanoseconds remaining;
    std::chrono::nanoseconds slice;
  };
  // A slice leaves 1.02 ms unslept, is rounded down to 100 ns steps and stops at 950 us: 1'500'050
  // - 1'020'000 = 480'050 gives 480 us.
  const Case cases[] = {
      {-5ms, 0ns},          {0ns, 0ns},           {1'020'099ns, 0ns}, {1'020'100ns, 100ns},
      {1'500'000ns, 480us}, {1'970'000ns, 950us}, {10ms, 950us},      {1'500'050ns, 480us},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(Common::PrecisionTimer::NextSleepSlice(c.remaining), c.slice) << c.remaining.count();
  }
}

TEST(PrecisionTimerTest, ReturnsAtOrAfterTheDeadline)
{
  using Clock = Common::PrecisionTimer::Clock;
  Common::PrecisionTimer timer;
  // The first two deadlines have passed by the time of the call.
  for (std::chrono::microseconds ahead : {-1000us, 0us, 1500us, 4000us})
  {
    const Clock::time_point deadline = Clock::now() + ahead;
    timer.SleepUntil(deadline);
    EXPECT_GE(Clock::now(), deadline) << ahead.count();
  }
}
