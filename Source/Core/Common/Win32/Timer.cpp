#include "Common/Thread/Timer.h"

#include <ctime>

#include <windows.h>

#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
// Windows 10 1803's flag, which mingw-w64's headers do not have yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;

u64 FileTimeUnits(const FILETIME& time)
{
  return (static_cast<u64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
} // namespace

// The process also opts out of execution-speed throttling and asks that its resolution request
// hold while its window is hidden.
void Timer::IncreaseResolution()
{
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = 1;
  state.ControlMask = 5;
  state.StateMask = 0;
  SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof(state));
  timeBeginPeriod(1);
}

void Timer::RestoreResolution()
{
  timeEndPeriod(1);
}

// The current zone's offset at this instant, from the system's time-zone information.
s64 GetLocalEpochSeconds()
{
  const std::time_t now = std::time(nullptr);
  // FILETIME counts 100 ns units since 1601-01-01.
  constexpr u64 kUnitsTo1970 = 116444736000000000ULL;
  const u64 utc_units = static_cast<u64>(now) * 10000000ULL + kUnitsTo1970;
  const FILETIME utc_file{static_cast<DWORD>(utc_units), static_cast<DWORD>(utc_units >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME local_file{};
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_file))
  {
    return static_cast<s64>(now);
  }
  const s64 offset_units =
      static_cast<s64>(FileTimeUnits(local_file)) - static_cast<s64>(utc_units);
  return static_cast<s64>(now) + offset_units / 10000000;
}

std::chrono::nanoseconds GetUnbiasedNanoseconds()
{
  ULONGLONG units = 0;
  if (!QueryUnbiasedInterruptTime(&units))
  {
    ERROR_LOG_FMT(COMMON, "QueryUnbiasedInterruptTime");
    return std::chrono::nanoseconds{0};
  }
  return std::chrono::nanoseconds{static_cast<s64>(units) * 100};
}

PrecisionTimer::PrecisionTimer()
{
  m_timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  if (m_timer)
    return;
  ERROR_LOG_FMT(COMMON, "CREATE_WAITABLE_TIMER_HIGH_RESOLUTION: Error:{}", GetLastError());
  m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (!m_timer)
    ERROR_LOG_FMT(COMMON, "CreateWaitableTimerExW: Error:{}", GetLastError());
}

PrecisionTimer::~PrecisionTimer()
{
  if (m_timer)
    CloseHandle(m_timer);
}

// Without a timer the wait fails at once, and the caller's spin covers the time.
void PrecisionTimer::SleepSlice(std::chrono::nanoseconds slice)
{
  LARGE_INTEGER due{};
  due.QuadPart = -static_cast<LONGLONG>(slice.count() / 100);
  if (m_timer && SetWaitableTimerEx(m_timer, &due, 0, nullptr, nullptr, nullptr, 0))
    WaitForSingleObject(m_timer, INFINITE);
}
} // namespace Common
