/*
 * Turns four direction inputs and a modifier into an x/y position, and tells how far a gate
 * reaches at a given angle. GetState reads the controls through GetReshapableState, which passes
 * them on to Reshape, and lets an override replace either axis last. The octagonal variant builds
 * its gate with size 1.0 and applies the gate size setting whenever a radius is asked for.
 */
#include "InputCommon/EmulatedControllers/AnalogStick.h"

#include <numbers>
#include <utility>

namespace ControllerEmu
{
AnalogStick::AnalogStick(const char* name_, std::unique_ptr<StickGate>&& gate)
    : AnalogStick(name_, name_, std::move(gate))
{
}

AnalogStick::AnalogStick(const char* name_, const char* ui_name_, std::unique_ptr<StickGate>&& gate)
    : ReshapableInput(name_, ui_name_, GroupType::Stick), stick_gate(std::move(gate))
{
  // The order must match the STICK_ enum, whose values index `controls`.
  for (const char* direction : {"Up", "Down", "Left", "Right", "Modifier"})
    AddInput(Translate, direction);
}

AnalogStick::ReshapeData AnalogStick::GetReshapableState(bool adjusted) const
{
  // Opposite directions cancel out: Up at 0.75 and Down at 0.25 give y = 0.5.
  const ControlState y =
      controls[STICK_UP]->control_ref->State() - controls[STICK_DOWN]->control_ref->State();
  const ControlState x =
      controls[STICK_RIGHT]->control_ref->State() - controls[STICK_LEFT]->control_ref->State();
  if (!adjusted)
    return {x, y};
  return Reshape(x, y, controls[STICK_MODIFIER]->control_ref->State());
}

AnalogStick::ReshapeData AnalogStick::GetState() const
{
  return GetReshapableState(true);
}

AnalogStick::ReshapeData AnalogStick::GetState(const InputOverrideFunction& override) const
{
  ReshapeData state = GetState();
  if (!override)
    return state;
  // The override sees the reshaped value, and what it returns is stored as it is, with no second
  // pass through Reshape. An empty optional keeps the computed axis.
  if (const auto x = override(name, "X", state.x))
    state.x = *x;
  if (const auto y = override(name, "Y", state.y))
    state.y = *y;
  return state;
}

ControlState AnalogStick::GetGateRadiusAtAngle(double angle) const
{
  return stick_gate->GetRadiusAtAngle(angle);
}

Control* AnalogStick::GetModifierInput() const
{
  return controls[STICK_MODIFIER].get();
}

OctagonAnalogStick::OctagonAnalogStick(const char* name_, ControlState gate_radius)
    : OctagonAnalogStick(name_, name_, gate_radius)
{
}

OctagonAnalogStick::OctagonAnalogStick(const char* name_, const char* ui_name_,
                                       ControlState gate_radius)
    : AnalogStick(name_, ui_name_, std::make_unique<OctagonStickGate>(1.0))
{
  AddVirtualNotchSetting(&virtual_notch_setting, 45);
  // Kept in percent: a gate_radius of 0.8 becomes a default of 80.
  AddSetting(&gate_size_setting,
             NumericSettingDetails("Gate Size", "%",
                                   "Adjusts target radius of simulated stick gate.", "Gate Size",
                                   SettingVisibility::Advanced),
             gate_radius * 100, 0.01, 100.0);
}

ControlState OctagonAnalogStick::GetVirtualNotchSize() const
{
  // Degrees to radians: the maximum of 45 gives about 0.785.
  return virtual_notch_setting.GetValue() * 2 * std::numbers::pi / 360;
}

ControlState OctagonAnalogStick::GetGateRadiusAtAngle(double angle) const
{
  return AnalogStick::GetGateRadiusAtAngle(angle) * gate_size_setting.GetValue() / 100;
}
} // namespace ControllerEmu
