#include <benchmark/benchmark.h>

#include <chrono>

#include "Common/Thread/Timer.h"

namespace
{
using Clock = Common::PrecisionTimer::Clock;

// How late SleepUntil returns for a deadline `range(0)` microseconds ahead; the lateness is
// reported as a counter, the wall time shows how much of the wait was spent sleeping.
void BM_PrecisionSleepLateness(benchmark::State& state)
{
  Common::PrecisionTimer timer;
  const std::chrono::microseconds ahead(state.range(0));
  double total_late_ns = 0;
  double worst_late_ns = 0;
  for (auto _ : state)
  {
    const Clock::time_point deadline = Clock::now() + ahead;
    timer.SleepUntil(deadline);
    const double late = std::chrono::duration<double, std::nano>(Clock::now() - deadline).count();
    total_late_ns += late;
    worst_late_ns = std::max(worst_late_ns, late);
  }
  state.counters["mean_late_ns"] = total_late_ns / static_cast<double>(state.iterations());
  state.counters["worst_late_ns"] = worst_late_ns;
}
BENCHMARK(BM_PrecisionSleepLateness)
    ->Arg(0)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(5000)
    ->Arg(16667)
    ->UseRealTime();

void BM_NowUs(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(Common::Timer::NowUs());
}
BENCHMARK(BM_NowUs);

void BM_UnbiasedNanoseconds(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(Common::GetUnbiasedNanoseconds());
}
BENCHMARK(BM_UnbiasedNanoseconds);
} // namespace

BENCHMARK_MAIN();
