#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"
#include "Core/HW/WiimoteEmu/Extension/TabletGroups.h"

namespace ControllerEmu
{
class Buttons;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// A drawing tablet: the stylus position and pressure and its rocker. Its controls are read as
// they are, never through the input override.
class UDraw final : public EncryptedExtension
{
public:
  UDraw();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_buttons;
  TabletGroups m_tablet{};
};
} // namespace WiimoteEmu
