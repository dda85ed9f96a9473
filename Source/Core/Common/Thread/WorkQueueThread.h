#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Common/Thread/Thread.h"

namespace Common
{
// One named worker thread that hands queued items, in order, to a job function.
template <typename T> class WorkQueueThread
{
public:
  WorkQueueThread() = default;
  WorkQueueThread(std::string name, std::function<void(T)> function)
  {
    Reset(std::move(name), std::move(function));
  }
  WorkQueueThread(const WorkQueueThread&) = delete;
  WorkQueueThread& operator=(const WorkQueueThread&) = delete;
  ~WorkQueueThread() { Shutdown(); }

  // Stops any running worker (after its queue drains), then starts a new one.
  void Reset(std::string name, std::function<void(T)> function)
  {
    Shutdown();
    m_thread =
        std::thread(&WorkQueueThread::ThreadLoop, this, std::move(name), std::move(function));
  }

  template <typename... Args> void EmplaceItem(Args&&... args)
  {
    {
      std::lock_guard lock(m_mutex);
      m_items.emplace_back(std::forward<Args>(args)...);
      ++m_pending;
    }
    m_wake.notify_one();
  }

  void Push(T item) { EmplaceItem(std::move(item)); }

  bool IsRunning() const { return m_thread.joinable(); }

  // Returns once every queued item has been processed and destroyed (at once without a worker).
  void WaitForCompletion()
  {
    if (!m_thread.joinable())
      return;
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
  }

  // Drops every item not yet taken by the worker; the one in progress still finishes.
  void Cancel()
  {
    {
      std::lock_guard lock(m_mutex);
      m_pending -= m_items.size();
      m_items.clear();
    }
    m_done.notify_all();
  }

  // Finishes the queue, then ends the worker.
  void Shutdown()
  {
    WaitForCompletion();
    if (!m_thread.joinable())
      return;
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    m_stop = false;
  }

private:
  void ThreadLoop(std::string name, std::function<void(T)> function)
  {
    Common::SetCurrentThreadName(name.c_str());
    std::unique_lock lock(m_mutex);
    while (true)
    {
      m_wake.wait(lock, [this] { return m_stop || !m_items.empty(); });
      if (m_items.empty())
        return;
      T item = std::move(m_items.front());
      m_items.pop_front();
      lock.unlock();
      function(std::move(item));
      lock.lock();
      --m_pending;
      m_done.notify_all();
    }
  }

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<T> m_items;
  std::size_t m_pending = 0;
  bool m_stop = false;
};
} // namespace Common
