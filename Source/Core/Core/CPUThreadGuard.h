#pragma once

namespace Core
{
class System;

// Keeps the emulated CPU parked while the holder touches guest state. On the CPU thread itself
// it does nothing.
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
