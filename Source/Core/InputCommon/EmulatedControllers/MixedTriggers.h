#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// Triggers with a digital half (the first controls) and an analog half (the rest).
class MixedTriggers final : public ControlGroup
{
public:
  explicit MixedTriggers(const std::string& name);

  void GetState(u16* digital, const u16* bitmasks, ControlState* analog,
                const InputOverrideFunction& override = {}, bool adjusted = true) const;
  ControlState GetDeadzone() const { return deadzone_setting.GetValue() / 100; }
  ControlState GetThreshold() const { return threshold_setting.GetValue() / 100; }

private:
  SettingValue<double> threshold_setting;
  SettingValue<double> deadzone_setting;
};
} // namespace ControllerEmu
