#include "InputCommon/EmulatedControllers/IMUGyroscope.h"

#include <utility>

namespace ControllerEmu
{
IMUGyroscope::IMUGyroscope(std::string group_name, std::string group_ui_name)
    : ControlGroup(std::move(group_name), std::move(group_ui_name), GroupType::IMUGyroscope)
{
  for (const char* direction :
       {"Pitch Up", "Pitch Down", "Roll Left", "Roll Right", "Yaw Left", "Yaw Right"})
  {
    AddInput(Translate, direction);
  }
}
} // namespace ControllerEmu
