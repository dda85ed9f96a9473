#pragma once

#include <memory>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace DSP
{
// The audio DSP behind the DSP interface: its mailboxes, its bits of the control register and
// its time slices.
class DSPEmulator
{
public:
  virtual ~DSPEmulator() = default;

  virtual bool IsLLE() const = 0;
  virtual bool Initialize(bool wii, bool dsp_thread) = 0;
  virtual void Shutdown() = 0;
  virtual void DoState(PointerWrap& p) = 0;
  // Another thread holds the CPU thread still while the core runs.
  virtual void EnterPause() = 0;
  virtual void LeavePause() = 0;

  // cpu_mailbox: the mailbox from the CPU to the DSP, else the one from the DSP.
  virtual void WriteMailboxHigh(bool cpu_mailbox, u16 value) = 0;
  virtual void WriteMailboxLow(bool cpu_mailbox, u16 value) = 0;
  virtual u16 ReadMailboxHigh(bool cpu_mailbox) = 0;
  virtual u16 ReadMailboxLow(bool cpu_mailbox) = 0;
  virtual u16 ReadControlRegister() = 0;
  // Returns the control register after the write; the DSP interface keeps the bits it owns.
  virtual u16 WriteControlRegister(u16 value) = 0;
  virtual void Update(int cycles) = 0;
  virtual void StopThread() = 0;
  // CPU ticks between two calls of Update.
  virtual u32 UpdatePeriod() = 0;

protected:
  bool m_wii = false;
};

std::unique_ptr<DSPEmulator> CreateDSPEmulator(Core::System& system, bool hle);
} // namespace DSP
