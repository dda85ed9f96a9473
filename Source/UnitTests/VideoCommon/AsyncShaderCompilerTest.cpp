// The compiler's worker pool: priority order behind a busy worker, synchronous compilation
// without workers, dropped failures, the waits, and the hooks a backend's subclass supplies.
// CI also runs these under ThreadSanitizer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"

namespace
{
// Shared by the items of one test: what compiled and what was retrieved, in order.
struct Journal
{
  // Guards the lists while workers may append to them. The tests read a list without it only where
  // no worker is writing that list.
  std::mutex lock;
  std::vector<int> compiled;
  std::vector<int> retrieved;
  // Filled together with the compiled list, one thread for each id.
  std::vector<std::thread::id> compile_threads;
};

// Blocks the worker that compiles it until released.
class Gate
{
public:
  // The gate stays open once released, so a Wait that comes later passes straight through.
  void Release()
  {
    {
      std::lock_guard lock(m_lock);
      m_open = true;
    }
    m_cv.notify_all();
  }
  // Announces the entry first, then sleeps until the release. One condition variable serves both
  // directions, which is why every wait has its own predicate and every signal wakes all waiters.
  void Wait()
  {
    std::unique_lock lock(m_lock);
    m_entered = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_open; });
  }
  // Returns once a worker is inside Compile. From then on that worker is occupied, and the item it
  // holds is no longer in the queue.
  void WaitEntered()
  {
    std::unique_lock lock(m_lock);
    m_cv.wait(lock, [this] { return m_entered; });
  }

private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_open = false;
  bool m_entered = false;
};

class Item final : public AsyncShaderCompiler::WorkItem
{
public:
  // The result is what Compile returns. The journal and the gate are borrowed, so both must
  // outlive the item, and a null gate means the item never blocks.
  Item(Journal& journal, int id, bool result = true, Gate* gate = nullptr)
      : m_journal(journal), m_id(id), m_result(result), m_gate(gate)
  {
  }
  bool Compile() override
  {
    // Waits before taking the journal's lock, since a held item would otherwise stop other workers
    // and the test from using the journal.
    if (m_gate)
      m_gate->Wait();
    std::lock_guard lock(m_journal.lock);
    m_journal.compiled.push_back(m_id);
    m_journal.compile_threads.push_back(std::this_thread::get_id());
    return m_result;
  }
  void Retrieve() override
  {
    std::lock_guard lock(m_journal.lock);
    m_journal.retrieved.push_back(m_id);
  }

private:
  Journal& m_journal;
  int m_id;
  bool m_result;
  Gate* m_gate;
};

// An item still being compiled counts as pending, so after this no worker is inside Compile. It
// spins for good if a gate is still closed.
void WaitIdle(AsyncShaderCompiler& compiler)
{
  while (compiler.HasPendingWork())
    std::this_thread::yield();
}

class AsyncShaderCompilerTest : public VideoFixture
{
};
} // namespace

TEST_F(AsyncShaderCompilerTest, PrioritiesQueuedBehindABusyWorkerRunLowestFirstInQueueingOrder)
{
  AsyncShaderCompiler compiler;
  ASSERT_TRUE(compiler.StartWorkerThreads(1));
  Journal journal;
  Gate gate;
  // Item 100 has the weakest priority of all, yet it runs first because it is alone in the queue
  // when the worker looks.
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 100, true, &gate), 9);
  gate.WaitEntered();
  // The only worker is held: these four wait in the pending list.
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 1, true), 5);
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 2, true), 0);
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 3, true), 5);
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 4, true), 0);
  EXPECT_TRUE(compiler.HasPendingWork());
  EXPECT_FALSE(compiler.HasCompletedWork());
  gate.Release();
  WaitIdle(compiler);

  {
    std::lock_guard lock(journal.lock);
    // Priority 0 comes before 5, and equal priorities keep their queueing order: 2 and 4, then 1
    // and 3.
    EXPECT_EQ(journal.compiled, (std::vector<int>{100, 2, 4, 1, 3}));
    EXPECT_TRUE(journal.retrieved.empty()) << "retrieval is the caller's";
    for (const std::thread::id id : journal.compile_threads)
      EXPECT_NE(id, std::this_thread::get_id());
  }
  compiler.RetrieveWorkItems();
  // Items are retrieved in the order they were completed, which a single worker makes predictable.
  EXPECT_EQ(journal.retrieved, (std::vector<int>{100, 2, 4, 1, 3}));
  EXPECT_FALSE(compiler.HasCompletedWork());
  compiler.StopWorkerThreads();
}

TEST_F(AsyncShaderCompilerTest, FailuresAreDroppedOnWorkersAndRetrievedWithoutThem)
{
  Journal journal;
  {
    // Without workers: compiled at once here, retrieved by the next retrieval, failure or not.
    AsyncShaderCompiler compiler;
    // The item compiles before this call returns, so the journal can be read right away without
    // its lock.
    compiler.QueueWorkItem(std::make_unique<Item>(journal, 1, false), 0);
    EXPECT_EQ(journal.compiled, (std::vector<int>{1}));
    EXPECT_EQ(journal.compile_threads.front(), std::this_thread::get_id());
    EXPECT_FALSE(compiler.HasPendingWork());
    EXPECT_TRUE(compiler.HasCompletedWork());
    EXPECT_TRUE(journal.retrieved.empty());
    compiler.RetrieveWorkItems();
    EXPECT_EQ(journal.retrieved, (std::vector<int>{1}));
  }

  journal.compiled.clear();
  journal.retrieved.clear();
  AsyncShaderCompiler compiler;
  ASSERT_TRUE(compiler.StartWorkerThreads(2));
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 2, false), 0);
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 3, true), 0);
  WaitIdle(compiler);
  compiler.RetrieveWorkItems();
  {
    std::lock_guard lock(journal.lock);
    // Two workers may finish in either order, so just the number is fixed.
    EXPECT_EQ(journal.compiled.size(), 2u);
  }
  // Item 2 was compiled too, but it returned false on a worker and was dropped before retrieval.
  EXPECT_EQ(journal.retrieved, (std::vector<int>{3}));
  compiler.StopWorkerThreads();
}

TEST_F(AsyncShaderCompilerTest, WorkerCountsAndStoppingKeepQueuedWork)
{
  AsyncShaderCompiler compiler;
  // Asking for no workers counts as success and leaves the compiler synchronous.
  EXPECT_TRUE(compiler.StartWorkerThreads(0));
  EXPECT_FALSE(compiler.HasWorkerThreads());
  ASSERT_TRUE(compiler.ResizeWorkerThreads(2));
  EXPECT_TRUE(compiler.HasWorkerThreads());
  EXPECT_TRUE(compiler.ResizeWorkerThreads(2)) << "same count: nothing restarts";

  Journal journal;
  Gate gate;
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 1, true, &gate), 0);
  gate.WaitEntered();
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 2, true), 0);
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 3, true), 0);
  // Stopping lets the held item finish and leaves whatever was not taken queued.
  std::thread releaser([&gate] { gate.Release(); });
  // Stopping waits for the held worker, so the gate has to be opened from another thread: a
  // release placed after this call on the same thread would never be reached.
  compiler.StopWorkerThreads();
  releaser.join();
  EXPECT_FALSE(compiler.HasWorkerThreads());

  // Work left queued is taken by the next workers without waiting for more work.
  ASSERT_TRUE(compiler.StartWorkerThreads(1));
  WaitIdle(compiler);
  compiler.RetrieveWorkItems();
  std::vector<int> retrieved = journal.retrieved;
  // With two workers, one could have finished items 2 and 3 while item 1 was held, so the order is
  // not fixed.
  std::sort(retrieved.begin(), retrieved.end());
  EXPECT_EQ(retrieved, (std::vector<int>{1, 2, 3}));

  // Cleared work is neither compiled nor retrieved; the item being compiled still completes.
  Gate second;
  journal.retrieved.clear();
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 4, true, &second), 0);
  second.WaitEntered();
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 5, true), 0);
  // The single worker is held inside item 4, so item 5 is certain to be still queued when the
  // queue is emptied.
  compiler.ClearAllWork();
  second.Release();
  WaitIdle(compiler);
  compiler.RetrieveWorkItems();
  EXPECT_EQ(journal.retrieved, (std::vector<int>{4}));
  compiler.StopWorkerThreads();
}

TEST_F(AsyncShaderCompilerTest, WaitUntilCompletionReportsProgressAgainstOneTotal)
{
  AsyncShaderCompiler compiler;
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  const auto progress = [&reports](std::size_t done, std::size_t total)
  { reports.emplace_back(done, total); };
  EXPECT_TRUE(compiler.WaitUntilCompletion(*m_console, progress));
  EXPECT_TRUE(reports.empty()) << "nothing pending: no report";

  ASSERT_TRUE(compiler.StartWorkerThreads(1));
  Journal journal;
  Gate gate;
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 1, true, &gate), 0);
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 2, true), 0);
  gate.WaitEntered();
  // Held past the quiet second, so the wait reports.
  std::thread releaser(
      [&gate]
      {
        // 300 ms beyond the quiet second, to leave room for timing on a slow machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        gate.Release();
      });
  EXPECT_TRUE(compiler.WaitUntilCompletion(*m_console, progress));
  releaser.join();
  ASSERT_FALSE(reports.empty());
  for (const auto& [done, total] : reports)
  {
    // The total stays the same from the first report to the last, and the count done never passes
    // it.
    EXPECT_EQ(total, reports.front().second);
    EXPECT_LE(done, total);
  }
  EXPECT_FALSE(compiler.HasPendingWork());
  compiler.RetrieveWorkItems();
  compiler.StopWorkerThreads();
}

TEST_F(AsyncShaderCompilerTest, FailingHooksStopStartingWorkers)
{
  class Hooked final : public AsyncShaderCompiler
  {
  public:
    // Stops the workers while this class is still whole. In the base destructor the virtual calls
    // would no longer reach the hooks below.
    ~Hooked() override { StopWorkerThreads(); }
    std::atomic<int> worker_inits{0};
    std::atomic<int> exits{0};
    // The number of starts that may succeed. fetch_add returns the old count, so with 1 the first
    // worker gets 0 < 1 and starts, and the second gets 1 < 1 and fails. It is a plain int, so it
    // must be set before workers start.
    int fail_from = 1;

  protected:
    // Whatever is stored in param here is handed to the two worker hooks, which check that it
    // arrives unchanged.
    bool WorkerThreadInitMainThread(void** param) override
    {
      *param = this;
      return true;
    }
    bool WorkerThreadInitWorkerThread(void* param) override
    {
      EXPECT_EQ(param, this);
      return worker_inits.fetch_add(1) < fail_from;
    }
    void WorkerThreadExit(void* param) override
    {
      EXPECT_EQ(param, this);
      exits.fetch_add(1);
    }
  };

  Hooked compiler;
  // The second worker fails to start: the first stays, no third is tried.
  EXPECT_TRUE(compiler.StartWorkerThreads(3));
  EXPECT_EQ(compiler.worker_inits.load(), 2);
  Journal journal;
  compiler.QueueWorkItem(std::make_unique<Item>(journal, 1, true), 0);
  WaitIdle(compiler);
  compiler.StopWorkerThreads();
  // Exit hooks pair with successful starts, one here, although two starts were tried.
  EXPECT_EQ(compiler.exits.load(), 1) << "the failed worker runs no exit hook";

  Hooked none;
  none.fail_from = 0;
  // With no worker left the call fails, while above one surviving worker out of three was enough
  // for success.
  EXPECT_FALSE(none.StartWorkerThreads(2));
  // Without workers the compiler still works, synchronously.
  none.QueueWorkItem(std::make_unique<Item>(journal, 2, true), 0);
  EXPECT_TRUE(none.HasCompletedWork());
  none.RetrieveWorkItems();
}
