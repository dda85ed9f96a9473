// The work queue's thread: at once or with the first item, the items in order on one named
// thread, the queue drained by a shutdown, and a queue without a worker that never runs its items.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Thread/WorkQueueThread.h"

namespace
{
// How many of this process's threads carry the name.
int ThreadsNamed(const std::string& name)
{
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      ++count;
  }
  return count;
}

// Whether a thread of that name turns up within a few seconds (a thread names itself once it
// runs).
bool ThreadNamedSoon(const std::string& name)
{
  for (int tries = 0; tries < 500; ++tries)
  {
    if (ThreadsNamed(name) == 1)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

constexpr auto kWithFirstItem = Common::WorkQueueThread<int>::Start::WithFirstItem;

struct Recorder
{
  void Add(int item)
  {
    std::lock_guard lock(mutex);
    items.push_back(item);
    threads.push_back(std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<int> items;
  std::vector<std::thread::id> threads;
};
} // namespace

TEST(WorkQueueThreadTest, TheThreadStartsWithTheFirstItemAndRunsThemInOrder)
{
  Recorder recorder;
  Common::WorkQueueThread<int> queue;
  queue.Reset(
      "wq-test-order", [&](int item) { recorder.Add(item); }, kWithFirstItem);
  EXPECT_TRUE(queue.IsRunning());
  // Time enough for a thread started at once to have named itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ThreadsNamed("wq-test-order"), 0);
  // Nothing queued: there is nothing to wait for.
  queue.WaitForCompletion();

  for (int item = 0; item < 50; ++item)
    queue.Push(item);
  queue.WaitForCompletion();
  EXPECT_EQ(ThreadsNamed("wq-test-order"), 1);
  std::vector<int> expected(50);
  for (int item = 0; item < 50; ++item)
    expected[item] = item;
  EXPECT_EQ(recorder.items, expected);
  for (const std::thread::id id : recorder.threads)
    EXPECT_EQ(id, recorder.threads.front());
  EXPECT_NE(recorder.threads.front(), std::this_thread::get_id());

  // Items queued before a shutdown still run; the thread is gone after it.
  queue.Push(50);
  queue.Shutdown();
  EXPECT_EQ(recorder.items.size(), 51u);
  EXPECT_FALSE(queue.IsRunning());
  EXPECT_EQ(ThreadsNamed("wq-test-order"), 0);
}

TEST(WorkQueueThreadTest, AResetQueueEndsItsThreadAndStartsAnotherWhenAsked)
{
  Recorder recorder;
  Common::WorkQueueThread<int> queue("wq-test-first", [&](int item) { recorder.Add(item); });
  // Started at once, it is there before any item.
  EXPECT_TRUE(ThreadNamedSoon("wq-test-first"));
  queue.Push(1);
  queue.Reset(
      "wq-test-second", [&](int item) { recorder.Add(item * 10); }, kWithFirstItem);
  EXPECT_EQ(recorder.items, std::vector<int>{1});
  EXPECT_EQ(ThreadsNamed("wq-test-first"), 0);
  EXPECT_EQ(ThreadsNamed("wq-test-second"), 0);
  queue.Push(2);
  queue.WaitForCompletion();
  EXPECT_EQ(recorder.items, (std::vector<int>{1, 20}));
  EXPECT_EQ(ThreadsNamed("wq-test-second"), 1);
}

TEST(WorkQueueThreadTest, WithoutAWorkerItemsWaitAndNoThreadStarts)
{
  Recorder recorder;
  Common::WorkQueueThread<int> queue;
  EXPECT_FALSE(queue.IsRunning());
  queue.Push(1);
  queue.WaitForCompletion();
  EXPECT_TRUE(recorder.items.empty());

  // A queue shut down without ever getting an item never had a thread.
  Common::WorkQueueThread<int> idle;
  idle.Reset(
      "wq-test-idle", [&](int item) { recorder.Add(item); }, kWithFirstItem);
  idle.Shutdown();
  idle.Push(3);
  idle.WaitForCompletion();
  EXPECT_TRUE(recorder.items.empty());
  EXPECT_EQ(ThreadsNamed("wq-test-idle"), 0);
}
