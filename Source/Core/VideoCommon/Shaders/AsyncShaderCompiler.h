#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"

namespace VideoCommon
{
class ConsoleServices;
}

// Compiles shaders and pipelines on worker threads; the finished work is taken back on the
// thread that owns the video objects. Without workers, queued work is compiled at once on the
// queueing thread, so clients work the same either way.
class AsyncShaderCompiler
{
public:
  class WorkItem
  {
  public:
    virtual ~WorkItem() = default;
    // On a worker thread (or the queueing thread without workers). False from a worker drops
    // the item unretrieved.
    virtual bool Compile() = 0;
    // On the thread that calls RetrieveWorkItems.
    virtual void Retrieve() = 0;
  };
  using WorkItemPtr = std::unique_ptr<WorkItem>;
  // (completed, total)
  using ProgressCallback = std::function<void(std::size_t, std::size_t)>;

  AsyncShaderCompiler() = default;
  virtual ~AsyncShaderCompiler();

  AsyncShaderCompiler(const AsyncShaderCompiler&) = delete;
  AsyncShaderCompiler& operator=(const AsyncShaderCompiler&) = delete;

  // Lower priorities are compiled first; equal ones in queueing order.
  void QueueWorkItem(WorkItemPtr item, u32 priority);
  void RetrieveWorkItems();
  bool HasPendingWork();
  bool HasCompletedWork();

  // Blocks until nothing is queued or compiling; false when the emulation began stopping.
  bool WaitUntilCompletion(VideoCommon::ConsoleServices& console, const ProgressCallback& progress);

  bool StartWorkerThreads(u32 num_worker_threads);
  bool ResizeWorkerThreads(u32 num_worker_threads);
  bool HasWorkerThreads() const;
  // Queued work stays queued.
  void StopWorkerThreads();
  // Drops queued and finished work; an item being compiled still finishes.
  void ClearAllWork();

protected:
  // Per-worker set-up and tear-down, for backends whose workers need a context of their own.
  virtual bool WorkerThreadInitMainThread(void** param);
  virtual bool WorkerThreadInitWorkerThread(void* param);
  virtual void WorkerThreadExit(void* param);

private:
  void WorkerThreadEntryPoint(void* param);
  void WorkerThreadRun();

  std::atomic_bool m_exit_flag{false};
  Common::Event m_init_event;
  std::vector<std::thread> m_worker_threads;
  std::atomic_bool m_worker_thread_start_result{false};

  std::multimap<u32, WorkItemPtr> m_pending_work;
  std::mutex m_pending_work_lock;
  std::condition_variable m_worker_thread_wake;
  std::atomic<std::size_t> m_busy_workers{0};

  std::deque<WorkItemPtr> m_completed_work;
  std::mutex m_completed_work_lock;
};
