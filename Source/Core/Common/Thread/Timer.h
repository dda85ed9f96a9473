#pragma once

#include <chrono>

#include "Common/CommonTypes.h"

namespace Common
{
// A millisecond stopwatch on the steady clock.
class Timer
{
public:
  void Start();
  void Stop();
  // Running: time since Start; stopped: the time between Start and Stop.
  u64 ElapsedMs() const;

  static u64 NowMs();
  static u64 NowUs();
  static u64 NowNs();

  // One-millisecond system timer resolution on Windows, while the emulated timers run; Linux
  // timers already run at full resolution.
  static void IncreaseResolution();
  static void RestoreResolution();

private:
  u64 m_start_ms = 0;
  u64 m_end_ms = 0;
  bool m_running = false;
};

// Seconds since 1970-01-01 00:00 counted in local time.
s64 GetLocalEpochSeconds();

// A clock that does not advance while the computer sleeps.
std::chrono::nanoseconds GetUnbiasedNanoseconds();

// Sleeps until a steady-clock deadline with sub-millisecond accuracy: short system sleeps while
// more than a margin remains, then a spin for the last stretch.
class PrecisionTimer
{
public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::nanoseconds kSpinMargin{1'020'000};
  static constexpr std::chrono::nanoseconds kMaxSleepSlice{950'000};

  PrecisionTimer();
  ~PrecisionTimer();
  PrecisionTimer(const PrecisionTimer&) = delete;
  PrecisionTimer& operator=(const PrecisionTimer&) = delete;

  void SleepUntil(Clock::time_point deadline);

  // The length of the next system sleep when `remaining` is left until the deadline; zero
  // means the rest is spun.
  static std::chrono::nanoseconds NextSleepSlice(std::chrono::nanoseconds remaining);

private:
  // One system sleep of about `slice`; a failed one returns early.
  void SleepSlice(std::chrono::nanoseconds slice);

  // The waitable timer on Windows (null when it could not be made); unused on Linux.
  [[maybe_unused]] void* m_timer = nullptr;
};
} // namespace Common
