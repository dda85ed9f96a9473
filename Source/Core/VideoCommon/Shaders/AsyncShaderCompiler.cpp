#include "VideoCommon/Shaders/AsyncShaderCompiler.h"

#include <chrono>
#include <utility>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Thread.h"
#include "VideoCommon/Backend/ConsoleServices.h"

namespace
{
constexpr auto kPollInterval = std::chrono::milliseconds(33);
// Short waits end within about a second without a progress report.
constexpr int kQuietPolls = 30;
} // namespace

AsyncShaderCompiler::~AsyncShaderCompiler()
{
  // Subclasses with hooks of their own stop their workers in their own destructor.
  ASSERT(!HasWorkerThreads());
}

void AsyncShaderCompiler::QueueWorkItem(WorkItemPtr item, u32 priority)
{
  if (!HasWorkerThreads())
  {
    // Retrieved like any other item, whatever Compile says.
    item->Compile();
    std::lock_guard lock(m_completed_work_lock);
    m_completed_work.push_back(std::move(item));
    return;
  }

  {
    std::lock_guard lock(m_pending_work_lock);
    // A multimap inserts after the entries of the same key: equal priorities keep their order.
    m_pending_work.emplace(priority, std::move(item));
  }
  m_worker_thread_wake.notify_one();
}

void AsyncShaderCompiler::RetrieveWorkItems()
{
  std::deque<WorkItemPtr> completed;
  {
    std::lock_guard lock(m_completed_work_lock);
    completed.swap(m_completed_work);
  }
  // Outside the lock: a retrieved item may queue new work.
  while (!completed.empty())
  {
    completed.front()->Retrieve();
    completed.pop_front();
  }
}

bool AsyncShaderCompiler::HasPendingWork()
{
  std::lock_guard lock(m_pending_work_lock);
  return !m_pending_work.empty() || m_busy_workers.load() != 0;
}

bool AsyncShaderCompiler::HasCompletedWork()
{
  std::lock_guard lock(m_completed_work_lock);
  return !m_completed_work.empty();
}

bool AsyncShaderCompiler::WaitUntilCompletion(VideoCommon::ConsoleServices& console,
                                              const ProgressCallback& progress)
{
  if (!HasPendingWork())
    return true;

  for (int i = 0; i < kQuietPolls; ++i)
  {
    std::this_thread::sleep_for(kPollInterval);
    if (!HasPendingWork())
      return true;
  }

  std::size_t total;
  {
    std::lock_guard pending_lock(m_pending_work_lock);
    std::lock_guard completed_lock(m_completed_work_lock);
    total = m_busy_workers.load() + m_completed_work.size() + m_pending_work.size() + 1;
  }

  while (true)
  {
    if (console.IsCoreStopping())
      return false;

    std::size_t pending;
    {
      std::lock_guard lock(m_pending_work_lock);
      if (m_pending_work.empty() && m_busy_workers.load() == 0)
        return true;
      pending = m_pending_work.size();
    }
    // Work queued meanwhile can make the pending count exceed the total taken at the start.
    progress(total > pending ? total - pending : 0, total);
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool AsyncShaderCompiler::StartWorkerThreads(u32 num_worker_threads)
{
  if (num_worker_threads == 0)
    return true;

  for (u32 i = 0; i < num_worker_threads; ++i)
  {
    void* thread_param = nullptr;
    if (!WorkerThreadInitMainThread(&thread_param))
    {
      WARN_LOG_FMT(VIDEO, "Failed to initialize shader compiler worker thread.");
      break;
    }

    m_worker_thread_start_result.store(false);
    std::thread thread(&AsyncShaderCompiler::WorkerThreadEntryPoint, this, thread_param);
    m_init_event.Wait();
    if (!m_worker_thread_start_result.load())
    {
      WARN_LOG_FMT(VIDEO, "Failed to start shader compiler worker thread.");
      thread.join();
      break;
    }
    m_worker_threads.push_back(std::move(thread));
  }

  return HasWorkerThreads();
}

bool AsyncShaderCompiler::ResizeWorkerThreads(u32 num_worker_threads)
{
  if (m_worker_threads.size() == num_worker_threads)
    return true;
  StopWorkerThreads();
  return StartWorkerThreads(num_worker_threads);
}

bool AsyncShaderCompiler::HasWorkerThreads() const
{
  return !m_worker_threads.empty();
}

void AsyncShaderCompiler::StopWorkerThreads()
{
  if (!HasWorkerThreads())
    return;

  {
    // Under the lock, so that no worker can miss the request between its check and its wait.
    std::lock_guard lock(m_pending_work_lock);
    m_exit_flag.store(true);
    m_worker_thread_wake.notify_all();
  }
  for (std::thread& thread : m_worker_threads)
    thread.join();
  m_worker_threads.clear();
  m_exit_flag.store(false);
}

void AsyncShaderCompiler::ClearAllWork()
{
  std::multimap<u32, WorkItemPtr> pending;
  {
    std::lock_guard lock(m_pending_work_lock);
    pending.swap(m_pending_work);
  }
  std::deque<WorkItemPtr> completed;
  {
    std::lock_guard lock(m_completed_work_lock);
    completed.swap(m_completed_work);
  }
  // The items are destroyed here, outside both locks.
}

bool AsyncShaderCompiler::WorkerThreadInitMainThread(void**)
{
  return true;
}

bool AsyncShaderCompiler::WorkerThreadInitWorkerThread(void*)
{
  return true;
}

void AsyncShaderCompiler::WorkerThreadExit(void*) {}

void AsyncShaderCompiler::WorkerThreadEntryPoint(void* param)
{
  Common::SetCurrentThreadName("AsyncShaderCompiler Worker");

  if (!WorkerThreadInitWorkerThread(param))
  {
    WARN_LOG_FMT(VIDEO, "Failed to initialize shader compiler worker.");
    m_worker_thread_start_result.store(false);
    m_init_event.Set();
    return;
  }

  m_worker_thread_start_result.store(true);
  m_init_event.Set();

  WorkerThreadRun();

  WorkerThreadExit(param);
}

void AsyncShaderCompiler::WorkerThreadRun()
{
  std::unique_lock lock(m_pending_work_lock);
  while (!m_exit_flag.load())
  {
    // Waits for work rather than for a wake-up alone: items left queued by a stop, or queued
    // before this worker started, are taken without waiting for the next queueing.
    m_worker_thread_wake.wait(lock,
                              [this] { return m_exit_flag.load() || !m_pending_work.empty(); });

    while (!m_pending_work.empty() && !m_exit_flag.load())
    {
      m_busy_workers.fetch_add(1);
      auto first = m_pending_work.begin();
      WorkItemPtr item = std::move(first->second);
      m_pending_work.erase(first);
      lock.unlock();

      const bool compiled = item->Compile();
      if (compiled)
      {
        std::lock_guard completed_lock(m_completed_work_lock);
        m_completed_work.push_back(std::move(item));
      }

      lock.lock();
      m_busy_workers.fetch_sub(1);
      // A failed item is the item's own business to report; it is dropped here.
      item.reset();
    }
  }
}
