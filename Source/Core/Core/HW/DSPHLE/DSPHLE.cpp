/*
 * Routes mailbox and control register traffic between the guest and one native microcode object. A
 * mail written by the CPU goes straight to the current object's HandleMail, while answers wait in
 * the mail handler until the guest reads them. Writes to the control register can swap the object
 * for the boot ROM's or the init program. A second slot keeps a program that was set aside by an
 * upload, so that it can resume later with its state intact.
 */
#include "Core/HW/DSPHLE/DSPHLE.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/UCodes.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
// Update runs once per emulated millisecond.
constexpr u32 kUpdatesPerSecond = 1000;
// Both bits set, 0x0804. The init bit has to start as set, because WriteControlRegister acts on
// its change from 1 to 0.
constexpr u16 kControlAfterInitialize = DSPHLE::kControlInit | DSPHLE::kControlHalt;
// A polling guest gets the time base moving within this many cycles.
constexpr s64 kInitBusyPollCycles = 50;

u32 CRCOf(const std::unique_ptr<UCodeInterface>& ucode)
{
  return ucode ? ucode->GetUCodeCRC() : kNoUCodeCRC;
}
} // namespace

DSPHLE::DSPHLE(Core::System& system) : m_mail_handler(system.GetDSP()), m_system(system) {}

// Members go in reverse order: the mail handler, the last microcode, the current one.
DSPHLE::~DSPHLE() = default;

bool DSPHLE::Initialize(bool wii, bool)
{
  m_wii = wii;
  m_ucode.reset();
  m_last_ucode.reset();
  // Old mails must go before the boot ROM's program starts, since its Initialize queues the first
  // mail the guest will read.
  m_mail_handler.ClearQueue();
  m_ucode = UCodeFactory(kROMUCodeCRC, *this, m_wii);
  m_ucode->Initialize();
  m_control = kControlAfterInitialize;
  m_mail_handler.SetHaltedFlag(true);
  m_mailboxes = {};
  return true;
}

void DSPHLE::Shutdown()
{
  m_ucode.reset();
}

void DSPHLE::ReplaceUCode(u32 crc)
{
  m_mail_handler.ClearQueue();
  InstallUCode(crc);
}

void DSPHLE::ReplaceUCode(u32 crc, u32 parting_mail)
{
  m_mail_handler.ClearQueue();
  m_mail_handler.QueueMail(parting_mail, false);
  InstallUCode(crc);
}

void DSPHLE::InstallUCode(u32 crc)
{
  // The old object dies here, and it is often the caller, in the middle of its HandleMail. Such a
  // caller must return without touching its members. The set-aside program in m_last_ucode is left
  // alone.
  m_ucode.reset();
  m_ucode = UCodeFactory(crc, *this, m_wii);
  if (m_ucode)
    m_ucode->Initialize();
}

void DSPHLE::SwitchToUploadedUCode(u32 crc)
{
  m_mail_handler.ClearQueue();
  // With A running, an upload of B sets A aside. Uploading A again moves it back and destroys B,
  // and A is not initialized anew, so it queues no first mail here.
  if (m_last_ucode && m_last_ucode->GetUCodeCRC() == crc)
  {
    // Back to the program set aside before the side program, with its state.
    m_ucode = std::move(m_last_ucode);
    return;
  }
  // Only the first program is set aside. If B then uploads C, the slot still holds A, and B is
  // destroyed by the assignment below.
  if (!m_last_ucode)
    m_last_ucode = std::move(m_ucode);
  m_ucode = UCodeFactory(crc, *this, m_wii);
  if (m_ucode)
    m_ucode->Initialize();
}

void DSPHLE::Update(int)
{
  if (m_ucode)
    m_ucode->Update();
}

u32 DSPHLE::UpdatePeriod()
{
  return m_system.GetSystemTimers().GetTicksPerSecond() / kUpdatesPerSecond;
}

void DSPHLE::WriteMailboxHigh(bool cpu_mailbox, u16 value)
{
  if (!cpu_mailbox)
  {
    PanicAlertFmt("CPU can't write {:08x} to DSP mailbox", value);
    return;
  }
  // Storing the high half delivers nothing; the low half's write does. Writing 0xCDD1 here and
  // then 0x0001 low hands over 0xCDD10001.
  m_mailboxes.cpu_mailbox = (m_mailboxes.cpu_mailbox & 0xFFFF) | (u32{value} << 16);
}

void DSPHLE::WriteMailboxLow(bool cpu_mailbox, u16 value)
{
  if (!cpu_mailbox)
  {
    PanicAlertFmt("CPU can't write {:08x} to DSP mailbox", value);
    return;
  }
  m_mailboxes.cpu_mailbox = (m_mailboxes.cpu_mailbox & 0xFFFF0000) | value;
  DEBUG_LOG_FMT(DSPMAILS, "CPU writes {:08x}", m_mailboxes.cpu_mailbox);
  if (m_ucode)
    m_ucode->HandleMail(m_mailboxes.cpu_mailbox);
  // Dropping bit 31 after the handler has run tells a guest that polls the high half that its mail
  // was taken.
  m_mailboxes.cpu_mailbox &= ~MailHandler::kNewMail;
}

u16 DSPHLE::ReadMailboxHigh(bool cpu_mailbox)
{
  if (cpu_mailbox)
    return static_cast<u16>(m_mailboxes.cpu_mailbox >> 16);
  return m_mail_handler.ReadMailboxHigh();
}

u16 DSPHLE::ReadMailboxLow(bool cpu_mailbox)
{
  if (cpu_mailbox)
    return static_cast<u16>(m_mailboxes.cpu_mailbox);
  return m_mail_handler.ReadMailboxLow();
}

u16 DSPHLE::WriteControlRegister(u16 value)
{
  if (((m_control ^ value) & kControlHalt) != 0)
  {
    INFO_LOG_FMT(DSPHLE, "DSP_CONTROL halt bit changed: {:04x} -> {:04x}", m_control, value);
    m_mail_handler.SetHaltedFlag((value & kControlHalt) != 0);
  }
  if ((value & kControlReset) != 0)
  {
    ReplaceUCode(kROMUCodeCRC);
    value &= static_cast<u16>(~kControlReset);
  }
  // Only the change from 1 to 0 counts. A write that also carries the reset bit has installed the
  // boot ROM's program just above, and the init program then takes its place.
  if ((m_control & kControlInit) != 0 && (value & kControlInit) == 0)
  {
    ReplaceUCode(kINITUCodeCRC);
    m_control_reg_init_code_clear_time =
        m_system.GetSystemTimers().GetFakeTimeBase() + kInitBusyTicks;
    value |= kControlInitBusy;
  }
  m_control = value;
  return m_control;
}

u16 DSPHLE::ReadControlRegister()
{
  // No event ends the busy time; the bit falls at the first read at or after the stored time.
  if ((m_control & kControlInitBusy) != 0)
  {
    if (m_system.GetSystemTimers().GetFakeTimeBase() < m_control_reg_init_code_clear_time)
      m_system.GetCoreTiming().ForceExceptionCheck(kInitBusyPollCycles);
    else
      m_control &= static_cast<u16>(~kControlInitBusy);
  }
  return m_control;
}

void DSPHLE::DoState(PointerWrap& p)
{
  bool is_hle = true;
  p.Do(is_hle);
  if (!is_hle && p.IsReadMode())
  {
    constexpr char message[] =
        "State is incompatible with current DSP engine. Aborting load state.";
    NOTICE_LOG_FMT(DSPHLE, "{}", message);
    Core::DisplayMessage(message, 3000);
    p.SetMeasureMode();
    return;
  }

  p.Do(m_control);
  p.Do(m_control_reg_init_code_clear_time);
  p.DoPOD(m_mailboxes);

  u32 ucode_crc = CRCOf(m_ucode);
  u32 last_ucode_crc = CRCOf(m_last_ucode);
  p.Do(ucode_crc);
  p.Do(last_ucode_crc);

  // An object of the saved kind that is already in place takes the saved state over.
  std::unique_ptr<UCodeInterface> ucode;
  std::unique_ptr<UCodeInterface> last_ucode;
  if (p.IsReadMode())
  {
    // A new object is built but not initialized, so it queues no mail. kNoUCodeCRC gives null on
    // either path.
    ucode =
        ucode_crc == CRCOf(m_ucode) ? std::move(m_ucode) : UCodeFactory(ucode_crc, *this, m_wii);
    last_ucode = last_ucode_crc == CRCOf(m_last_ucode) ? std::move(m_last_ucode)
                                                       : UCodeFactory(last_ucode_crc, *this, m_wii);
  }
  else
  {
    ucode = std::move(m_ucode);
    last_ucode = std::move(m_last_ucode);
  }
  if (ucode)
    ucode->DoState(p);
  if (last_ucode)
    last_ucode->DoState(p);
  m_ucode = std::move(ucode);
  m_last_ucode = std::move(last_ucode);

  // The queue is loaded after the objects are in place, replacing whatever it held.
  m_mail_handler.DoState(p);
}
} // namespace DSP::HLE
