/*
 * Turns six directional inputs and four settings into a swing position. Opposite inputs are
 * subtracted to give signed axes; x and y then go through the base class's Reshape, while z gets
 * its dead zone and distance here. The controls are found by position, so the order in which the
 * constructor adds them matters to every read.
 */
#include "InputCommon/EmulatedControllers/Force.h"

#include <numbers>

namespace ControllerEmu
{
namespace
{
// Indices into controls; they must match the order of the constructor's direction list.
enum
{
  kUp,
  kDown,
  kLeft,
  kRight,
  kForward,
  kBackward,
};

ControlState StateOf(const ControlGroup& group, std::size_t index)
{
  return group.controls[index]->control_ref->State();
}
} // namespace

ReshapableInput::ReshapeData GetDirectionalState(const ControlGroup& group)
{
  // Up, Down, Left, Right lead the controls of both groups that use this.
  return {StateOf(group, kRight) - StateOf(group, kLeft),
          StateOf(group, kUp) - StateOf(group, kDown)};
}

Force::Force(const std::string& name_) : ReshapableInput(name_, name_, GroupType::Force)
{
  for (const char* direction : {"Up", "Down", "Left", "Right", "Forward", "Backward"})
    AddInput(Translate, direction);
  AddSetting(&distance_setting,
             {"Distance", "cm", "Distance of travel from neutral position.", "Distance"}, 50.0, 1.0,
             100.0);
  AddSetting(&speed_setting, {"Speed", "m/s", "Peak velocity of outward swing movements.", "Speed"},
             16.0, 1.0, 40.0);
  AddSetting(
      &return_speed_setting,
      {"Return Speed", "m/s", "Peak velocity of movements to neutral position.", "Return Speed"},
      2.0, 1.0, 40.0);
  AddSetting(&angle_setting, {"Angle", "°", "Rotation applied at extremities of swing.", "Angle"},
             90.0, 1.0, 180.0);
}

ReshapableInput::ReshapeData Force::GetReshapableState(bool adjusted) const
{
  const ReshapeData raw = GetDirectionalState(*this);
  if (!adjusted)
    return raw;
  return Reshape(raw.x, raw.y, 0.0, 1.0);
}

Common::Vec3 Force::GetState(bool adjusted) const
{
  const ReshapeData xy = GetReshapableState(adjusted);
  ControlState z = StateOf(*this, kForward) - StateOf(*this, kBackward);
  // Forward and backward bypass Reshape. With a distance of 50 cm and a dead zone of 0.2, a z of
  // 0.6 becomes (0.6 - 0.2) / 0.8 * 0.5 = 0.25 m.
  if (adjusted)
    z = ApplyDeadzone(z, GetDeadzone()) * GetMaxDistance();
  return {static_cast<float>(xy.x), static_cast<float>(xy.y), static_cast<float>(z)};
}

// The same radius at every angle, so the gate is a circle and the argument is not needed.
ControlState Force::GetGateRadiusAtAngle(double) const
{
  return GetMaxDistance();
}

ControlState Force::GetDefaultInputRadiusAtAngle(double) const
{
  return 1.0;
}

ControlState Force::GetTwistAngle() const
{
  return angle_setting.GetValue() * 2 * std::numbers::pi / 360;
}
} // namespace ControllerEmu
