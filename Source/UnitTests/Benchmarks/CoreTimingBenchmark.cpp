/*
 * Measures two sides of the event scheduler: the cost of queuing and firing events, and how far
 * Throttle's wake-ups stray from their host times. Each benchmark holds a SchedulerRun, which
 * brings up the global system's timing on the calling thread and takes it down again on return.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace
{
// Runs the scheduler on this thread for the benchmark's lifetime.
class SchedulerRun
{
public:
  SchedulerRun()
  {
    // The thread takes the CPU thread's role before Init and gives it up only after Shutdown.
    Core::DeclareAsCPUThread();
    m_timing.Init();
  }
  ~SchedulerRun()
  {
    m_timing.Shutdown();
    Core::UndeclareAsCPUThread();
  }

  Core::System& m_system = Core::System::GetInstance();
  CoreTiming::CoreTimingManager& m_timing = m_system.GetCoreTiming();
};

void BM_ScheduleAndAdvance(benchmark::State& state)
{
  SchedulerRun run;
  u64 fired = 0;
  CoreTiming::EventType* event =
      run.m_timing.RegisterEvent("Bench", [&fired](u64, s64) { ++fired; });
  const s64 count = state.range(0);
  for (auto _ : state)
  {
    // Delays fall out of order within 0..4999 (i = 1 gives 2919, i = 2 gives 838). 7919 and 5000
    // share no factor, so no delay repeats within 1024 events.
    for (s64 i = 0; i < count; ++i)
      run.m_timing.ScheduleEvent((i * 7919) % 5000, event, i);
    while (!run.m_timing.GetPendingEvents().empty())
    {
      // No guest code runs here to use up cycles, so the count is zeroed by hand before each
      // Advance.
      run.m_system.GetPPCState().cycles_left = 0;
      run.m_timing.Advance();
    }
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScheduleAndAdvance)->Arg(16)->Arg(1024);

// How closely Throttle wakes at the host time of each emulated millisecond.
void BM_ThrottleAccuracy(benchmark::State& state)
{
  SchedulerRun run;
  const s64 ticks_per_ms = run.m_system.GetSystemTimers().GetTicksPerSecond() / 1000;
  s64 target = 0;
  double total_error_us = 0;
  double worst_error_us = 0;
  for (auto _ : state)
  {
    target += ticks_per_ms;
    const auto expected = run.m_timing.GetTargetHostTime(target);
    run.m_timing.Throttle(target);
    const double error_us =
        std::chrono::duration<double, std::micro>(CoreTiming::Clock::now() - expected).count();
    total_error_us += std::abs(error_us);
    worst_error_us = std::max(worst_error_us, std::abs(error_us));
  }
  state.counters["mean_error_us"] = total_error_us / static_cast<double>(state.iterations());
  state.counters["worst_error_us"] = worst_error_us;
}
// Real time, because waiting hardly shows in CPU time.
BENCHMARK(BM_ThrottleAccuracy)->Iterations(500)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
