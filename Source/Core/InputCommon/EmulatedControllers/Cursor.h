#pragma once

#include <string>

#include "Common/CommonTypes.h"
#include "InputCommon/ControllerInterface/InputClock.h"
#include "InputCommon/EmulatedControllers/StickGate.h"

namespace ControllerEmu
{
// The pointer: absolute, or relative while "Relative Input" (or its hold button) says so, and
// hidden after a while without movement when "Auto-Hide" is on.
class Cursor final : public ReshapableInput
{
public:
  explicit Cursor(std::string name, std::string ui_name);
  explicit Cursor(const std::string& name) : Cursor(name, name) {}

  ReshapeData GetReshapableState(bool adjusted) const override;
  ControlState GetGateRadiusAtAngle(double angle) const override;

  ReshapeData GetState(bool adjusted, const InputOverrideFunction& override = {});
  // Radians and metres.
  ControlState GetTotalYaw() const;
  ControlState GetTotalPitch() const;
  ControlState GetVerticalOffset() const;
  static bool IsVisible(const ReshapeData& state);

private:
  ReshapeData UpdateState(ReshapeData input);

  ReshapeData state;
  ReshapeData prev_result;
  u32 auto_hide_timer = kAutoHideMs;
  ciface::InputClock::time_point last_update = ciface::InputClockNow();

  SettingValue<double> yaw_setting;
  SettingValue<double> pitch_setting;
  SettingValue<double> vertical_offset_setting;
  SettingValue<bool> relative_setting;
  SettingValue<bool> autohide_setting;

  static constexpr u32 kAutoHideMs = 2500;
};
} // namespace ControllerEmu
