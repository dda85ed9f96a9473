/*
 * Produces angular velocity from paired inputs and removes a resting offset that it learns while
 * running. GetState reads the inputs, hands the raw sample to UpdateCalibration when asked to
 * update, then subtracts the calibration and zeroes what lies within the dead zone. A running mean
 * replaces the calibration once the input has stayed steady for the configured period. Calls
 * without update leave the calibration state unchanged.
 */
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace ControllerEmu
{
namespace
{
// Fewer updates per second than this is no steady stretch.
constexpr double kMinimumUpdateRate = 25;
// A calibration held this long is restarted from itself, so the mean keeps adapting.
constexpr double kMaximumCalibrationPeriod = 3600;

double SecondsSince(ciface::InputClock::time_point start)
{
  return std::chrono::duration<double>(ciface::InputClockNow() - start).count();
}

bool AnyAbove(const Common::Vec3& v, double limit)
{
  return std::abs(v.x) > limit || std::abs(v.y) > limit || std::abs(v.z) > limit;
}
} // namespace

IMUGyroscope::IMUGyroscope(std::string name_, std::string ui_name_)
    : ControlGroup(std::move(name_), std::move(ui_name_), GroupType::IMUGyroscope)
{
  for (const char* direction :
       {"Pitch Up", "Pitch Down", "Roll Left", "Roll Right", "Yaw Left", "Yaw Right"})
  {
    AddInput(Translate, direction);
  }
  AddSetting(&deadzone_setting,
             {"Dead Zone", "°/s", "Angular velocity to ignore and remap.", "Dead Zone"}, 2.0, 0.0,
             180.0);
  AddSetting(&calibration_period_setting,
             {"Calibration Period", "s",
              "Time period of stable input to trigger calibration. (zero to disable)",
              "Calibration Period"},
             3.0, 0.0, 30.0);
}

// Radians per second: 2°/s is about 0.035. It is both the steadiness limit for calibration and the
// cut-off in GetState.
ControlState IMUGyroscope::GetDeadzone() const
{
  return deadzone_setting.GetValue() / 360 * 2 * std::numbers::pi;
}

// The calibration in use is kept; only the collection of the next one starts over.
void IMUGyroscope::RestartCalibration()
{
  running_mean_count = 0;
  running_mean = {};
  calibration_period_start = ciface::InputClockNow();
}

void IMUGyroscope::UpdateCalibration(const Common::Vec3& sample)
{
  const double period = calibration_period_setting.GetValue();
  if (period == 0)
  {
    calibration = {};
    RestartCalibration();
    return;
  }

  if (running_mean_count == 0)
  {
    // No calibration running: the first sample stands until a steady stretch replaces it.
    calibration = sample;
  }
  else
  {
    const double rate =
        static_cast<double>(running_mean_count) / SecondsSince(calibration_period_start);
    const Common::Vec3 deviation{sample.x - running_mean.x, sample.y - running_mean.y,
                                 sample.z - running_mean.z};
    // A gap in updates or a jump beyond the dead zone ends the stretch. The sample is still added
    // below, so the count becomes 1, not 0, and the next update does not take a lone moving sample
    // as the calibration.
    if (rate < kMinimumUpdateRate || AnyAbove(deviation, GetDeadzone()))
      RestartCalibration();
  }

  ++running_mean_count;
  const float count = static_cast<float>(running_mean_count);
  // Incremental mean: with a mean of 2 over three samples, a fourth of 6 adds (6 - 2) / 4 and
  // gives 3.
  running_mean.x += (sample.x - running_mean.x) / count;
  running_mean.y += (sample.y - running_mean.y) / count;
  running_mean.z += (sample.z - running_mean.z) / count;

  const double elapsed = SecondsSince(calibration_period_start);
  // Past the period, each further steady sample refines the calibration.
  if (elapsed >= period)
  {
    calibration = running_mean;
    if (elapsed >= kMaximumCalibrationPeriod)
    {
      RestartCalibration();
      // Seeded with the finished mean as one sample; a count of 0 would make the next sample the
      // calibration.
      running_mean_count = 1;
      running_mean = calibration;
    }
  }
}

std::optional<Common::Vec3> IMUGyroscope::GetState(bool update)
{
  if (!AreInputsBound())
  {
    if (update)
    {
      calibration = {};
      RestartCalibration();
    }
    return std::nullopt;
  }

  const auto state = [this](std::size_t i) { return controls[i]->control_ref->State(); };
  Common::Vec3 value{static_cast<float>(state(1) - state(0)),
                     static_cast<float>(state(2) - state(3)),
                     static_cast<float>(state(4) - state(5))};

  // Samples read while the input gate is closed must not shape the calibration.
  if (update && ControlReference::GetInputGate())
    UpdateCalibration(value);

  const double deadzone = GetDeadzone();
  value.x -= calibration.x;
  value.y -= calibration.y;
  value.z -= calibration.z;
  // Values beyond the dead zone pass unscaled, unlike with ApplyDeadzone.
  for (float* component : {&value.x, &value.y, &value.z})
  {
    if (!(std::abs(*component) > deadzone))
      *component = 0;
  }
  return value;
}
} // namespace ControllerEmu
