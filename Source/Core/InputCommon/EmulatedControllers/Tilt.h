/*
 * Declares the tilt group, whose position and peak rotation rate are derived from inputs and
 * settings on each call.
 */
#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/StickGate.h"

namespace ControllerEmu
{
class Tilt final : public ReshapableInput
{
public:
  explicit Tilt(const std::string& name);

  ReshapeData GetReshapableState(bool adjusted) const override;
  ControlState GetGateRadiusAtAngle(double angle) const override;
  ControlState GetDefaultInputRadiusAtAngle(double angle) const override;
  // Index 4 is the input the constructor adds last; ReshapableInput loads and saves its range
  // through this pointer.
  Control* GetModifierInput() const override { return controls[4].get(); }

  ReshapeData GetState() const { return GetReshapableState(true); }
  // Radians per second.
  ControlState GetMaxRotationalVelocity() const;

private:
  SettingValue<double> max_angle_setting;
  SettingValue<double> max_rotational_velocity;
};
} // namespace ControllerEmu
