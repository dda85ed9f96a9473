#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// Angular velocity from six inputs, one per direction about each axis.
class IMUGyroscope : public ControlGroup
{
public:
  IMUGyroscope(std::string group_name, std::string group_ui_name);
};
} // namespace ControllerEmu
