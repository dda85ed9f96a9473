/*
 * Reads triggers that have a button and an analog input each, and writes them out as digital bits
 * and analog levels. The first half of controls holds the buttons, the second half the analog
 * inputs in the same trigger order; the constructor adds neither.
 */
#include "InputCommon/EmulatedControllers/MixedTriggers.h"

#include <algorithm>
#include <cmath>

namespace ControllerEmu
{
MixedTriggers::MixedTriggers(const std::string& name_)
    : ControlGroup(name_, GroupType::MixedTriggers)
{
  AddSetting(&deadzone_setting,
             {"Dead Zone", "%", "Input strength to ignore and remap.", "Dead Zone"}, 0.0, 0.0,
             25.0);
  AddSetting(&threshold_setting,
             {"Threshold", "%", "Input strength required for activation.", "Threshold"}, 90.0, 1.0,
             100.0);
}

// Bits are only ever set in digital, so it needs a starting value; bitmasks and analog need one
// entry per trigger.
void MixedTriggers::GetState(u16* digital, const u16* bitmasks, ControlState* analog,
                             const InputOverrideFunction& override, bool adjusted) const
{
  const std::size_t trigger_count = controls.size() / 2;
  const ControlState threshold = GetThreshold();
  const ControlState deadzone = adjusted ? GetDeadzone() : 0.0;

  for (std::size_t i = 0; i < trigger_count; ++i)
  {
    const ControlState button = ApplyDeadzone(controls[i]->control_ref->State(), deadzone);
    ControlState value = ApplyDeadzone(controls[i + trigger_count]->control_ref->State(), deadzone);

    // A press counts as a full pull, decided before the overrides: a button overridden to off
    // still leaves the analog level at 1 unless that is overridden too.
    bool pressed = button >= threshold;
    if (pressed)
      value = 1.0;

    if (override)
    {
      if (const auto r = override(name, controls[i]->name, pressed ? 1.0 : 0.0))
        pressed = std::round(*r) > 0;
      if (const auto r = override(name, controls[i + trigger_count]->name, value))
        value = *r;
    }

    if (pressed)
      *digital |= bitmasks[i];
    analog[i] = std::min(1.0, value);
  }
}
} // namespace ControllerEmu
