#pragma once

#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"
#include "InputCommon/ControllerInterface/InputClock.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// Angular velocity from six inputs, one per direction about each axis, less a calibration taken
// from stretches of steady input.
class IMUGyroscope final : public ControlGroup
{
public:
  IMUGyroscope(std::string name, std::string ui_name);

  std::optional<Common::Vec3> GetState(bool update = false);

private:
  void RestartCalibration();
  void UpdateCalibration(const Common::Vec3& sample);
  ControlState GetDeadzone() const;

  SettingValue<double> deadzone_setting;
  SettingValue<double> calibration_period_setting;

  Common::Vec3 calibration;
  u64 running_mean_count = 0;
  Common::Vec3 running_mean;
  ciface::InputClock::time_point calibration_period_start = ciface::InputClockNow();
};
} // namespace ControllerEmu
