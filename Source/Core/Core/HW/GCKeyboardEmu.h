#pragma once

#include <array>
#include <string>

#include "InputCommon/EmulatedControllers/EmulatedController.h"

struct KeyboardStatus;

namespace ControllerEmu
{
class Buttons;
}

// One emulated GameCube keyboard: 85 keys in six groups, one key word each.
class GCKeyboard final : public ControllerEmu::EmulatedController
{
public:
  explicit GCKeyboard(unsigned int index);

  std::string GetName() const override;
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

  KeyboardStatus GetInput() const;

private:
  std::array<ControllerEmu::Buttons*, 6> m_keys{};
  const unsigned int m_index;
};
