/*
 * Reads three shake axes and applies one dead zone setting to them. Intensity and frequency are
 * offered as settings only; GetState does not use them.
 */
#include "InputCommon/EmulatedControllers/Shake.h"

namespace ControllerEmu
{
Shake::Shake(const std::string& name_, ControlState default_intensity_scale)
    : ControlGroup(name_, GroupType::Shake)
{
  for (const char* axis : {"X", "Y", "Z"})
    AddInput(Translate, axis);
  AddDeadzoneSetting(&deadzone_setting, 50);
  // The scale counts in steps of 10 cm: 1 gives a default of 10 cm, which GetIntensity returns as
  // 0.1 m.
  AddSetting(&intensity_setting, {"Intensity", "cm", "Total travel distance.", "Intensity"},
             default_intensity_scale * 10, -50.0, 50.0);
  AddSetting(&frequency_setting, {"Frequency", "Hz", "Number of shakes per second.", "Frequency"},
             6.0, 1.0, 20.0);
}

Common::Vec3 Shake::GetState(bool adjusted) const
{
  Common::Vec3 state{static_cast<float>(controls[0]->control_ref->State()),
                     static_cast<float>(controls[1]->control_ref->State()),
                     static_cast<float>(controls[2]->control_ref->State())};
  if (adjusted)
  {
    const float deadzone = static_cast<float>(deadzone_setting.GetValue() / 100);
    // Each axis is treated alone: with a dead zone of 0.5, a state of 0.75 becomes 0.25 / 0.5 =
    // 0.5.
    for (float* component : {&state.x, &state.y, &state.z})
      *component = static_cast<float>(ApplyDeadzone(*component, deadzone));
  }
  return state;
}
} // namespace ControllerEmu
