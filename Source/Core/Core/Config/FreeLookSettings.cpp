#include "Core/Config/FreeLookSettings.h"

namespace Config
{
const Info<bool> FREE_LOOK_ENABLED{{System::FreeLook, "General", "Enabled"}, false};

const Info<int> FL1_CONTROL_TYPE{{System::FreeLook, "Camera1", "ControlType"}, 0};
} // namespace Config
