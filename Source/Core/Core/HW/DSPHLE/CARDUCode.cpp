/*
 * Greets the guest with one ready mail, then answers the first mail it gets, whatever its value,
 * with a done mail and hands the DSP back to the boot ROM's program. Until then each update asks
 * for the DSP interrupt again for as long as a mail lies unread.
 */
#include "Core/HW/DSPHLE/CARDUCode.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kCARDUnlock = 0xFF000000;
constexpr u32 kCARDDone = 0xDCD10003;
} // namespace

void RaiseInterruptWhileMailWaits(DSPHLE& dsphle)
{
  if (dsphle.AccessMailHandler().HasQueuedMail())
    dsphle.GetSystem().GetDSP().ScheduleDSPInterrupt(INT_DSP, 0);
}

CARDUCode::CARDUCode(DSPHLE& dsphle, u32 crc) : UCodeInterface(dsphle, crc)
{
  INFO_LOG_FMT(DSPHLE, "CARDUCode - initialized");
}

void CARDUCode::Initialize()
{
  m_mail_handler.QueueMail(0xDCD10000, false);
}

void CARDUCode::Update()
{
  RaiseInterruptWhileMailWaits(m_dsphle);
}

void CARDUCode::HandleMail(u32 mail)
{
  // A wrong command is only logged; the answer and the switch still follow.
  if (mail != kCARDUnlock)
    WARN_LOG_FMT(DSPHLE, "CARDUCode - unknown command: {:x}", mail);
  // The answer must survive the switch, which empties the queue. Replaces this object.
  m_dsphle.ReplaceUCode(kROMUCodeCRC, kCARDDone);
}

void CARDUCode::DoState(PointerWrap& p)
{
  DoBaseState(p);
  p.Do(m_state);
}
} // namespace DSP::HLE
