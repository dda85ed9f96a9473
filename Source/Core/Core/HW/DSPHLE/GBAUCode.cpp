/*
 * Computes the key that a Game Boy Advance expects before it accepts a program over the link. The
 * object steps through three states: a request mail, a mail with the address of the parameters,
 * then a task mail that starts an upload or returns to the boot ROM's program.
 */
#include "Core/HW/DSPHLE/GBAUCode.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/DSPHLE/CARDUCode.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kRequest = 0xABBA0000;
constexpr u32 kDone = 0xDCD10003;
constexpr u32 kTaskNewUCode = 0xCDD10001;
constexpr u32 kTaskReset = 0xCDD10002;
// Bytes of the program that go before the first counted packet pair.
constexpr s32 kHeaderBytes = 0x200;
} // namespace

void ComputeGbaBootKey(Memory::MemoryManager& memory, u32 address)
{
  // The challenge is the GBA's little-endian word, taken as stored.
  const u32 challenge = memory.Read_U32_Raw(address);
  const u32 palette = memory.Read_U32(address + 4);
  const s8 speed = static_cast<s8>(memory.Read_U32(address + 8));
  const u32 length = memory.Read_U32(address + 12);
  const u32 result = memory.Read_U32(address + 16);

  memory.Write_U32(challenge ^ kGbaBootKey1, result);

  u16 code;
  // Speed and palette share one code word. With palette 1, speed -1 gives 0x16, speed 0 gives 0x72
  // and speed 2 gives 0x12.
  if (speed < 0)
    code = static_cast<u16>(((2 - speed) * 2) | (palette << 4));
  else if (speed == 0)
    code = static_cast<u16>((palette * 2) | 0x70);
  else
    code = static_cast<u16>(((speed - 1) * 2) | (palette << 4));

  // The length is rounded up to 8 bytes first: 0x1001 becomes 0x1008, less 0x200 is 0xE08, which
  // makes 0x1C1 pairs. Programs shorter than the header count as 0.
  const s32 body = static_cast<s32>((length + 7) & ~7u) - kHeaderBytes;
  const u16 pairs = body < 0 ? u16{0} : static_cast<u16>(body / 8);
  code |= (pairs >> 14) & 1;

  const u32 a = u32{code} << 16;
  // Splits the pair count into two 7-bit groups in neighbouring bytes: 0x1C1 becomes 0x03410000.
  const u32 b = ((pairs & 0x7Fu) << 16) | ((pairs & 0x3F80u) << 17);
  u32 t = ((((a + b) << 8) + b) & 0xFF808080) | (b >> 16) | a | 0x80808080;
  // Bit 9 of t is bit 8 of the pair count, so 0x1C1 selects kGbaBootKey1.
  t ^= (t & 0x200) != 0 ? kGbaBootKey1 : kGbaBootKey2;
  memory.Write_U32(t, result + 4);
}

GBAUCode::GBAUCode(DSPHLE& dsphle, u32 crc) : UCodeInterface(dsphle, crc) {}

void GBAUCode::Initialize()
{
  m_mail_handler.QueueMail(0xDCD10000, false);
}

void GBAUCode::Update()
{
  RaiseInterruptWhileMailWaits(m_dsphle);
}

void GBAUCode::HandleMail(u32 mail)
{
  // Upload parameters are raw values, so they must bypass the state switch.
  if (m_upload_setup_in_prog)
  {
    PrepareBootUCode(mail);
    return;
  }
  switch (m_mail_state)
  {
  case MailState::WaitingForRequest:
    if (mail == kRequest)
    {
      INFO_LOG_FMT(DSPHLE, "GBAUCode - Received request mail");
      m_mail_state = MailState::WaitingForAddress;
    }
    else
    {
      WARN_LOG_FMT(DSPHLE, "GBAUCode - Expected request mail but got {:08x}", mail);
    }
    break;
  case MailState::WaitingForAddress:
    // Drops the top four bits: 0x80001000 becomes 0x00001000.
    ComputeGbaBootKey(m_dsphle.GetSystem().GetMemory(), mail & 0x0FFFFFFF);
    m_mail_handler.QueueMail(kDone, false);
    m_mail_state = MailState::WaitingForNextTask;
    break;
  case MailState::WaitingForNextTask:
    if (mail == kTaskNewUCode)
      m_upload_setup_in_prog = true;
    else if (mail == kTaskReset)
      m_dsphle.ReplaceUCode(kROMUCodeCRC); // Replaces this object.
    else
      WARN_LOG_FMT(DSPHLE, "GBAUCode - unknown 0xcdd1 command: {:08x}", mail);
    break;
  }
}

void GBAUCode::DoState(PointerWrap& p)
{
  DoBaseState(p);
  p.Do(m_mail_state);
}
} // namespace DSP::HLE
