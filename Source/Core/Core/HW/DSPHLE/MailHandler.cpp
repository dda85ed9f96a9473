/*
 * Keeps the answers of the microcodes in order and feeds them to the guest as two 16-bit reads.
 * Reading the high half only looks at the oldest mail; reading the low half takes it off the
 * queue, so the guest must read high before low. While the DSP is halted, reads repeat the last
 * mail and the queue stands still.
 */
#include "Core/HW/DSPHLE/MailHandler.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/DSP.h"

namespace DSP::HLE
{
MailHandler::MailHandler(DSPManager& dsp) : m_dsp(dsp) {}

void MailHandler::QueueMail(u32 mail, bool interrupt, int cycles_into_future)
{
  if (interrupt)
  {
    // With mails waiting, the interrupt comes when the guest takes the oldest one.
    if (m_pending_mails.empty())
      m_dsp.ScheduleDSPInterrupt(INT_DSP, cycles_into_future);
    else
      m_pending_mails.front().interrupt = true;
  }
  // The new mail itself carries no interrupt; a later call may set the flag once it is the oldest.
  m_pending_mails.push_back({mail, false});
  DEBUG_LOG_FMT(DSPMAILS, "DSP writes {:08x}", mail);
}

void MailHandler::ClearQueue()
{
  m_pending_mails.clear();
}

u16 MailHandler::ReadMailboxHigh()
{
  if (!m_halted && !m_pending_mails.empty())
    m_last_mail = m_pending_mails.front().mail;
  return static_cast<u16>(m_last_mail >> 16);
}

u16 MailHandler::ReadMailboxLow()
{
  if (!m_halted && !m_pending_mails.empty())
  {
    const PendingMail taken = m_pending_mails.front();
    m_pending_mails.pop_front();
    m_last_mail = taken.mail;
    if (taken.interrupt)
      m_dsp.ScheduleDSPInterrupt(INT_DSP, 0);
  }
  const u16 low = static_cast<u16>(m_last_mail);
  // With bit 31 gone, a high read on an empty queue shows the old mail as already read.
  m_last_mail &= ~kNewMail;
  return low;
}

void MailHandler::DoState(PointerWrap& p)
{
  u32 count = static_cast<u32>(m_pending_mails.size());
  p.Do(count);
  if (p.IsReadMode())
  {
    m_pending_mails.clear();
    // A damaged count must not grow the queue past what the stream holds (5 bytes a mail).
    for (u32 i = 0; i < count && p.BytesLeft() >= 5; ++i)
    {
      PendingMail mail{};
      p.Do(mail.mail);
      p.Do(mail.interrupt);
      m_pending_mails.push_back(mail);
    }
  }
  else
  {
    for (PendingMail& mail : m_pending_mails)
    {
      p.Do(mail.mail);
      p.Do(mail.interrupt);
    }
  }
  p.Do(m_last_mail);
  p.Do(m_halted);
}
} // namespace DSP::HLE
