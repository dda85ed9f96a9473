#pragma once

#include <string>
#include <utility>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// Digital buttons; the owner adds one input per button.
class Buttons : public ControlGroup
{
public:
  explicit Buttons(const std::string& group_name) : Buttons(group_name, group_name) {}
  Buttons(std::string group_name, std::string group_ui_name)
      : ControlGroup(std::move(group_name), std::move(group_ui_name), GroupType::Buttons)
  {
  }
};
} // namespace ControllerEmu
