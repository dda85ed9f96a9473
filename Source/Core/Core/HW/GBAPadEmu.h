#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/EmulatedController.h"

struct GCPadStatus;

namespace ControllerEmu
{
class Buttons;
}

// A Game Boy Advance used as a controller: its buttons in the GameCube pad's record.
class GBAPad final : public ControllerEmu::EmulatedController
{
public:
  explicit GBAPad(unsigned int index);

  std::string GetName() const override;
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

  GCPadStatus GetInput() const;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Buttons* m_dpad;
  const unsigned int m_index;
};
