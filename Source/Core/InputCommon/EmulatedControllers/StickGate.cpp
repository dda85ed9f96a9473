/*
 * Maps a two-axis position from the shape a physical input covers onto the shape an emulated stick
 * may reach. Reshape() expresses the distance from the centre as a fraction of the input radius at
 * that angle, applies notches, modifier and dead zone, then multiplies by the gate radius. The
 * input radius comes from the calibration samples, or from a default when there are none.
 * SetCalibrationFromGate() and LoadConfig() fill the samples, which are factors in memory and
 * percentages in the configuration.
 */
#include "InputCommon/EmulatedControllers/StickGate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "Common/Text/StringUtil.h"

namespace ControllerEmu
{
namespace
{
constexpr double kPi = std::numbers::pi;
// Longer calibration lists than this are cut off at load: no real input needs more samples, and
// the samples are read at every poll.
constexpr std::size_t kMaxCalibrationSamples = 1024;
// A modifier halves the deflection unless its range says otherwise.
constexpr double kModifierRangePercent = 50;
} // namespace

std::optional<u32> StickGate::GetIdealCalibrationSampleCount() const
{
  return std::nullopt;
}

// Law of sines in the triangle between the centre, a vertex and the point on the edge.
// half_int_angle is 67.5 degrees; at angle 0 the result is radius, at pi/8 (mid-side) 0.924 of it.
double GetOctagonRadiusAtAngle(double radius, double angle)
{
  constexpr double sides = 8;
  constexpr double sum_int_angles = (sides - 2) * kPi;
  constexpr double half_int_angle = sum_int_angles / sides / 2;
  angle = std::fmod(angle, kPi / 4);
  return radius * std::sin(half_int_angle) / std::sin(kPi - angle - half_int_angle);
}

// Folds the angle to within pi/4 of the nearest axis, where the side lies at half_width / cos: at
// 0 that is half_width, at the corner pi/4 it is 1.414 times as much.
double GetSquareRadiusAtAngle(double half_width, double angle)
{
  angle = std::fmod(angle + kPi / 4, kPi / 2) - kPi / 4;
  return half_width / std::cos(angle);
}

double OctagonStickGate::GetRadiusAtAngle(double angle) const
{
  return GetOctagonRadiusAtAngle(m_radius, angle);
}

double SquareStickGate::GetRadiusAtAngle(double angle) const
{
  return GetSquareRadiusAtAngle(m_half_width, angle);
}

ReshapableInput::ReshapableInput(std::string name_, std::string ui_name_, GroupType type_)
    : ControlGroup(std::move(name_), std::move(ui_name_), type_)
{
  AddDeadzoneSetting(&deadzone_setting, 50);
}

ControlState ReshapableInput::GetDefaultInputRadiusAtAngle(double angle) const
{
  return GetGateRadiusAtAngle(angle);
}

// Joins neighbouring samples by straight lines and returns where the ray crosses. With 8 samples
// of 1.0 and an angle of 17 pi/8, sample_pos is 8.5, the index wraps from 8 to 0, and the ray
// meets the line from sample 0 to sample 1 at cos(pi/8) = 0.924.
ControlState ReshapableInput::GetInputRadiusAtAngle(double angle) const
{
  if (calibration.empty())
    return GetDefaultInputRadiusAtAngle(angle);

  const std::size_t count = calibration.size();
  const double sample_pos = angle / (2 * kPi) * static_cast<double>(count);
  // Angles here are non-negative and below 4 pi; the guard keeps a wild one defined.
  const u32 index = sample_pos >= 0 && sample_pos < 4294967296.0 ? static_cast<u32>(sample_pos) : 0;
  const std::size_t i0 = index % count;
  const std::size_t i1 = (i0 + 1) % count;
  const double a0 = static_cast<double>(i0) * 2 * kPi / static_cast<double>(count);
  const double a1 = static_cast<double>(i1) * 2 * kPi / static_cast<double>(count);

  const double p0x = calibration[i0] * std::cos(a0);
  const double p0y = calibration[i0] * std::sin(a0);
  const double dx = calibration[i1] * std::cos(a1) - p0x;
  const double dy = calibration[i1] * std::sin(a1) - p0y;

  // Where the ray at `angle` meets the segment between the two samples.
  const double den = -std::sin(angle) * dx + std::cos(angle) * dy;
  // The ray is parallel to the segment, or the two ends coincide, as they do with a single sample;
  // there is no crossing to divide for.
  if (std::abs(den) < 0.00001)
    return calibration[i0];
  const double t = (-std::cos(angle) * p0y + p0x * std::sin(angle)) / den;
  if (t < -0.00001 || t > 1.00001)
    return calibration[i0];
  return (p0x * dy - p0y * dx) / den;
}

ReshapableInput::ReshapeData ReshapableInput::Reshape(ControlState x, ControlState y,
                                                      ControlState modifier,
                                                      ControlState clamp) const
{
  x -= center.x;
  y -= center.y;

  // atan2 gives -pi to pi. The shift makes that pi to 3 pi, because fmod keeps the sign of a
  // negative angle and the radius helpers need a non-negative one.
  double angle = std::atan2(y, x) + 2 * kPi;
  const ControlState input_max = GetInputRadiusAtAngle(angle);
  ControlState gate_max = GetGateRadiusAtAngle(angle);
  // A zero sample would divide by zero: the gate stands in for it.
  const ControlState input_radius = input_max == 0 ? gate_max : input_max;
  ControlState dist = std::sqrt(x * x + y * y) / input_radius;

  const double notch_size = GetVirtualNotchSize();
  // Tested before the modifier is applied, so a stick at its edge still snaps when the modifier
  // shortens it.
  if (notch_size > 0 && dist >= 0.9)
  {
    const double snapped = std::round(angle / (kPi / 4)) * (kPi / 4);
    if (std::abs(std::fmod(angle - snapped + kPi, 2 * kPi) - kPi) < notch_size * 0.5)
      angle = snapped;
    gate_max = GetGateRadiusAtAngle(angle);
  }

  if (modifier != 0)
    dist *= modifier;

  // The dead zone works on the fraction, before the gate scales it, so its share of the travel
  // does not depend on the gate's size.
  dist = ApplyDeadzone(dist, GetDeadzone());
  dist *= gate_max;

  // A gate of size 0 under a zero calibration sample gives 0 x infinity: no position, not NaN.
  const auto clamped = [clamp](double value)
  { return std::isnan(value) ? 0.0 : std::clamp(value, -clamp, clamp); };
  return {clamped(std::cos(angle) * dist), clamped(std::sin(angle) * dist)};
}

void ReshapableInput::SetCalibrationFromGate(const StickGate& gate)
{
  // Eight samples, one every pi/4, hit the corners of both the octagon and the square, so straight
  // lines between them reproduce the shape.
  const u32 count = gate.GetIdealCalibrationSampleCount().value_or(32);
  calibration.resize(count);
  for (u32 i = 0; i < count; ++i)
    calibration[i] = gate.GetRadiusAtAngle(2 * kPi * i / count);
}

void ReshapableInput::LoadConfig(const Common::IniFile::Section& section, const std::string& base)
{
  ControlGroup::LoadConfig(section, base);
  const std::string group = base + name + "/";

  if (const Control* modifier = GetModifierInput())
    LoadRange(section, group, *modifier, kModifierRangePercent);

  std::string calibration_text;
  section.Get(group + "Calibration", &calibration_text, "");
  std::vector<std::string> entries = Common::SplitString(calibration_text, ' ');
  if (entries.size() > kMaxCalibrationSamples)
    entries.resize(kMaxCalibrationSamples);
  // Entries that fail to parse keep 1.0: "100 x 90" gives 1.0, 1.0, 0.9.
  calibration.assign(entries.size(), 1.0);
  for (std::size_t i = 0; i < entries.size(); ++i)
  {
    double value;
    // A sample that is not finite would poison every reshape near its angle.
    if (Common::TryParse(entries[i], &value) && std::isfinite(value))
      calibration[i] = value / 100;
  }

  center = {};
  std::string center_text;
  section.Get(group + "Center", &center_text, "");
  const std::vector<std::string> center_parts = Common::SplitString(center_text, ' ');
  if (center_parts.size() == 2)
  {
    double value;
    if (Common::TryParse(center_parts[0], &value) && std::isfinite(value))
      center.x = value / 100;
    if (Common::TryParse(center_parts[1], &value) && std::isfinite(value))
      center.y = value / 100;
  }
}

void ReshapableInput::SaveConfig(Common::IniFile::Section* section, const std::string& base)
{
  ControlGroup::SaveConfig(section, base);
  const std::string group = base + name + "/";

  if (const Control* modifier = GetModifierInput())
    SaveRange(section, group, *modifier, kModifierRangePercent);

  std::string calibration_text;
  for (std::size_t i = 0; i < calibration.size(); ++i)
  {
    if (i != 0)
      calibration_text += ' ';
    calibration_text += fmt::format("{:.2f}", calibration[i] * 100);
  }
  if (calibration_text.empty())
    section->Delete(group + "Calibration");
  else
    section->Set(group + "Calibration", calibration_text);

  const std::string center_text = fmt::format("{:.2f} {:.2f}", center.x * 100, center.y * 100);
  // Compared after rounding to two decimals, so a centre of 0.00001 on both axes also counts as
  // the default and is not stored.
  if (center_text == "0.00 0.00")
    section->Delete(group + "Center");
  else
    section->Set(group + "Center", center_text);
}
} // namespace ControllerEmu
