/*
 * Declares a stick that reads its position from direction inputs and takes its gate at
 * construction, and an octagonal variant with two settings of its own.
 */
#pragma once

#include <memory>
#include <string>

#include "InputCommon/EmulatedControllers/StickGate.h"

namespace ControllerEmu
{
class AnalogStick : public ReshapableInput
{
public:
  // Positions in `controls`, filled by the constructor in this order. A change here needs the same
  // change there, or GetReshapableState reads the wrong input.
  enum
  {
    STICK_UP,
    STICK_DOWN,
    STICK_LEFT,
    STICK_RIGHT,
    STICK_MODIFIER,
  };

  AnalogStick(const char* name, std::unique_ptr<StickGate>&& gate);
  AnalogStick(const char* name, const char* ui_name, std::unique_ptr<StickGate>&& gate);

  ReshapeData GetReshapableState(bool adjusted) const override;
  ControlState GetGateRadiusAtAngle(double angle) const override;
  Control* GetModifierInput() const override;

  ReshapeData GetState() const;
  ReshapeData GetState(const InputOverrideFunction& override) const;

private:
  // Dereferenced without a check, so the constructor must be given a gate.
  std::unique_ptr<StickGate> stick_gate;
};

// An analog stick with an octagonal gate, virtual notches and a gate size.
class OctagonAnalogStick : public AnalogStick
{
public:
  OctagonAnalogStick(const char* name, ControlState gate_radius);
  OctagonAnalogStick(const char* name, const char* ui_name, ControlState gate_radius);

  ControlState GetVirtualNotchSize() const override;
  ControlState GetGateRadiusAtAngle(double angle) const override;

private:
  SettingValue<double> virtual_notch_setting;
  SettingValue<double> gate_size_setting;
};
} // namespace ControllerEmu
