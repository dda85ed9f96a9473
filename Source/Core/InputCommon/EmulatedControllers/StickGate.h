#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// The shape an emulated stick may reach, as a radius at each angle (radians).
class StickGate
{
public:
  virtual double GetRadiusAtAngle(double angle) const = 0;
  virtual std::optional<u32> GetIdealCalibrationSampleCount() const;
  virtual ~StickGate() = default;
};

// Vertices at the multiples of pi/4.
class OctagonStickGate final : public StickGate
{
public:
  explicit OctagonStickGate(double radius) : m_radius(radius) {}
  double GetRadiusAtAngle(double angle) const override;
  std::optional<u32> GetIdealCalibrationSampleCount() const override { return 8; }

private:
  const double m_radius;
};

// Sides parallel to the axes.
class SquareStickGate final : public StickGate
{
public:
  explicit SquareStickGate(double half_width) : m_half_width(half_width) {}
  double GetRadiusAtAngle(double angle) const override;
  std::optional<u32> GetIdealCalibrationSampleCount() const override { return 8; }

private:
  const double m_half_width;
};

double GetOctagonRadiusAtAngle(double radius, double angle);
double GetSquareRadiusAtAngle(double half_width, double angle);

// Four directions combined into a position, mapped from the shape the physical input covers (its
// calibration) onto the gate, with notches, a modifier and a radial dead zone.
class ReshapableInput : public ControlGroup
{
public:
  struct ReshapeData
  {
    ControlState x{};
    ControlState y{};
  };

  ReshapableInput(std::string name, std::string ui_name, GroupType type);

  void LoadConfig(const Common::IniFile::Section& section, const std::string& base) override;
  void SaveConfig(Common::IniFile::Section* section, const std::string& base) override;

  virtual double GetVirtualNotchSize() const { return 0.0; }
  virtual ControlState GetGateRadiusAtAngle(double angle) const = 0;
  virtual ReshapeData GetReshapableState(bool adjusted) const = 0;
  virtual ControlState GetDefaultInputRadiusAtAngle(double angle) const;
  virtual Control* GetModifierInput() const { return nullptr; }

  ControlState GetInputRadiusAtAngle(double angle) const;
  ReshapeData Reshape(ControlState x, ControlState y, ControlState modifier = 0.0,
                      ControlState clamp = 1.0) const;
  void SetCalibrationFromGate(const StickGate& gate);
  ControlState GetDeadzone() const { return deadzone_setting.GetValue() / 100; }

  // The radius the physical input reaches at N evenly spaced angles; empty: not calibrated.
  std::vector<ControlState> calibration;
  // The physical rest position, subtracted before reshaping.
  ReshapeData center;

protected:
  SettingValue<double> deadzone_setting;
};
} // namespace ControllerEmu
