/*
 * Produces a pointer position that follows the input directly or is moved by it over time, and
 * reports a hidden pointer as NaN in x. GetState with `adjusted` set advances the stored position
 * and the hide timer by the time since the last such call, so calling it has side effects. The
 * unadjusted path returns the raw input and leaves that state alone.
 */
#include "InputCommon/EmulatedControllers/Cursor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "InputCommon/EmulatedControllers/Force.h"

namespace ControllerEmu
{
namespace
{
// Indices into `controls`, after the four directions at 0 to 3; they must follow the order in
// which the constructor adds the inputs.
enum
{
  kHide = 4,
  kRecenter = 5,
  kRelativeHold = 6,
};

// At full input the pointer goes from the centre to an edge in 500 ms.
constexpr double kStepPerMs = 0.002;
constexpr double kMovementEpsilon = 0.001;
} // namespace

Cursor::Cursor(std::string name_, std::string ui_name_)
    : ReshapableInput(std::move(name_), std::move(ui_name_), GroupType::Cursor)
{
  for (const char* control :
       {"Up", "Down", "Left", "Right", "Hide", "Recenter", "Relative Input Hold"})
  {
    AddInput(Translate, control);
  }
  AddSetting(&vertical_offset_setting, {"Vertical Offset", "cm", nullptr, "Vertical Offset"}, 10.0,
             -100.0, 100.0);
  AddSetting(&yaw_setting, {"Total Yaw", "°", "Total rotation about the yaw axis.", "Total Yaw"},
             25.0, 0.0, 360.0);
  AddSetting(&pitch_setting,
             {"Total Pitch", "°", "Total rotation about the pitch axis.", "Total Pitch"}, 20.0, 0.0,
             360.0);
  AddSetting(&relative_setting, {"Relative Input"}, false, false, true);
  AddSetting(&autohide_setting, {"Auto-Hide"}, false, false, true);
}

Cursor::ReshapeData Cursor::GetReshapableState(bool adjusted) const
{
  const ReshapeData raw = GetDirectionalState(*this);
  if (!adjusted)
    return raw;
  return Reshape(raw.x, raw.y, 0.0, 1.0);
}

ControlState Cursor::GetGateRadiusAtAngle(double angle) const
{
  return GetSquareRadiusAtAngle(1.0, angle);
}

Cursor::ReshapeData Cursor::GetState(bool adjusted, const InputOverrideFunction& override)
{
  ReshapeData result = adjusted ? UpdateState(GetReshapableState(true)) : GetReshapableState(false);
  if (override)
  {
    // Runs after hiding, so the override may be handed NaN as the current x, and a number returned
    // for it makes the pointer visible again.
    result.x = override(name, "X", result.x).value_or(result.x);
    result.y = override(name, "Y", result.y).value_or(result.y);
  }
  return result;
}

Cursor::ReshapeData Cursor::UpdateState(ReshapeData input)
{
  const auto now = ciface::InputClockNow();
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - last_update).count();
  last_update = now;

  const bool relative = relative_setting.GetValue();
  const bool hold = std::round(controls[kRelativeHold]->control_ref->State()) > 0;
  // The hold button inverts the setting, so equal values mean absolute mode. Storing the input in
  // `state` lets relative mode continue from the last absolute position.
  if (hold == relative)
  {
    state = input;
  }
  else if (std::round(controls[kRecenter]->control_ref->State()) > 0)
  {
    state = {};
  }
  else
  {
    // An input of 0.5 held for 10 ms moves the pointer by 0.02 * 0.5 = 0.01.
    const double step = static_cast<double>(elapsed_ms) * kStepPerMs;
    state.x = std::clamp(state.x + step * input.x, -1.0, 1.0);
    state.y = std::clamp(state.y + step * input.y, -1.0, 1.0);
  }

  if (!autohide_setting.GetValue() || std::abs(prev_result.x - state.x) > kMovementEpsilon ||
      std::abs(prev_result.y - state.y) > kMovementEpsilon)
  {
    auto_hide_timer = kAutoHideMs;
  }
  else if (auto_hide_timer != 0)
  {
    // Limited to what is left on the timer, as the unsigned subtraction would otherwise wrap: with
    // 100 left and 250 elapsed, 100 is taken and the timer stops at 0.
    const u32 elapsed = elapsed_ms < 0 ? 0u
                        : static_cast<u64>(elapsed_ms) > auto_hide_timer
                            ? auto_hide_timer
                            : static_cast<u32>(elapsed_ms);
    auto_hide_timer -= elapsed;
  }
  // Keeps the real position rather than the NaN returned below, with which no later movement could
  // be detected.
  prev_result = state;

  if (auto_hide_timer == 0 || !ControlReference::GetInputGate() ||
      std::round(controls[kHide]->control_ref->State()) > 0)
  {
    return {std::numeric_limits<double>::quiet_NaN(), 0.0};
  }
  return state;
}

ControlState Cursor::GetTotalYaw() const
{
  // Degrees to radians: the default of 25 gives about 0.436.
  return yaw_setting.GetValue() * 2 * std::numbers::pi / 360;
}

ControlState Cursor::GetTotalPitch() const
{
  return pitch_setting.GetValue() * 2 * std::numbers::pi / 360;
}

ControlState Cursor::GetVerticalOffset() const
{
  // Centimetres to metres: the default of 10 gives 0.1.
  return vertical_offset_setting.GetValue() / 100;
}

bool Cursor::IsVisible(const ReshapeData& data)
{
  return !std::isnan(data.x);
}
} // namespace ControllerEmu
