#pragma once

#include "Common/CommonTypes.h"
#include "Core/DSP/DSPEmulator.h"

namespace DSP::HLE
{
// The high-level DSP. It holds the two mailboxes and the DSP's control bits; the microcodes
// that read the CPU's mail and answer it plug in here.
class DSPHLE final : public DSPEmulator
{
public:
  // Set in a mailbox's high half while its mail is unread.
  static constexpr u16 kMailPending = 0x8000;

  explicit DSPHLE(Core::System& system);

  bool IsLLE() const override { return false; }
  bool Initialize(bool wii, bool dsp_thread) override;
  void Shutdown() override;
  void DoState(PointerWrap& p) override;
  void PauseAndLock(bool do_lock) override;

  void DSP_WriteMailBoxHigh(bool cpu_mailbox, u16 value) override;
  void DSP_WriteMailBoxLow(bool cpu_mailbox, u16 value) override;
  u16 DSP_ReadMailBoxHigh(bool cpu_mailbox) override;
  u16 DSP_ReadMailBoxLow(bool cpu_mailbox) override;
  u16 DSP_ReadControlRegister() override;
  u16 DSP_WriteControlRegister(u16 value) override;
  void DSP_Update(int cycles) override;
  void DSP_StopSoundStream() override;
  u32 DSP_UpdateRate() override;

  // The DSP side of the mailboxes, for the microcodes.
  void SendMail(u32 mail);
  bool HasMailFromCPU() const { return (m_mail_from_cpu_high & kMailPending) != 0; }
  u32 ReadMailFromCPU();

private:
  void Reset();

  Core::System& m_system;
  u16 m_mail_from_cpu_high = 0;
  u16 m_mail_from_cpu_low = 0;
  u16 m_mail_to_cpu_high = 0;
  u16 m_mail_to_cpu_low = 0;
  // RES, PIINT and HALT as the DSP reports them.
  u16 m_control = 0;
  bool m_halted = true;
};
} // namespace DSP::HLE
