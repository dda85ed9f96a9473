#include "Core/HW/SI/SI_DeviceGCController.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/GCPad.h"

namespace SerialInterface
{
namespace
{
// Button-word bits the controller adds itself: the origin is in use, and the origin has not
// been read since the controller was plugged in.
constexpr u16 kUseOrigin = 0x0080;
constexpr u16 kGetOrigin = 0x2000;
constexpr int kPollLength = 8;
} // namespace

CSIDevice_GCController::CSIDevice_GCController(Core::System& system, SIDeviceType device,
                                               int device_number)
    : ISIDevice(system, device, device_number)
{
}

GCPadStatus CSIDevice_GCController::GetPadStatus()
{
  return Pad::GetStatus(m_device_number);
}

void CSIDevice_GCController::WriteOrigin(u8* buffer) const
{
  buffer[0] = static_cast<u8>(m_origin.button >> 8);
  buffer[1] = static_cast<u8>(m_origin.button | kUseOrigin);
  buffer[2] = m_origin.stick_x;
  buffer[3] = m_origin.stick_y;
  buffer[4] = m_origin.substick_x;
  buffer[5] = m_origin.substick_y;
  buffer[6] = m_origin.trigger_left;
  buffer[7] = m_origin.trigger_right;
  buffer[8] = m_origin.analog_a;
  buffer[9] = m_origin.analog_b;
}

int CSIDevice_GCController::RunBuffer(u8* buffer, int request_length)
{
  if (request_length < 1)
    return -1;
  switch (static_cast<EBufferCommands>(buffer[0]))
  {
  case EBufferCommands::CMD_STATUS:
  case EBufferCommands::CMD_RESET:
    return WriteIdResponse(kControllerID, buffer);
  case EBufferCommands::CMD_DIRECT:
  {
    if (request_length >= 3)
      SendCommand((u32{buffer[0]} << 16) | (u32{buffer[1]} << 8) | buffer[2], 0);
    u32 hi = 0;
    u32 low = 0;
    GetData(hi, low);
    for (int i = 0; i < 4; ++i)
    {
      buffer[i] = static_cast<u8>(hi >> (24 - 8 * i));
      buffer[4 + i] = static_cast<u8>(low >> (24 - 8 * i));
    }
    return kPollLength;
  }
  case EBufferCommands::CMD_ORIGIN:
  case EBufferCommands::CMD_RECALIBRATE:
    m_origin = GetPadStatus();
    m_calibrated = true;
    WriteOrigin(buffer);
    return kOriginLength;
  default:
    WARN_LOG_FMT(SI, "Unknown SI command {:#04x} for the controller on port {}", buffer[0],
                 m_device_number);
    return -1;
  }
}

void CSIDevice_GCController::MapPadStatus(const GCPadStatus& pad, u32 mode, u32& hi, u32& low)
{
  const u32 cx = pad.substick_x, cy = pad.substick_y;
  const u32 l = pad.trigger_left, r = pad.trigger_right;
  const u32 a = pad.analog_a, b = pad.analog_b;
  hi = (u32{pad.button} << 16) | (u32{pad.stick_x} << 8) | pad.stick_y;
  switch (mode)
  {
  case 0:
  case 5:
  case 6:
  case 7:
    low = (cx << 24) | (cy << 16) | ((l >> 4) << 12) | ((r >> 4) << 8) | ((a >> 4) << 4) | (b >> 4);
    break;
  case 1:
    low = ((cx >> 4) << 28) | ((cy >> 4) << 24) | (l << 16) | (r << 8) | ((a >> 4) << 4) | (b >> 4);
    break;
  case 2:
    low =
        ((cx >> 4) << 28) | ((cy >> 4) << 24) | ((l >> 4) << 20) | ((r >> 4) << 16) | (a << 8) | b;
    break;
  case 4:
    low = (cx << 24) | (cy << 16) | (a << 8) | b;
    break;
  default:
    low = (cx << 24) | (cy << 16) | (l << 8) | r;
    break;
  }
}

PollResult CSIDevice_GCController::GetData(u32& hi, u32& low)
{
  GCPadStatus pad = GetPadStatus();
  if (!pad.is_connected)
    return PollResult::NoResponse;
  pad.button |= kUseOrigin;
  if (!m_calibrated)
    pad.button |= kGetOrigin;
  MapPadStatus(pad, m_mode, hi, low);
  return PollResult::NewData;
}

void CSIDevice_GCController::SendCommand(u32 command, u8)
{
  // Only the poll command carries settings: the analog mode and the rumble motor.
  if ((command >> 16) == static_cast<u32>(EBufferCommands::CMD_DIRECT))
  {
    m_mode = (command >> 8) & 7;
    m_rumble = command & 3;
  }
}

void CSIDevice_GCController::DoState(PointerWrap& p)
{
  p.Do(m_origin.button);
  for (u8* axis :
       {&m_origin.stick_x, &m_origin.stick_y, &m_origin.substick_x, &m_origin.substick_y,
        &m_origin.trigger_left, &m_origin.trigger_right, &m_origin.analog_a, &m_origin.analog_b})
  {
    p.Do(*axis);
  }
  p.Do(m_mode);
  p.Do(m_rumble);
  p.Do(m_calibrated);
}
} // namespace SerialInterface
