#pragma once

#include <chrono>

namespace ciface
{
// The monotonic clock of the time-based expression functions and the motion groups.
using InputClock = std::chrono::steady_clock;

InputClock::time_point InputClockNow();

// While it lives, InputClockNow on the constructing thread reads the given time instead, so
// that timing is driven step by step.
class ScopedInputClock
{
public:
  explicit ScopedInputClock(const InputClock::time_point* time);
  ~ScopedInputClock();
  ScopedInputClock(const ScopedInputClock&) = delete;
  ScopedInputClock& operator=(const ScopedInputClock&) = delete;

private:
  const InputClock::time_point* const m_previous;
};
} // namespace ciface
