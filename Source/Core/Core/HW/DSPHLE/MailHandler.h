#pragma once

#include <deque>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace DSP
{
class DSPManager;
}

namespace DSP::HLE
{
// The DSP-to-CPU direction of the mailboxes under the HLE: the mails the microcodes answer with
// wait here until the guest reads them.
class MailHandler
{
public:
  // Bit 31 of a mail: set while the mail is unread.
  static constexpr u32 kNewMail = 0x80000000;

  explicit MailHandler(DSPManager& dsp);

  void QueueMail(u32 mail, bool interrupt, int cycles_into_future = 0);
  void ClearQueue();
  bool HasQueuedMail() const { return !m_pending_mails.empty(); }
  void SetHaltedFlag(bool halted) { m_halted = halted; }

  u16 ReadMailboxHigh();
  u16 ReadMailboxLow();

  void DoState(PointerWrap& p);

private:
  struct PendingMail
  {
    u32 mail;
    bool interrupt;
  };

  std::deque<PendingMail> m_pending_mails;
  u32 m_last_mail = 0;
  bool m_halted = false;
  DSPManager& m_dsp;
};
} // namespace DSP::HLE
