#pragma once

#include <cstddef>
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

  // ORs the bit of every pressed button (a state of 0.5 or more) into *buttons; never clears.
  template <typename C>
  void GetState(C* buttons, const C* bitmasks, const InputOverrideFunction& override = {}) const
  {
    for (std::size_t i = 0; i < controls.size(); ++i)
    {
      if (GetControlState(i, &override) >= 0.5)
        *buttons |= bitmasks[i];
    }
  }
};
} // namespace ControllerEmu
