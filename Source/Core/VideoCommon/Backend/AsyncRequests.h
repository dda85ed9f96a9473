#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "Common/CommonTypes.h"

namespace Fifo
{
class FifoManager;

// Work the CPU thread hands to the GPU thread: one producer (the CPU thread), one consumer
// (the GPU thread), lock-free. In pass-through mode (no GPU thread) requests run at once.
class AsyncRequests
{
public:
  struct Event
  {
    virtual ~Event() = default;
    virtual void operator()() = 0;
  };

  AsyncRequests();
  ~AsyncRequests();
  AsyncRequests(const AsyncRequests&) = delete;
  AsyncRequests& operator=(const AsyncRequests&) = delete;

  static AsyncRequests& GetInstance();

  template <typename F> void PushEvent(F&& callable)
  {
    PushEvent(std::unique_ptr<Event>(
        std::make_unique<FunctionEvent<std::decay_t<F>>>(std::forward<F>(callable))));
  }
  void PushEvent(std::unique_ptr<Event> event);

  // Runs the callable on the GPU thread and returns its result; exceptions reach the caller.
  template <typename F> auto PushBlockingEvent(F&& callable) -> std::invoke_result_t<F>
  {
    using Result = std::invoke_result_t<F>;
    if (m_passthrough.load(std::memory_order_relaxed))
      return callable();
    std::packaged_task<Result()> task(std::forward<F>(callable));
    std::future<Result> result = task.get_future();
    PushEvent([task = std::move(task)]() mutable { task(); });
    return result.get();
  }

  // GPU thread: runs every queued request in order.
  void PullEvents();
  void WaitForEmptyQueue();
  // The FIFO whose GPU loop a queued request wakes; set by the console's FIFO manager
  // for its lifetime.
  void SetGpuFifo(FifoManager* fifo) { m_gpu_fifo.store(fifo, std::memory_order_release); }
  void SetPassthrough(bool enable) { m_passthrough.store(enable, std::memory_order_relaxed); }
  bool IsPassthrough() const { return m_passthrough.load(std::memory_order_relaxed); }
  u64 GetQueueSize() const { return m_count.load(std::memory_order_acquire); }

private:
  template <typename F> struct FunctionEvent final : Event
  {
    explicit FunctionEvent(F f) : function(std::move(f)) {}
    void operator()() override { function(); }
    F function;
  };

  struct Node
  {
    std::unique_ptr<Event> event;
    std::atomic<Node*> next{nullptr};
  };

  Node* m_head; // consumer side
  Node* m_tail; // producer side, always an empty node
  std::atomic<u64> m_count{0};
  std::atomic<bool> m_passthrough{true};
  std::atomic<FifoManager*> m_gpu_fifo{nullptr};
};
} // namespace Fifo
