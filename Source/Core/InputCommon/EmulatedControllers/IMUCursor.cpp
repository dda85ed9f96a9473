/*
 * Declares the settings of a motion-driven pointer, enabled by default, and converts them from the
 * units shown to the user. It computes no pointer position itself.
 */
#include "InputCommon/EmulatedControllers/IMUCursor.h"

#include <numbers>
#include <utility>

namespace ControllerEmu
{
IMUCursor::IMUCursor(std::string name_, std::string ui_name_)
    : ControlGroup(std::move(name_), std::move(ui_name_), GroupType::IMUCursor,
                   DefaultValue::Enabled)
{
  AddInput(Translate, "Recenter");
  AddSetting(&yaw_setting,
             {"Total Yaw", "°", "Clamping of rotation about the yaw axis.", "Total Yaw"}, 25.0, 0.0,
             360.0);
  AddSetting(&accelerometer_weight_setting,
             {"Accelerometer Influence", "%",
              "Influence of accelerometer data on pitch and roll. Higher values will reduce "
              "drift at the cost of noise. Consider values between 1% and 3%.",
              "Accelerometer Influence"},
             2.0, 0.0, 100.0);
}

ControlState IMUCursor::GetTotalYaw() const
{
  // The default of 25° gives about 0.436 rad; the maximum of 360° gives a full turn, 2π.
  return yaw_setting.GetValue() * 2 * std::numbers::pi / 360;
}

ControlState IMUCursor::GetAccelerometerWeight() const
{
  // The default of 2% becomes 0.02.
  return accelerometer_weight_setting.GetValue() / 100;
}
} // namespace ControllerEmu
