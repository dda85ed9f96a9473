#pragma once

namespace Core
{
class System;

// Proof that the holder may touch guest state. Off the CPU thread it holds the core's
// state-change lock and keeps the CPU, the DSP and the GPU FIFO parked for its lifetime; on
// the CPU thread itself it does nothing.
class CPUThreadGuard
{
public:
  explicit CPUThreadGuard(System& system);
  ~CPUThreadGuard();
  CPUThreadGuard(const CPUThreadGuard&) = delete;
  CPUThreadGuard& operator=(const CPUThreadGuard&) = delete;

  System& GetSystem() const { return m_system; }

private:
  System& m_system;
  bool m_was_cpu_thread;
  bool m_was_unpaused = false;
};
} // namespace Core
