#include "Core/CPUThreadGuard.h"

#include "Core/Core.h"
#include "Core/HW/CPU.h"
#include "Core/System.h"

namespace Core
{
CPUThreadGuard::CPUThreadGuard(System& system) : m_system(system), m_was_cpu_thread(IsCPUThread())
{
  if (!m_was_cpu_thread)
    m_was_unpaused = m_system.GetCPU().PauseAndLock();
}

CPUThreadGuard::~CPUThreadGuard()
{
  if (!m_was_cpu_thread)
    m_system.GetCPU().RestoreStateAndUnlock(m_was_unpaused);
}
} // namespace Core
