/*
 * Turns two opposed inputs into one signed axis: right minus left, then the dead zone, then an
 * override if it returns a value, then the clamp.
 */
#include "InputCommon/EmulatedControllers/Slider.h"

#include <algorithm>

namespace ControllerEmu
{
Slider::Slider(const std::string& name_, const std::string& ui_name_)
    : ControlGroup(name_, ui_name_, GroupType::Slider)
{
  // GetState() reads these by index: 0 is Left, 1 is Right.
  AddInput(Translate, "Left");
  AddInput(Translate, "Right");
  AddDeadzoneSetting(&deadzone_setting, 50);
}

ControlState Slider::GetState(const InputOverrideFunction& override) const
{
  const ControlState raw = controls[1]->control_ref->State() - controls[0]->control_ref->State();
  ControlState value = ApplyDeadzone(raw, deadzone_setting.GetValue() / 100);
  if (override)
    value = override(name, "X", value).value_or(value);
  return std::clamp(value, -1.0, 1.0);
}
} // namespace ControllerEmu
