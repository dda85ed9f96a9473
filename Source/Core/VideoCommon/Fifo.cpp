#include "VideoCommon/Fifo.h"

namespace Fifo
{
FifoManager::FifoManager(Core::System& system) : m_system(system) {}

void FifoManager::EmulatorState(bool running)
{
  m_emu_running_state.store(running, std::memory_order_release);
}

void FifoManager::GpuMaySleep()
{
  m_gpu_may_sleep.store(true, std::memory_order_release);
}
} // namespace Fifo
