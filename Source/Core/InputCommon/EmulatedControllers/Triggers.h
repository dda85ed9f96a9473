#pragma once

#include <string>
#include <vector>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// Analog triggers; the owner adds one input per trigger.
class Triggers final : public ControlGroup
{
public:
  explicit Triggers(const std::string& name);

  std::vector<ControlState> GetState() const;
  std::vector<ControlState> GetState(const InputOverrideFunction& override) const;

private:
  SettingValue<double> deadzone_setting;
};
} // namespace ControllerEmu
