/*
 * Times intervals on the steady clock, which never runs backwards, and waits for deadlines.
 * SleepUntil sleeps in slices worked out by NextSleepSlice while the deadline is far, reading the
 * clock again before each one, then spins for the rest.
 */
#include "Common/Thread/Timer.h"

#include <algorithm>

#include <immintrin.h>

namespace Common
{
void Timer::Start()
{
  m_start_ms = NowMs();
  m_end_ms = 0;
  m_running = true;
}

void Timer::Stop()
{
  m_end_ms = NowMs();
  m_running = false;
}

u64 Timer::ElapsedMs() const
{
  // While running, the current time stands in for the end, so reading does not stop the timer.
  const u64 end = m_running ? NowMs() : m_end_ms;
  return end - m_start_ms;
}

u64 Timer::NowMs()
{
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

u64 Timer::NowUs()
{
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

u64 Timer::NowNs()
{
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::chrono::nanoseconds PrecisionTimer::NextSleepSlice(std::chrono::nanoseconds remaining)
{
  // Whole 100 ns units, as the coarse waits are counted.
  const auto units = (remaining - kSpinMargin) / std::chrono::nanoseconds{100};
  // The division drops partial units, so less than 100 ns beyond the margin gives 0, SleepUntil's
  // sign to start spinning.
  if (units <= 0)
    return std::chrono::nanoseconds{0};
  return std::min(std::chrono::nanoseconds{units * 100}, kMaxSleepSlice);
}

void PrecisionTimer::SleepUntil(Clock::time_point deadline)
{
  while (true)
  {
    const std::chrono::nanoseconds slice = NextSleepSlice(deadline - Clock::now());
    if (slice.count() == 0)
      break;
    SleepSlice(slice);
  }
  // Spinning covers the time the slices left over, trading processor time for precision; a past
  // deadline skips it.
  while (Clock::now() < deadline)
    _mm_pause();
}
} // namespace Common
