#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// The positions and sizes of four IR objects, passed through from host inputs.
class IRPassthrough final : public ControlGroup
{
public:
  IRPassthrough(std::string name, std::string ui_name);

  ControlState GetObjectPositionX(std::size_t object_index) const;
  ControlState GetObjectPositionY(std::size_t object_index) const;
  ControlState GetObjectSize(std::size_t object_index) const;
};
} // namespace ControllerEmu
