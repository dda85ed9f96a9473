#pragma once

#include <optional>
#include <string>

#include "Common/Math/Matrix.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
// Acceleration from six inputs; nothing while none of them is bound.
class IMUAccelerometer final : public ControlGroup
{
public:
  IMUAccelerometer(std::string name, std::string ui_name);

  std::optional<Common::Vec3> GetState() const;
};
} // namespace ControllerEmu
