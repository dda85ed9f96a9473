/*
 * Pauses and locks the core on construction and restores its earlier run state on destruction,
 * except on the CPU thread.
 */
#include "Core/CPUThreadGuard.h"

#include "Core/Core.h"

namespace Core
{
CPUThreadGuard::CPUThreadGuard(System& system) : m_system(system), m_was_cpu_thread(IsCPUThread())
{
  if (!m_was_cpu_thread)
    m_was_unpaused = PauseAndLock(m_system);
}

CPUThreadGuard::~CPUThreadGuard()
{
  if (!m_was_cpu_thread)
    RestoreAndUnlock(m_system, m_was_unpaused);
}
} // namespace Core
