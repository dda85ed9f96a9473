#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
class Slider;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// Two spinning tables with three buttons each, the effect dial, the cross-fader and a stick.
class Turntable final : public EncryptedExtension
{
public:
  Turntable();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Slider* m_left_table;
  ControllerEmu::Slider* m_right_table;
  ControllerEmu::AnalogStick* m_stick;
  ControllerEmu::Slider* m_effect_dial;
  ControllerEmu::Slider* m_crossfade;
};
} // namespace WiimoteEmu
