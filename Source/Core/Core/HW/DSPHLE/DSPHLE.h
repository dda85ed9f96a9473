#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/HW/DSPHLE/MailHandler.h"

namespace DSP::HLE
{
class UCodeInterface;

// The high-level DSP: it runs no DSP code. It holds the mailbox to the DSP and the DSP's control
// bits, hands every mail to the current microcode object and serves that object's answers.
class DSPHLE final : public DSPEmulator
{
public:
  // Control register bits the HLE gives meaning to.
  static constexpr u16 kControlReset = 0x0001;
  static constexpr u16 kControlHalt = 0x0004;
  static constexpr u16 kControlInitBusy = 0x0400;
  static constexpr u16 kControlInit = 0x0800;
  // Time-base ticks the DSP stays busy after its init sequence.
  static constexpr u64 kInitBusyTicks = 130;

  explicit DSPHLE(Core::System& system);
  ~DSPHLE() override;

  bool IsLLE() const override { return false; }
  bool Initialize(bool wii, bool dsp_thread) override;
  void Shutdown() override;
  void DoState(PointerWrap& p) override;
  void EnterPause() override {}
  void LeavePause() override {}

  void WriteMailboxHigh(bool cpu_mailbox, u16 value) override;
  void WriteMailboxLow(bool cpu_mailbox, u16 value) override;
  u16 ReadMailboxHigh(bool cpu_mailbox) override;
  u16 ReadMailboxLow(bool cpu_mailbox) override;
  u16 ReadControlRegister() override;
  u16 WriteControlRegister(u16 value) override;
  void Update(int cycles) override;
  void StopThread() override {}
  u32 UpdatePeriod() override;

  void ReplaceUCode(u32 crc);
  // The same, with a last mail of the old microcode queued ahead of the new one's first.
  void ReplaceUCode(u32 crc, u32 parting_mail);
  void SwitchToUploadedUCode(u32 crc);

  Core::System& GetSystem() const { return m_system; }
  MailHandler& AccessMailHandler() { return m_mail_handler; }
  bool IsWii() const { return m_wii; }
  // For inspection: the current and the set-aside microcode, or null.
  UCodeInterface* GetUCode() const { return m_ucode.get(); }
  UCodeInterface* GetLastUCode() const { return m_last_ucode.get(); }

private:
  void InstallUCode(u32 crc);

  struct MailboxState
  {
    u32 cpu_mailbox = 0;
    u32 dsp_mailbox = 0;
  };
  static_assert(sizeof(MailboxState) == 8);

  MailboxState m_mailboxes;
  std::unique_ptr<UCodeInterface> m_ucode;
  std::unique_ptr<UCodeInterface> m_last_ucode;
  u16 m_control = 0;
  u64 m_control_reg_init_code_clear_time = 0;
  MailHandler m_mail_handler;
  Core::System& m_system;
};
} // namespace DSP::HLE
