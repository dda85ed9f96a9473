/*
 * Runs queued items on worker threads and hands them back to the retrieving thread. An item goes
 * from the pending map through a worker's Compile to the completed queue, whatever Compile
 * returns. One mutex guards both containers, the busy count and the exit flag.
 */
#include "VideoCommon/AsyncShaderCompiler.h"

#include <utility>

AsyncShaderCompiler::~AsyncShaderCompiler()
{
  StopWorkerThreads();
}

void AsyncShaderCompiler::QueueWorkItem(WorkItemPtr item, u32 priority)
{
  {
    std::lock_guard lock(m_mutex);
    m_pending_work.emplace(priority, std::move(item));
  }
  m_work_added.notify_one();
}

void AsyncShaderCompiler::RetrieveWorkItems()
{
  std::deque<WorkItemPtr> completed;
  {
    std::lock_guard lock(m_mutex);
    completed.swap(m_completed_work);
  }
  // Outside the lock: a retrieved item may queue new work.
  for (WorkItemPtr& item : completed)
    item->Retrieve();
}

bool AsyncShaderCompiler::HasPendingWork()
{
  std::lock_guard lock(m_mutex);
  // Items being compiled are in neither container, so the busy count stands for them.
  return !m_pending_work.empty() || m_busy_workers != 0;
}

bool AsyncShaderCompiler::HasCompletedWork()
{
  std::lock_guard lock(m_mutex);
  return !m_completed_work.empty();
}

void AsyncShaderCompiler::ResizeWorkerThreads(u32 num_worker_threads)
{
  if (m_workers.size() == num_worker_threads)
    return;
  // Any change of the count stops all workers first; pending work stays queued for the new ones.
  StopWorkerThreads();
  std::lock_guard lock(m_mutex);
  m_exit_flag = false;
  for (u32 i = 0; i < num_worker_threads; ++i)
    m_workers.emplace_back(&AsyncShaderCompiler::WorkerThreadRun, this);
}

void AsyncShaderCompiler::StopWorkerThreads()
{
  {
    std::lock_guard lock(m_mutex);
    m_exit_flag = true;
  }
  m_work_added.notify_all();
  // Joined without holding the mutex, which a worker needs in order to wake and leave.
  for (std::thread& worker : m_workers)
    worker.join();
  m_workers.clear();
}

void AsyncShaderCompiler::ClearAllWork()
{
  std::lock_guard lock(m_mutex);
  m_pending_work.clear();
  m_completed_work.clear();
}

void AsyncShaderCompiler::WorkerThreadRun()
{
  std::unique_lock lock(m_mutex);
  while (true)
  {
    m_work_added.wait(lock, [this] { return m_exit_flag || !m_pending_work.empty(); });
    if (m_exit_flag)
      return;
    // The lowest priority value comes first; equal ones leave in the order they were queued.
    auto first = m_pending_work.begin();
    WorkItemPtr item = std::move(first->second);
    m_pending_work.erase(first);
    ++m_busy_workers;
    lock.unlock();
    item->Compile();
    lock.lock();
    // Changed under the same lock as the queue, so an item never seems to be neither pending nor
    // completed.
    --m_busy_workers;
    m_completed_work.push_back(std::move(item));
  }
}
