#pragma once

#include <string>

#include <windows.h>

#include <xinput.h>

#include "Common/CommonTypes.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

namespace ciface::XInput
{
// The XInput library is opened at run time; without it there are no XInput devices.
void Init();
void DeInit();
void PopulateDevices();
bool IsLoaded();

// The entry points a loaded library gives; a test may hand in its own.
struct Functions
{
  DWORD(WINAPI* get_capabilities)(DWORD, DWORD, XINPUT_CAPABILITIES*) = nullptr;
  DWORD(WINAPI* set_state)(DWORD, XINPUT_VIBRATION*) = nullptr;
  DWORD(WINAPI* get_battery_information)(DWORD, BYTE, XINPUT_BATTERY_INFORMATION*) = nullptr;
  DWORD(WINAPI* get_state)(DWORD, XINPUT_STATE*) = nullptr;
  bool has_guide_button = false;
};
const Functions& GetFunctions();
// Replaces the entry points (with no library loaded) and returns the previous ones.
Functions SetFunctionsForTesting(const Functions& functions);

class Device final : public Core::Device
{
public:
  Device(const XINPUT_CAPABILITIES& capabilities, u8 index);

  std::string GetName() const override;
  std::string GetSource() const override { return "XInput"; }
  Core::DeviceRemoval UpdateInput() override;
  std::optional<s32> GetPreferredId() const override { return m_index; }
  s32 GetSortPriority() const override { return -2; }

  // The level 0..100 a battery report gives.
  static double BatteryLevel(const XINPUT_BATTERY_INFORMATION& information);
  // The name of a capabilities subtype.
  static const char* SubtypeName(u8 subtype);
  double GetBatteryLevel() const { return m_battery_level; }

private:
  class Button;
  class Trigger;
  class Axis;
  class Motor;
  class Battery;

  XINPUT_STATE m_state_in{};
  XINPUT_VIBRATION m_state_out{};
  double m_battery_level = 0;
  const u8 m_subtype;
  const u8 m_index;
};
} // namespace ciface::XInput
