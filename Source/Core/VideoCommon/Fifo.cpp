/*
 * Keeps the running and sleep flags, and parks the GPU thread until ExitGpuLoop is called.
 */
#include "VideoCommon/Fifo.h"

namespace Fifo
{
FifoManager::FifoManager(Core::System& system) : m_system(system) {}

void FifoManager::EmulatorState(bool running)
{
  m_emu_running_state.store(running, std::memory_order_release);
  std::lock_guard lock(m_gpu_loop_mutex);
  m_gpu_loop_wake.notify_all();
}

void FifoManager::RunGpuLoop()
{
  std::unique_lock lock(m_gpu_loop_mutex);
  // The flag also catches an exit requested before the wait began; EmulatorState's wakeup alone
  // does not end it. Clearing it afterwards allows another run.
  m_gpu_loop_wake.wait(lock, [this] { return m_gpu_loop_exit; });
  m_gpu_loop_exit = false;
}

void FifoManager::ExitGpuLoop()
{
  std::lock_guard lock(m_gpu_loop_mutex);
  m_gpu_loop_exit = true;
  m_gpu_loop_wake.notify_all();
}

void FifoManager::GpuMaySleep()
{
  m_gpu_may_sleep.store(true, std::memory_order_release);
}
} // namespace Fifo
