#include "Core/HW/CPU.h"

#include <utility>

#include "Common/Config/Config.h"
#include "Core/Core.h"
#include "Core/PowerPC/GDBStub.h"
#include "Core/PowerPC/PowerPC.h"
#include "VideoCommon/Fifo/Fifo.h"

namespace CPU
{
CPUManager::CPUManager(PowerPC::PowerPCManager& power_pc, Fifo::FifoManager& fifo)
    : m_power_pc(power_pc), m_fifo(fifo)
{
}

CPUManager::~CPUManager() = default;

void CPUManager::Init(int cpu_core)
{
  m_power_pc.Init(static_cast<PowerPC::CPUCore>(cpu_core));
  m_state.store(State::Stepping, std::memory_order_release);
}

void CPUManager::Shutdown()
{
  Stop();
  m_power_pc.Shutdown();
}

void CPUManager::EnterSteppingLocked()
{
  if (GetState() != State::PowerDown)
    m_state.store(State::Stepping, std::memory_order_release);
}

void CPUManager::RunPendingJobsLocked(std::unique_lock<std::mutex>& state_lock)
{
  // A job queued while the lock is released for the config callbacks is run too: the caller
  // goes on to run the core, which would leave it waiting for the next state change.
  do
  {
    while (!m_pending_jobs.empty())
    {
      std::function<void()> job = std::move(m_pending_jobs.front());
      m_pending_jobs.pop_front();
      state_lock.unlock();
      job();
      job = nullptr;
      state_lock.lock();
    }
    state_lock.unlock();
    Config::RunPendingCPUThreadConfigCallbacks();
    state_lock.lock();
  } while (!m_pending_jobs.empty());
}

void CPUManager::RunAdjacentSystems(bool running)
{
  m_fifo.EmulatorState(running);
}

// An instruction breakpoint at pc would stop the core at once: execute that one instruction
// in the interpreter first.
void CPUManager::ExecuteSingleStepOverBreakpoint()
{
  PowerPC::PowerPCManager& power_pc = m_power_pc;
  if (!power_pc.GetBreakPoints().IsAddressBreakPoint(m_power_pc.GetPPCState().pc) &&
      power_pc.GetMemChecks().IsEmpty())
  {
    return;
  }
  // A pause that arrived meanwhile wins over the step.
  State expected = State::Running;
  if (!m_state.compare_exchange_strong(expected, State::Stepping))
    return;
  const PowerPC::CoreMode old_mode = power_pc.GetMode();
  power_pc.SetMode(PowerPC::CoreMode::Interpreter);
  power_pc.SingleStep();
  power_pc.SetMode(old_mode);
  expected = State::Stepping;
  m_state.compare_exchange_strong(expected, State::Running);
}

void CPUManager::Run()
{
  std::unique_lock state_lock(m_state_change_lock);
  while (GetState() != State::PowerDown)
  {
    m_state_cpu_cvar.wait(state_lock, [this] { return !m_state_paused_and_locked; });
    RunPendingJobsLocked(state_lock);

    switch (GetState())
    {
    case State::Running:
      m_state_cpu_thread_active = true;
      state_lock.unlock();
      ExecuteSingleStepOverBreakpoint();
      m_power_pc.RunCore();
      state_lock.lock();
      m_state_cpu_thread_active = false;
      m_state_cpu_idle_cvar.notify_all();
      break;

    case State::Stepping:
      if (GDBStub::IsActive() && GDBStub::HasControl())
      {
        // The debugger holds the CPU: serve it, then run the one step it asked for.
        state_lock.unlock();
        if (!GDBStub::JustConnected())
          GDBStub::SendSignal(5);
        GDBStub::ProcessCommands(true);
        if (GDBStub::HasControl() && GetState() == State::Stepping)
          m_power_pc.SingleStep();
        state_lock.lock();
        break;
      }
      // Every wake-up runs the queued jobs before the state is looked at again. Jobs queued
      // while the lock was released above are not left waiting for a wake-up.
      if (m_pending_jobs.empty())
        m_state_cpu_cvar.wait(state_lock);
      break;

    case State::PowerDown:
      break;
    }
  }
}

void CPUManager::Stop()
{
  std::unique_lock state_lock(m_state_change_lock);
  m_state.store(State::PowerDown, std::memory_order_release);
  m_state_cpu_cvar.notify_one();
  m_state_cpu_idle_cvar.wait(state_lock, [this] { return !m_state_cpu_thread_active; });
  RunAdjacentSystems(false);
}

void CPUManager::SetStepping(bool stepping)
{
  std::lock_guard stepping_lock(m_stepping_lock);
  std::unique_lock state_lock(m_state_change_lock);

  if (stepping)
  {
    EnterSteppingLocked();
    if (!Core::IsCPUThread())
      m_state_cpu_idle_cvar.wait(state_lock, [this] { return !m_state_cpu_thread_active; });
    RunAdjacentSystems(false);
  }
  else if (GetState() != State::PowerDown)
  {
    m_state.store(State::Running, std::memory_order_release);
    if (!Core::IsCPUThread())
      m_state_cpu_cvar.notify_one();
    RunAdjacentSystems(true);
  }
}

void CPUManager::Break()
{
  std::lock_guard state_lock(m_state_change_lock);
  if (m_state_paused_and_locked)
  {
    // The pauser's RestoreStateAndUnlock keeps the CPU stopped.
    m_state_system_request_stepping = true;
    return;
  }
  EnterSteppingLocked();
  RunAdjacentSystems(false);
}

void CPUManager::Continue()
{
  SetStepping(false);
}

bool CPUManager::PauseAndLock()
{
  m_stepping_lock.lock();

  bool was_running;
  {
    std::unique_lock state_lock(m_state_change_lock);
    m_state_paused_and_locked = true;
    was_running = GetState() == State::Running;
    EnterSteppingLocked();
    m_state_cpu_idle_cvar.wait(state_lock, [this] { return !m_state_cpu_thread_active; });
  }

  if (!Core::IsCPUThread())
  {
    m_have_fake_cpu_thread = true;
    Core::DeclareAsCPUThread();
  }
  return was_running;
}

void CPUManager::RestoreStateAndUnlock(bool unpause_on_unlock)
{
  if (m_have_fake_cpu_thread)
  {
    m_have_fake_cpu_thread = false;
    Core::UndeclareAsCPUThread();
  }

  {
    std::lock_guard state_lock(m_state_change_lock);
    if (m_state_system_request_stepping)
      m_state_system_request_stepping = false;
    else if (unpause_on_unlock && GetState() != State::PowerDown)
      m_state.store(State::Running, std::memory_order_release);
    m_state_paused_and_locked = false;
    m_state_cpu_cvar.notify_one();
    RunAdjacentSystems(GetState() == State::Running);
  }

  m_stepping_lock.unlock();
}

void CPUManager::AddCPUThreadJob(std::function<void()> function)
{
  std::lock_guard state_lock(m_state_change_lock);
  m_pending_jobs.push_back(std::move(function));
}
} // namespace CPU
