#pragma once

#include <string>

#include "Common/Math/Matrix.h"
#include "InputCommon/EmulatedControllers/StickGate.h"

namespace ControllerEmu
{
// Swing: a reshaped x/y plus a forward/backward distance.
class Force final : public ReshapableInput
{
public:
  explicit Force(const std::string& name);

  ReshapeData GetReshapableState(bool adjusted) const override;
  ControlState GetGateRadiusAtAngle(double angle) const override;
  ControlState GetDefaultInputRadiusAtAngle(double angle) const override;

  Common::Vec3 GetState(bool adjusted = true) const;
  // Metres per second, radians and metres.
  ControlState GetSpeed() const { return speed_setting.GetValue(); }
  ControlState GetReturnSpeed() const { return return_speed_setting.GetValue(); }
  ControlState GetTwistAngle() const;
  ControlState GetMaxDistance() const { return distance_setting.GetValue() / 100; }

private:
  SettingValue<double> distance_setting;
  SettingValue<double> speed_setting;
  SettingValue<double> return_speed_setting;
  SettingValue<double> angle_setting;
};

// The raw x from "Right" − "Left" and y from "Up" − "Down", shared by the swing and the cursor.
ReshapableInput::ReshapeData GetDirectionalState(const ControlGroup& group);
} // namespace ControllerEmu
