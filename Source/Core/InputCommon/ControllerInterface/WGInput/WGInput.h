#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/ControllerInterface/WGInput/WinRTGamingInput.h"

namespace ciface::WGInput
{
// Windows.Gaming.Input's raw game controllers as devices, added and removed by the system's
// events on a worker thread of their own.
void Init();
void DeInit();
void PopulateDevices();
// Whether the added and removed handlers are registered.
bool AreHandlersRegistered();

struct AddRemoveEvent
{
  int type; // 0 added, 1 removed
  Microsoft::WRL::ComPtr<WinRT::IRawGameController> controller;
};

void AddDevice(WinRT::IRawGameController* controller);
void RemoveDevice(WinRT::IRawGameController* controller);
// Runs on the worker: replaces (0) or removes (1) the controller's device.
void HandleAddRemoveEvent(AddRemoveEvent event);
// Hands the event to the worker, as the system's handlers do.
void QueueAddRemoveEvent(AddRemoveEvent event);
// Waits until the worker has handled every queued event.
void WaitForAddRemoveEvents();

// The name of a button label (1..68), or "Button {index}" for any other label.
std::string ButtonName(INT32 label, int index);
// The state of a switch direction (N 1, E 3, S 5, W 7) at a switch position.
ControlState SwitchDirectionState(WinRT::SwitchPosition position, int direction);
// The battery level of a report's status and capacities; nothing for an empty capacity.
std::optional<double> BatteryLevel(WinRT::BatteryStatus status, std::optional<INT32> remaining,
                                   std::optional<INT32> full);
// A display name trimmed, or "Device_vvvv:pppp" when that leaves nothing.
std::string DeviceName(std::string_view display_name, UINT16 vendor, UINT16 product);

class Device final : public Core::Device
{
public:
  Device(std::string name, Microsoft::WRL::ComPtr<WinRT::IRawGameController> controller,
         Microsoft::WRL::ComPtr<WinRT::IGamepad> gamepad);

  std::string GetName() const override { return m_name; }
  std::string GetSource() const override { return "WGInput"; }
  Core::DeviceRemoval UpdateInput() override;
  s32 GetSortPriority() const override { return -1; }

  WinRT::IRawGameController* GetController() const { return m_controller.Get(); }

private:
  class Button;
  class Axis;
  class GamepadAxis;
  class Switch;
  class Motor;
  class Haptics;
  class Battery;

  void PopulateButtons();
  void PopulateAxes();
  void PopulateSwitches();
  void PopulateHaptics();
  bool UpdateBatteryLevel();

  const std::string m_name;
  const Microsoft::WRL::ComPtr<WinRT::IRawGameController> m_controller;
  std::vector<boolean> m_buttons;
  std::vector<double> m_axes;
  std::vector<WinRT::SwitchPosition> m_switches;
  const Microsoft::WRL::ComPtr<WinRT::IGamepad> m_gamepad;
  WinRT::GamepadReading m_gamepad_reading{};
  WinRT::GamepadVibration m_vibration{};
  double m_battery_level = 0;
};
} // namespace ciface::WGInput
