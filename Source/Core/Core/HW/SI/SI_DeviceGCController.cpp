/*
 * Answers the guest's serial commands for a GameCube pad and packs the pad's state into two 32-bit
 * poll words. ReadPadStatus gathers the state, with netplay and movies applied; GetData passes it
 * to CheckHeldCombos, then to BuildHighWord and BuildLowWord. The direct command in RunBuffer goes
 * through the same virtual GetData, so a subclass that overrides one of these virtual steps
 * changes both ways of polling. SendCommand sets the analog mode that later polls use. The origin
 * commands report m_origin, which a flag in the pad or a held combination refreshes.
 */
#include "Core/HW/SI/SI_DeviceGCController.h"

#include <cmath>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/CoreTiming.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SystemTimers.h"
#include "Core/Movie.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "InputCommon/GCAdapter.h"

namespace SerialInterface
{
namespace
{
constexpr int kPollLength = 8;
constexpr int kOriginLength = 10;
// The upper button byte of the two combinations: Start + Y + X, and Start + X + B.
constexpr u16 kComboOriginButtons = 0x1C00;
constexpr u16 kComboResetButtons = 0x1600;
} // namespace

CSIDevice_GCController::CSIDevice_GCController(Core::System& system, SIDeviceType device,
                                               int device_number)
    : ISIDevice(system, device, device_number)
{
}

// Fills ten bytes, so the buffer needs room for kOriginLength. The button word goes out high byte
// first.
void CSIDevice_GCController::WriteOrigin(u8* buffer) const
{
  buffer[0] = static_cast<u8>(m_origin.button >> 8);
  buffer[1] = static_cast<u8>(m_origin.button);
  buffer[2] = m_origin.stick_x;
  buffer[3] = m_origin.stick_y;
  buffer[4] = m_origin.substick_x;
  buffer[5] = m_origin.substick_y;
  buffer[6] = m_origin.trigger_left;
  buffer[7] = m_origin.trigger_right;
  buffer[8] = m_origin.spare_0;
  buffer[9] = m_origin.spare_1;
}

// Returns the reply's length in bytes, 0 for no reply data and -1 for no answer. The reply
// overwrites the request in the same buffer, so whatever is needed from the request must be read
// before a reply is written.
int CSIDevice_GCController::RunBuffer(u8* buffer, int request_length)
{
  // An unplugged pad does not answer at all.
  if (!ReadPadStatus().is_connected)
    return -1;

  const u8 command = buffer[0];
  switch (static_cast<EBufferCommands>(command))
  {
  case EBufferCommands::CMD_STATUS:
  case EBufferCommands::CMD_RESET:
    return WriteIdResponse(kControllerID, buffer);
  case EBufferCommands::CMD_DIRECT:
  {
    INFO_LOG_FMT(SI, "PAD - Direct (Request length: {})", request_length);
    // The zeros matter: GetData leaves both words alone when the pad does not respond, and
    // BuildLowWord leaves low alone for modes above 7. Without them, indeterminate values would
    // reach the guest.
    u32 hi = 0;
    u32 low = 0;
    GetData(hi, low);
    // The top byte goes first, and hi before low: a hi of 0x00808080 becomes 00 80 80 80 in
    // buffer[0] to buffer[3].
    for (int i = 0; i < 4; ++i)
    {
      buffer[i] = static_cast<u8>(hi >> (24 - 8 * i));
      buffer[4 + i] = static_cast<u8>(low >> (24 - 8 * i));
    }
    return kPollLength;
  }
  case EBufferCommands::CMD_ORIGIN:
    INFO_LOG_FMT(SI, "PAD - Get Origin");
    WriteOrigin(buffer);
    return kOriginLength;
  case EBufferCommands::CMD_RECALIBRATE:
    INFO_LOG_FMT(SI, "PAD - Recalibrate");
    WriteOrigin(buffer);
    return kOriginLength;
  case EBufferCommands::CMD_MOTOR_OFF:
    return 0;
  default:
    ERROR_LOG_FMT(SI, "Unknown SI command     ({:#x})", command);
    PanicAlertFmt("SI: Unknown command ({:#x})", command);
    return 0;
  }
}

// Each layout fits its inputs into 32 bits by keeping 8 bits of some and the upper 4 of others. A
// left trigger at 0xAB reads 0xA in mode 0 but 0xAB in modes 1 and 3. Mode 3 carries no analog A
// and B, and mode 4 no triggers.
void CSIDevice_GCController::BuildLowWord(const GCPadStatus& pad, u8 mode, u32& low)
{
  // Widened to u32 before shifting: a u8 would be promoted to int, where 0x80 << 24 does not fit.
  const u32 cx = pad.substick_x, cy = pad.substick_y;
  const u32 l = pad.trigger_left, r = pad.trigger_right;
  const u32 a = pad.analog_a, b = pad.analog_b;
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
  case 3:
    low = (cx << 24) | (cy << 16) | (l << 8) | r;
    break;
  case 4:
    low = (cx << 24) | (cy << 16) | (a << 8) | b;
    break;
  default:
    // The guest gets what the word held before.
    break;
  }
}

u32 CSIDevice_GCController::BuildHighWord(const GCPadStatus& pad)
{
  // With no buttons and both axes at 0x80 this gives 0x00808080: buttons in bits 31-16, stick X in
  // 15-8, stick Y in 7-0.
  return (u32{static_cast<u16>(pad.button | kUseOrigin)} << 16) | (u32{pad.stick_x} << 8) |
         pad.stick_y;
}

PollResult CSIDevice_GCController::GetData(u32& hi, u32& low)
{
  GCPadStatus pad = ReadPadStatus();
  if (!pad.is_connected)
    return PollResult::NoResponse;
  // Must come before BuildHighWord, which packs the flag into bit 29 (0x2000 << 16). Since pad is
  // a local copy, the flag lasts for this one poll.
  if (CheckHeldCombos(pad) == Combo::Origin)
    pad.button |= kGetOrigin;
  hi = BuildHighWord(pad);
  BuildLowWord(pad, m_analog_mode, low);
  return PollResult::NewData;
}

void CSIDevice_GCController::RouteRumble(int local_pad, double strength, SIDeviceType type)
{
  // The adapter takes a whole number, so a strength of 0.4 becomes 0 and 0.5 becomes 1, while the
  // emulated pad gets the fraction as it is. Device types that match neither branch get no rumble.
  if (type == SIDEVICE_WIIU_ADAPTER)
    GCAdapter::SetRumble(local_pad, static_cast<u8>(std::lround(strength)));
  else if (SIDevice_IsGCController(type))
    Pad::Rumble(local_pad, strength);
}

void CSIDevice_GCController::Rumble(double strength)
{
  const int local_pad = NetPlay::GetLocalPadIndexForPort(m_device_number);
  if (local_pad < 0 || local_pad >= 4)
    return;
  RouteRumble(local_pad, strength, m_system.GetSerialInterface().GetDeviceType(local_pad));
}

void CSIDevice_GCController::SetAnalogMode(u8 mode)
{
  m_analog_mode = mode;
  INFO_LOG_FMT(SI, "PAD {} set to mode {}", m_device_number, mode);
}

// Bits 23-16 hold the command, 15-8 the analog mode and 7-0 the motor: a low half of 0x0301 asks
// for mode 3 with the motor running. A zero command byte is ignored without a log entry.
void CSIDevice_GCController::SendCommand(u32 command, u8 poll)
{
  const u8 command_byte = static_cast<u8>(command >> 16);
  if (command_byte == 0)
    return;
  if (command_byte != static_cast<u8>(EBufferCommands::CMD_DIRECT))
  {
    ERROR_LOG_FMT(SI, "Unknown direct command     ({:#x})", command);
    PanicAlertFmt("SI: Unknown direct command");
    return;
  }
  // Parameter 1 (bits 7-0) is the motor: only 1 runs it.
  Rumble((command & 0xFF) == 1 ? 1.0 : 0.0);
  // With a nonzero poll the mode byte is ignored and the earlier mode stays, though the motor has
  // been set by then.
  if (poll == 0)
    SetAnalogMode(static_cast<u8>(command >> 8));
}

void CSIDevice_GCController::ApplyNetplayAndMovie(GCPadStatus& pad)
{
  // A field with a poll is no lag frame. Netplay's pad replaces the local one; a movie then
  // records the pad the game reads, or replaces it with its own.
  Movie::MovieManager& movie = m_system.GetMovie();
  movie.SetPolledDevice();
  NetPlay::GetNetPadsForPort(m_device_number, &pad);
  if (movie.IsPlayingInput())
  {
    movie.PlayController(&pad, m_device_number);
    movie.InputUpdate();
  }
  else if (movie.IsRecordingInput())
  {
    movie.RecordInput(pad, m_device_number);
    movie.InputUpdate();
  }
  else
  {
    // The on-screen input display shows the pad as the game reads it.
    movie.UpdatePadState(pad, m_device_number);
  }
}

// Leaves the button word alone, so the buttons held for the origin combination do not end up in
// the origin.
void CSIDevice_GCController::StoreOrigin(const GCPadStatus& pad)
{
  m_origin.stick_x = pad.stick_x;
  m_origin.stick_y = pad.stick_y;
  m_origin.substick_x = pad.substick_x;
  m_origin.substick_y = pad.substick_y;
  m_origin.trigger_left = pad.trigger_left;
  m_origin.trigger_right = pad.trigger_right;
}

GCPadStatus CSIDevice_GCController::ReadPadStatus()
{
  GCPadStatus pad;
  if (!NetPlay::IsNetPlayRunning())
    pad = Pad::GetStatus(m_device_number);
  ApplyNetplayAndMovie(pad);
  // Tested after netplay and movies, so a replayed pad that carries the flag sets the origin from
  // its own values.
  if (pad.button & kGetOrigin)
    StoreOrigin(pad);
  return pad;
}

// Keeps its progress in m_last_combo and m_combo_start from one call to the next, and measures in
// emulated ticks, so host speed does not change how long a combination must be held.
CSIDevice_GCController::Combo CSIDevice_GCController::CheckHeldCombos(const GCPadStatus& pad)
{
  Combo combo = Combo::None;
  // The whole upper byte must match: adding A (0x0100) to the origin combination gives 0x1D00,
  // which counts as none. Buttons in the lower byte make no difference.
  if ((pad.button & 0xFF00) == kComboOriginButtons)
    combo = Combo::Origin;
  else if ((pad.button & 0xFF00) == kComboResetButtons)
    combo = Combo::Reset;

  const u64 now = static_cast<u64>(m_system.GetCoreTiming().GetTicks());
  // Going straight from one combination to the other restarts the timing, as does letting go and
  // pressing again between polls that see the release.
  if (combo != m_last_combo)
  {
    m_last_combo = combo;
    if (combo != Combo::None)
      m_combo_start = now;
  }
  if (m_last_combo == Combo::None)
    return Combo::None;

  const u32 held = static_cast<u32>(now - m_combo_start);
  if (held <= 3 * m_system.GetSystemTimers().GetTicksPerSecond())
    return Combo::None;

  const Combo fired = m_last_combo;
  if (fired == Combo::Reset)
  {
    INFO_LOG_FMT(SI, "PAD - COMBO_RESET");
    m_system.GetProcessorInterface().ToggleResetButton();
  }
  else
  {
    INFO_LOG_FMT(SI, "PAD - COMBO_ORIGIN");
    StoreOrigin(pad);
  }
  // Makes the next poll start a new count, so buttons that stay down fire again after another
  // three seconds and not on every poll.
  m_last_combo = Combo::None;
  return fired;
}

// The order and widths of these calls are the layout of the saved state, for saving and loading
// alike; changing them makes existing states load wrongly.
void CSIDevice_GCController::DoState(PointerWrap& p)
{
  p.Do(m_origin.button);
  for (u8* byte :
       {&m_origin.stick_x, &m_origin.stick_y, &m_origin.substick_x, &m_origin.substick_y,
        &m_origin.trigger_left, &m_origin.trigger_right, &m_origin.spare_0, &m_origin.spare_1})
  {
    p.Do(*byte);
  }
  p.Do(m_analog_mode);
  p.Do(m_combo_start);
  p.Do(m_last_combo);
}
} // namespace SerialInterface
