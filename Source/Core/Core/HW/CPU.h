#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "Common/CommonTypes.h"

namespace Fifo
{
class FifoManager;
}
namespace PowerPC
{
class PowerPCManager;
}

namespace CPU
{
enum class State : u32
{
  Running = 0,
  Stepping = 2,
  PowerDown = 3,
};

// The emulated CPU's run-state machine and the body of the CPU thread. Other threads pause,
// resume and stop it, or park it with PauseAndLock while they touch guest state.
class CPUManager
{
public:
  // The thread runs the processor's core and tells the GPU FIFO when the emulation runs.
  CPUManager(PowerPC::PowerPCManager& power_pc, Fifo::FifoManager& fifo);
  CPUManager(const CPUManager&) = delete;
  CPUManager& operator=(const CPUManager&) = delete;
  ~CPUManager();

  // Initialises the PowerPC manager with the core numbered cpu_core; leaves the CPU stepping.
  void Init(int cpu_core);
  void Shutdown();

  // The CPU thread's loop; returns at PowerDown.
  void Run();
  void Stop();
  void SetStepping(bool stepping);
  // Requests stepping without waiting; safe on the CPU thread itself.
  void Break();
  void Continue();

  State GetState() const { return m_state.load(std::memory_order_acquire); }
  // For generated code, which reads the state word at every slice end.
  const std::atomic<State>* GetStatePtr() const { return &m_state; }
  bool IsStepping() const { return GetState() == State::Stepping; }

  // Parks the CPU thread until RestoreStateAndUnlock; true when the CPU was running.
  bool PauseAndLock();
  void RestoreStateAndUnlock(bool unpause_on_unlock);

  // Runs at the CPU thread's next pass through its loop.
  void AddCPUThreadJob(std::function<void()> function);

private:
  // Caller holds m_state_change_lock.
  void EnterSteppingLocked();
  void RunPendingJobsLocked(std::unique_lock<std::mutex>& state_lock);
  void RunAdjacentSystems(bool running);
  void ExecuteSingleStepOverBreakpoint();

  std::atomic<State> m_state{State::PowerDown};
  std::mutex m_stepping_lock;
  bool m_have_fake_cpu_thread = false;
  std::mutex m_state_change_lock;
  std::condition_variable m_state_cpu_idle_cvar;
  std::condition_variable m_state_cpu_cvar;
  bool m_state_cpu_thread_active = false;
  bool m_state_paused_and_locked = false;
  bool m_state_system_request_stepping = false;
  std::deque<std::function<void()>> m_pending_jobs;
  PowerPC::PowerPCManager& m_power_pc;
  Fifo::FifoManager& m_fifo;
};
} // namespace CPU
