// PerformanceTracker::Count (the steady clock, the interval, the lock-free queue) beside the
// bare steady-clock read it is built on.
#include <benchmark/benchmark.h>

#include <chrono>

#include "VideoCommon/Presentation/PerformanceTracker.h"

namespace
{
// The queue holds 4096 intervals; it is drained outside the timing before it fills, as the
// overlay drains it once per present.
constexpr int kDrainEvery = 4000;

void Count(benchmark::State& state)
{
  PerformanceTracker tracker;
  int since_drain = 0;
  for (auto _ : state)
  {
    tracker.Count();
    if (++since_drain == kDrainEvery)
    {
      state.PauseTiming();
      tracker.HandleRawDts();
      since_drain = 0;
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(tracker.GetLastRawDt());
}

void SteadyClockRead(benchmark::State& state)
{
  std::chrono::steady_clock::time_point last{};
  for (auto _ : state)
  {
    const auto now = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(now - last);
    last = now;
  }
}
} // namespace

BENCHMARK(Count);
BENCHMARK(SteadyClockRead);
BENCHMARK_MAIN();
