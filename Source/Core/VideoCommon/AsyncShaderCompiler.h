#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"

// Compiles shaders and pipelines on worker threads; the finished work is taken back on the
// thread that owns the video objects.
class AsyncShaderCompiler
{
public:
  class WorkItem
  {
  public:
    virtual ~WorkItem() = default;
    // On a worker thread.
    virtual bool Compile() = 0;
    // On the thread that calls RetrieveWorkItems.
    virtual void Retrieve() = 0;
  };
  using WorkItemPtr = std::unique_ptr<WorkItem>;

  AsyncShaderCompiler() = default;
  virtual ~AsyncShaderCompiler();

  AsyncShaderCompiler(const AsyncShaderCompiler&) = delete;
  AsyncShaderCompiler& operator=(const AsyncShaderCompiler&) = delete;

  // Lower priorities are compiled first.
  void QueueWorkItem(WorkItemPtr item, u32 priority);
  void RetrieveWorkItems();
  bool HasPendingWork();
  bool HasCompletedWork();

  void ResizeWorkerThreads(u32 num_worker_threads);
  void StopWorkerThreads();
  void ClearAllWork();

private:
  void WorkerThreadRun();

  std::mutex m_mutex;
  std::condition_variable m_work_added;
  bool m_exit_flag = false;
  std::vector<std::thread> m_workers;
  std::multimap<u32, WorkItemPtr> m_pending_work;
  std::deque<WorkItemPtr> m_completed_work;
  std::size_t m_busy_workers = 0;
};
