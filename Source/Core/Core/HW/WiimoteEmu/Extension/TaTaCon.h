#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class Buttons;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// The taiko drum: the left and right halves of its centre and of its rim.
class TaTaCon final : public EncryptedExtension
{
public:
  TaTaCon();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_center;
  ControllerEmu::Buttons* m_rim;
};
} // namespace WiimoteEmu
