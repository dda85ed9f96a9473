#include "InputCommon/ControllerInterface/InputClock.h"

namespace ciface
{
namespace
{
thread_local const InputClock::time_point* tls_clock_override = nullptr;
}

InputClock::time_point InputClockNow()
{
  return tls_clock_override ? *tls_clock_override : InputClock::now();
}

ScopedInputClock::ScopedInputClock(const InputClock::time_point* time)
    : m_previous(tls_clock_override)
{
  tls_clock_override = time;
}

ScopedInputClock::~ScopedInputClock()
{
  tls_clock_override = m_previous;
}
} // namespace ciface
