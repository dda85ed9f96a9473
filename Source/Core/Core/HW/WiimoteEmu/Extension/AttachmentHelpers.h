#pragma once

#include <cmath>
#include <memory>
#include <utility>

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

// A control value in [-1, 1] or [0, 1] to the accessory's integer range: positive values scale by
// `positive`, negative ones by `negative`, around `centre`.
inline long long ScaleControl(double value, double positive, double negative, double centre)
{
  return std::llround((value > 0 ? value * positive : value * negative) + centre);
}
} // namespace WiimoteEmu
