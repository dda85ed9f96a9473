/*
 * Declares a one-axis control group that computes its value from the two inputs on each GetState()
 * call.
 */
#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// One axis from "Left" and "Right".
class Slider final : public ControlGroup
{
public:
  Slider(const std::string& name, const std::string& ui_name);
  explicit Slider(const std::string& name) : Slider(name, name) {}

  ControlState GetState(const InputOverrideFunction& override = {}) const;

private:
  // In percent; GetState() divides by 100.
  SettingValue<double> deadzone_setting;
};
} // namespace ControllerEmu
