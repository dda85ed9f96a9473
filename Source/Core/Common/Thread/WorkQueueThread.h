#pragma once

#include <atomic>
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
  // When the thread starts: at once, or with the first item, so that a queue nothing is given
  // to costs no thread.
  enum class Start
  {
    Now,
    WithFirstItem,
  };

  WorkQueueThread() = default;
  WorkQueueThread(std::string name, std::function<void(T)> function)
  {
    Reset(std::move(name), std::move(function));
  }
  WorkQueueThread(const WorkQueueThread&) = delete;
  WorkQueueThread& operator=(const WorkQueueThread&) = delete;
  ~WorkQueueThread() { Shutdown(); }

  // Stops any running worker (after its queue drains), then starts a new one.
  void Reset(std::string name, std::function<void(T)> function, Start start = Start::Now)
  {
    Shutdown();
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
    m_function = std::move(function);
    m_armed = true;
    if (start == Start::Now)
      m_thread = std::thread(&WorkQueueThread::ThreadLoop, this);
  }

  template <typename... Args> void EmplaceItem(Args&&... args)
  {
    {
      std::lock_guard lock(m_mutex);
      m_items.emplace_back(std::forward<Args>(args)...);
      ++m_pending;
      if (m_armed && !m_thread.joinable())
        m_thread = std::thread(&WorkQueueThread::ThreadLoop, this);
    }
    m_wake.notify_one();
  }

  void Push(T item) { EmplaceItem(std::move(item)); }

  // Between Reset and Shutdown, whether or not the thread has started yet.
  bool IsRunning() const { return m_armed; }

  // Returns once every queued item has been processed and destroyed (at once without a worker).
  void WaitForCompletion()
  {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
      return;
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
    std::thread worker;
    {
      std::lock_guard lock(m_mutex);
      m_armed = false;
      if (!m_thread.joinable())
        return;
      m_stop = true;
      worker = std::move(m_thread);
    }
    m_wake.notify_one();
    worker.join();
    std::lock_guard lock(m_mutex);
    m_stop = false;
  }

private:
  void ThreadLoop()
  {
    Common::SetCurrentThreadName(m_name.c_str());
    std::unique_lock lock(m_mutex);
    while (true)
    {
      m_wake.wait(lock, [this] { return m_stop || !m_items.empty(); });
      if (m_items.empty())
        return;
      T item = std::move(m_items.front());
      m_items.pop_front();
      lock.unlock();
      m_function(std::move(item));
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
  // Set by Reset: the thread that starts later has this name and function.
  std::atomic<bool> m_armed = false;
  std::string m_name;
  std::function<void(T)> m_function;
};
} // namespace Common
