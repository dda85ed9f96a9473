#include "Core/HW/DSPHLE/DSPHLE.h"

#include "Common/ChunkFile.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
constexpr u16 kRes = 0x0001;
constexpr u16 kPIInt = 0x0002;
constexpr u16 kHalt = 0x0004;
// The DSP runs a slice per emulated millisecond.
constexpr u32 kSlicesPerSecond = 1000;
} // namespace

DSPHLE::DSPHLE(Core::System& system) : m_system(system) {}

bool DSPHLE::Initialize(bool, bool)
{
  Reset();
  return true;
}

void DSPHLE::Reset()
{
  m_mail_from_cpu_high = m_mail_from_cpu_low = 0;
  m_mail_to_cpu_high = m_mail_to_cpu_low = 0;
  m_halted = true;
}

void DSPHLE::Shutdown() {}

void DSPHLE::DoState(PointerWrap& p)
{
  p.Do(m_mail_from_cpu_high);
  p.Do(m_mail_from_cpu_low);
  p.Do(m_mail_to_cpu_high);
  p.Do(m_mail_to_cpu_low);
  p.Do(m_control);
  p.Do(m_halted);
}

void DSPHLE::PauseAndLock(bool) {}

void DSPHLE::DSP_WriteMailBoxHigh(bool cpu_mailbox, u16 value)
{
  // The CPU writes only its own mailbox; a new mail is pending once its high half is written.
  if (cpu_mailbox)
    m_mail_from_cpu_high = static_cast<u16>(value | kMailPending);
}

void DSPHLE::DSP_WriteMailBoxLow(bool cpu_mailbox, u16 value)
{
  if (cpu_mailbox)
    m_mail_from_cpu_low = value;
}

u16 DSPHLE::DSP_ReadMailBoxHigh(bool cpu_mailbox)
{
  return cpu_mailbox ? m_mail_from_cpu_high : m_mail_to_cpu_high;
}

u16 DSPHLE::DSP_ReadMailBoxLow(bool cpu_mailbox)
{
  if (cpu_mailbox)
    return m_mail_from_cpu_low;
  // Reading the low half takes the mail.
  const u16 low = m_mail_to_cpu_low;
  m_mail_to_cpu_high &= static_cast<u16>(~kMailPending);
  return low;
}

u16 DSPHLE::DSP_ReadControlRegister()
{
  return static_cast<u16>((m_control & kPIInt) | (m_halted ? kHalt : 0));
}

u16 DSPHLE::DSP_WriteControlRegister(u16 value)
{
  if ((value & kRes) != 0)
    Reset();
  m_halted = (value & kHalt) != 0;
  // An interrupt request to the DSP is taken at once.
  m_control = 0;
  return DSP_ReadControlRegister();
}

void DSPHLE::DSP_Update(int) {}

void DSPHLE::DSP_StopSoundStream() {}

u32 DSPHLE::DSP_UpdateRate()
{
  return m_system.GetSystemTimers().GetTicksPerSecond() / kSlicesPerSecond;
}

void DSPHLE::SendMail(u32 mail)
{
  m_mail_to_cpu_high = static_cast<u16>((mail >> 16) | kMailPending);
  m_mail_to_cpu_low = static_cast<u16>(mail);
}

u32 DSPHLE::ReadMailFromCPU()
{
  const u32 mail =
      (u32{static_cast<u16>(m_mail_from_cpu_high & ~kMailPending)} << 16) | m_mail_from_cpu_low;
  m_mail_from_cpu_high &= static_cast<u16>(~kMailPending);
  return mail;
}
} // namespace DSP::HLE
