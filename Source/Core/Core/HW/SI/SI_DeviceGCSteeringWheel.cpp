/*
 * Gives the GameCube controller a wheel's identity, poll layout and force feedback. Analog mode 6
 * selects the wheel layout in GetData; other modes and other commands fall through to the base
 * class. The base's direct command calls the virtual GetData, so it returns the wheel layout too.
 */
#include "Core/HW/SI/SI_DeviceGCSteeringWheel.h"

#include <algorithm>

#include "Common/Logging/Log.h"
#include "Core/HW/GCPad.h"
#include "Core/NetPlayEntryPoints.h"

namespace SerialInterface
{
namespace
{
constexpr u8 kWheelMode = 6;
// Force-feedback kinds of command 0x30.
constexpr u32 kForceStop = 2;
constexpr u32 kForceDrive = 3;
} // namespace

int CSIDevice_GCSteeringWheel::RunBuffer(u8* buffer, int request_length)
{
  switch (static_cast<EBufferCommands>(buffer[0]))
  {
  case EBufferCommands::CMD_STATUS:
  case EBufferCommands::CMD_RESET:
    return WriteIdResponse(kWheelID, buffer);
  default:
    return CSIDevice_GCController::RunBuffer(buffer, request_length);
  }
}

PollResult CSIDevice_GCSteeringWheel::GetData(u32& hi, u32& low)
{
  if (GetAnalogMode() != kWheelMode)
    return CSIDevice_GCController::GetData(hi, low);

  const GCPadStatus pad = ReadPadStatus();
  // Bit 23 is use-origin, bit 11 says the pedals are there; the wheel is the stick's X.
  hi = (u32{pad.button} << 16) | 0x00800800 | pad.stick_x;
  const int stick_y = pad.stick_y;
  const int substick_y = pad.substick_y;
  // Each pedal takes the larger of two deflections from 128, doubled. A stick_y of 192 with
  // substick_y at 128 gives accelerate 128 and brake 0. A full deflection to 0 gives 2 * 128 =
  // 256, one more than a byte holds, so the clamp keeps it inside its field.
  const int accelerate = std::clamp(2 * std::max(stick_y - 128, 128 - substick_y), 0, 255);
  const int brake = std::clamp(2 * std::max(substick_y - 128, 128 - stick_y), 0, 255);
  low = (u32(accelerate) << 24) | (u32(brake) << 16) | (u32{pad.trigger_left} << 8) |
        pad.trigger_right;
  // The base GetData is bypassed in this mode, so the combinations have to be timed here or they
  // would not fire.
  CheckHeldCombos(pad);
  return PollResult::NewData;
}

void CSIDevice_GCSteeringWheel::SendCommand(u32 command, u8 poll)
{
  if (static_cast<u8>(command >> 16) != static_cast<u8>(EBufferCommands::CMD_FORCE))
  {
    CSIDevice_GCController::SendCommand(command, poll);
    return;
  }
  const int local_pad = NetPlay::GetLocalPadIndexForPort(m_device_number);
  if (local_pad >= 0 && local_pad < 4)
  {
    // Bits 15-9 are the force kind and bits 8-0 the strength. The factor 0.0078125 is 1/128, so a
    // strength of 0 gives -1.0 and 192 gives 0.5.
    const u32 type = (command >> 9) & 0x7F;
    if (type == kForceStop)
      Pad::Rumble(local_pad, 0.0);
    else if (type == kForceDrive)
      Pad::Rumble(local_pad, (command & 0x1FF) * 0.0078125 - 1.0); // 9 bits, 128 is still
    else
      WARN_LOG_FMT(SI, "Unknown CMD_FORCE type {}", type);
  }
  if (poll == 0)
    SetAnalogMode(static_cast<u8>(command >> 8));
}
} // namespace SerialInterface
