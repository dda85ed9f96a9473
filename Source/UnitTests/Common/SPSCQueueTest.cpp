#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "Common/Thread/SPSCQueue.h"

namespace
{
TEST(SPSCQueue, KeepsOrderAndCountOnOneThread)
{
  Common::SPSCQueue<std::string> queue;
  EXPECT_TRUE(queue.Empty());
  queue.Push(std::string("a"));
  queue.Push(std::string("b"));
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.Front(), "a");
  queue.Pop();
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.Front(), "b");
  queue.Pop();
  EXPECT_TRUE(queue.Empty());
}

// Values still queued are destroyed with the queue (a leak shows under the sanitizers).
TEST(SPSCQueue, ClearAndDestructorFreeQueuedValues)
{
  auto counted = std::make_shared<int>(0);
  {
    Common::SPSCQueue<std::shared_ptr<int>> queue;
    for (int i = 0; i < 3; ++i)
      queue.Push(counted);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(counted.use_count(), 1);
    queue.Push(counted);
    queue.Push(counted);
  }
  EXPECT_EQ(counted.use_count(), 1);
}

// One producer and one consumer at full speed; under the thread sanitizer a missing
// happens-before between Push's write of the value and the consumer's read is reported.
TEST(SPSCQueue, OneProducerOneConsumerSeeEveryValueInOrder)
{
  constexpr int kCount = 200000;
  Common::SPSCQueue<std::unique_ptr<int>> queue;
  std::thread producer(
      [&]
      {
        for (int i = 0; i < kCount; ++i)
          queue.Push(std::make_unique<int>(i));
      });
  int expected = 0;
  while (expected < kCount)
  {
    if (queue.Empty())
    {
      std::this_thread::yield();
      continue;
    }
    const std::unique_ptr<int> value = std::move(queue.Front());
    queue.Pop();
    if (*value != expected)
      break;
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kCount);
  EXPECT_TRUE(queue.Empty());
}
} // namespace
