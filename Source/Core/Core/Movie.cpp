#include "Core/Movie.h"

#include <ctime>
#include <locale>
#include <stdexcept>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/System.h"
#include "InputCommon/GCPadStatus.h"

namespace Movie
{
namespace
{
// The host user's default locale; the classic one when the environment names none that exists.
std::locale UserLocale()
{
  try
  {
    return std::locale("");
  }
  catch (const std::runtime_error&)
  {
    return std::locale::classic();
  }
}

// A record bit and the pad's button bit it stands for.
struct ButtonBit
{
  u8 PadRecord::*byte;
  u8 bit;
  u16 pad_mask;
};
constexpr ButtonBit kButtonBits[] = {
    {&PadRecord::buttons_low, 0x01, 0x1000},  // Start
    {&PadRecord::buttons_low, 0x02, 0x0100},  // A
    {&PadRecord::buttons_low, 0x04, 0x0200},  // B
    {&PadRecord::buttons_low, 0x08, 0x0400},  // X
    {&PadRecord::buttons_low, 0x10, 0x0800},  // Y
    {&PadRecord::buttons_low, 0x20, 0x0010},  // Z
    {&PadRecord::buttons_low, 0x40, 0x0008},  // D-pad up
    {&PadRecord::buttons_low, 0x80, 0x0004},  // D-pad down
    {&PadRecord::buttons_high, 0x01, 0x0001}, // D-pad left
    {&PadRecord::buttons_high, 0x02, 0x0002}, // D-pad right
    {&PadRecord::buttons_high, 0x04, 0x0040}, // L
    {&PadRecord::buttons_high, 0x08, 0x0020}, // R
    {&PadRecord::buttons_high, 0x80, 0x2000}, // get-origin
};
constexpr u8 kRecordDigitalL = 0x04;
constexpr u8 kRecordDigitalR = 0x08;
constexpr u8 kRecordReset = 0x20;
constexpr u8 kRecordConnected = 0x40;

// The display's words for the record's buttons, in the order shown.
struct ButtonWord
{
  u8 PadRecord::*byte;
  u8 bit;
  std::string_view word;
};
constexpr ButtonWord kButtonWords[] = {
    {&PadRecord::buttons_low, 0x02, " A"},
    {&PadRecord::buttons_low, 0x04, " B"},
    {&PadRecord::buttons_low, 0x08, " X"},
    {&PadRecord::buttons_low, 0x10, " Y"},
    {&PadRecord::buttons_low, 0x20, " Z"},
    {&PadRecord::buttons_low, 0x01, " START"},
    {&PadRecord::buttons_low, 0x40, " UP"},
    {&PadRecord::buttons_low, 0x80, " DOWN"},
    {&PadRecord::buttons_high, 0x01, " LEFT"},
    {&PadRecord::buttons_high, 0x02, " RIGHT"},
    {&PadRecord::buttons_high, kRecordReset, " RESET"},
};

// A stick as its direction words when each axis is centred or at an extreme, else as numbers.
std::string AnalogPairText(std::string_view prefix, u32 x, u32 y, u32 maximum)
{
  const u32 centre = maximum / 2 + 1;
  const auto partial = [&](u32 v) { return v > 1 && v < maximum && v != centre; };
  if (partial(x) || partial(y))
    return fmt::format("{}:{},{}", prefix, x, y);
  const std::string_view horizontal = x < centre ? "LEFT" : "RIGHT";
  const std::string_view vertical = y < centre ? "DOWN" : "UP";
  if (x == centre && y == centre)
    return "";
  if (x == centre)
    return fmt::format("{}:{}", prefix, vertical);
  if (y == centre)
    return fmt::format("{}:{}", prefix, horizontal);
  return fmt::format("{}:{},{}", prefix, horizontal, vertical);
}

std::string TriggerText(std::string_view prefix, u8 value, bool digital)
{
  if (value == 255 || digital)
    return std::string(prefix);
  if (value == 0)
    return "";
  return fmt::format("{}:{}", prefix, value);
}
} // namespace

PadRecord ToPadRecord(const GCPadStatus& pad)
{
  PadRecord record;
  for (const ButtonBit& button : kButtonBits)
  {
    if (pad.button & button.pad_mask)
      record.*button.byte |= button.bit;
  }
  if (pad.is_connected)
    record.buttons_high |= kRecordConnected;
  record.trigger_left = pad.trigger_left;
  record.trigger_right = pad.trigger_right;
  record.stick_x = pad.stick_x;
  record.stick_y = pad.stick_y;
  record.substick_x = pad.substick_x;
  record.substick_y = pad.substick_y;
  return record;
}

std::string PadDisplayText(const PadRecord& pad, int port)
{
  std::string text = fmt::format("P{}:", port + 1);
  if (!(pad.buttons_high & kRecordConnected))
    return text + " DISCONNECTED";
  for (const ButtonWord& button : kButtonWords)
  {
    if (pad.*button.byte & button.bit)
      text += button.word;
  }
  text += TriggerText(" L", pad.trigger_left, pad.buttons_high & kRecordDigitalL);
  text += TriggerText(" R", pad.trigger_right, pad.buttons_high & kRecordDigitalR);
  text += AnalogPairText(" ANA", pad.stick_x, pad.stick_y, 255);
  text += AnalogPairText(" C", pad.substick_x, pad.substick_y, 255);
  return text;
}

MovieManager::MovieManager(Core::System& system) : m_system(system) {}

void MovieManager::Init(const BootParameters&)
{
  // Each run counts from its start.
  for (std::atomic<u64>* counter :
       {&m_current_frame, &m_total_frames, &m_current_lag_count, &m_total_lag_count,
        &m_current_input_count, &m_total_input_count})
  {
    counter->store(0, std::memory_order_relaxed);
  }
  m_polled.store(false, std::memory_order_relaxed);
  const std::lock_guard lock(m_input_display_lock);
  for (std::string& line : m_input_display)
    line.clear();
}

void MovieManager::AdvanceFrame()
{
  m_current_frame.fetch_add(1, std::memory_order_relaxed);
  if (!m_polled.exchange(false, std::memory_order_relaxed))
    m_current_lag_count.fetch_add(1, std::memory_order_relaxed);
  if (!IsMovieActive())
    RefreshControllers();
  if (IsRecordingInput())
  {
    m_total_frames.store(GetCurrentFrame(), std::memory_order_relaxed);
    m_total_lag_count.store(GetCurrentLagCount(), std::memory_order_relaxed);
  }
}

void MovieManager::InputUpdate()
{
  m_current_input_count.fetch_add(1, std::memory_order_relaxed);
  if (IsRecordingInput())
    m_total_input_count.store(GetCurrentInputCount(), std::memory_order_relaxed);
}

void MovieManager::UpdatePadState(const GCPadStatus& pad, int port)
{
  if (port < 0 || port >= kPadPorts)
    return;
  std::string line = PadDisplayText(ToPadRecord(pad), port);
  const std::lock_guard lock(m_input_display_lock);
  m_input_display[port] = std::move(line);
}

void MovieManager::RefreshControllers()
{
  std::array<ControllerType, kPadPorts> controllers{};
  std::array<bool, kWiimotes> wiimotes{};
  const SerialInterface::SerialInterfaceManager& si = m_system.GetSerialInterface();
  for (int port = 0; port < kPadPorts; ++port)
  {
    const SerialInterface::SIDeviceType type = si.GetDeviceType(port);
    controllers[port] = type == SerialInterface::SIDEVICE_GC_GBA_EMULATED ? ControllerType::GBA
                        : type != SerialInterface::SIDEVICE_NONE          ? ControllerType::Pad
                                                                          : ControllerType::None;
  }
  for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
    wiimotes[wiimote] = Config::Get(Config::GetInfoForWiimoteSource(wiimote)) != 0;
  const std::lock_guard lock(m_input_display_lock);
  m_controllers = controllers;
  m_wiimotes = wiimotes;
}

std::string MovieManager::GetInputDisplay()
{
  // Without a movie the display follows the devices plugged in now. The serial interface
  // swaps its devices on the CPU thread, so another thread (the video thread in dual core) takes
  // the devices of the last field.
  if (!IsMovieActive() && Core::IsCPUThread())
    RefreshControllers();

  const std::lock_guard lock(m_input_display_lock);
  std::string display;
  for (int port = 0; port < kPadPorts; ++port)
  {
    if (m_controllers[port] != ControllerType::None)
      display += m_input_display[port] + '\n';
  }
  for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
  {
    if (m_wiimotes[wiimote])
      display += m_input_display[kPadPorts + wiimote] + '\n';
  }
  return display;
}

std::string MovieManager::GetRTCDisplay() const
{
  const std::time_t seconds = ExpansionInterface::CEXIIPL::GetEmulatedTime(m_system, 0);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format(UserLocale(), "Date/Time: {:%c}", utc);
}

std::string MovieManager::GetRerecordsText() const
{
  if (IsMovieActive())
    return fmt::format("Rerecords: {}", m_rerecords);
  return "Rerecords: N/A";
}

void MovieManager::Shutdown() {}

bool MovieManager::IsUsingMemcard(int) const
{
  return false;
}
} // namespace Movie
