#pragma once

#include <string>

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
class MixedTriggers;
} // namespace ControllerEmu

namespace WiimoteEmu
{
class Nunchuk final : public EncryptedExtension
{
public:
  Nunchuk();
  void Reset() override;

  // C and Z in the accessory's bit order (C 0x02, Z 0x01, pressed bits set).
  u8 GetButtons() const;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_stick;
};

class Classic final : public EncryptedExtension
{
public:
  Classic();
  void Reset() override;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Buttons* m_dpad;
  ControllerEmu::MixedTriggers* m_triggers;
  ControllerEmu::AnalogStick* m_left_stick;
  ControllerEmu::AnalogStick* m_right_stick;
};
} // namespace WiimoteEmu
