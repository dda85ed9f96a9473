/*
 * Combines six directional inputs, subtracted in opposite pairs, into one acceleration vector, or
 * gives no value when the inputs are not bound.
 */
#include "InputCommon/EmulatedControllers/IMUAccelerometer.h"

#include <utility>

namespace ControllerEmu
{
IMUAccelerometer::IMUAccelerometer(std::string name_, std::string ui_name_)
    : ControlGroup(std::move(name_), std::move(ui_name_), GroupType::IMUAccelerometer)
{
  for (const char* direction : {"Up", "Down", "Left", "Right", "Forward", "Backward"})
    AddInput(Translate, direction);
}

std::optional<Common::Vec3> IMUAccelerometer::GetState() const
{
  if (!AreInputsBound())
    return std::nullopt;
  const auto state = [this](std::size_t i) { return controls[i]->control_ref->State(); };
  // By the order of insertion, x is Left minus Right, y is Backward minus Forward and z is Up
  // minus Down.
  return Common::Vec3{static_cast<float>(state(2) - state(3)),
                      static_cast<float>(state(5) - state(4)),
                      static_cast<float>(state(0) - state(1))};
}
} // namespace ControllerEmu
