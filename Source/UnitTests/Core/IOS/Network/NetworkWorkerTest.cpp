// Requests run on the "Network Worker" and answered on the CPU thread, in order.

#include <pthread.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "../KernelFixture.h"
#include "Core/IOS/Network/NetworkWorker.h"

namespace
{
using namespace IOS::HLE;

class NetworkWorkerTest : public KernelFixture
{
protected:
  // An ioctl's block at the address.
  Request At(u32 block)
  {
    WriteRequest(block, IPC_CMD_IOCTL, 0, {6, 0, 0, 0, 0});
    return Request(Memory(), block);
  }

  // A reply replaces the command in the block's first word and puts the result in the next one, so
  // a block still holding its command is unanswered.
  bool Answered(u32 block) { return Memory().Read_U32(block) == IPC_REPLY; }
  s32 Result(u32 block) { return static_cast<s32>(Memory().Read_U32(block + 4)); }

  static constexpr u32 kFirst = 0x00100000;
  static constexpr u32 kSecond = 0x00100100;
};

TEST_F(NetworkWorkerTest, TasksRunOnTheWorkerAndAreAnsweredInOrderOnUpdate)
{
  NetworkWorker worker(Kernel());
  // Holds the first task on the worker until released, so the early AnswerFinished surely finds it
  // unfinished.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::string thread_name;

  worker.Queue(At(kFirst),
               [&]
               {
                 char name[16] = {};
                 // Linux thread names take at most 16 bytes with the NUL; "Network Worker" needs
                 // 15.
                 pthread_getname_np(pthread_self(), name, sizeof(name));
                 thread_name = name;
                 released.wait();
                 return 10;
               });
  worker.Queue(At(kSecond), [] { return -28; });
  worker.AnswerFinished();
  EXPECT_FALSE(Answered(kFirst)) << "answered before the task ran";

  release.set_value();
  // Waiting for idle also makes it sound to read thread_name, which the worker wrote. The tasks
  // are done by now, but guest memory must stay untouched until AnswerFinished runs.
  worker.WaitForIdle();
  EXPECT_FALSE(Answered(kFirst)) << "answered off the update slot";
  worker.AnswerFinished();
  EXPECT_EQ(thread_name, "Network Worker");
  ASSERT_TRUE(Answered(kFirst));
  ASSERT_TRUE(Answered(kSecond));
  EXPECT_EQ(Result(kFirst), 10);
  EXPECT_EQ(Result(kSecond), -28);
}
} // namespace
