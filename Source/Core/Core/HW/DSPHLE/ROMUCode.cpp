/*
 * Collects the parameters of a program from pairs of mails, the first naming a parameter and the
 * second giving its value. The start vector comes last: it hashes the code in guest memory and
 * switches to the microcode chosen by that hash.
 */
#include "Core/HW/DSPHLE/ROMUCode.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/MailHandler.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kROMReady = 0x8071FEED;
constexpr u16 kParameterPrefix = 0x80F3;
constexpr u32 kEcho = 0xFEEE0000;
constexpr u32 kSourceAddress = 0x80F3A001;
constexpr u32 kLength = 0x80F3A002;
constexpr u32 kDMEMLength = 0x80F3B002;
constexpr u32 kDestination = 0x80F3C002;
constexpr u32 kStartVector = 0x80F3D001;
} // namespace

ROMUCode::ROMUCode(DSPHLE& dsphle, u32 crc) : UCodeInterface(dsphle, crc)
{
  INFO_LOG_FMT(DSPHLE, "UCode_Rom - initialized");
}

void ROMUCode::Initialize()
{
  m_mail_handler.QueueMail(kROMReady, false);
}

void ROMUCode::HandleMail(u32 mail)
{
  // Zero means that no value is awaited. It cannot clash with a stored name, as those begin with
  // 0x80F3.
  if (m_next_parameter == 0)
  {
    // Anything else is echoed with its low half: 0x12345678 is answered with 0xFEEE5678.
    if ((mail >> 16) == kParameterPrefix)
      m_next_parameter = mail;
    else
      m_mail_handler.QueueMail(kEcho | (mail & 0xFFFF), false);
    return;
  }

  const u32 parameter = m_next_parameter;
  // Cleared before the switch, so an unknown parameter also uses up its value mail and the pairs
  // stay in step.
  m_next_parameter = 0;
  switch (parameter)
  {
  case kSourceAddress:
    m_current_ucode.m_ram_address = mail;
    break;
  case kLength:
    m_current_ucode.m_length = mail & 0xFFFF;
    break;
  case kDMEMLength:
    m_current_ucode.m_dmem_length = mail & 0xFFFF;
    if (m_current_ucode.m_dmem_length != 0)
      NOTICE_LOG_FMT(DSPHLE, "m_current_ucode.m_dmem_length = {:#06x}.",
                     m_current_ucode.m_dmem_length);
    break;
  case kDestination:
    m_current_ucode.m_imem_address = mail & 0xFFFF;
    break;
  case kStartVector:
    m_current_ucode.m_start_pc = mail & 0xFFFF;
    // This object may be destroyed by the call, so nothing of it may be used afterwards.
    BootUCode();
    return;
  default:
    break;
  }
}

void ROMUCode::BootUCode()
{
  u32 crc = 0;
  // If the range is not guest memory, this program stays current and keeps its parameters, and a
  // later start vector tries again.
  if (!HashGuestCode(m_dsphle, m_current_ucode.m_ram_address, m_current_ucode.m_length, &crc))
    return;
  INFO_LOG_FMT(DSPHLE, "CurrentUCode SOURCE Addr: {:#010x}", m_current_ucode.m_ram_address);
  INFO_LOG_FMT(DSPHLE, "CurrentUCode Length:      {:#010x}", m_current_ucode.m_length);
  INFO_LOG_FMT(DSPHLE, "CurrentUCode DEST Addr:   {:#010x}", m_current_ucode.m_imem_address);
  INFO_LOG_FMT(DSPHLE, "CurrentUCode DMEM Length: {:#010x}", m_current_ucode.m_dmem_length);
  INFO_LOG_FMT(DSPHLE, "CurrentUCode init_vector: {:#010x}", m_current_ucode.m_start_pc);
  INFO_LOG_FMT(DSPHLE, "CurrentUCode CRC:         {:#010x}", crc);
  INFO_LOG_FMT(DSPHLE, "BootTask - done");
  // Replaces this object.
  m_dsphle.ReplaceUCode(crc);
}

void ROMUCode::DoState(PointerWrap& p)
{
  // Loading reads the fields in this same order, so a change to it breaks existing saved states.
  p.Do(m_current_ucode.m_ram_address);
  p.Do(m_current_ucode.m_length);
  p.Do(m_current_ucode.m_imem_address);
  p.Do(m_current_ucode.m_dmem_length);
  p.Do(m_current_ucode.m_start_pc);
  p.Do(m_boot_task_num_steps);
  p.Do(m_next_parameter);
  DoBaseState(p);
}
} // namespace DSP::HLE
