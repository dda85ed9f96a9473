/*
 * Checks frame rate, interval statistics, render time logs and emulation speed against a clock
 * that moves only when a test advances it, which makes the expected numbers exact or nearly so.
 * The fixture hands that clock to the metrics, and the tests count events and step the time
 * between them. Interval statistics are read after HandleRawDts has taken in the counted
 * intervals.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"
#include "VideoCommon/Presentation/PerformanceTracker.h"

namespace
{
using namespace std::chrono_literals;

// The trackers read a clock the test moves.
class PerformanceMetricsTest : public testing::Test
{
protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  static void ResetSettings()
  {
    // Clearing the layer keeps cached values; the change announcement drops them.
    Config::ClearCurrentRunLayer();
    Config::OnConfigChanged();
  }

  // The function refers to the fixture's m_now and reads it at each call, so whatever holds it
  // must not outlive the fixture.
  PerformanceTracker::NowFunction Clock()
  {
    return [this] { return m_now; };
  }
  // Steps the clock after each count, the last included: n frames give n - 1 intervals and leave
  // the time one step past the final frame.
  void CountFrames(PerformanceMetrics& metrics, int frames, PerformanceTracker::DT step)
  {
    for (int i = 0; i < frames; ++i)
    {
      metrics.CountFrame();
      m_now += step;
    }
  }

  PerformanceTracker::TimePoint m_now{std::chrono::seconds(1000)};
};

constexpr auto k60Hz = std::chrono::nanoseconds(16'666'667);
} // namespace

// The 121 frames span 120 intervals, about two seconds, yet only about 60 samples remain because
// older ones have left the window. VPS stays 0 as no vertical blank is counted.
TEST_F(PerformanceMetricsTest, SixtyPresentsASecondGiveSixtyFPS)
{
  PerformanceMetrics metrics(Clock());
  CountFrames(metrics, 121, k60Hz);
  PerformanceTracker& frames = metrics.GetFrameTracker();
  frames.HandleRawDts();
  EXPECT_NEAR(metrics.GetFPS(), 60.0, 0.1);
  EXPECT_NEAR(static_cast<double>(frames.GetSampleCount()), 60.0, 1.0);
  EXPECT_EQ(frames.GetDtAvg(), k60Hz);
  EXPECT_LT(frames.GetDtStd(), 1us);
  EXPECT_EQ(metrics.GetVPS(), 0.0);
}

// A window of 0 ms reads back as 1000 ns. Each interval here is far longer than that, and still
// the newest one is kept, so the average has a sample to work on.
TEST_F(PerformanceMetricsTest, AZeroWindowKeepsOnlyTheNewestSample)
{
  Config::SetCurrent(Config::GFX_PERF_SAMP_WINDOW_MS, 0);
  PerformanceTracker tracker(std::nullopt, std::nullopt, Clock());
  EXPECT_EQ(tracker.GetSampleWindow(), 1000ns);
  for (const auto step : {10ms, 20ms, 30ms})
  {
    tracker.Count();
    m_now += step;
  }
  // Closes the 30 ms interval; the loop steps the clock after its last count.
  tracker.Count();
  tracker.HandleRawDts();
  EXPECT_EQ(tracker.GetSampleCount(), 1u);
  EXPECT_EQ(tracker.GetDtAvg(), 30ms);
  EXPECT_EQ(tracker.GetDtStd(), 0ns);
}

// Frames fall at 0, 20 and 40 ms, then at 5060, 5080 and 5100 ms. Without the state change the gap
// between the groups would enter as one interval of 5020 ms and spoil the average.
TEST_F(PerformanceMetricsTest, APauseIsNotCountedAsAFrameInterval)
{
  PerformanceMetrics metrics(Clock());
  CountFrames(metrics, 3, 20ms);
  m_now += 5s;
  metrics.OnCoreStateChanged();
  CountFrames(metrics, 3, 20ms);
  PerformanceTracker& frames = metrics.GetFrameTracker();
  frames.HandleRawDts();
  // Two intervals before the pause and two after; the pause itself starts a new interval.
  EXPECT_EQ(frames.GetSampleCount(), 4u);
  EXPECT_EQ(frames.GetDtAvg(), 20ms);
  EXPECT_EQ(frames.GetLastRawDt(), 20ms);
}

TEST_F(PerformanceMetricsTest, RenderTimesAreLoggedOneLinePerSample)
{
  TempFolder folder;
  const std::string logs = File::GetUserPath(File::D_LOGS_IDX);
  File::SetUserPath(File::D_LOGS_IDX, folder / "Logs/");
  ASSERT_TRUE(File::CreateFullPath(File::GetUserPath(File::D_LOGS_IDX)));
  Config::SetCurrent(Config::GFX_LOG_RENDER_TIME_TO_FILE, true);
  {
    // Created after the log folder and setting are in place, and destroyed at the end of this
    // block, before the logs are read back.
    PerformanceMetrics metrics(Clock());
    CountFrames(metrics, 3, 12345678ns);
    metrics.CountVBlank();
    m_now += 20ms;
    metrics.CountVBlank();
    metrics.GetFrameTracker().HandleRawDts();
    metrics.GetVBlankTracker().HandleRawDts();
  }
  File::SetUserPath(File::D_LOGS_IDX, logs);
  std::ifstream frames(folder / "Logs/render_times.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(frames, line);)
    lines.push_back(line);
  // Values are milliseconds with eight decimals: 12345678 ns is 12.345678 ms. Three frames give
  // two intervals and so two lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"12.34567800", "12.34567800"}));
  std::ifstream vblanks(folder / "Logs/vblank_times.txt");
  std::string line;
  ASSERT_TRUE(std::getline(vblanks, line));
  EXPECT_EQ(line, "20.00000000");
}

TEST_F(PerformanceMetricsTest, SpeedFollowsEmulatedAgainstRealTime)
{
  PerformanceMetrics metrics(Clock());
  constexpr u64 kTicksPerSecond = 486'000'000;
  constexpr u64 kBase = 100 * kTicksPerSecond;
  // Half speed in real time, of which half was spent sleeping: full speed without the sleeps.
  for (u64 i = 0; i <= 10; ++i)
  {
    // Each step adds a twentieth of a second of emulated time per 100 ms of real time: 50 / 100 =
    // 0.5. Taking off the 50 ms of sleep leaves 50 / 50 = 1.0.
    metrics.AddSpeedSample(kBase + i * kTicksPerSecond / 20, kTicksPerSecond);
    metrics.CountThrottleSleep(50ms);
    m_now += 100ms;
  }
  EXPECT_NEAR(metrics.GetSpeed(), 0.5, 1e-9);
  EXPECT_NEAR(metrics.GetMaxSpeed(), 1.0, 1e-9);

  // A clock twice as fast: the kept history spans twice the ticks. The sample at 0 ms has left
  // the window; 100 ms to 1100 ms now hold 18 twentieths of a second of emulated time.
  metrics.AdjustClockSpeed(kBase + 10 * kTicksPerSecond / 20, 2, 1);
  // Repeats the last tick value at 1100 ms, so the final 100 ms add no emulated time. The nine
  // earlier steps count double: 18 / 20 s over 1 s gives 0.9.
  metrics.AddSpeedSample(kBase + 10 * kTicksPerSecond / 20, kTicksPerSecond);
  EXPECT_NEAR(metrics.GetSpeed(), 0.9, 1e-9);
}
