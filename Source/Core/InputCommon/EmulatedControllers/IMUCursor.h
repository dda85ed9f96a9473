#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// The pointer driven by motion data.
class IMUCursor final : public ControlGroup
{
public:
  IMUCursor(std::string name, std::string ui_name);

  // Radians, and a fraction.
  ControlState GetTotalYaw() const;
  ControlState GetAccelerometerWeight() const;

private:
  SettingValue<double> yaw_setting;
  SettingValue<double> accelerometer_weight_setting;
};
} // namespace ControllerEmu
