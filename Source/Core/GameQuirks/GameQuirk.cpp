#include "GameQuirks/GameQuirk.h"

#include <atomic>

namespace
{
// Reports come from the CPU, GPU and DSP threads; the sink is installed before they start.
std::atomic<GameQuirkSink*> s_sink{nullptr};
} // namespace

GameQuirkSink* SetGameQuirkSink(GameQuirkSink* sink)
{
  return s_sink.exchange(sink, std::memory_order_acq_rel);
}

void ReportGameQuirk(GameQuirk quirk)
{
  if (GameQuirkSink* sink = s_sink.load(std::memory_order_acquire))
    sink->ReportGameQuirk(quirk);
}
