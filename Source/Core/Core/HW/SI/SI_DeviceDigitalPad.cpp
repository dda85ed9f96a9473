#include "Core/HW/SI/SI_DeviceDigitalPad.h"

namespace SerialInterface
{
int CSIDevice_DigitalPad::RunBuffer(u8* buffer, int request_length)
{
  if (static_cast<EBufferCommands>(buffer[0]) == EBufferCommands::CMD_STATUS)
    return WriteIdResponse(kDigitalPadID, buffer);
  return CSIDevice_GCController::RunBuffer(buffer, request_length);
}

PollResult CSIDevice_DigitalPad::GetData(u32& hi, u32& low)
{
  CSIDevice_GCController::GetData(hi, low);
  low = 0x8080FFFF;
  return PollResult::NewData;
}

u32 CSIDevice_DigitalPad::BuildHighWord(const GCPadStatus& pad)
{
  // The d-pad, Z, A, B and Start keep their bits; X and Y trade places; the rest drop.
  constexpr u16 kKept = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0100 | 0x0200 | 0x1000;
  constexpr u16 kX = 0x0400;
  constexpr u16 kY = 0x0800;
  u16 word = pad.button & kKept;
  if (pad.button & kX)
    word |= kY;
  if (pad.button & kY)
    word |= kX;
  return (u32{word} << 16) | 0x8080;
}
} // namespace SerialInterface
