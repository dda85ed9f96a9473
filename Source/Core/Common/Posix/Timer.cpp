#include "Common/Thread/Timer.h"

#include <ctime>

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"

namespace Common
{
void Timer::IncreaseResolution() {}

void Timer::RestoreResolution() {}

s64 GetLocalEpochSeconds()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr)
    return static_cast<s64>(now);
  return static_cast<s64>(now) + local.tm_gmtoff;
}

std::chrono::nanoseconds GetUnbiasedNanoseconds()
{
  // CLOCK_MONOTONIC stands still while the system is suspended (CLOCK_BOOTTIME would not).
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
  {
    ERROR_LOG_FMT(COMMON, "clock_gettime(CLOCK_MONOTONIC) failed: {}", LastStrerrorString());
    return std::chrono::nanoseconds{0};
  }
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

PrecisionTimer::PrecisionTimer() = default;

PrecisionTimer::~PrecisionTimer() = default;

void PrecisionTimer::SleepSlice(std::chrono::nanoseconds slice)
{
  const timespec ts{0, static_cast<long>(slice.count())};
  // An interrupted or failed sleep only means the loop looks at the clock again sooner.
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}
} // namespace Common
