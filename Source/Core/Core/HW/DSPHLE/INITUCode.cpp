/*
 * Queues a single ready mail, without an interrupt, when it is put in place, and has no other
 * behaviour.
 */
#include "Core/HW/DSPHLE/INITUCode.h"

#include "Common/Logging/Log.h"
#include "Core/HW/DSPHLE/MailHandler.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kINITReady = 0x80544348;
}

INITUCode::INITUCode(DSPHLE& dsphle, u32 crc) : UCodeInterface(dsphle, crc)
{
  INFO_LOG_FMT(DSPHLE, "INITUCode - initialized");
}

void INITUCode::Initialize()
{
  m_mail_handler.QueueMail(kINITReady, false);
}
} // namespace DSP::HLE
