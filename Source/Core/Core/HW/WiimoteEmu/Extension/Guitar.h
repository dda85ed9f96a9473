#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
class Slider;
class Triggers;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// Five frets, the strum bar, the whammy bar, the touch bar and a small stick.
class Guitar final : public EncryptedExtension
{
public:
  Guitar();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_frets;
  ControllerEmu::Buttons* m_strum;
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_stick;
  ControllerEmu::Triggers* m_whammy;
  ControllerEmu::Slider* m_slider_bar;
};
} // namespace WiimoteEmu
