#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "Common/Thread/Thread.h"

namespace
{
// The name the host reports for a thread that named itself `name`.
std::string NameSeenByHost(const char* name)
{
  std::string seen;
  std::thread thread(
      [&]
      {
        Common::SetCurrentThreadName(name);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        seen = buffer;
      });
  thread.join();
  return seen;
}
} // namespace

TEST(ThreadTest, NamesAreCutToWhatTheHostKeeps)
{
  struct Case
  {
    const char* name;
    const char* seen;
  };
  // "\xc3\xa9" is one two-byte character straddling the 15-byte limit in the last case.
  const Case cases[] = {
      {"CPU thread", "CPU thread"},
      {"123456789012345", "123456789012345"},
      {"Emulated CPU thread", "Emulated CPU th"},
      {"12345678901234\xc3\xa9", "12345678901234"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameSeenByHost(c.name), c.seen) << c.name;
}

TEST(ThreadTest, IdsAreTheHostsThreadIds)
{
  EXPECT_EQ(Common::CurrentThreadId(), static_cast<u32>(gettid()));
  u32 other = 0;
  std::thread thread([&] { other = Common::CurrentThreadId(); });
  thread.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, Common::CurrentThreadId());
}

// A thread pinned to one processor must size its work for one, not for the machine: thread pools
// sized from the machine's count oversubscribe a process run under taskset or in a container.
TEST(ThreadTest, TheUsableProcessorCountFollowsTheAffinity)
{
  int pinned_count = 0;
  int whole_count = 0;
  std::thread thread(
      [&]
      {
        cpu_set_t whole;
        ASSERT_EQ(sched_getaffinity(0, sizeof(whole), &whole), 0);
        whole_count = Common::UsableProcessorCount();
        int first = 0;
        while (!CPU_ISSET(first, &whole))
          ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        pinned_count = Common::UsableProcessorCount();
      });
  thread.join();
  EXPECT_EQ(pinned_count, 1);
  EXPECT_GE(whole_count, 1);
  EXPECT_LE(whole_count, static_cast<int>(std::thread::hardware_concurrency()));
}
