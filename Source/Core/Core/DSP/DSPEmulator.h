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
  virtual void PauseAndLock(bool do_lock) = 0;

  // cpu_mailbox: the mailbox from the CPU to the DSP, else the one from the DSP.
  virtual void DSP_WriteMailBoxHigh(bool cpu_mailbox, u16 value) = 0;
  virtual void DSP_WriteMailBoxLow(bool cpu_mailbox, u16 value) = 0;
  virtual u16 DSP_ReadMailBoxHigh(bool cpu_mailbox) = 0;
  virtual u16 DSP_ReadMailBoxLow(bool cpu_mailbox) = 0;
  virtual u16 DSP_ReadControlRegister() = 0;
  // Returns the control register's DSP-owned bits after the write.
  virtual u16 DSP_WriteControlRegister(u16 value) = 0;
  virtual void DSP_Update(int cycles) = 0;
  virtual void DSP_StopSoundStream() = 0;
  // CPU cycles between two DSP slices.
  virtual u32 DSP_UpdateRate() = 0;
};

std::unique_ptr<DSPEmulator> CreateDSPEmulator(Core::System& system, bool hle);
} // namespace DSP
