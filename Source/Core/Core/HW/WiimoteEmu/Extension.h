#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
class MixedTriggers;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// One accessory of the remote's extension port, named as its configuration keys begin.
class Extension : public ControllerEmu::ControlGroupContainer
{
public:
  explicit Extension(std::string name) : m_name(std::move(name)) {}
  std::string GetName() const override { return m_name; }

private:
  const std::string m_name;
};

// Attachment 0: nothing plugged in.
class None final : public Extension
{
public:
  None() : Extension("None") {}
};

class Nunchuk final : public Extension
{
public:
  Nunchuk();

  // C and Z in the accessory's bit order (C 0x02, Z 0x01, pressed bits set).
  u8 GetButtons() const;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_stick;
};

class Classic final : public Extension
{
public:
  Classic();

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Buttons* m_dpad;
  ControllerEmu::MixedTriggers* m_triggers;
  ControllerEmu::AnalogStick* m_left_stick;
  ControllerEmu::AnalogStick* m_right_stick;
};
} // namespace WiimoteEmu
