#pragma once

// The thread on which the IP/Top device runs the requests that must block on the host (name
// lookups), and the road by which their answers return: finished requests wait in a FIFO until
// the device's update slot answers them on the CPU thread.

#include <deque>
#include <functional>
#include <mutex>

#include "Common/CommonTypes.h"
#include "Common/Thread/WorkQueueThread.h"

namespace IOS::HLE
{
class EmulationKernel;
struct Request;

class NetworkWorker
{
public:
  // Runs on the worker; it reads and writes guest memory itself (the guest waits for the
  // answer meanwhile) and gives the request's result.
  using Task = std::function<s32()>;

  // Starts the thread "Network Worker".
  explicit NetworkWorker(EmulationKernel& kernel);
  // Finishes the queued tasks; answers not yet given are dropped.
  ~NetworkWorker();
  NetworkWorker(const NetworkWorker&) = delete;
  NetworkWorker& operator=(const NetworkWorker&) = delete;

  // CPU thread: the request is answered with the task's result once it has run.
  void Queue(const Request& request, Task task);
  // CPU thread: answers every finished request, in the order they finished, without delay.
  void AnswerFinished();
  // Returns once every queued task has run.
  void WaitForIdle();

private:
  struct AsyncRequest
  {
    u32 request_address = 0;
    Task task;
  };
  struct AsyncReply
  {
    u32 request_address = 0;
    s32 result = 0;
  };

  void Run(AsyncRequest request);

  EmulationKernel& m_kernel;
  std::mutex m_reply_lock;
  std::deque<AsyncReply> m_replies;
  // Last, so that it stops before the replies it fills go.
  Common::WorkQueueThread<AsyncRequest> m_worker;
};
} // namespace IOS::HLE
