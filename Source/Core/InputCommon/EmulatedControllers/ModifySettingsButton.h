#pragma once

#include <string>
#include <vector>

#include "InputCommon/EmulatedControllers/Buttons.h"

namespace ControllerEmu
{
// Buttons that switch settings on while held, or on and off at each press for toggles.
class ModifySettingsButton final : public Buttons
{
public:
  using Buttons::Buttons;

  void AddInput(std::string button_name, bool toggle = false);
  void GetState();
  const std::vector<bool>& GetSettingsModifier() const { return associated_settings; }

private:
  std::vector<bool> threshold_exceeded;
  std::vector<bool> associated_settings_toggle;
  std::vector<bool> associated_settings;
};
} // namespace ControllerEmu
