#pragma once

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"
#include "Core/HW/WiimoteEmu/Extension/TabletGroups.h"

namespace WiimoteEmu
{
// A drawing tablet with a finer grid than the uDraw and no buttons.
class Drawsome final : public EncryptedExtension
{
public:
  Drawsome();
  void Reset() override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  TabletGroups m_tablet{};
};
} // namespace WiimoteEmu
