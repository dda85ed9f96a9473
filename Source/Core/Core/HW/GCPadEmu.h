#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/EmulatedController.h"

struct GCPadStatus;

// One emulated GameCube controller. No host device drives its controls yet, so each reads
// released and centred unless the controller's input override says otherwise.
class GCPad final : public ControllerEmu::EmulatedController
{
public:
  explicit GCPad(unsigned int index);

  std::string GetName() const override;
  InputConfig* GetConfig() const override;

  GCPadStatus GetInput() const;

private:
  unsigned int m_index;
};
