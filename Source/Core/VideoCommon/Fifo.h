#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Core
{
class System;
}

namespace Fifo
{
// The GPU side of the command FIFO. This form keeps the flags the CPU side drives; the GPU
// loop that reads them joins with the video backend.
class FifoManager
{
public:
  explicit FifoManager(Core::System& system);
  FifoManager(const FifoManager&) = delete;
  FifoManager& operator=(const FifoManager&) = delete;

  // Called by the CPU manager whenever the emulated CPU starts or stops running.
  void EmulatorState(bool running);
  bool IsEmulatorRunning() const { return m_emu_running_state.load(std::memory_order_acquire); }

  // The periodic permission for the GPU loop to sleep while idle.
  void GpuMaySleep();
  bool IsGpuSleepAllowed() const { return m_gpu_may_sleep.load(std::memory_order_acquire); }

  // The video thread's loop in dual-core mode; returns after ExitGpuLoop. The command
  // processor that it will drive does not read commands yet, so the loop only waits.
  void RunGpuLoop();
  void ExitGpuLoop();

private:
  std::atomic<bool> m_emu_running_state{false};
  std::atomic<bool> m_gpu_may_sleep{false};
  std::mutex m_gpu_loop_mutex;
  std::condition_variable m_gpu_loop_wake;
  bool m_gpu_loop_exit = false;
  Core::System& m_system;
};
} // namespace Fifo
