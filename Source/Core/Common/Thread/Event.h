#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Common
{
// Auto-reset event: Set wakes one waiter, Wait consumes the signal.
class Event final
{
public:
  void Set()
  {
    if (m_flag.exchange(true))
      return;
    std::lock_guard lock(m_mutex);
    m_condvar.notify_one();
  }

  void Wait()
  {
    if (m_flag.exchange(false))
      return;
    std::unique_lock lock(m_mutex);
    m_condvar.wait(lock, [this] { return m_flag.exchange(false); });
  }

  // True when the signal was consumed before the time ran out.
  template <class Rep, class Period> bool WaitFor(const std::chrono::duration<Rep, Period>& time)
  {
    if (m_flag.exchange(false))
      return true;
    std::unique_lock lock(m_mutex);
    return m_condvar.wait_for(lock, time, [this] { return m_flag.exchange(false); });
  }

  void Reset() { m_flag.store(false); }

private:
  std::atomic<bool> m_flag{false};
  std::condition_variable m_condvar;
  std::mutex m_mutex;
};
} // namespace Common
