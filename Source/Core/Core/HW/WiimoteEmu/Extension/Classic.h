#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
class MixedTriggers;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// Two sticks, two triggers with analog and digital halves, the D-pad and nine buttons.
class Classic final : public EncryptedExtension
{
public:
  // The button word's bits (stored complemented in data bytes 4 and 5).
  static constexpr u16 kTriggerL = 0x0020;
  static constexpr u16 kTriggerR = 0x0002;

  Classic();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_left_stick;
  ControllerEmu::AnalogStick* m_right_stick;
  ControllerEmu::MixedTriggers* m_triggers;
  ControllerEmu::Buttons* m_dpad;
};
} // namespace WiimoteEmu
