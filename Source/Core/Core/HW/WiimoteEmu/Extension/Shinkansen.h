#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class Buttons;
class ControlGroup;
class Triggers;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// The train controller: the power and brake levers, ten buttons and the doors-locked light the
// game drives. Its controls are read as they are, never through the input override.
class Shinkansen final : public EncryptedExtension
{
public:
  // Written by the game; its value lights the "Doors Locked" output.
  static constexpr u8 kLightRegister = 0xFB;

  Shinkansen();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Triggers* m_levers;
  ControllerEmu::ControlGroup* m_light;
};
} // namespace WiimoteEmu
