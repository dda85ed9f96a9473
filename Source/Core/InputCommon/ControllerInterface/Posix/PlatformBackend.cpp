#include "InputCommon/ControllerInterface/PlatformBackend.h"

#include "InputCommon/ControllerInterface/InputBackend.h"
#include "InputCommon/ControllerInterface/X11/X11Backend.h"

namespace ciface
{
std::unique_ptr<InputBackend> CreatePlatformInputBackend(ControllerInterface* controller_interface)
{
  return X11::CreateInputBackend(controller_interface);
}
} // namespace ciface
