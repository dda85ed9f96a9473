/*
 * Combines four directions and a modifier into a tilt position, using ReshapableInput to map a
 * square input range onto a square gate sized by the maximum angle. GetReshapableState() returns
 * either the raw differences or the reshaped result.
 */
#include "InputCommon/EmulatedControllers/Tilt.h"

#include <numbers>

namespace ControllerEmu
{
Tilt::Tilt(const std::string& name_) : ReshapableInput(name_, name_, GroupType::Tilt)
{
  // The order fixes the indices used in GetReshapableState() and GetModifierInput().
  for (const char* direction : {"Forward", "Backward", "Left", "Right", "Modifier"})
    AddInput(Translate, direction);
  AddSetting(&max_angle_setting, {"Angle", "°", "Maximum tilt angle.", "Angle"}, 85.0, 0.0, 180.0);
  AddSetting(
      &max_rotational_velocity,
      {"Velocity", "Hz", "Peak angular velocity (measured in turns per second).", "Velocity"}, 7.0,
      1.0, 50.0);
}

Tilt::ReshapeData Tilt::GetReshapableState(bool adjusted) const
{
  const ControlState y = controls[0]->control_ref->State() - controls[1]->control_ref->State();
  const ControlState x = controls[3]->control_ref->State() - controls[2]->control_ref->State();
  if (!adjusted)
    return {x, y};
  return Reshape(x, y, controls[4]->control_ref->State(), 1.0);
}

ControlState Tilt::GetGateRadiusAtAngle(double angle) const
{
  // At 85 degrees the half-width is 85 / 180 = 0.472.
  return GetSquareRadiusAtAngle(max_angle_setting.GetValue() / 180, angle);
}

// Two directions can both read 1, so the corner (1, 1), at distance 1.414, is full deflection.
ControlState Tilt::GetDefaultInputRadiusAtAngle(double angle) const
{
  return GetSquareRadiusAtAngle(1.0, angle);
}

ControlState Tilt::GetMaxRotationalVelocity() const
{
  return max_rotational_velocity.GetValue() * 2 * std::numbers::pi;
}
} // namespace ControllerEmu
