/*
 * Reads each trigger input through a shared dead zone and returns one value per control, in the
 * order of the controls.
 */
#include "InputCommon/EmulatedControllers/Triggers.h"

#include <algorithm>

namespace ControllerEmu
{
Triggers::Triggers(const std::string& name_) : ControlGroup(name_, GroupType::Triggers)
{
  AddDeadzoneSetting(&deadzone_setting, 50);
}

std::vector<ControlState> Triggers::GetState() const
{
  return GetState(InputOverrideFunction{});
}

std::vector<ControlState> Triggers::GetState(const InputOverrideFunction& override) const
{
  const ControlState deadzone = deadzone_setting.GetValue() / 100;
  std::vector<ControlState> result(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i)
  {
    ControlState value = ApplyDeadzone(controls[i]->control_ref->State(), deadzone);
    // The override is asked per trigger, by control name, after the dead zone; no answer keeps the
    // value.
    if (override)
      value = override(name, controls[i]->name, value).value_or(value);
    result[i] = std::min(1.0, value);
  }
  return result;
}
} // namespace ControllerEmu
