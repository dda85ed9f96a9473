#pragma once

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"

namespace WiimoteEmu
{
// A group appended to the accessory's list, and a borrowed pointer to it.
template <typename T>
T* AddGroup(ControllerEmu::ControlGroupContainer& owner, std::unique_ptr<T> group)
{
  T* const raw = group.get();
  owner.groups.emplace_back(std::move(group));
  return raw;
}

// A buttons group with these controls, appended to the accessory's list; more may be added to it.
inline ControllerEmu::Buttons* AddButtons(ControllerEmu::ControlGroupContainer& owner,
                                          const char* name,
                                          ControllerEmu::Translatability translate,
                                          std::initializer_list<const char*> controls)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>(name);
  for (const char* control : controls)
    buttons->AddInput(translate, control);
  return AddGroup(owner, std::move(buttons));
}

// A control value in [-1, 1] or [0, 1] to the accessory's integer range: positive values scale by
// `positive`, negative ones by `negative`, around `centre`.
inline long long ScaleControl(double value, double positive, double negative, double centre)
{
  return std::llround((value > 0 ? value * positive : value * negative) + centre);
}
} // namespace WiimoteEmu
