/*
 * Runs a payload repeatedly on one thread, tracking pending work in an atomic state that counts
 * down from 3 to 0. Wakeup puts it back to 3, Run lowers it after payload passes, and waiters are
 * released at 1 or below.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "Common/Thread/Event.h"

namespace Common
{
// A worker loop that busy-loops while work keeps arriving and sleeps when allowed to. One
// thread runs it (Run); others wake it and wait for it to become idle.
class BlockingLoop
{
public:
  enum StopMode
  {
    kNonBlock,
    kBlock,
    kBlockAndGiveUp,
  };

  BlockingLoop() = default;
  ~BlockingLoop() { Stop(kBlockAndGiveUp); }

  void Prepare()
  {
    std::lock_guard lock(m_prepare_lock);
    // Only the first call after a stop resets the state. Calling it before the thread starts keeps
    // early wakeups, since Run's own call then returns at once.
    if (!m_stopped.exchange(false))
      return;
    m_running_state.store(kLastExecution);
    m_shutdown.store(false);
    m_may_sleep.store(true);
  }

  void Wakeup()
  {
    if (m_running_state.load() == kNeedsExecution)
      return;
    // Publish the work before calling this. A busy worker sees the state by itself, so only a
    // sleeping one needs the event.
    if (m_running_state.exchange(kNeedsExecution) == kSleeping)
      m_new_work_event.Set();
  }

  bool IsDone() const { return m_stopped.load() || m_running_state.load() <= kDone; }
  bool IsRunning() const { return !m_stopped.load() && !m_shutdown.load(); }

  void Wait()
  {
    if (IsDone())
      return;
    std::lock_guard lock(m_wait_lock);
    while (!IsDone())
      m_done_event.Wait();
    m_may_sleep.store(true);
  }

  template <typename YieldAction>
  void WaitYield(std::chrono::milliseconds timeout, YieldAction&& yield)
  {
    if (IsDone())
      return;
    std::lock_guard lock(m_wait_lock);
    while (!IsDone())
    {
      if (!m_done_event.WaitFor(timeout))
        yield();
    }
    m_may_sleep.store(true);
  }

  template <typename Payload>
  void Run(Payload&& payload, std::chrono::milliseconds timeout = kTimeout)
  {
    Prepare();
    while (!m_shutdown.load())
    {
      payload();
      int state = m_running_state.load();
      if (state == kNeedsExecution)
      {
        // Work may have arrived while the payload ran, so a wakeup gets a second pass: 3, payload,
        // 2, payload, 1.
        m_running_state.fetch_sub(1);
        continue;
      }
      if (state == kLastExecution)
      {
        // A wakeup since the load makes this return 3 and leave 2, so the payload runs again
        // instead of reporting done.
        if (m_running_state.fetch_sub(1) != kLastExecution)
          continue;
        m_done_event.Set();
        state = kDone;
      }
      if (state == kDone)
      {
        // Busy until the sleep permission arrives.
        if (m_may_sleep.exchange(false) && m_running_state.fetch_sub(1) == kDone)
          m_new_work_event.WaitFor(timeout);
        continue;
      }
      // A timeout also leads to a payload pass, so the payload must cope with having no work.
      m_new_work_event.WaitFor(timeout);
    }
    // State and stopped flag come before the event, so a woken waiter finds IsDone true.
    m_running_state.store(kDone);
    m_stopped.store(true);
    m_done_event.Set();
  }

  void Stop(StopMode mode = kBlock)
  {
    if (m_stopped.load())
      return;
    m_shutdown.store(true);
    Wakeup();
    switch (mode)
    {
    case kNonBlock:
      break;
    case kBlock:
      Wait();
      break;
    case kBlockAndGiveUp:
      // Waiting ends after one timeout without a done signal, even if no thread ever entered Run.
      WaitYield(kTimeout, [this] { m_stopped.store(true); });
      break;
    }
  }

  void AllowSleep() { m_may_sleep.store(true); }

private:
  static constexpr std::chrono::milliseconds kTimeout{100};

  enum RunningState : int
  {
    kSleeping = 0,
    kDone = 1,
    kLastExecution = 2,
    kNeedsExecution = 3,
  };

  std::mutex m_wait_lock;
  std::mutex m_prepare_lock;
  std::atomic<bool> m_stopped{true};
  std::atomic<bool> m_shutdown{false};
  Common::Event m_new_work_event;
  Common::Event m_done_event;
  std::atomic<int> m_running_state{kDone};
  std::atomic<bool> m_may_sleep{false};
};
} // namespace Common
