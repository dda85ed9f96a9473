/*
 * Declares a shake input whose three axis states are read separately from the intensity and
 * frequency that describe the motion.
 */
#pragma once

#include <string>

#include "Common/Math/Matrix.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
class Shake final : public ControlGroup
{
public:
  Shake(const std::string& name, ControlState default_intensity_scale = 1);

  // Not multiplied by the intensity; with adjusted false the dead zone is skipped too.
  Common::Vec3 GetState(bool adjusted = true) const;
  // Metres, and shakes per second.
  ControlState GetIntensity() const { return intensity_setting.GetValue() / 100; }
  ControlState GetFrequency() const { return frequency_setting.GetValue(); }

private:
  SettingValue<double> deadzone_setting;
  SettingValue<double> intensity_setting;
  SettingValue<double> frequency_setting;
};
} // namespace ControllerEmu
