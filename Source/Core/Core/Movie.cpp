#include "Core/Movie.h"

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
  return ClockDisplayText(ExpansionInterface::CEXIIPL::GetEmulatedTime(m_system, 0));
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
